/*
 * Decides whether a user may log on from a given peer address, using filters held in a
 * configuration tree. policy_cache_build reads the users and ipfilters sections into g_cache and
 * resolves tag references to user names, while addresses are parsed only when a check first
 * reaches an applicable filter. A check lets the tree reread its file, rebuilds the cache if the
 * notification marked it stale, then tests the peer against the applicable filters in order. Peers
 * and filters are compared as 16-byte values, so one masked comparison serves both address
 * families.
 */
#include "src/kvgss/kvgssutil/policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/config/trace.h"

namespace kvgss {
namespace {

struct Entry {
  int32_t element;
  bool permissive;
  std::vector<const char*> applies_to;  // null: no user entry matched
  bool lists_built = false;
  std::vector<policy_address> allow, deny;
};

// Null until a build has run to its end; policy_check_user_address then returns 1 without looking
// at the peer.
std::vector<Entry>* g_cache = nullptr;
// Set when the tree the cache was built from replaced its image: the
// entries' names and element indices belong to the old one.
bool g_cache_stale = false;

// Only sets a flag; the rebuild waits for policy_check_user_address, which does it before walking
// the entries.
const uint8_t* OnImageReplaced(int event, void*) {
  if (event == 2) g_cache_stale = true;
  return nullptr;
}

int32_t Child(config_tree* t, int32_t e, const char* name) {
  int32_t c = -1;
  config_tree_find_child(t, e, name, &c);
  return c;
}

// 16 bytes of the peer: IPv6 as is, IPv4 as its mapped form. False for
// another family or a peer too short to hold its address.
bool PeerBytes(const uint8_t* peer, size_t length, uint8_t out[16]) {
  if (!peer || length < 2) return false;
  uint16_t family;
  std::memcpy(&family, peer, 2);
  if (family == 2 && length >= 8) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xFF;
    std::memcpy(out + 12, peer + 4, 4);
    return true;
  }
  if ((family == 23 || family == AF_INET6) && length >= 24) {
    std::memcpy(out, peer + 8, 16);
    return true;
  }
  return false;
}

// lists_built is set last, so a failed build is tried again at the next check. Addresses added
// before the failure may then be listed twice, which doesn't change an any-match test.
bool BuildLists(config_tree* t, Entry& e) {
  config_tree_child* kids = nullptr;
  uint32_t n = 0;
  if (config_tree_children(t, e.element, &n, &kids) != 0) return false;
  try {
    for (uint32_t i = 0; i < n; ++i) {
      const bool allow = gssp_strcasecmp(kids[i].name, "allow") == 0;
      if (!allow && gssp_strcasecmp(kids[i].name, "deny") != 0) continue;
      policy_address a{};
      // An address that can't be parsed is still added, with family 0, and matches no peer.
      policy_parse_address(t, kids[i].index, &a);
      (allow ? e.allow : e.deny).push_back(a);
    }
  } catch (const std::bad_alloc&) {
    config_tree_release(kids);
    return false;
  }
  config_tree_release(kids);
  e.lists_built = true;
  return true;
}

}  // namespace

// Clearing the stale flag here is what marks a rebuild as done, since policy_cache_build starts
// with this call.
void policy_cache_free() {
  delete g_cache;
  g_cache = nullptr;
  g_cache_stale = false;
}

// The first user with the tag wins. Null means either that no tag matched or that the matching
// user has no name attribute.
const char* policy_tag_name(config_tree* t, const config_tree_child* users, uint32_t count, const char* tag) {
  for (uint32_t i = 0; i < count; ++i) {
    const char* utag = nullptr;
    config_tree_attribute(t, users[i].index, "tag", &utag);
    if (utag && gssp_strcasecmp(utag, tag) == 0) {
      const char* name = nullptr;
      config_tree_attribute(t, users[i].index, "name", &name);
      return name;
    }
  }
  return nullptr;
}

void policy_cache_build(config_tree* t) {
  policy_cache_free();
  int32_t root = -1;
  if (!t || config_tree_root(t, &root) != 0) return;
  // Registered before the sections are looked up, so that a tree without users or ipfilters still
  // reports a later image that may have them.
  config_tree_set_notify(t, OnImageReplaced, nullptr);
  const int32_t system = Child(t, root, "system");
  if (system < 0) return;
  const int32_t users = Child(t, system, "users"), filters = Child(t, system, "ipfilters");
  if (users < 0 || filters < 0) return;
  config_tree_child* user_list = nullptr;
  config_tree_child* filter_list = nullptr;
  uint32_t nusers = 0, nfilters = 0;
  if (config_tree_children(t, users, &nusers, &user_list) != 0 ||
      config_tree_children(t, filters, &nfilters, &filter_list) != 0) {
    config_tree_release(user_list);
    return;
  }
  auto* cache = new std::vector<Entry>();
  cache->reserve(nfilters);
  for (uint32_t f = 0; f < nfilters; ++f) {
    config_tree_child* kids = nullptr;
    uint32_t nk = 0;
    if (config_tree_children(t, filter_list[f].index, &nk, &kids) != 0) continue;
    Entry e;
    e.element = filter_list[f].index;
    const char* type = nullptr;
    config_tree_attribute(t, e.element, "type", &type);
    // A filter with a missing or unknown type is treated as not permissive, the stricter rule in
    // policy_check_user_address.
    e.permissive = type && gssp_strcasecmp(type, "permissive") == 0;
    for (uint32_t k = 0; k < nk; ++k) {
      if (gssp_strcasecmp(kids[k].name, "appliesto") != 0) continue;
      const char* tagref = nullptr;
      config_tree_attribute(t, kids[k].index, "tagref", &tagref);
      if (tagref) e.applies_to.push_back(policy_tag_name(t, user_list, nusers, tagref));
    }
    config_tree_release(kids);
    cache->push_back(std::move(e));
  }
  config_tree_release(user_list);
  config_tree_release(filter_list);
  g_cache = cache;
}

char* policy_ipv6_mask_text(uint32_t n) {
  std::string s;
  if (n == 0 || n > 127) {
    s = "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF";
  } else {
    uint32_t digits = 0;
    auto put = [&](char c) {
      if (digits && digits % 4 == 0) s += ':';
      s += c;
      ++digits;
    };
    // Whole F digits come first, then one partial digit, then zeros to fill the group. For 18:
    // four F, then "08CE"[2] = C, padded to FFFF:C000, and "::" stands for the remaining groups.
    // At 39 characters all eight groups are written, so no "::" may follow.
    for (uint32_t i = 0; i < n / 4; ++i) put('F');
    if (n % 16 == 0) {
      s += "::";
    } else {
      if (n % 4) put("08CE"[n % 4]);
      while (digits % 4) put('0');
      if (s.size() != 39) s += "::";
    }
  }
  return strdup(s.c_str());
}

void policy_parse_address(config_tree* t, int32_t element, policy_address* out) {
  std::memset(out, 0, sizeof *out);
  const char* ip = nullptr;
  if (config_tree_attribute(t, element, "ip", &ip) != 0 || !ip) return;
  std::string text(ip), addr = text, mask;
  const size_t slash = text.find('/');
  const bool has_mask = slash != std::string::npos;
  if (has_mask) {
    addr = text.substr(0, slash);
    mask = text.substr(slash + 1);
  }
  // Parsed into a local copy, so each early return leaves *out zeroed, with family 0.
  policy_address a{};
  if (addr.find('.') != std::string::npos) {
    a.family = kPolicyFamilyIpv4;
    if (inet_pton(AF_INET, addr.c_str(), a.network) != 1) return;
    if (!has_mask) {
      std::memset(a.mask, 0xFF, 4);
    } else if (mask.find('.') != std::string::npos) {
      if (inet_pton(AF_INET, mask.c_str(), a.mask) != 1) return;
    } else {
      char* end = nullptr;
      unsigned long bits = std::strtoul(mask.c_str(), &end, 0);
      if (mask.empty() || *end) return;
      if (bits > 32) bits = 32;
      // Shifting a 32-bit value by 32 is undefined, hence the separate case for 0. For 20 bits the
      // shift is 12, giving 0xFFFFF000, or 255.255.240.0.
      const uint32_t m = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
      const uint32_t be = htonl(m);
      std::memcpy(a.mask, &be, 4);
    }
    for (int i = 0; i < 4; ++i) a.network[i] &= a.mask[i];
  } else if (addr.find(':') != std::string::npos) {
    a.family = kPolicyFamilyIpv6;
    if (inet_pton(AF_INET6, addr.c_str(), a.network) != 1) return;
    if (!has_mask) {
      std::memset(a.mask, 0xFF, 16);
    } else {
      char* end = nullptr;
      unsigned long bits = std::strtoul(mask.c_str(), &end, 0);
      if (mask.empty() || *end) return;
      // A plain cast would wrap 4294967360 to 64; such lengths are passed as 0 instead, which
      // yields the all-ones mask.
      char* mtext = policy_ipv6_mask_text(static_cast<uint32_t>(bits > 0xFFFFFFFF ? 0 : bits));
      const bool ok = mtext && inet_pton(AF_INET6, mtext, a.mask) == 1;
      std::free(mtext);
      if (!ok) return;
    }
    for (int i = 0; i < 16; ++i) a.network[i] &= a.mask[i];
  } else {
    return;  // a host name: never resolved, never matches
  }
  *out = a;
}

bool policy_address_matches(const uint8_t* peer, size_t peer_length, const policy_address& f) {
  uint8_t p[16], net[16], mask[16];
  if (!PeerBytes(peer, peer_length, p)) return false;
  if (f.family == kPolicyFamilyIpv4) {
    // The filter takes the same mapped form as PeerBytes gives an IPv4 peer. The prefix is fully
    // masked, so an IPv6 peer matches only if it is itself an IPv4-mapped address.
    std::memset(net, 0, 10);
    net[10] = net[11] = 0xFF;
    std::memcpy(net + 12, f.network, 4);
    std::memset(mask, 0xFF, 12);
    std::memcpy(mask + 12, f.mask, 4);
  } else if (f.family == kPolicyFamilyIpv6) {
    std::memcpy(net, f.network, 16);
    std::memcpy(mask, f.mask, 16);
  } else {
    return false;
  }
  for (int i = 0; i < 16; ++i)
    if ((p[i] & mask[i]) != net[i]) return false;
  return true;
}

int policy_check_user_address(config_tree* t, const uint8_t* user_record, size_t user_length, const uint8_t* peer,
                              size_t peer_length) {
  if (!t) return 2;
  // The name is bounded by the record's own length and by what was given.
  size_t name_len = 0;
  if (user_record && user_length >= 6) {
    uint16_t rec_len = 0, n = 0;
    std::memcpy(&rec_len, user_record + 2, 2);
    std::memcpy(&n, user_record + 4, 2);
    const size_t room = std::min<size_t>(rec_len, user_length);
    // The 6 header bytes don't count as name. With 10 bytes given, a record length of 12 and a
    // name length of 8, room is 10 and 4 name bytes are used.
    name_len = std::min<size_t>(n, room >= 6 ? room - 6 : 0);
  }
  const std::string user(name_len ? reinterpret_cast<const char*>(user_record + 6) : "", name_len);
  config_tree_lock(t);  // a policy tree has no lock: this rereads a changed file
  config_tree_unlock(t);
  // Must follow the lock and unlock above, as the reread they cause can set the flag.
  if (g_cache_stale) policy_cache_build(t);
  if (!g_cache) return 1;
  for (Entry& e : *g_cache) {
    bool applies = false;
    // A null name makes the filter apply to whichever user is checked.
    for (const char* name : e.applies_to)
      if (!name || gssp_strcasecmp(name, user.c_str()) == 0) applies = true;
    if (!applies) continue;
    // If the lists can't be built the logon is refused, not passed on to the next filter.
    if (!e.lists_built && !BuildLists(t, e)) {
      if (gssp_trace_level() > 1) gssp_trace(2, "../src/kvgss/kvgssutil:1489-No memory to create the IP restriction cache");
      return 0;
    }
    bool allowed = false, denied = false;
    for (const auto& a : e.allow) allowed = allowed || policy_address_matches(peer, peer_length, a);
    for (const auto& d : e.deny) denied = denied || policy_address_matches(peer, peer_length, d);
    // The types differ when the peer is in neither list or in both: a permissive filter lets it
    // pass, the other kind refuses it.
    const bool refused = e.permissive ? (denied && !allowed) : !(allowed && !denied);
    if (refused) return 0;
  }
  return 1;
}

}  // namespace kvgss
