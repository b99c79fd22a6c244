// Row decoding of a 100k-row, 10-column mixed response beside a plain copy
// of the same bytes, and escape translation of 1 MB of SQL.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/escape_syntax.h"
#include "korvelinsql/statements/rows.h"

namespace {
// Counts calls of the replaced operator new across the whole program; decodeRows uses the
// difference around its fetch loop. Relaxed order is enough, since the counter guards no other
// data.
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// The replacement pair counts allocations over malloc and free. Inlined
// into a caller, GCC sees free() of what `operator new` returned and takes
// it for a mismatch; it is the pair's own contract, so the warning is off
// for these two definitions alone.
void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form is replaced as well, so that both kinds of delete reach the free that belongs to
// the malloc above.
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace korvelinsql {
namespace {

// The benchmarks hand over complete responses, so nothing has to be requested. If the rows did ask
// for more, the error would end the fetch loop early and the row count check would report it.
class NoPeer : public RequestChannel {
 public:
  kv::Result<Bytes> sendAndReceive(ByteView) override { return kv::Error("no peer"); }
};

// Writes the high byte first, as do the wider forms below: 0x0902 becomes 09 02.
void put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
void put64(Bytes& b, uint64_t v) {
  put32(b, uint32_t(v >> 32));
  put32(b, uint32_t(v));
}
// The length counts the 4 header bytes too, so an empty body is written with length 4. It has 16
// bits, which limits a body to 65531 bytes.
void parcelInto(Bytes& out, uint16_t flavor, const Bytes& body) {
  put16(out, flavor);
  put16(out, uint16_t(body.size() + 4));
  out.insert(out.end(), body.begin(), body.end());
}

constexpr int kRows = 100000;

// Success, DataInfo of 10 columns, 100k rows, end of statement, end of request.
const Bytes& mixedResponse() {
  // Built once at first use and then shared; decodeRows asks for it before its loop, so neither
  // the time nor the allocations of building are counted.
  static const Bytes message = [] {
    Bytes body;
    Bytes s;
    put16(s, 1), put32(s, kRows), put16(s, 0), put16(s, 0), put16(s, 1), put16(s, 0);
    parcelInto(body, 8, s);
    Bytes info;
    put16(info, 10);
    // Type code and length of each column. The rows below must write their fields in this order
    // and with these widths, since they carry no types themselves. The decimal packs precision 9
    // and scale 2 into its length as 0x0902.
    const std::pair<uint16_t, uint16_t> cols[] = {{497, 4}, {601, 8}, {481, 8}, {485, 0x0902}, {449, 20},
                                                  {753, 4}, {501, 2}, {453, 8}, {449, 30},     {757, 1}};
    for (auto [t, l] : cols) put16(info, t), put16(info, l);
    parcelInto(body, 71, info);
    for (int i = 0; i < kRows; ++i) {
      // Two indicator bytes; column 9 (index 8) is bit 0x80 of the second,
      // NULL on odd rows.
      Bytes r{0x00, uint8_t(i % 2 ? 0x80 : 0x00)};
      put32(r, uint32_t(i));
      put64(r, uint64_t(i) * 1000003);
      double d = i * 0.25;
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      put64(r, bits);
      // The decimal is stored as an integer without its point: with scale 2, row 100 holds 700 and
      // reads as 7.00.
      put32(r, uint32_t(i * 7));
      std::string name = "name " + std::to_string(i);
      put16(r, uint16_t(name.size()));
      r.insert(r.end(), name.begin(), name.end());
      put32(r, 1240229);
      // The mask keeps the value within a positive 16-bit integer: row 40000 holds 7232.
      put16(r, uint16_t(i & 0x7FFF));
      r.insert(r.end(), {'c', 'h', 'a', 'r', ' ', ' ', ' ', ' '});
      if (i % 2) {
        // A null text still needs its length field, here zero; without it the last column would be
        // read from the wrong place.
        put16(r, 0);
      } else {
        put16(r, 5);
        r.insert(r.end(), {'h', 'e', 'l', 'l', 'o'});
      }
      r.push_back(uint8_t(i));
      parcelInto(body, 10, r);
    }
    parcelInto(body, 11, {});
    parcelInto(body, 12, {});
    Bytes m(kMessageHeaderSize, 0);
    m.reserve(m.size() + body.size());
    m.insert(m.end(), body.begin(), body.end());
    return m;
  }();
  return message;
}

// Each iteration reads the same message from the start through a new KorvelinRows, whose setup is
// part of the measured time.
void decodeRows(benchmark::State& state, bool korvelinValues) {
  KorvelinConnection conn;
  conn.m_params.M_bKorvelinValues = korvelinValues;
  NoPeer peer;
  const Bytes& message = mixedResponse();
  uint64_t rows = 0, allocs = 0;
  for (auto _ : state) {
    KorvelinRows r(conn, peer);
    if (!r.processFirstResponse({}, message).ok()) state.SkipWithError("response refused");
    std::vector<HostValue> dest(10);
    // Read after the setup and the allocation of dest, so allocs/row covers the fetch loop alone.
    uint64_t before = g_allocations.load(std::memory_order_relaxed);
    int n = 0;
    while (r.Next(dest).ok()) ++n;
    allocs += g_allocations.load(std::memory_order_relaxed) - before;
    // The loop stops at any error, not just at the end of the rows; the count tells a complete run
    // from one cut short.
    if (n != kRows) state.SkipWithError("row count");
    rows += uint64_t(n);
    benchmark::DoNotOptimize(dest);
  }
  state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
  state.counters["allocs/row"] = double(allocs) / double(rows ? rows : 1);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
}

void BM_DecodeRowsHostValues(benchmark::State& state) { decodeRows(state, false); }
void BM_DecodeRowsKorvelinValues(benchmark::State& state) { decodeRows(state, true); }

// The peer: copying the same bytes once.
void BM_MemcpyResponse(benchmark::State& state) {
  const Bytes& message = mixedResponse();
  Bytes copy(message.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), message.data(), message.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  // One copy counts as kRows rows, which makes the rate comparable with that of the decoding runs.
  state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
}

// Repeats a piece that mixes real escapes with braces inside comments and quotes, which the
// translator has to leave alone. Only whole pieces are added, so the text ends at or slightly
// above 1048576 bytes.
const std::string& oneMegabyteOfSql() {
  static const std::string sql = [] {
    std::string piece =
        "SELECT {fn UCASE(name)}, {fn CONCAT(a, 'x''y')} -- note {x}\n"
        "FROM t WHERE d = {d '2024-01-31'} AND /* block { } */ s = \"q}\" AND {fn LENGTH(s)} > 3\r\n"
        "UNION ALL SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 2, ts)} FROM {oj a LEFT JOIN b ON (a.x = b.x)};\n";
    std::string s;
    while (s.size() < (1u << 20)) s += piece;
    return s;
  }();
  return sql;
}

void BM_TranslateSql(benchmark::State& state) {
  KorvelinConnection conn;
  NoPeer peer;
  const std::string& sql = oneMegabyteOfSql();
  for (auto _ : state) {
    // The translated text is stored in the rows' options, so every iteration starts with fresh
    // ones.
    KorvelinRows r(conn, peer);
    if (!toNativeSQL(r, sql).ok()) state.SkipWithError("translation failed");
    benchmark::DoNotOptimize(r.Options().m_sNativeSQL.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sql.size()));
}

// The peer: copying the same text once.
void BM_CopySql(benchmark::State& state) {
  const std::string& sql = oneMegabyteOfSql();
  for (auto _ : state) {
    std::string copy = sql;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sql.size()));
}

BENCHMARK(BM_DecodeRowsHostValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRowsKorvelinValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyResponse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopySql)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvelinsql

BENCHMARK_MAIN();
