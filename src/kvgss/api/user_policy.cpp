// Loading a user security policy file and checking a user and a peer address
// against it. The policy tree and its filter cache are process-wide; loading
// and checking must not run at the same time, which the caller ensures.
#include <cstring>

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
  uint8_t peer[16] = {}, user[36] = {};
  bool have_peer = false, have_user = false;
  if (name) {
    if (name->tag != kHandleTag || (name->kind != 1 && name->kind != 2) || !name->mech_handle)
      return Status(minor, kMinorBadArgument, kGssFailure);
    kvgss_buffer_desc_struct utf8{0, nullptr};
    if (gssp_lookup_oid_buffer(nullptr, static_cast<gssp_name*>(name->mech_handle), gssp_nt_utf8(), &utf8))
      return Status(minor, kMinorBadArgument, kGssFailure);
    const uint16_t type = 9, len = 36, n = static_cast<uint16_t>(utf8.length < 30 ? utf8.length : 30);
    std::memcpy(user, &type, 2);
    std::memcpy(user + 2, &len, 2);
    std::memcpy(user + 4, &n, 2);
    std::memcpy(user + 6, utf8.value, n);
    gssp_wipe_release_buffer(nullptr, &utf8);
    have_user = true;
  }
  for (size_t at = 0; records && at + 4 <= records_length;) {
    uint16_t type, len;
    std::memcpy(&type, records + at, 2);
    std::memcpy(&len, records + at + 2, 2);
    if (len < 4 || len > records_length - at) break;  // a zero length would never end the walk
    if (type == 8 && !have_peer) {
      std::memcpy(peer, records + at, len < 16 ? len : 16);
      have_peer = true;
    } else if ((type == 1 || type == 9) && !have_user) {
      std::memcpy(user, records + at, len < 36 ? len : 36);
      have_user = true;
    }
    at += len;
  }
  if (!have_peer) {
    const uint16_t type = 8, len = 16, one = 1;
    std::memcpy(peer, &type, 2);
    std::memcpy(peer + 2, &len, 2);
    std::memcpy(peer + 4, &one, 2);
  }
  if (!have_user) return Status(minor, kMinorBadArgument, kGssFailure);
  // The peer record carries a socket address after its 4-byte head; the
  // user record's name follows its 6-byte head.
  const int answer = policy_check_user_address(g_policy, user, peer + 4);
  if (answer == 1) *flags |= 1;
  if (answer != 0 && answer != 1) return Status(minor, kMinorNoIpDatabase, kGssFailure);
  return Done(minor);
}

}  // namespace kvgss
