#include "platform/tls_session.h"

#include "platform/tls_fingerprint.h"
#include "platform/tool_services.h"
#include "platform/win/error_text.h"
#include "platform/win/socket_io.h"

#define SECURITY_WIN32
#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <wininet.h>  // SECURITY_FLAG_IGNORE_CERT_CN_INVALID
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zephlog::platform {

// SChannel's handles for one session over `socket`, and the bytes on their way through it.
struct tls_session::state {
    SOCKET socket;
    CredHandle credentials{};
    CtxtHandle context{};
    bool have_credentials = false;
    bool have_context = false;
    bool asked_for_certificate = false;  // the collector asked for a client certificate
    SecPkgContext_StreamSizes sizes{};
    std::wstring name;      // the name the collector's certificate must carry
    std::string incoming;   // bytes received and not decrypted yet
    std::string text;       // text decrypted and not handed out yet

    explicit state(SOCKET s) : socket(s) {}
    ~state() {
        if (have_context) DeleteSecurityContext(&context);
        if (have_credentials) FreeCredentialsHandle(&credentials);
    }
    state(const state &) = delete;
    state &operator=(const state &) = delete;

    enum class outcome { progress, more, closed };
    void negotiate(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds timeout, bool first);
    tcp_socket::received read_more(std::chrono::steady_clock::time_point deadline);
    outcome decrypt();
};

namespace {

using clock = std::chrono::steady_clock;

// What the session asks of SChannel: a stream of records, each checked for order and replay, its buffers
// allocated by SChannel, and an alert sent to the collector when the handshake fails here.
constexpr ULONG context_request = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;

// A collector may start a handshake again in a session (TLS 1.3 session tickets, a TLS 1.2 renegotiation); the
// time it has for that, whatever the call that met it waits for.
constexpr auto renegotiation_timeout = std::chrono::seconds(10);

std::chrono::milliseconds left_until(clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()));
}

std::string status_text(SECURITY_STATUS status) { return error_text(static_cast<unsigned long>(status)); }

std::wstring wide(const std::string &text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

struct close_store {
    void operator()(void *store) const { CertCloseStore(store, 0); }
};
using store_ptr = std::unique_ptr<void, close_store>;
struct free_certificate {
    void operator()(const CERT_CONTEXT *certificate) const { CertFreeCertificateContext(certificate); }
};
using certificate_ptr = std::unique_ptr<const CERT_CONTEXT, free_certificate>;
struct free_chain {
    void operator()(const CERT_CHAIN_CONTEXT *chain) const { CertFreeCertificateChain(chain); }
};
using chain_ptr = std::unique_ptr<const CERT_CHAIN_CONTEXT, free_chain>;

store_ptr memory_store() {
    return store_ptr(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
}

// The certificates of the PEM file of --tls-ca, each block on its own (crypt32 decodes one block at a time).
store_ptr load_ca_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("--tls-ca " + path + ": " + std::strerror(errno));
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    store_ptr store = memory_store();
    static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    int loaded = 0;
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
        const std::size_t stop = text.find(end, at);
        if (stop == std::string::npos) break;
        const std::string block = text.substr(at, stop + end.size() - at);
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                  &size, nullptr, nullptr)) {
            continue;
        }
        std::string der(size, '\0');
        if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                 reinterpret_cast<BYTE *>(der.data()), &size, nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                                             reinterpret_cast<const BYTE *>(der.data()), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr)) {
            ++loaded;
        }
    }
    if (loaded == 0) throw std::runtime_error("--tls-ca " + path + ": no PEM certificate in the file");
    return store;
}

bool same_certificate(const CERT_CONTEXT *a, const CERT_CONTEXT *b) {
    return a->cbCertEncoded == b->cbCertEncoded && std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

bool store_holds(HCERTSTORE store, const CERT_CONTEXT *certificate) {
    for (const CERT_CONTEXT *c = CertEnumCertificatesInStore(store, nullptr); c;
         c = CertEnumCertificatesInStore(store, c)) {
        if (same_certificate(c, certificate)) {
            CertFreeCertificateContext(c);
            return true;
        }
    }
    return false;
}

const std::string unknown_ca = "the collector's certificate is not signed by a CA trusted here (see --tls-ca)";

// The collector's chain, built from what it sent and, with --tls-ca, the file's certificates.
chain_ptr build_chain(const CERT_CONTEXT *peer, HCERTSTORE trusted) {
    store_ptr found(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    CertAddStoreToCollection(found.get(), peer->hCertStore, 0, 0);
    if (trusted) CertAddStoreToCollection(found.get(), trusted, 0, 0);
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    const CERT_CHAIN_CONTEXT *chain = nullptr;
    if (!CertGetCertificateChain(nullptr, peer, nullptr, found.get(), &parameters, 0, nullptr, &chain)) {
        throw std::runtime_error("TLS: cannot build the collector's certificate chain: " + error_text(GetLastError()));
    }
    return chain_ptr(chain);
}

// The chain's trust: with --tls-ca its root must be one of the file's certificates, which the system does not
// trust itself; without, the system's trust stands.
void check_chain(const CERT_CHAIN_CONTEXT *chain, const CERT_CONTEXT *peer, HCERTSTORE trusted) {
    const CERT_SIMPLE_CHAIN *simple = chain->rgpChain[0];
    DWORD errors = chain->TrustStatus.dwErrorStatus;
    if (trusted) {
        if (!store_holds(trusted, simple->rgpElement[simple->cElement - 1]->pCertContext)) {
            throw std::runtime_error(unknown_ca);
        }
        errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    }
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID) {
        throw std::runtime_error(CertVerifyTimeValidity(nullptr, peer->pCertInfo) < 0
                                     ? "the collector's certificate is not valid yet"
                                     : "the collector's certificate has expired");
    }
    if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) throw std::runtime_error(unknown_ca);
    if (errors != 0) {
        char status[16];
        std::snprintf(status, sizeof status, "0x%08lx", static_cast<unsigned long>(errors));
        throw std::runtime_error(std::string("the collector's certificate is refused: chain trust status ") + status);
    }
}

// The address `name` as bytes (4 or 16) when it is an IPv4 or IPv6 address; empty when it is a host name.
std::string address_bytes(const std::string &name) {
    unsigned char address[16];
    if (inet_pton(AF_INET, name.c_str(), address) == 1) return std::string(reinterpret_cast<char *>(address), 4);
    if (inet_pton(AF_INET6, name.c_str(), address) == 1) return std::string(reinterpret_cast<char *>(address), 16);
    return {};
}

// Whether `peer` carries `address` among its subject alternative names.
bool names_address(const CERT_CONTEXT *peer, const std::string &address) {
    const CERT_EXTENSION *extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, peer->pCertInfo->cExtension, peer->pCertInfo->rgExtension);
    CERT_ALT_NAME_INFO *names = nullptr;
    DWORD size = 0;
    if (!extension || !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
        return false;
    }
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY &entry = names->rgAltEntry[i];
        found = found || (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                          std::string_view(reinterpret_cast<const char *>(entry.IPAddress.pbData),
                                           entry.IPAddress.cbData) == address);
    }
    LocalFree(names);
    return found;
}

// The chain's name and times, as the system checks a server's. An address is matched here, against the
// certificate's IP addresses: not every system's check matches addresses (Wine's compares host names only).
void check_policy(const CERT_CHAIN_CONTEXT *chain, const std::wstring &name, const std::string &shown_name,
                  bool own_ca) {
    const CERT_CONTEXT *peer = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    const std::string address = address_bytes(shown_name);
    if (!address.empty() && !names_address(peer, address)) {
        throw std::runtime_error("the collector's certificate is not for " + shown_name + " (see --tls-server-name)");
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = address.empty() ? 0 : SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    ssl.pwszServerName = const_cast<wchar_t *>(name.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = own_ca ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;  // the root was checked against --tls-ca
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
        throw std::runtime_error("TLS: cannot check the collector's certificate: " + error_text(GetLastError()));
    }
    switch (static_cast<HRESULT>(status.dwError)) {
    case S_OK: return;
    case CERT_E_CN_NO_MATCH:
        throw std::runtime_error("the collector's certificate is not for " + shown_name + " (see --tls-server-name)");
    case CERT_E_EXPIRED: throw std::runtime_error("the collector's certificate has expired");
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING: throw std::runtime_error(unknown_ca);
    default:
        throw std::runtime_error("the collector's certificate is refused: " + error_text(status.dwError));
    }
}

void check_fingerprint(const CERT_CONTEXT *peer, const std::string &expected) {
    BYTE digest[32];
    DWORD length = sizeof digest;
    if (!CryptHashCertificate2(L"SHA256", 0, nullptr, peer->pbCertEncoded, peer->cbCertEncoded, digest, &length)) {
        throw std::runtime_error("TLS: cannot hash the collector's certificate: " + error_text(GetLastError()));
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string seen;
    for (DWORD i = 0; i < length; ++i) {
        seen += digits[digest[i] >> 4];
        seen += digits[digest[i] & 0xF];
    }
    if (seen != normal_fingerprint(expected)) {
        throw std::runtime_error("the collector's certificate has the SHA-256 fingerprint " + seen +
                                 ", not the one of --tls-fingerprint");
    }
}

// The collector's certificate, checked by `fingerprint`, or by its chain (to a certificate of `trusted`, the
// certificates of --tls-ca, or without them the system's store) and name.
void verify_peer(CtxtHandle &context, const std::string &fingerprint, HCERTSTORE trusted, const std::wstring &name,
                 const std::string &shown_name) {
    const CERT_CONTEXT *received = nullptr;
    const SECURITY_STATUS status = QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received);
    if (status != SEC_E_OK || !received) {
        throw std::runtime_error("the collector sent no certificate: " + status_text(status));
    }
    const certificate_ptr peer(received);
    if (!fingerprint.empty()) return check_fingerprint(peer.get(), fingerprint);
    const chain_ptr chain = build_chain(peer.get(), trusted);
    check_chain(chain.get(), peer.get(), trusted);
    check_policy(chain.get(), name, shown_name, trusted != nullptr);
}

// TLS 1.2 and later; the collector is verified here, not by SChannel, and no client certificate is picked for
// the collector by the system.
void acquire_credentials(CredHandle &credentials) {
    SCHANNEL_CRED wanted{};
    wanted.dwVersion = SCHANNEL_CRED_VERSION;
    wanted.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
#if defined(SP_PROT_TLS1_3_CLIENT)
    constexpr DWORD newest = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
#else
    constexpr DWORD newest = SP_PROT_TLS1_2_CLIENT;
#endif
    for (DWORD protocols : {newest, DWORD{SP_PROT_TLS1_2_CLIENT}}) {
        // Windows 11 takes TLS 1.3 only through SCH_CREDENTIALS and refuses it here (SEC_E_ALGORITHM_MISMATCH):
        // TLS 1.2 alone then.
        wanted.grbitEnabledProtocols = protocols;
        TimeStamp expiry;
        const SECURITY_STATUS status =
            AcquireCredentialsHandleW(nullptr, const_cast<wchar_t *>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                      &wanted, nullptr, nullptr, &credentials, &expiry);
        if (status == SEC_E_OK) return;
        if (protocols == SP_PROT_TLS1_2_CLIENT) throw std::runtime_error("TLS: SChannel: " + status_text(status));
    }
}

}  // namespace

std::string tls_unsupported(const tls_options &options) {
    if (options.cert_file.empty() && options.key_file.empty()) return {};
    return "--tls-cert and --tls-key: client certificates are not supported in the Windows build yet";
}

tls_session::tls_session(std::uintptr_t socket, const tls_options &options, const std::string &host,
                         std::chrono::milliseconds timeout)
    : state_(std::make_unique<state>(static_cast<SOCKET>(socket))) {
    const auto deadline = clock::now() + timeout;
    const std::string name = options.server_name.empty() ? host : options.server_name;
    state &h = *state_;
    h.name = wide(name);
    // Read anew for each connection (a rotation needs no restart), and before the collector is contacted: a file
    // that cannot be read is named as such.
    const store_ptr trusted =
        options.ca_file.empty() || !options.fingerprint.empty() ? nullptr : load_ca_file(options.ca_file);
    acquire_credentials(h.credentials);
    h.have_credentials = true;
    h.negotiate(deadline, timeout, true);
    verify_peer(h.context, options.fingerprint, trusted.get(), h.name, name);
    const SECURITY_STATUS status = QueryContextAttributesW(&h.context, SECPKG_ATTR_STREAM_SIZES, &h.sizes);
    if (status != SEC_E_OK) throw std::runtime_error("TLS: " + status_text(status));
}

tls_session::~tls_session() = default;

// The handshake, from its start (`first`) or from a collector's new handshake message in `incoming`, until
// SChannel has the session; each message SChannel gives is sent at once.
void tls_session::state::negotiate(clock::time_point deadline, std::chrono::milliseconds timeout, bool first) {
    ULONG request = context_request;
    for (bool started = !first;;) {
        SecBuffer in[2] = {{static_cast<ULONG>(incoming.size()), SECBUFFER_TOKEN, incoming.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc in_list{SECBUFFER_VERSION, 2, in};
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc out_list{SECBUFFER_VERSION, 1, out};
        ULONG attributes = 0;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &credentials, started ? &context : nullptr, name.data(), request, 0, 0,
            started ? &in_list : nullptr, 0, started ? nullptr : &context, &out_list, &attributes, nullptr);
        if (!started && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) have_context = true;
        if (out[0].pvBuffer) {
            const std::string sent = send_plain(
                socket, std::string_view(static_cast<const char *>(out[0].pvBuffer), out[0].cbBuffer), left_until(deadline));
            FreeContextBuffer(out[0].pvBuffer);
            if (!sent.empty() && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) {
                throw std::runtime_error("TLS handshake: " + sent);
            }
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // The collector asks for a client certificate: the handshake goes on without one, for the collector
            // to judge; the same input is given again.
            asked_for_certificate = true;
            request |= ISC_REQ_USE_SUPPLIED_CREDS;
            continue;
        }
        if (status != SEC_E_INCOMPLETE_MESSAGE && started) {
            if (in[1].BufferType == SECBUFFER_EXTRA) {
                incoming.erase(0, incoming.size() - in[1].cbBuffer);
            } else {
                incoming.clear();
            }
        }
        started = true;
        if (status == SEC_E_OK) return;
        if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE) {
            const std::string reason = status_text(status);
            if (asked_for_certificate) {
                throw std::runtime_error("the collector asks for a client certificate, which the Windows build "
                                         "cannot send yet: " + reason);
            }
            if (status == SEC_E_ILLEGAL_MESSAGE || status == SEC_E_INVALID_TOKEN) {
                throw std::runtime_error("the collector does not speak TLS on this port (a plain port?): " + reason);
            }
            throw std::runtime_error("TLS failed: " + reason);
        }
        if (status == SEC_I_CONTINUE_NEEDED && !incoming.empty()) continue;
        const tcp_socket::received got = read_more(deadline);
        using kind = tcp_socket::received::kind;
        if (got.result == kind::timed_out) {
            throw std::runtime_error(stop_requested() ? "stopped during the TLS handshake"
                                                      : "no TLS handshake within " +
                                                            std::to_string(timeout.count() / 1000) +
                                                            " s (a collector that stalls, or a port that does not "
                                                            "speak TLS)");
        }
        if (got.result == kind::closed) {
            throw std::runtime_error(asked_for_certificate
                                         ? "the collector asks for a client certificate, which the Windows build "
                                           "cannot send yet, and closed the connection"
                                         : "the collector closed the connection during the TLS handshake (a plain "
                                           "port?)");
        }
        if (got.result == kind::failed) throw std::runtime_error("TLS handshake: " + got.bytes_or_reason);
    }
}

// Appends what the socket has to `incoming`, waiting for it until `deadline`: bytes (perhaps none) or why not.
tcp_socket::received tls_session::state::read_more(clock::time_point deadline) {
    using kind = tcp_socket::received::kind;
    if (!wait_for(socket, readiness::readable, left_until(deadline))) return {kind::timed_out, {}};
    char bytes[16 * 1024 + 512];
    const int got = ::recv(socket, bytes, sizeof bytes, 0);
    if (got == 0) return {kind::closed, {}};
    if (got < 0) {
        if (WSAGetLastError() == WSAEWOULDBLOCK) return {kind::bytes, {}};
        return {kind::failed, last_socket_error()};
    }
    incoming.append(bytes, static_cast<std::size_t>(got));
    return {kind::bytes, {}};
}

// Decrypts the records in `incoming` into `text`; `more` when a whole record is not there yet. Throws
// std::runtime_error with the reason when the session fails.
tls_session::state::outcome tls_session::state::decrypt() {
    if (incoming.empty()) return outcome::more;
    SecBuffer buffers[4] = {{static_cast<ULONG>(incoming.size()), SECBUFFER_DATA, incoming.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc list{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = DecryptMessage(&context, &list, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return outcome::more;
    if (status == SEC_I_CONTEXT_EXPIRED) return outcome::closed;  // the collector's close_notify
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) throw std::runtime_error("TLS: " + status_text(status));
    // The text and the rest point into `incoming`, which decryption rewrote in place.
    std::string rest;
    for (const SecBuffer &b : buffers) {
        if (b.BufferType == SECBUFFER_DATA) text.append(static_cast<const char *>(b.pvBuffer), b.cbBuffer);
        if (b.BufferType == SECBUFFER_EXTRA) rest.assign(static_cast<const char *>(b.pvBuffer), b.cbBuffer);
    }
    incoming = std::move(rest);
    if (status == SEC_I_RENEGOTIATE) {
        negotiate(clock::now() + renegotiation_timeout,
                  std::chrono::duration_cast<std::chrono::milliseconds>(renegotiation_timeout), false);
    }
    return outcome::progress;
}

std::string tls_session::send_all(std::string_view bytes, std::chrono::milliseconds timeout) {
    const SecPkgContext_StreamSizes &sizes = state_->sizes;
    std::string record;
    for (std::size_t sent = 0; sent < bytes.size();) {
        const std::size_t part = std::min<std::size_t>(bytes.size() - sent, sizes.cbMaximumMessage);
        record.assign(sizes.cbHeader + part + sizes.cbTrailer, '\0');
        std::memcpy(record.data() + sizes.cbHeader, bytes.data() + sent, part);
        SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                                {static_cast<ULONG>(part), SECBUFFER_DATA, record.data() + sizes.cbHeader},
                                {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + part},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc list{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = EncryptMessage(&state_->context, 0, &list, 0);
        if (status != SEC_E_OK) return "TLS: " + status_text(status);
        const std::size_t length = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        if (std::string failure = send_plain(state_->socket, std::string_view(record.data(), length),
                                             timeout);
            !failure.empty()) {
            return failure;
        }
        sent += part;
    }
    return {};
}

tcp_socket::received tls_session::receive(std::size_t limit, std::chrono::milliseconds timeout) {
    using kind = tcp_socket::received::kind;
    const auto deadline = clock::now() + timeout;
    try {
        for (;;) {
            if (!state_->text.empty()) {
                const std::size_t length = std::min(limit, state_->text.size());
                std::string part = state_->text.substr(0, length);
                state_->text.erase(0, length);
                return {kind::bytes, std::move(part)};
            }
            const state::outcome decrypted = state_->decrypt();
            if (decrypted == state::outcome::closed) return {kind::closed, {}};
            if (decrypted == state::outcome::progress) continue;
            tcp_socket::received got = state_->read_more(deadline);
            if (got.result != kind::bytes) return got;
        }
    } catch (const std::runtime_error &e) {
        return {kind::failed, e.what()};
    }
}

bool tls_session::peer_gone() {
    // What the collector sent (an alert, its close_notify, a new handshake message) is read through the session
    // without waiting; text it sent is kept for the next receive.
    using kind = tcp_socket::received::kind;
    try {
        for (;;) {
            if (!state_->text.empty()) return false;
            const state::outcome decrypted = state_->decrypt();
            if (decrypted == state::outcome::closed) return true;
            if (decrypted == state::outcome::progress) continue;
            const tcp_socket::received got = state_->read_more(clock::now());
            if (got.result == kind::timed_out) return false;
            if (got.result != kind::bytes) return true;
        }
    } catch (const std::runtime_error &) {
        return true;
    }
}

void tls_session::shut_down() noexcept {
    state &h = *state_;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc control_list{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&h.context, &control_list) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_list{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    InitializeSecurityContextW(&h.credentials, &h.context, h.name.data(), context_request, 0, 0, nullptr, 0, nullptr,
                               &out_list, &attributes, nullptr);
    if (out.pvBuffer) {
        // The socket does not block: close_notify goes out if it fits, nothing waits.
        ::send(state_->socket, static_cast<const char *>(out.pvBuffer), static_cast<int>(out.cbBuffer), 0);
        FreeContextBuffer(out.pvBuffer);
    }
}

}  // namespace zephlog::platform
