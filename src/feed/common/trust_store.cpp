#include "trust_store.hpp"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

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

namespace {

// The store of the roots last asked for. Never destroyed: a feed attempt may still be running
// on a worker thread while the process exits.
struct SharedStore {
    std::mutex mutex;
    TrustRoots roots;
    X509_STORE* store = nullptr;
};

SharedStore& shared_store() {
    static auto* shared = new SharedStore;
    return *shared;
}

}  // namespace

void use_trust_roots(boost::asio::ssl::context& ctx) {
    auto roots = trust_roots();
    auto& shared = shared_store();
    std::lock_guard lock(shared.mutex);
    if (shared.store == nullptr || shared.roots != roots) {
        X509_STORE* store = X509_STORE_new();
        // OpenSSL's default paths are the file and directories of trust_roots(), from the same
        // variables; the directories are searched lazily by subject hash, and what is found
        // there stays in the store.
        if (store == nullptr || X509_STORE_set_default_paths(store) != 1) {
            X509_STORE_free(store);
            throw std::runtime_error("cannot load the trusted root certificates");
        }
        X509_STORE_free(shared.store);  // contexts that use it keep their own reference
        shared.store = store;
        shared.roots = std::move(roots);
    }
    SSL_CTX_set1_cert_store(ctx.native_handle(), shared.store);
}

}  // namespace tickdeck
