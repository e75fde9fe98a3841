// The trusted root certificates that both feed transports verify the server against.
#pragma once

#include <string>
#include <vector>

namespace boost::asio::ssl {
class context;  // NOLINT(readability-identifier-naming): Asio's name
}

namespace tickdeck {

// Where the trusted roots live: OpenSSL's default verify locations.
struct TrustRoots {
    std::string
        file;  // one PEM bundle; SSL_CERT_FILE when set (even empty), else OpenSSL's default
    std::string
        dir;  // hashed directories, ':'-separated; SSL_CERT_DIR when set, else OpenSSL's default

    // The directories of `dir` in order, empty entries left out.
    std::vector<std::string> dirs() const;

    bool operator==(const TrustRoots&) const = default;
};

// The roots OpenSSL itself would use: SSL_CERT_FILE and SSL_CERT_DIR are honoured exactly as
// OpenSSL honours them (read with secure_getenv, so a privileged process ignores them).
TrustRoots trust_roots();

// Makes `ctx` verify against the same roots as trust_roots() (OpenSSL's default paths). The
// roots are read once and shared by every context of the process: a store is made at the
// first call and kept while SSL_CERT_FILE and SSL_CERT_DIR name the same roots; when they
// name others, a store of those is made and kept instead.
void use_trust_roots(boost::asio::ssl::context& ctx);

}  // namespace tickdeck
