// Host discovery: turns the `host` connection parameter into the ordered list
// of addresses that the connect tries.
//
// A database system answers under numbered names made from the first label of
// its host name ("db.example" -> "dbcop1.example", "dbcop2.example", ...). The
// names are looked up one after another until one does not resolve; the start
// of the list rotates per host so that successive connections of the process
// spread over the names, and an address that several names share is kept once.
//
// Name resolution goes through HostResolver so that tests can answer names
// without touching the network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;

// All IPv4 and IPv6 addresses of a name, in the resolver's order, as numeric
// text. A failure carries the resolver's own message.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  virtual kv::Result<std::vector<std::string>> Lookup(std::string_view name) = 0;
};

// The process's resolver (getaddrinfo, no time limit of the driver's own).
HostResolver& systemResolver();

// True for an IPv4 dotted address or an IPv6 address without a zone.
bool isNumericIPAddress(std::string_view text);

struct lookupResult {
  std::string m_sHostName;
  std::vector<std::string> m_asAddresses;
};

// One name to look up, for one connection. The name is looked up at most once;
// asking again gives the stored result.
class nameLookup {
 public:
  nameLookup(const KorvelinConnection& conn, HostResolver& resolver, std::string name);

  // The addresses, or "Hostname lookup failed for <name>" with the resolver's
  // error as the cause.
  const lookupResult& getAddresses();
  const kv::Error& error() const { return m_err; }

 private:
  const KorvelinConnection& m_conn;
  HostResolver& m_resolver;
  bool m_bDone = false;
  lookupResult m_result;
  kv::Error m_err;
};

// One discovered address with the name that produced it.
struct nameAddress {
  std::string m_sHostName;
  std::string m_sAddress;
  bool operator==(const nameAddress&) const = default;
};

bool containsAddress(const std::vector<nameAddress>& list, std::string_view address);

// A resolver that answers every name (a wildcard record) would make the
// numbering endless when "coplast" is off; it stops after this many names.
inline constexpr int kMaxNumberedHostNames = 128;

// Reads `host`, `cop`, `coplast` and `log` of the connection's parameters.
// The list returned on success is never empty.
kv::Result<std::vector<nameAddress>> discoverCops(const KorvelinConnection& conn,
                                                  HostResolver& resolver = systemResolver());

}  // namespace korvelinsql
