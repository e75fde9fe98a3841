// link-relay: puts a server on loopback at a distance, for the benchmarks' link scenarios.
//
//   link-relay udp|tcp SERVER DELAY_MS [LIFETIME_S]
//
// SERVER is "127.0.0.1:PORT" or "[::1]:PORT". Each datagram (udp) or each chunk of bytes (tcp)
// is held DELAY_MS on its way, in each direction. Prints "relay ADDRESS:PORT" once it listens,
// then relays until SIGTERM or SIGINT, or until LIFETIME_S (default 900) have passed.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/ip/address.hpp>

#include "link_relay.hpp"

namespace {

using tickdeck::testing::LinkShape;
using tickdeck::testing::TcpRelay;
using tickdeck::testing::UdpRelay;

int usage() {
    std::fprintf(stderr, "usage: link-relay udp|tcp SERVER DELAY_MS [LIFETIME_S]\n");
    return 2;
}

// "127.0.0.1:PORT" or "[::1]:PORT".
std::pair<boost::asio::ip::address, unsigned short> parse_server(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("no port in " + text);
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const int port = std::stoi(text.substr(colon + 1));
    if (port <= 0 || port > 65535) throw std::invalid_argument("bad port in " + text);
    return {boost::asio::ip::make_address(host), static_cast<unsigned short>(port)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) return usage();
    const std::string kind = argv[1];
    if (kind != "udp" && kind != "tcp") return usage();
    try {
        const auto [address, port] = parse_server(argv[2]);
        const auto delay = std::chrono::milliseconds(std::stoi(argv[3]));
        const auto lifetime = std::chrono::seconds(argc == 5 ? std::stoi(argv[4]) : 900);

        // The signals are taken by sigwait below, in this thread alone: block them first, so
        // that the relay's thread inherits the mask.
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);

        std::variant<std::unique_ptr<UdpRelay>, std::unique_ptr<TcpRelay>> relay;
        std::string shown;
        if (kind == "udp") {
            LinkShape shape;
            shape.delay = delay;
            shape.lifetime = lifetime;
            auto udp =
                std::make_unique<UdpRelay>(boost::asio::ip::udp::endpoint(address, port), shape);
            shown = udp->endpoint_text();
            relay = std::move(udp);
        } else {
            auto tcp = std::make_unique<TcpRelay>(boost::asio::ip::tcp::endpoint(address, port),
                                                  delay, lifetime);
            shown = tcp->endpoint_text();
            relay = std::move(tcp);
        }
        std::printf("relay %s\n", shown.c_str());
        std::fflush(stdout);

        const timespec limit{static_cast<time_t>(lifetime.count()), 0};
        sigtimedwait(&stop, nullptr, &limit);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "link-relay: %s\n", e.what());
        return 1;
    }
}
