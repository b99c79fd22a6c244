// The user security policy: per user, the peer addresses from which a logon
// is accepted. The rules are a second configuration image (root -> system ->
// users / ipfilters); the filter cache is built from it when a policy is
// loaded, and its allow/deny lists on first use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/kvgss/config/config_tree.h"

namespace kvgss {

inline constexpr int32_t kPolicyFamilyNone = 0;
inline constexpr int32_t kPolicyFamilyIpv4 = 2;
inline constexpr int32_t kPolicyFamilyIpv6 = 23;

struct policy_address {
  int32_t family;  // 2, 23, or 0 (never matches)
  uint8_t network[16];
  uint8_t mask[16];
};

// User record: u16 kind, u16 record length, u16 name length, name bytes.
// Peer: a socket address with its u16 family at offset 0: 2 (IPv4 at offset
// 4) or 23 / AF_INET6 (IPv6 at offset 8). Both come from the caller: only
// the given number of bytes of each is read, and a peer too short for its
// family matches no filter.
//
// The cache is built again when a check finds that the policy file changed
// and was read again, so no entry refers to an image that is gone.
void policy_cache_build(config_tree* policy);
void policy_cache_free();
// 1 allowed, 0 refused, 2 no policy tree.
int policy_check_user_address(config_tree* policy, const uint8_t* user_record, size_t user_length,
                              const uint8_t* peer, size_t peer_length);
void policy_parse_address(config_tree* policy, int32_t element, policy_address* out);
// A new text (release with std::free).
char* policy_ipv6_mask_text(uint32_t prefix);
bool policy_address_matches(const uint8_t* peer, size_t peer_length, const policy_address& filter);
const char* policy_tag_name(config_tree* policy, const config_tree_child* users, uint32_t count, const char* tag);

}  // namespace kvgss
