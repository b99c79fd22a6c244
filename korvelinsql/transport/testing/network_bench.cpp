// Round trips of one message through the driver's transport against the
// test gateway in echo mode, plain TCP and TLS with WebSocket frames, beside
// a raw-socket client sending the same bytes to the same gateway: the ratio
// shows what the message layer costs over the socket itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "korvelinsql/transport/dial.h"
#include "korvelinsql/transport/network_io.h"
#include "tools/testgateway/gateway.h"
#include "tools/testgateway/test_certs.h"

namespace korvelinsql {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::unique_ptr<testgateway::TestGateway> plain, tls;
  fs::path dir;
  Fixture() {
    dir = fs::temp_directory_path() / fmt::format("kvbench-{}", ::getpid());
    fs::create_directories(dir);
    auto cert = testgateway::makeCertificate({.commonName = "localhost", .dnsNames = {"localhost"}}, nullptr);
    testgateway::writeFile((dir / "c.pem").string(), cert->certPem);
    testgateway::writeFile((dir / "k.pem").string(), cert->keyPem);
    // One options object serves both gateways: started before the certificate paths are set it
    // gives the plain listener, and afterwards the TLS one.
    testgateway::GatewayOptions o;
    o.scenario.mode = testgateway::Mode::Echo;
    plain = std::move(testgateway::TestGateway::Start(o).value());
    o.certFile = (dir / "c.pem").string();
    o.keyFile = (dir / "k.pem").string();
    tls = std::move(testgateway::TestGateway::Start(o).value());
  }
  // The body runs before the members are destroyed, so the files go first and the gateways stop
  // after that.
  ~Fixture() { fs::remove_all(dir); }
};

// Built on first use and shared by all the benchmarks, then destroyed at process exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// An argument of 65536 gives 65528 filler bytes. The subtraction is unsigned, so body must be at
// least 8 or the size wraps to a huge value.
Bytes messageOf(size_t body) {
  Bytes data(body - 8, 0x5A);
  ByteView pieces[] = {data};
  Bytes p = makeAPHParcel(PCLDATA, pieces);
  ByteView ps[] = {p};
  return makeMessage(kClassRequest, kKindStart, 1, 0, 1, kCharsetUTF8, ps);
}

void driverRoundTrip(benchmark::State& state, bool tls) {
  auto& f = fixture();
  KorvelinConnection conn;
  // Dialling and any TLS handshake happen before the timed loop. The ten seconds cover the dial
  // alone; the deadline is cleared next so that a long run is not cut off.
  auto s = dialAddress(conn, "127.0.0.1", (tls ? f.tls : f.plain)->Port(), tls, "localhost",
                       Clock::now() + std::chrono::seconds(10));
  if (!s.ok()) {
    state.SkipWithError(s.error().Text().c_str());
    return;
  }
  (*s)->SetDeadline(std::nullopt);
  conn.m_socket = std::move(*s);
  Bytes m = messageOf(size_t(state.range(0)));
  for (auto _ : state) {
    auto r = sendAndReceive(conn, m);
    if (!r.ok()) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->data());
  }
  // Counts the message once out and once back, using its full encoded size and not the benchmark
  // argument.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()) * 2);
}

void BM_DriverPlain(benchmark::State& state) { driverRoundTrip(state, false); }
void BM_DriverTLS(benchmark::State& state) { driverRoundTrip(state, true); }

// The same bytes through a bare descriptor: one write, then exact reads.
void BM_RawSocket(benchmark::State& state) {
  // Uses the plain gateway, which makes BM_DriverPlain the direct comparison.
  auto& f = fixture();
  auto fd = connectTcp("127.0.0.1", f.plain->Port(), Clock::now() + std::chrono::seconds(10));
  if (!fd.ok()) {
    state.SkipWithError(fd.error().Text().c_str());
    return;
  }
  Bytes m = messageOf(size_t(state.range(0)));
  Bytes in(m.size());
  for (auto _ : state) {
    size_t at = 0;
    while (at < m.size()) at += size_t(::write(*fd, m.data() + at, m.size() - at));
    at = 0;
    // A read may return just part of the echo, so the loop goes on until as many bytes have
    // arrived as were sent.
    while (at < in.size()) {
      ssize_t n = ::read(*fd, in.data() + at, in.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    benchmark::DoNotOptimize(in.data());
  }
  ::close(*fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()) * 2);
}

// Much of a round trip is spent waiting for the gateway, which CPU time would leave out, so the
// rates are based on wall-clock time.
BENCHMARK(BM_RawSocket)->Arg(64 << 10)->Arg(2000000)->UseRealTime();
BENCHMARK(BM_DriverPlain)->Arg(64 << 10)->Arg(2000000)->UseRealTime();
BENCHMARK(BM_DriverTLS)->Arg(64 << 10)->Arg(2000000)->UseRealTime();

}  // namespace
}  // namespace korvelinsql

// Defines main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
