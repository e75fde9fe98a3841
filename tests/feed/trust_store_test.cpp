#include "feed/trust_store.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tickdeck {
namespace {

// Sets (or, with nothing, removes) an environment variable for one test, then puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }

private:
    void apply(const std::optional<std::string>& value) {
        if (value) ::setenv(name_, value->c_str(), 1);
        else ::unsetenv(name_);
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
        SCOPED_TRACE(testing::PrintToString(c.file_env) + " " + testing::PrintToString(c.dir_env));
        ScopedEnv file(X509_get_default_cert_file_env(), c.file_env);
        ScopedEnv dir(X509_get_default_cert_dir_env(), c.dir_env);
        const TrustRoots roots = trust_roots();
        EXPECT_EQ(roots.file, c.file);
        EXPECT_EQ(roots.dirs(), c.dirs);
        if (c.dir_env) EXPECT_EQ(roots.dir, *c.dir_env);
        else EXPECT_EQ(roots.dir, default_dir);
    }
}

}  // namespace
}  // namespace tickdeck
