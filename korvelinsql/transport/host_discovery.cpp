// Host discovery over a HostResolver; see host_discovery.h.
//
// The start-index rotation is the only state shared between connections: the
// random draw, the read of the previous index and the write of the new one
// happen together under one lock, so concurrent connections to one host still
// take the names strictly in turn.
#include "korvelinsql/transport/host_discovery.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/driver_utils.h"

namespace korvelinsql {

namespace {

class SystemResolver final : public HostResolver {
 public:
  kv::Result<std::vector<std::string>> Lookup(std::string_view name) override {
    std::string host(name);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not per socket type
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
      // EAI_SYSTEM only says that a system call failed; the actual reason is in errno, so the text
      // comes from strerror there.
      std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
      return kv::Error(fmt::format("lookup {}: {}", host, why));
    }
    std::vector<std::string> out;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      char buf[INET6_ADDRSTRLEN] = {};
      const void* src = nullptr;
      if (ai->ai_family == AF_INET)
        src = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
      else if (ai->ai_family == AF_INET6)
        src = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
      // An entry of another family leaves src null and is skipped, as is one that cannot be
      // formatted, so a lookup can succeed here with an empty list.
      if (!src || !::inet_ntop(ai->ai_family, src, buf, sizeof buf)) continue;
      std::string text(buf);
      bool seen = false;
      for (const auto& a : out) seen = seen || a == text;
      if (!seen) out.push_back(std::move(text));
    }
    ::freeaddrinfo(res);
    return out;
  }
};

std::mutex g_mutexHostStartIndex;
std::map<std::string, size_t> g_mapHostStartIndex;

std::string formatList(const std::vector<std::string>& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}

std::string formatLookups(const std::vector<lookupResult>& lookups) {
  std::vector<std::string> parts;
  parts.reserve(lookups.size());
  for (const auto& l : lookups) parts.push_back(fmt::format("{{{} {}}}", l.m_sHostName, formatList(l.m_asAddresses)));
  return formatList(parts);
}

// The start index for this discovery of `host` among `count` names.
size_t nextStartIndex(const std::string& host, size_t count) {
  randSeed();
  std::lock_guard lock(g_mutexHostStartIndex);
  size_t index = size_t(randomNumber() % count);
  auto it = g_mapHostStartIndex.find(host);
  // The random draw counts only for a host's first discovery; later ones step on from the stored
  // index. With three names, 2 is followed by (2 + 1) % 3 = 0. The modulo also fits an old index
  // to a list that has since shrunk: 4 leads to 5 % 3 = 2. The count must not be zero;
  // discoverCops calls this with at least two names.
  if (it != g_mapHostStartIndex.end()) index = (it->second + 1) % count;
  g_mapHostStartIndex[host] = index;
  return index;
}

// Logs from its destructor, so that each return of discoverCops, including the early error ones,
// gets its leave line.
struct LeaveLine {
  const KorvelinConnection& conn;
  ~LeaveLine() {
    if (conn.Logging(kLogTrace)) Tracef(kLogTrace, "< leave discoverCops {}", conn.String());
  }
};

}  // namespace

HostResolver& systemResolver() {
  static SystemResolver resolver;
  return resolver;
}

bool isNumericIPAddress(std::string_view text) {
  std::string s(text);
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

nameLookup::nameLookup(const KorvelinConnection& conn, HostResolver& resolver, std::string name)
    : m_conn(conn), m_resolver(resolver) {
  m_result.m_sHostName = std::move(name);
}

const lookupResult& nameLookup::getAddresses() {
  if (m_bDone) return m_result;
  // Set before the lookup, so that a failure is remembered like a success and a second call does
  // not ask again. Until this method has run, error() says nothing about the name.
  m_bDone = true;
  auto start = std::chrono::steady_clock::now();
  const bool timing = m_conn.Logging(kLogTiming);
  auto got = m_resolver.Lookup(m_result.m_sHostName);
  // A resolver that answers with no address has not resolved the name.
  if (got.ok() && got.value().empty()) got = kv::Error(fmt::format("lookup {}: no address", m_result.m_sHostName));
  if (got.ok()) {
    m_result.m_asAddresses = std::move(got.value());
    if (timing)
      Timingf(kLogTiming, "Hostname lookup for {} took {} and returned {} address(es) {}", m_result.m_sHostName,
            formatElapsed(start), m_result.m_asAddresses.size(), formatList(m_result.m_asAddresses));
  } else {
    if (timing)
      Timingf(kLogTiming, "Hostname lookup for {} took {} and returned error {}", m_result.m_sHostName,
            formatElapsed(start), got.error().Text());
    m_err = makeDriverError(m_conn, got.error(), "Hostname lookup failed for " + m_result.m_sHostName);
  }
  return m_result;
}

bool containsAddress(const std::vector<nameAddress>& list, std::string_view address) {
  for (const auto& e : list)
    if (e.m_sAddress == address) return true;
  return false;
}

kv::Result<std::vector<nameAddress>> discoverCops(const KorvelinConnection& conn, HostResolver& resolver) {
  const ConParams& p = conn.m_params;
  const uint64_t bits = conn.LogBits();
  if (bits & kLogTrace) Tracef(bits, "> enter discoverCops {}", conn.String());
  LeaveLine leave{conn};

  const std::string& host = p.M_sHostName;
  std::vector<lookupResult> lookups;

  if (isNumericIPAddress(host)) {
    lookups.push_back({host, {host}});
  } else {
    if (p.M_bCop) {
      // The rest keeps its dot: db.example splits into db and .example, which gives
      // dbcop1.example; a host without a dot has an empty rest and gives dbcop1.
      auto dot = host.find('.');
      std::string label = host.substr(0, dot);
      std::string rest = dot == std::string::npos ? std::string() : host.substr(dot);

      std::string lastFirstAddress;
      if (p.M_bCopLast) {
        nameLookup last(conn, resolver, label + "coplast" + rest);
        const auto& r = last.getAddresses();
        // Unlike a numbered name that fails, a failing coplast name ends the whole discovery. On
        // success front() is valid, because getAddresses turns an empty answer into an error.
        if (!last.error().ok()) return last.error();
        lastFirstAddress = r.m_asAddresses.front();
      }
      for (int n = 1;; ++n) {
        if (n > kMaxNumberedHostNames) {
          Debugf(bits, "discoverCops: stopped after {} numbered host names", kMaxNumberedHostNames);
          break;
        }
        nameLookup numbered(conn, resolver, fmt::format("{}cop{}{}", label, n, rest));
        const auto& r = numbered.getAddresses();
        // The first name that fails marks the end of the numbering, and its error is dropped: if
        // number 3 fails, 1 and 2 are kept and 4 is not tried.
        if (!numbered.error().ok()) break;
        lookups.push_back(r);
        // Tested after the push, so the last cop itself stays in the list. Only the first address
        // of each name is compared.
        if (!lastFirstAddress.empty() && r.m_asAddresses.front() == lastFirstAddress) {
          Timingf(bits, "discoverCops: Reached last cop {}", lastFirstAddress);
          break;
        }
      }
    }
    // Reached with cop off, or when already the first numbered name failed. The host's own name is
    // the last resort, so its error is returned.
    if (lookups.empty()) {
      nameLookup self(conn, resolver, host);
      const auto& r = self.getAddresses();
      if (!self.error().ok()) return self.error();
      lookups.push_back(r);
    }
  }

  if (lookups.size() > 1) {
    size_t start = nextStartIndex(host, lookups.size());
    if (bits & kLogDebug) Debugf(bits, "discoverCops: original {}", formatLookups(lookups));
    std::vector<lookupResult> rotated;
    rotated.reserve(lookups.size());
    // A start of 1 over three names gives the order 1, 2, 0. Each index comes up once, so no entry
    // is read after it was moved from.
    for (size_t i = 0; i < lookups.size(); ++i) rotated.push_back(std::move(lookups[(start + i) % lookups.size()]));
    lookups = std::move(rotated);
    if (bits & kLogDebug) Debugf(bits, "discoverCops: rotated {} {}", start, formatLookups(lookups));
  }

  std::vector<nameAddress> out;
  // Flattening runs after the rotation, so an address that two names share is listed under
  // whichever of them now comes first; within one name the resolver's order is kept.
  for (const auto& l : lookups)
    for (const auto& a : l.m_asAddresses)
      if (!containsAddress(out, a)) out.push_back({l.m_sHostName, a});
  return out;
}

}  // namespace korvelinsql
