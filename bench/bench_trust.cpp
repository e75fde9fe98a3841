// What one connection attempt pays for the trusted roots: a QUIC TLS session (GnuTLS) and a
// WebSocket TLS context (OpenSSL), each verifying against the system's roots.
#include <benchmark/benchmark.h>
#include <boost/asio/ssl/context.hpp>

#include "quic_tls.hpp"
#include "trust_store.hpp"

namespace {

void bm_quic_tls_session(benchmark::State& state) {
    const auto roots = tickdeck::trust_roots();
    for (auto _ : state) {
        tickdeck::QuicTlsSession session("scanner.vantrel.example", roots);
        benchmark::DoNotOptimize(session.native());
    }
}
BENCHMARK(bm_quic_tls_session)->Unit(benchmark::kMillisecond);

void bm_ws_tls_context(benchmark::State& state) {
    for (auto _ : state) {
        boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
        tickdeck::use_trust_roots(ctx);
        benchmark::DoNotOptimize(ctx.native_handle());
    }
}
BENCHMARK(bm_ws_tls_context)->Unit(benchmark::kMillisecond);

}  // namespace
