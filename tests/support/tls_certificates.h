// Certificates made by openssl for the TLS forward tests, and the rsyslog TLS inputs that use them: shared by the
// Linux forward TLS tests and the Windows build's forward test (a program of the build machine that runs
// zephlog.exe under Wine), so it needs nothing of zephlog.
#pragma once

#include "temp_dir.h"

#include <string>

namespace zephlog::test {

class rsyslog_collector;

// A CA and what it signs: the collector's certificate (for 127.0.0.1 and localhost), one that expired yesterday
// and a client's; and a second CA, which signs a client's certificate that the collectors do not trust.
class certificates {
public:
    certificates();
    // The file of `name` ("ca", "other-ca", "server", "expired", "client", "stranger") of `kind` ("pem", "key").
    std::string file(const std::string &name, const std::string &kind) const {
        return dir_.file(name + "." + kind);
    }
    // The SHA-256 fingerprint of `name`'s certificate as openssl prints it (AA:BB:...).
    std::string fingerprint(const std::string &name) const;

private:
    void make_key(const std::string &name) const;
    void make_signed(const std::string &name, const std::string &alt_names, const std::string &days,
                     const std::string &ca = "ca") const;
    temp_dir dir_;
};

// How a collector takes TLS: its certificate, whether it wants a client's, and imtcp's stream driver.
struct collector_setup {
    const char *name;
    const char *certificate;  // "server" or "expired"
    bool wants_client_certificate;
    const char *tcp_driver;  // "ossl" or "gtls"
};

constexpr collector_setup anonymous_ossl{"anonymous_ossl", "server", false, "ossl"};
constexpr collector_setup mutual_ossl{"mutual_ossl", "server", true, "ossl"};
constexpr collector_setup anonymous_gtls{"anonymous_gtls", "server", false, "gtls"};
constexpr collector_setup mutual_gtls{"mutual_gtls", "server", true, "gtls"};
constexpr collector_setup expired_ossl{"expired_ossl", "expired", false, "ossl"};

// imrelp with TLS (OpenSSL) and imtcp with a TLS stream driver, on 127.0.0.1: the collector's included
// configuration (rsyslog_collector::included_config).
std::string tls_inputs(const certificates &certs, const collector_setup &setup, int relp_port, int tcp_port);

// Returns once the collector's TLS inputs have completed a handshake: a port that accepts connections may still be
// setting TLS up, which on a busy machine outlasts the forwarder's handshake deadline.
void await_tls(const rsyslog_collector &collector);

}  // namespace zephlog::test
