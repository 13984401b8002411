/*
 * Makes, by running openssl as child processes inside a private temporary directory, two CAs and
 * four keys with certificates signed by them, and writes the rsyslog input configuration that
 * points at those files. run starts a command with its output caught in files of that directory
 * and throws with the error text when the exit status is not zero; openssl only puts the program's
 * name in front. The constructor makes each CA before any make_signed call, because signing reads
 * the CA's key and pem. tls_inputs then configures a collector, and await_tls waits on both of its
 * TLS ports.
 */
#include "tls_certificates.h"

#include "process.h"
#include "rsyslog_collector.h"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace zephlog::test {
namespace {

// Runs `command`, its output in `dir`; the output, or throws with the errors when it fails.
std::string run(const std::vector<std::string> &command, const temp_dir &dir) {
    // Both captures use fixed names in dir, so each command overwrites the last one's output; the
    // result is read before the next run.
    const std::string out = dir.file("command.out"), err = dir.file("command.err");
    if (wait_for(start_command(command, out, err)) != 0) {
        // The message names the program and its first argument, as in "openssl req failed: "
        // followed by openssl's own errors.
        throw std::runtime_error(command.front() + " " + command.at(1) + " failed: " + read_text(err));
    }
    return read_text(out);
}

// args is taken by value, so the insert changes only this copy; openssl's standard output is
// dropped.
void openssl(std::vector<std::string> args, const temp_dir &dir) {
    args.insert(args.begin(), "openssl");
    run(args, dir);
}

}  // namespace

certificates::certificates() {
    // Each CA is self-signed, valid for two days, with its own name as CN.
    for (const char *ca : {"ca", "other-ca"}) {
        make_key(ca);
        openssl({"req", "-x509", "-new", "-key", file(ca, "key"), "-out", file(ca, "pem"), "-days", "2", "-subj",
                 std::string("/CN=") + ca},
                dir_);
    }
    make_signed("server", "IP:127.0.0.1,DNS:localhost", "2");
    // A negative day count puts the end of validity before now, so a collector set up with
    // "expired" presents a certificate no client should accept.
    make_signed("expired", "IP:127.0.0.1", "-1");
    make_signed("client", "DNS:client", "2");
    make_signed("stranger", "DNS:stranger", "2", "other-ca");
}

std::string certificates::fingerprint(const std::string &name) const {
    const std::string out = run({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", file(name, "pem")}, dir_);
    // The text after '=' is kept; 95 characters are 32 bytes as two hex digits each (64) plus 31
    // colons, which leaves out the trailing newline.
    return out.substr(out.find('=') + 1, 95);
}

void certificates::make_key(const std::string &name) const {
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", file(name, "key")},
            dir_);
}

// Key, then request, then an extension file with the subjectAltName, then the CA's signature;
// -CAcreateserial makes the CA's serial file on first use.
void certificates::make_signed(const std::string &name, const std::string &alt_names, const std::string &days,
                               const std::string &ca) const {
    make_key(name);
    openssl({"req", "-new", "-key", file(name, "key"), "-out", file(name, "csr"), "-subj", "/CN=" + name}, dir_);
    // The temporary stream is flushed and closed at the end of this statement, before openssl
    // reads the file.
    std::ofstream(file(name, "ext")) << "subjectAltName=" << alt_names << "\n";
    openssl({"x509", "-req", "-in", file(name, "csr"), "-CA", file(ca, "pem"), "-CAkey", file(ca, "key"),
             "-CAcreateserial", "-out", file(name, "pem"), "-days", days, "-extfile", file(name, "ext")},
            dir_);
}

// All inputs share one CA, certificate and key; wants_client_certificate switches imrelp to
// certvalid and imtcp to x509/certvalid, otherwise imtcp runs anon, so mutual_gtls gives
// streamDriver.name "gtls" with authMode "x509/certvalid".
std::string tls_inputs(const certificates &certs, const collector_setup &setup, int relp_port, int tcp_port) {
    const std::string ca = certs.file("ca", "pem"), cert = certs.file(setup.certificate, "pem"),
                      key = certs.file(setup.certificate, "key");
    return "module(load=\"imrelp\" tls.tlslib=\"openssl\")\n"
           "module(load=\"imtcp\")\n"
           "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" + std::to_string(relp_port) + "\" tls=\"on\""
           " tls.cacert=\"" + ca + "\" tls.mycert=\"" + cert + "\" tls.myprivkey=\"" + key + "\"" +
           (setup.wants_client_certificate ? " tls.authmode=\"certvalid\"" : "") + ")\n"
           "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + std::to_string(tcp_port) + "\""
           " streamDriver.name=\"" + setup.tcp_driver + "\" streamDriver.mode=\"1\" streamDriver.authMode=\"" +
           (setup.wants_client_certificate ? "x509/certvalid" : "anon") + "\" streamDriver.CAFile=\"" + ca +
           "\" streamDriver.CertFile=\"" + cert + "\" streamDriver.KeyFile=\"" + key + "\")\n";
}

void await_tls(const rsyslog_collector &collector) {
    for (const std::string &url : {collector.relp_url(), collector.tcp_url()}) {
        const std::string address = url.substr(url.find("://") + 3);
        // Returns once s_client exits, or once timeout ends it after 60 seconds; its exit status
        // is not checked.
        wait_for(start_command({"timeout", "60", "openssl", "s_client", "-connect", address}, "/dev/null",
                               "/dev/null"));
    }
}

}  // namespace zephlog::test
