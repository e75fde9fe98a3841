#include "quic_connection.hpp"

#include <filesystem>
#include <fstream>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "quic_test_certs.hpp"
#include "quic_test_support.hpp"

namespace tickdeck {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;

class QuicConnectionSetup : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir_.path() / "ca.pem") << testing::make_ca_pem("test root");
        roots_ = TrustRoots{(dir_.path() / "ca.pem").string(), ""};
    }
    std::string local_endpoint_for(const std::string& address) {
        QuicConnection connection(io_.get_executor(),
                                  QuicTarget{udp::endpoint(make_address(address), 4433), address},
                                  roots_);
        return connection.local_endpoint();
    }

    testing::TempDir dir_;
    TrustRoots roots_;
    boost::asio::io_context io_;
};

// The local endpoint is of the target's own family, so that an IPv6 target can be reached at
// all; the socket is connected, so it names the address that reaches the target.
TEST_F(QuicConnectionSetup, UsesALocalEndpointOfTheTargetsFamily) {
    EXPECT_TRUE(local_endpoint_for("127.0.0.1").starts_with("127.0.0.1:"));
    std::string v6;
    try {
        v6 = local_endpoint_for("::1");
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no IPv6 here: " << e.what();
    }
    EXPECT_TRUE(v6.starts_with("[::1]:")) << v6;
}

// A server name that is neither a host name nor an address fails the connection before it is
// made, at once; the same target under a valid name is made.
TEST_F(QuicConnectionSetup, RefusesAnImpossibleServerName) {
    const udp::endpoint target(make_address("127.0.0.1"), 4433);
    EXPECT_THROW(QuicConnection(io_.get_executor(), QuicTarget{target, "a b"}, roots_),
                 std::runtime_error);
    EXPECT_NO_THROW(QuicConnection(io_.get_executor(), QuicTarget{target, "localhost"}, roots_));
}

}  // namespace
}  // namespace tickdeck
