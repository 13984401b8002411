#include "platform/tls_session.h"

#include "platform/tls_fingerprint.h"
#include "platform/tool_services.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zephlog::platform {

// OpenSSL's handles for one session over the descriptor `fd`, and what the handshake told of the collector.
struct tls_session::state {
    int fd;
    SSL_CTX *context = nullptr;
    SSL *ssl = nullptr;
    bool client_certificate = false;     // one was configured
    bool asked_for_certificate = false;  // the collector asked for one
    bool ticket = false;                 // the collector sent a session ticket (TLS 1.3: it took the session)
    std::string received;                // the buffer receive() reads into, kept: a new one, zeroed, each call
                                         // costs more than the few answers it mostly holds
    std::optional<tcp_socket::received> ended;  // the session's end, met after text that went out first

    explicit state(int descriptor) : fd(descriptor) {}
    ~state() {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
    state(const state &) = delete;
    state &operator=(const state &) = delete;

    void load_files(const tls_options &options);
    void handshake(const std::string &name, std::chrono::steady_clock::time_point deadline,
                   std::chrono::milliseconds timeout);
    void await_verdict(std::chrono::steady_clock::time_point handshake_deadline);
    void check_fingerprint(const std::string &expected);
    // The failure of an OpenSSL call on the session that returned `result`, naming the cause where it is known.
    std::string failure(int result, const std::string &name = {});
};

namespace {

using clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false on timeout or a stop request (the stop signals end poll()).
bool wait_until(int fd, short events, clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        pollfd watched{fd, events, 0};
        const int ready = poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR || stop_requested()) return false;
    }
}

// The reason of OpenSSL's oldest queued error, and the queue emptied; `reason` gets its reason code.
std::string openssl_error(int &reason) {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    reason = ERR_GET_REASON(error);
    const char *text = error != 0 ? ERR_reason_error_string(error) : nullptr;
    return text ? text : "no reason given";
}

std::string openssl_error() {
    int reason = 0;
    return openssl_error(reason);
}

bool is_address(const std::string &name) {
    unsigned char address[16];
    return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// The failure of an OpenSSL call that returned `result`, naming the cause where it is known.
std::string describe_failure(SSL *ssl, int result, bool asked_for_certificate, bool client_certificate,
                             const std::string &name) {
    const int error = SSL_get_error(ssl, result);
    const long verified = SSL_get_verify_result(ssl);
    int reason = 0;
    const std::string text = openssl_error(reason);
    if (verified != X509_V_OK) {
        switch (verified) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "the collector's certificate is not for " + name + " (see --tls-server-name)";
        case X509_V_ERR_CERT_HAS_EXPIRED: return "the collector's certificate has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID: return "the collector's certificate is not valid yet";
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "the collector's certificate is not signed by a CA trusted here (see --tls-ca)";
        default:
            return std::string("the collector's certificate is refused: ") + X509_verify_cert_error_string(verified);
        }
    }
    if (asked_for_certificate && !client_certificate) {
        return "the collector asks for a client certificate (see --tls-cert and --tls-key): " + text;
    }
    if (asked_for_certificate && (reason == SSL_R_SSLV3_ALERT_BAD_CERTIFICATE ||
                                  reason == SSL_R_TLSV1_ALERT_UNKNOWN_CA ||
                                  reason == SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN ||
                                  reason == SSL_R_TLSV1_ALERT_DECRYPT_ERROR)) {
        return "the collector refused the client certificate: " + text;
    }
    if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
        reason == SSL_R_UNEXPECTED_EOF_WHILE_READING ||
        error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && reason == 0)) {
        return "the collector does not speak TLS on this port (a plain port?): " + text;
    }
    return "TLS failed: " + text;
}

// The SHA-256 digest of `certificate`, as lowercase hex.
std::string fingerprint_of(X509 *certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xF];
    }
    return hex;
}

// Throws, naming `option` and the system's reason, when the file at `path` cannot be read: OpenSSL's own error
// for a missing file gives no reason.
void check_readable(const std::string &option, const std::string &path) {
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        std::fclose(file);
        return;
    }
    throw std::runtime_error(option + " " + path + ": " + std::strerror(errno));
}

// Called when the collector asks for a client certificate; `flag` is state::asked_for_certificate.
int note_certificate_request(SSL *, void *flag) {
    *static_cast<bool *>(flag) = true;
    return 1;  // go on: the configured certificate, if any, is sent
}

// Called with each session ticket; the session is not kept (each connection makes a new one).
int note_ticket(SSL *ssl, SSL_SESSION *) {
    *static_cast<bool *>(SSL_get_app_data(ssl)) = true;
    return 0;
}

}  // namespace

std::string tls_unsupported(const tls_options &) { return {}; }

tls_session::tls_session(std::uintptr_t socket, const tls_options &options, const std::string &host,
                         std::chrono::milliseconds timeout)
    : state_(std::make_unique<state>(static_cast<int>(socket))) {
    // OpenSSL writes with write(), which has no MSG_NOSIGNAL: a collector that went away must give EPIPE, not
    // end the process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto deadline = clock::now() + timeout;
    const std::string name = options.server_name.empty() ? host : options.server_name;
    state &h = *state_;
    h.load_files(options);
    h.ssl = SSL_new(h.context);
    if (!h.ssl || SSL_set_fd(h.ssl, h.fd) != 1) throw std::runtime_error("TLS: " + openssl_error());
    SSL_set_app_data(h.ssl, &h.ticket);
    // OpenSSL reads what the socket has at once, not each record's header and body with a read() each: the
    // collector's answers come in small records of their own, two system calls each otherwise.
    SSL_set_read_ahead(h.ssl, 1);
    if (is_address(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(h.ssl), name.c_str());
    } else {
        SSL_set_tlsext_host_name(h.ssl, name.c_str());
        SSL_set1_host(h.ssl, name.c_str());
    }
    h.handshake(name, deadline, timeout);
    if (h.asked_for_certificate && SSL_version(h.ssl) == TLS1_3_VERSION) h.await_verdict(deadline);
    if (!options.fingerprint.empty()) h.check_fingerprint(options.fingerprint);
}

// A context of its own for each connection, so that each reads the files anew (a rotation needs no restart):
// TLS 1.2 at least, the trusted certificates unless a fingerprint pins the collector's, the client certificate.
void tls_session::state::load_files(const tls_options &options) {
    context = SSL_CTX_new(TLS_client_method());
    if (!context) throw std::runtime_error("TLS: " + openssl_error());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (!options.ca_file.empty()) check_readable("--tls-ca", options.ca_file);
    if (!options.cert_file.empty()) check_readable("--tls-cert", options.cert_file);
    if (!options.key_file.empty()) check_readable("--tls-key", options.key_file);
    if (options.fingerprint.empty()) {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        const bool loaded = options.ca_file.empty()
                                ? SSL_CTX_set_default_verify_paths(context) == 1
                                : SSL_CTX_load_verify_locations(context, options.ca_file.c_str(), nullptr) == 1;
        if (!loaded) {
            throw std::runtime_error((options.ca_file.empty() ? "the system's trusted certificates"
                                                              : "--tls-ca " + options.ca_file) +
                                     ": " + openssl_error());
        }
    }
    if (!options.cert_file.empty()) {
        client_certificate = true;
        if (SSL_CTX_use_certificate_chain_file(context, options.cert_file.c_str()) != 1) {
            throw std::runtime_error("--tls-cert " + options.cert_file + ": " + openssl_error());
        }
        if (SSL_CTX_use_PrivateKey_file(context, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("--tls-key " + options.key_file + ": " + openssl_error());
        }
        if (SSL_CTX_check_private_key(context) != 1) {
            throw std::runtime_error("--tls-key " + options.key_file + " is not the key of --tls-cert " +
                                     options.cert_file);
        }
    }
    SSL_CTX_set_cert_cb(context, note_certificate_request, &asked_for_certificate);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, note_ticket);
}

std::string tls_session::state::failure(int result, const std::string &name) {
    return describe_failure(ssl, result, asked_for_certificate, client_certificate, name);
}

void tls_session::state::handshake(const std::string &name, clock::time_point deadline,
                                   std::chrono::milliseconds timeout) {
    for (;;) {
        const int result = SSL_connect(ssl);
        if (result == 1) return;
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) throw std::runtime_error(failure(result, name));
        if (!wait_until(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
            throw std::runtime_error(stop_requested() ? "stopped during the TLS handshake"
                                                      : "no TLS handshake within " + std::to_string(timeout.count() / 1000) +
                                                            " s (a collector that stalls, or a port that does not "
                                                            "speak TLS)");
        }
    }
}

void tls_session::state::check_fingerprint(const std::string &expected) {
    X509 *peer = SSL_get1_peer_certificate(ssl);
    const std::string seen = peer ? fingerprint_of(peer) : std::string();
    X509_free(peer);
    if (seen != normal_fingerprint(expected)) {
        throw std::runtime_error("the collector's certificate has the SHA-256 fingerprint " + seen +
                                 ", not the one of --tls-fingerprint");
    }
}

// In TLS 1.3 the collector judges the client certificate after the handshake is done on this side, and tells
// with an alert, or with a session ticket that it took the session. Over tls:// nothing is read back, so messages
// would go into a session the collector refused: its verdict is waited for, up to verdict_wait (a collector that
// sends no tickets, as rsyslog's gtls driver, is taken as willing then; one that refuses later than that is
// found closed at the next batch, when the batch before may be lost).
void tls_session::state::await_verdict(clock::time_point handshake_deadline) {
    constexpr auto verdict_wait = std::chrono::seconds(2);
    const auto deadline = std::min(handshake_deadline, clock::now() + verdict_wait);
    while (!ticket) {
        char byte;
        const int result = SSL_peek(ssl, &byte, 1);
        if (result > 0 || ticket) return;
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) throw std::runtime_error(failure(result));
        if (!wait_until(fd, POLLIN, deadline)) return;
    }
}

tls_session::~tls_session() = default;

std::string tls_session::send_all(std::string_view bytes, std::chrono::milliseconds timeout) {
    SSL *ssl = state_->ssl;
    for (std::size_t sent = 0; sent < bytes.size();) {
        const int part = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20));
        const int result = SSL_write(ssl, bytes.data() + sent, part);
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
            continue;
        }
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            if (error == SSL_ERROR_SYSCALL && errno != 0) return std::strerror(errno);
            return state_->failure(result);
        }
        if (!wait_until(state_->fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, clock::now() + timeout)) {
            return "cannot send (timeout or stop)";
        }
    }
    return {};
}

tcp_socket::received tls_session::receive(std::size_t limit, std::chrono::milliseconds timeout) {
    using kind = tcp_socket::received::kind;
    state &h = *state_;
    if (h.ended) return *std::exchange(h.ended, std::nullopt);
    SSL *ssl = h.ssl;
    const auto deadline = clock::now() + timeout;
    h.received.resize(std::min<std::size_t>(limit, 1 << 20));
    std::size_t got = 0;
    for (;;) {
        const int result = SSL_read(ssl, h.received.data() + got, static_cast<int>(h.received.size() - got));
        if (result > 0) {
            got += static_cast<std::size_t>(result);
            // SSL_read gives one record's text a call, and a collector's answers come in records of their own:
            // every record already here is taken now, not one for each call (and its wait and system calls).
            if (got < h.received.size() && SSL_has_pending(ssl)) continue;
            return {kind::bytes, h.received.substr(0, got)};
        }
        const int error = SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (got > 0) return {kind::bytes, h.received.substr(0, got)};
            if (!wait_until(h.fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return {kind::timed_out, {}};
            continue;
        }
        tcp_socket::received end{kind::closed, {}};
        if (error != SSL_ERROR_ZERO_RETURN && !(error == SSL_ERROR_SYSCALL && errno == 0 && ERR_peek_error() == 0)) {
            end = {kind::failed, h.failure(result)};
        }
        if (got == 0) return end;
        h.ended = std::move(end);  // the text that came before the end is handed out first
        return {kind::bytes, h.received.substr(0, got)};
    }
}

bool tls_session::peer_gone() {
    // What the collector sent (a session ticket, an alert, its close_notify) is read through the session; text
    // it sent is left in the session for the next receive.
    char byte;
    const int result = SSL_peek(state_->ssl, &byte, 1);
    if (result > 0) return false;
    const int error = SSL_get_error(state_->ssl, result);
    ERR_clear_error();
    return error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
}

void tls_session::shut_down() noexcept {
    SSL_shutdown(state_->ssl);  // the socket is non-blocking: close_notify goes out if it fits, nothing waits
    ERR_clear_error();
}

}  // namespace zephlog::platform
