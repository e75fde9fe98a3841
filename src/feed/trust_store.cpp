#include "feed/trust_store.hpp"

#include <cstdlib>

#include <boost/asio/ssl/context.hpp>
#include <openssl/x509.h>

namespace tickdeck {

namespace {

// The variable's value when it is set (an empty value counts as set), else the fallback.
// OpenSSL reads these variables with secure_getenv; so do we, to name the same roots.
std::string env_or(const char* name, const char* fallback) {
    const char* value = ::secure_getenv(name);
    return value != nullptr ? std::string(value) : std::string(fallback != nullptr ? fallback : "");
}

}  // namespace

std::vector<std::string> TrustRoots::dirs() const {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (start <= dir.size()) {
        auto end = dir.find(':', start);
        if (end == std::string::npos) end = dir.size();
        if (end > start) out.emplace_back(dir.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TrustRoots trust_roots() {
    return TrustRoots{
        env_or(X509_get_default_cert_file_env(), X509_get_default_cert_file()),
        env_or(X509_get_default_cert_dir_env(), X509_get_default_cert_dir()),
    };
}

void use_trust_roots(boost::asio::ssl::context& ctx) {
    // OpenSSL's default paths are the file and directories of trust_roots(), from the same
    // variables; the directory is searched lazily by subject hash.
    ctx.set_default_verify_paths();
}

}  // namespace tickdeck
