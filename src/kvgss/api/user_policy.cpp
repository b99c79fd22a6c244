// Loading a user security policy file and checking a user and a peer address
// against it. The policy tree and its filter cache are process-wide; loading
// and checking must not run at the same time, which the caller ensures.
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/config/config_tree.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/kvgssutil/policy.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {
config_tree* g_policy = nullptr;
constexpr uint32_t kMinorNoIpDatabase = 0xE10000CC;
}  // namespace

uint32_t kvgss_reload_user_policy(uint32_t* minor, const char* path) {
  policy_cache_free();
  if (g_policy) config_tree_free(g_policy);
  g_policy = path ? config_tree_open(path, 0) : nullptr;
  if (!g_policy) return Status(minor, kMinorNoIpDatabase, kGssFailure);
  policy_cache_build(g_policy);
  return Done(minor);
}

uint32_t kvgss_check_user_policy(uint32_t* minor, const void* query, kvgss_name_t name, const uint8_t* records,
                                 size_t records_length, uint32_t* flags) {
  if (!query || !flags || (!name && !records)) return Status(minor, kMinorBadArgument, kGssFailure);
  *flags = 0;
  // The peer record has room for a whole IPv6 socket address after its
  // 4-byte head; the user record is kept whole, so a long name is compared
  // whole rather than cut to a prefix that would escape its filter. Every
  // read below is bounded by what was copied.
  constexpr size_t kPeerRoom = 4 + sizeof(sockaddr_in6);
  uint8_t peer[kPeerRoom] = {};
  size_t peer_length = 0;
  std::vector<uint8_t> user;
  bool have_peer = false, have_user = false;
  if (name) {
    if (name->tag != kHandleTag || (name->kind != 1 && name->kind != 2) || !name->mech_handle)
      return Status(minor, kMinorBadArgument, kGssFailure);
    kvgss_buffer_desc_struct utf8{0, nullptr};
    if (gssp_lookup_oid_buffer(nullptr, static_cast<gssp_name*>(name->mech_handle), gssp_nt_utf8(), &utf8))
      return Status(minor, kMinorBadArgument, kGssFailure);
    const size_t n = std::min<size_t>(utf8.length, 0xFFFF - 6);
    const uint16_t type = 9, len = static_cast<uint16_t>(6 + n), n16 = static_cast<uint16_t>(n);
    user.resize(6 + n);
    std::memcpy(user.data(), &type, 2);
    std::memcpy(user.data() + 2, &len, 2);
    std::memcpy(user.data() + 4, &n16, 2);
    if (n) std::memcpy(user.data() + 6, utf8.value, n);
    gssp_wipe_release_buffer(nullptr, &utf8);
    have_user = true;
  }
  for (size_t at = 0; records && at + 4 <= records_length;) {
    uint16_t type, len;
    std::memcpy(&type, records + at, 2);
    std::memcpy(&len, records + at + 2, 2);
    if (len < 4 || len > records_length - at) break;  // a zero length would never end the walk
    if (type == 8 && !have_peer) {
      peer_length = std::min<size_t>(len, kPeerRoom);
      std::memcpy(peer, records + at, peer_length);
      have_peer = true;
    } else if ((type == 1 || type == 9) && !have_user) {
      user.assign(records + at, records + at + len);
      have_user = true;
    }
    at += len;
  }
  if (!have_peer) {
    const uint16_t type = 8, len = 16, one = 1;
    std::memcpy(peer, &type, 2);
    std::memcpy(peer + 2, &len, 2);
    std::memcpy(peer + 4, &one, 2);
    peer_length = 16;
  }
  if (!have_user) return Status(minor, kMinorBadArgument, kGssFailure);
  // The peer record carries a socket address after its 4-byte head; the
  // user record's name follows its 6-byte head.
  const int answer = policy_check_user_address(g_policy, user.data(), user.size(), peer + 4, peer_length - 4);
  if (answer == 1) *flags |= 1;
  if (answer != 0 && answer != 1) return Status(minor, kMinorNoIpDatabase, kGssFailure);
  return Done(minor);
}

}  // namespace kvgss
