#include "trust_store.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ssl/context.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quic_test_certs.hpp"
#include "quic_test_support.hpp"

namespace tickdeck {
namespace {

// Sets (or, with nothing, removes) an environment variable for one test, then puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

struct RootsCase {
    std::optional<std::string> file_env;
    std::optional<std::string> dir_env;
    std::string file;
    std::vector<std::string> dirs;
};

TEST(TrustRoots, FollowOpenSslsVariablesAndDefaults) {
    const std::string default_file = X509_get_default_cert_file();
    const std::string default_dir = X509_get_default_cert_dir();
    const std::vector<RootsCase> cases = {
        // Unset: OpenSSL's own defaults.
        {std::nullopt, std::nullopt, default_file, {default_dir}},
        // Set: the given bundle and directories; a set but empty variable still counts.
        {"/tmp/test-ca.pem", std::nullopt, "/tmp/test-ca.pem", {default_dir}},
        {"", "", "", {}},
        {std::nullopt, "/etc/a", default_file, {"/etc/a"}},
        // Directories are separated by ":"; empty entries are skipped.
        {std::nullopt, ":/etc/a::/etc/b:", default_file, {"/etc/a", "/etc/b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.file_env) + " " +
                     ::testing::PrintToString(c.dir_env));
        ScopedEnv file(X509_get_default_cert_file_env(), c.file_env);
        ScopedEnv dir(X509_get_default_cert_dir_env(), c.dir_env);
        const TrustRoots roots = trust_roots();
        EXPECT_EQ(roots.file, c.file);
        EXPECT_EQ(roots.dirs(), c.dirs);
        if (c.dir_env) {
            EXPECT_EQ(roots.dir, *c.dir_env);
        } else {
            EXPECT_EQ(roots.dir, default_dir);
        }
    }
}

X509_STORE* store_of(boost::asio::ssl::context& ctx) {
    return SSL_CTX_get_cert_store(ctx.native_handle());
}

int roots_in(X509_STORE* store) {
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
}

// Every WebSocket attempt makes a TLS context: the roots are read for the first one only, and
// again only when SSL_CERT_FILE or SSL_CERT_DIR names others.
TEST(TrustRoots, ContextsShareOneStoreUntilTheRootsChange) {
    testing::TempDir dir;
    const auto one = dir.path() / "one.pem", two = dir.path() / "two.pem";
    std::ofstream(one) << testing::make_ca_pem("first test root");
    std::ofstream(two) << testing::make_ca_pem("second test root")
                       << testing::make_ca_pem("third test root");
    ScopedEnv no_dir(X509_get_default_cert_dir_env(), "");
    using boost::asio::ssl::context;

    ScopedEnv file(X509_get_default_cert_file_env(), one.string());
    context first(context::tls_client), second(context::tls_client);
    use_trust_roots(first);
    use_trust_roots(second);
    EXPECT_EQ(store_of(first), store_of(second));
    EXPECT_EQ(roots_in(store_of(first)), 1);

    ScopedEnv other(X509_get_default_cert_file_env(), two.string());
    context third(context::tls_client), fourth(context::tls_client);
    use_trust_roots(third);
    use_trust_roots(fourth);
    EXPECT_NE(store_of(third), store_of(first));
    EXPECT_EQ(store_of(third), store_of(fourth));
    EXPECT_EQ(roots_in(store_of(third)), 2);
    EXPECT_EQ(roots_in(store_of(first)), 1);  // the first contexts keep theirs
}

}  // namespace
}  // namespace tickdeck
