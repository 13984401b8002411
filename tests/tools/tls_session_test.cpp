// The command's TLS session (platform/tls_session.h, OpenSSL) against a server of the test's own: what a receive
// hands out when several records, and the server's end after them, are already there. rsyslog's imrelp sends
// each answer in a record of its own.
#include "tls_certificates.h"

#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace zephlog::test {
namespace {

using namespace std::chrono_literals;
using kind = platform::tcp_socket::received::kind;

// Takes one connection on 127.0.0.1:`port` (listening once constructed), makes it a TLS session with the
// collector's certificate of `certs`, sends each of `records` with a write of its own (a record each), then its
// close_notify, and tells `sent`; it waits for the client's end before it closes.
class scripted_tls_server {
public:
    scripted_tls_server(const certificates &certs, std::vector<std::string> records)
        : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, &certs, records = std::move(records)] { serve(certs, records); });
    }
    ~scripted_tls_server() {
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::future<void> sent() { return sent_.get_future(); }

private:
    void serve(const certificates &certs, const std::vector<std::string> &records) {
        SSL_CTX *context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context, certs.file("server", "pem").c_str());
        SSL_CTX_use_PrivateKey_file(context, certs.file("server", "key").c_str(), SSL_FILETYPE_PEM);
        const int connection = ::accept(listener_, nullptr, nullptr);
        SSL *ssl = SSL_new(context);
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) == 1) {
            for (const std::string &record : records) SSL_write(ssl, record.data(), static_cast<int>(record.size()));
            SSL_shutdown(ssl);
        }
        sent_.set_value();
        char byte;
        while (SSL_read(ssl, &byte, 1) > 0) {
        }
        SSL_free(ssl);
        ::close(connection);
        SSL_CTX_free(context);
    }

    int listener_;
    int port_ = 0;
    std::promise<void> sent_;
    std::thread thread_;
};

TEST(TlsSession, AReceiveTakesEveryRecordAlreadyThereAndTheEndAfterThem) {
    const certificates certs;
    const std::vector<std::string> answers{"1 rsp 6 200 OK\n", "2 rsp 6 200 OK\n", "3 rsp 6 200 OK\n"};
    scripted_tls_server server(certs, answers);
    std::future<void> sent = server.sent();
    platform::tcp_socket socket;
    ASSERT_EQ(socket.connect("127.0.0.1", std::to_string(server.port()), 5s), "");
    platform::tls_options options;
    options.ca_file = certs.file("ca", "pem");
    ASSERT_EQ(socket.start_tls(options, "127.0.0.1", 5s), "");
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(100ms);  // the last bytes through the loopback interface

    const platform::tcp_socket::received got = socket.receive(64 * 1024, 1s);
    ASSERT_EQ(got.result, kind::bytes) << got.bytes_or_reason;
    EXPECT_EQ(got.bytes_or_reason, answers[0] + answers[1] + answers[2]);
    // The server's close_notify came with them: it is told on the next receive, the text first.
    EXPECT_EQ(socket.receive(64 * 1024, 1s).result, kind::closed);
    socket.close();
}

}  // namespace
}  // namespace zephlog::test
