/*
 * Checks how the TLS sessions of the QUIC client load their trust roots, refuse bad server names
 * and build their ClientHello. A fixture writes throwaway CA certificates into a temporary folder,
 * so the tests do not depend on the roots of the machine. The tests of the roots compare load
 * counts and credential pointers. The tests of the ClientHello run a GnuTLS handshake over a
 * transport that only records, split the recorded bytes into extensions and check their contents.
 */
#include "quic_tls.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "quic_test_certs.hpp"

namespace tickdeck {
namespace {

namespace fs = std::filesystem;

// A private folder with a two-certificate bundle and a directory holding one more.
class TrustFiles : public ::testing::Test {
protected:
    // Two roots go into the bundle and one into the directory, so a count of 2, 1 or 3 tells which
    // source was read. A failed mkdtemp is fatal here, and GoogleTest then skips the test body.
    void SetUp() override {
        char pattern[] = "/tmp/tickdeck-quic-tls-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        bundle_ = root_ / "bundle.pem";
        std::ofstream(bundle_) << testing::make_ca_pem("first test root")
                               << testing::make_ca_pem("second test root");
        fs::create_directory(root_ / "dir");
        std::ofstream(root_ / "dir" / "third.pem") << testing::make_ca_pem("third test root");
    }
    void TearDown() override { fs::remove_all(root_); }

    TrustRoots bundle_only() const { return TrustRoots{bundle_.string(), ""}; }

    fs::path root_;
    fs::path bundle_;
};

// Gives back the count that load_trust_roots reports. Each call allocates new credentials, so
// counts from earlier calls cannot add up.
int loaded(const TrustRoots& roots) {
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_certificate_allocate_credentials(&credentials);
    int n = load_trust_roots(credentials, roots);
    gnutls_certificate_free_credentials(credentials);
    return n;
}

TEST_F(TrustFiles, LoadsTheBundleAndEveryDirectory) {
    EXPECT_EQ(loaded(TrustRoots{bundle_.string(), ""}), 2);
    EXPECT_EQ(loaded(TrustRoots{"", (root_ / "dir").string()}), 1);
    EXPECT_EQ(loaded(TrustRoots{bundle_.string(), (root_ / "dir").string()}), 3);
    // The directory part is a colon-separated list. The entry that does not exist is passed over
    // and the next one is still read, giving 2 + 1 = 3.
    EXPECT_EQ(loaded(TrustRoots{bundle_.string(), "/nonexistent:" + (root_ / "dir").string()}), 3);
    // Missing paths count as 0 here and do not throw; it is making a session from such roots that
    // throws, as the next test shows.
    EXPECT_EQ(loaded(TrustRoots{(root_ / "missing.pem").string(), (root_ / "missing").string()}),
              0);
    EXPECT_EQ(loaded(TrustRoots{"", ""}), 0);
}

// Without a root to trust the session is not made, and the attempt fails; the same name with
// a root is fine.
TEST_F(TrustFiles, RefusesToStartWithoutATrustedRoot) {
    EXPECT_THROW(QuicTlsSession("localhost", TrustRoots{(root_ / "missing.pem").string(), ""}),
                 std::runtime_error);
    EXPECT_THROW(QuicTlsSession("localhost", TrustRoots{"", ""}), std::runtime_error);
    EXPECT_NO_THROW(QuicTlsSession("localhost", bundle_only()));
}

// Gives back the pointer the session itself holds, not a copy, so comparing two results shows
// whether sessions share one credentials object. The result is null when the session has none set.
gnutls_certificate_credentials_t credentials_of(const QuicTlsSession& session) {
    void* credentials = nullptr;
    if (gnutls_credentials_get(session.native(), GNUTLS_CRD_CERTIFICATE, &credentials) < 0)
        return nullptr;
    return static_cast<gnutls_certificate_credentials_t>(credentials);
}

// Every QUIC attempt makes a session: the roots are read for the first one only, and again
// only for other roots (SSL_CERT_FILE or SSL_CERT_DIR changed).
TEST_F(TrustFiles, SessionsShareRootsReadOnce) {
    QuicTlsSession first("localhost", bundle_only()), second("localhost", bundle_only());
    // Without this check the comparison below would also pass for two sessions that both have no
    // credentials.
    ASSERT_NE(credentials_of(first), nullptr);
    EXPECT_EQ(credentials_of(first), credentials_of(second));

    const TrustRoots both{bundle_.string(), (root_ / "dir").string()};
    QuicTlsSession third("localhost", both);
    EXPECT_NE(credentials_of(third), credentials_of(first));
    // Asking again for the same roots gives the object the third session already uses, so the
    // roots were kept and not loaded anew.
    EXPECT_EQ(trusted_credentials(both).get(), credentials_of(third));
    // Roots that cannot be loaded are refused and not kept.
    EXPECT_THROW(trusted_credentials(TrustRoots{(root_ / "missing.pem").string(), ""}),
                 std::runtime_error);
    // The failed load just above must leave the kept credentials in place, so the pointer is still
    // the same.
    EXPECT_EQ(trusted_credentials(both).get(), credentials_of(third));
}

TEST_F(TrustFiles, RefusesAServerNameThatIsNeitherAnAddressNorAHostName) {
    // The third name fails for the hyphen that ends a label, not for its underscore, which the
    // accepted list below also has. The last one is too short for an IPv4 address, and its
    // all-digit last label rules it out as a host name.
    for (std::string name : {"", "bad host", "under.score-.example", "1.2.3"}) {
        EXPECT_THROW(QuicTlsSession(name, bundle_only()), std::runtime_error) << name;
    }
    // With the same roots, names and addresses are fine.
    for (std::string name : {"localhost", "under.score.example", "1.2.3.4", "::1"}) {
        EXPECT_NO_THROW(QuicTlsSession(name, bundle_only())) << name;
    }
}

TEST(DnsName, FollowsTheHostNameRules) {
    // Several rows sit on either side of one limit: a label of 63 bytes passes and one of 64
    // fails; a single trailing dot passes, while "." and "a..b" fail on an empty label; digits
    // alone are fine as a first label but not as the last.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"localhost", true},
        {"scanner.vantrel.example", true},
        {"scanner.vantrel.example.", true},
        {"a-b.c_d.example", true},
        {"xn--bcher-kva.example", true},
        {std::string(63, 'a') + ".example", true},
        {std::string(64, 'a') + ".example", false},
        {"", false},
        {".", false},
        {"a..b", false},
        {"-a.example", false},
        {"a-.example", false},
        {"has space.example", false},
        {"caf\xc3\xa9.example", false},
        {"1.2.3.4", false},  // all-digit last label: an address, not a name
        {"host.123", false},
        {"123.example", true},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_dns_name(name), valid) << name;
}

// The ClientHello a session sends, captured by running its handshake over a transport that
// keeps what is written and never answers.
struct ClientHello {
    std::uint16_t legacy_version = 0;
    std::size_t session_id_length = 0;
    // Maps the extension type to its body, without the four bytes of type and length in front.
    std::map<std::uint16_t, std::vector<std::uint8_t>> extensions;
};

// What the transport callbacks reach through their pointer: the session, needed to set its error
// number, and the bytes written so far.
struct Capture {
    gnutls_session_t session;
    std::vector<std::uint8_t> bytes;
};

// Points the session's transport at a local variable, so the session must not read or write again
// once this has returned.
ClientHello capture_client_hello(QuicTlsSession& tls) {
    Capture capture{tls.native(), {}};
    gnutls_transport_set_ptr(tls.native(), &capture);
    // The callback captures nothing, so it converts to the plain function pointer GnuTLS takes.
    // Returning n reports the whole write as done.
    auto push = [](gnutls_transport_ptr_t p, const void* data, size_t n) -> ssize_t {
        auto* c = static_cast<Capture*>(p);
        auto* bytes = static_cast<const std::uint8_t*>(data);
        c->bytes.insert(c->bytes.end(), bytes, bytes + n);
        return ssize_t(n);
    };
    gnutls_transport_set_push_function(tls.native(), push);
    gnutls_transport_set_pull_function(
        tls.native(), [](gnutls_transport_ptr_t p, void*, size_t) -> ssize_t {
            // GnuTLS takes the reason for the -1 from here. EAGAIN means "no data yet", so the
            // handshake stops with GNUTLS_E_AGAIN after sending its ClientHello, which is the
            // result expected below.
            gnutls_transport_set_errno(static_cast<Capture*>(p)->session, EAGAIN);
            return -1;
        });
    EXPECT_EQ(gnutls_handshake(tls.native()), GNUTLS_E_AGAIN);

    const auto& b = capture.bytes;
    // Reads a big-endian number: bytes 0x03 0x04 give 0x0304. A capture that is too short makes
    // at() throw.
    auto u16 = [&](std::size_t at) { return std::uint16_t(b.at(at) << 8 | b.at(at + 1)); };
    ClientHello hello;
    // Record header (5 bytes), handshake header (4), then the ClientHello body.
    EXPECT_EQ(b.at(0), 0x16);
    EXPECT_EQ(b.at(5), 0x01);
    std::size_t at = 9;
    hello.legacy_version = u16(at);
    // Skips the two version bytes and the 32 random bytes, so the session ID length is read at
    // offset 9 + 34 = 43.
    at += 2 + 32;
    hello.session_id_length = b.at(at);
    at += 1 + hello.session_id_length;
    at += 2 + u16(at);   // cipher suites
    at += 1 + b.at(at);  // compression methods
    // The end has to be worked out while `at` is still on the two-byte length of the extension
    // block; the next line steps over it.
    std::size_t end = at + 2 + u16(at);
    at += 2;
    while (at < end) {
        std::uint16_t type = u16(at), length = u16(at + 2);
        hello.extensions[type] =
            std::vector<std::uint8_t>(b.begin() + long(at + 4), b.begin() + long(at + 4 + length));
        at += 4 + length;
    }
    return hello;
}

// The numbers of the TLS extensions looked at.
namespace extension {
constexpr std::uint16_t server_name = 0x0000, signature_algorithms = 0x000d, alpn = 0x0010,
                        supported_versions = 0x002b;
}  // namespace extension

TEST_F(TrustFiles, OffersTheSignatureSchemesInTheirFixedOrder) {
    QuicTlsSession tls("localhost", bundle_only());
    auto hello = capture_client_hello(tls);
    ASSERT_TRUE(hello.extensions.count(extension::signature_algorithms));
    const auto& ext = hello.extensions[extension::signature_algorithms];
    std::vector<std::uint16_t> schemes;
    // The first two bytes are the length of the list, so the schemes start at offset 2, two bytes
    // each.
    for (std::size_t i = 2; i + 1 < ext.size(); i += 2)
        schemes.push_back(std::uint16_t(ext[i] << 8 | ext[i + 1]));
    const std::vector<std::uint16_t> expected = {0x0401, 0x0501, 0x0601, 0x0403, 0x0503, 0x0603,
                                                 0x0804, 0x0805, 0x0806, 0x0807, 0x0808};
    EXPECT_EQ(schemes, expected);
}

TEST_F(TrustFiles, OffersTheOneApplicationProtocolAndOnlyTls13) {
    QuicTlsSession tls("localhost", bundle_only());
    auto hello = capture_client_hello(tls);
    const std::string alpn = "vantrel-scanner";
    // The name has 15 bytes, so the body starts 0, 16, 15: a two-byte list length that counts the
    // name's own length byte, then that byte. A second protocol would make the body longer and
    // fail the comparison.
    std::vector<std::uint8_t> expected_alpn = {0, std::uint8_t(alpn.size() + 1),
                                               std::uint8_t(alpn.size())};
    expected_alpn.insert(expected_alpn.end(), alpn.begin(), alpn.end());
    EXPECT_EQ(hello.extensions[extension::alpn], expected_alpn);
    // The 2 is the list length in bytes and 0x0304 is TLS 1.3, so no older version is offered. If
    // the extension were absent, operator[] would give an empty body and the check would fail.
    EXPECT_EQ(hello.extensions[extension::supported_versions],
              (std::vector<std::uint8_t>{2, 0x03, 0x04}));
    // No middlebox compatibility mode: the legacy session ID stays empty (RFC 9001 8.4).
    EXPECT_EQ(hello.session_id_length, 0u);
}

TEST_F(TrustFiles, SendsTheServerNameOnlyForHostNames) {
    {
        QuicTlsSession tls("scanner.vantrel.example", bundle_only());
        auto hello = capture_client_hello(tls);
        ASSERT_TRUE(hello.extensions.count(extension::server_name));
        const auto& sni = hello.extensions[extension::server_name];
        // The name follows five bytes: the list length (2), the name type (1) and the name length
        // (2).
        std::string name(sni.begin() + 5, sni.end());
        EXPECT_EQ(name, "scanner.vantrel.example");
    }
    // The server_name extension carries host names only, so for an address it must be left out
    // altogether, not sent empty.
    for (std::string address : {"127.0.0.1", "::1", "2001:db8::1"}) {
        QuicTlsSession tls(address, bundle_only());
        auto hello = capture_client_hello(tls);
        EXPECT_FALSE(hello.extensions.count(extension::server_name)) << address;
    }
}

}  // namespace
}  // namespace tickdeck
