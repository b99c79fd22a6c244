#include "src/kvgss/mech/slot_helpers.h"

#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/access.h"

namespace kvgss {
namespace {

uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

const uint8_t kAnonymousType[] = {0x2b, 0x06, 0x01, 0x05, 0x06, 0x03};  // 1.3.6.1.5.6.3
kvgss_OID_desc_struct g_anonymous{sizeof kAnonymousType, const_cast<uint8_t*>(kAnonymousType)};

}  // namespace

uint32_t slot_oid_set(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* const* oids, size_t count,
                      kvgss_OID_set* set) {
  uint32_t m = 0;
  if (uint32_t major = gssp_create_empty_oid_set(&m, set)) return St(minor, m, major);
  for (size_t i = 0; i < count; ++i)
    if (uint32_t major = gssp_add_oid_set_member(&m, oids[i], set)) {
      gssp_release_oid_set(nullptr, set);
      return St(minor, m, major);
    }
  return St(minor, ok, kGssComplete);
}

uint32_t slot_qop_level_from_name(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* mech,
                                  const kvgss_buffer_desc_struct* name, int32_t* level) {
  uint32_t m = 0;
  if (uint32_t major = gssp_qop_level_from_name(&m, mech, name, level)) return St(minor, m, major);
  return St(minor, ok, kGssComplete);
}

uint32_t slot_qop_level_to_name(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* mech, int32_t level,
                                kvgss_buffer_desc_struct* name) {
  uint32_t m = 0;
  if (uint32_t major = gssp_qop_level_to_name(&m, mech, level, name)) return St(minor, m, major);
  return St(minor, ok, kGssComplete);
}

uint32_t slot_copy_user_properties(uint32_t* minor, uint32_t ok, uint32_t no_memory,
                                   const kvgss_buffer_desc_struct* stored, kvgss_buffer_desc_struct* records) {
  *records = {0, nullptr};
  uint32_t m = 0;
  if (stored->length && gssp_copy_buffer(&m, stored, records)) return St(minor, no_memory, kGssFailure);
  return St(minor, ok, kGssComplete);
}

uint32_t slot_copy_cred_name_and_mechs(uint32_t* minor, uint32_t ok, const gssp_name* cred_name,
                                       const kvgss_OID_set_desc_struct* cred_mechs, void** name, kvgss_OID_set* mechs) {
  uint32_t m = 0;
  if (name && cred_name && gssp_duplicate_name(&m, cred_name, reinterpret_cast<gssp_name**>(name)))
    return St(minor, m, kGssDefectiveCredential);
  if (mechs && gssp_duplicate_oid_set(&m, cred_mechs, mechs)) {
    if (name) gssp_release_name(nullptr, reinterpret_cast<gssp_name**>(name));
    return St(minor, m, kGssDefectiveCredential);
  }
  return St(minor, ok, kGssComplete);
}

gssp_name* slot_anonymous_name() {
  static const char kText[] = "<anonymous>";
  kvgss_buffer_desc_struct text{sizeof kText - 1, const_cast<char*>(kText)};
  gssp_name* n = nullptr;
  if (gssp_import_name(nullptr, &text, &g_anonymous, &n) == kGssComplete) return n;
  return nullptr;
}

}  // namespace kvgss
