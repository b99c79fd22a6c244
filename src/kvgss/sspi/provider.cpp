// The process-wide provider choice, the thread's last error and call
// deadline, the clock and the flag mapping.
#include <atomic>
#include <chrono>

#include "src/kvgss/sspi/sspi.h"

namespace kvgss::sspi {

Provider& GssProvider();  // sspi_gss.cpp

namespace {
// Null means no override is set, and CurrentProvider then falls back to GssProvider.
std::atomic<Provider*> g_testing{nullptr};
thread_local uint32_t t_last_error = 0;
// Empty means the thread has no deadline.
thread_local std::optional<std::chrono::steady_clock::time_point> t_deadline;
// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochGap = 11644473600LL;

struct FlagPair {
  uint32_t generic, ours;
};
constexpr FlagPair kFlagPairs[] = {{1, kFlagDelegate},       {2, kFlagMutualAuth},
                                   {4, kFlagReplayDetect},   {8, kFlagSequenceDetect},
                                   {16, kFlagConfidentiality}, {32, kFlagIntegrity}};

}  // namespace

// Bits without a pair are dropped: 33 gives kFlagDelegate and kFlagIntegrity, while 64 gives 0.
uint32_t FlagsFromGeneric(uint32_t generic) {
  uint32_t out = 0;
  for (const auto& p : kFlagPairs)
    if (generic & p.generic) out |= p.ours;
  return out;
}

uint32_t FlagsToGeneric(uint32_t flags) {
  uint32_t out = 0;
  for (const auto& p : kFlagPairs)
    if (flags & p.ours) out |= p.generic;
  return out;
}

// Counts 100-nanosecond units, ten million to the second, so Unix time 0 becomes
// 116444736000000000.
int64_t FileTimeFromUnix(int64_t seconds) { return (seconds + kEpochGap) * 10000000LL; }

int64_t Provider::Now() {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // The gap is scaled to microseconds before adding; the factor 10 then gives 100-nanosecond
  // units.
  return (us + kEpochGap * 1000000LL) * 10;
}

Provider& CurrentProvider() {
  // Pairs with the release store in SetProviderForTesting, so a thread that sees the pointer also
  // sees the provider set up before it was stored.
  Provider* p = g_testing.load(std::memory_order_acquire);
  return p ? *p : GssProvider();
}

void SetProviderForTesting(Provider* provider) { g_testing.store(provider, std::memory_order_release); }

// Saves the deadline in force and replaces it, even with a later one. Nested objects must end in
// reverse order on the same thread for the destructor to restore the right value.
CallDeadline::CallDeadline(std::chrono::steady_clock::time_point deadline) : outer_(t_deadline) {
  t_deadline = deadline;
}
CallDeadline::~CallDeadline() { t_deadline = outer_; }
std::optional<std::chrono::steady_clock::time_point> CallDeadline::Current() { return t_deadline; }

uint32_t LastError() { return t_last_error; }
void SetLastError(uint32_t status) { t_last_error = status; }

}  // namespace kvgss::sspi
