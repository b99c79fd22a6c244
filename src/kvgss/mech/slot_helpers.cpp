/*
 * Holds common bodies for the slots of a mechanism's function table, so that several mechanisms
 * can share them. The caller passes its own minor codes for success and for refusals, and a helper
 * does the work through the core functions and answers with those codes. Minors from inner calls
 * are either passed on unchanged or replaced by the caller's memory code. Results are handed over
 * through output pointers. The two table functions at the centre copy function pointers into a
 * table that the caller provides.
 */
#include "src/kvgss/mech/slot_helpers.h"

#include <cstring>

#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/status/minor_layout.h"

namespace kvgss {
namespace {

// Stores the minor when the caller wants one and hands back the major, so each exit sets both in a
// single return.
uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

const uint8_t kAnonymousType[] = {0x2b, 0x06, 0x01, 0x05, 0x06, 0x03};  // 1.3.6.1.5.6.3
// The cast only satisfies the descriptor's non-const pointer. The octets are constant, so nothing
// may write to or free them through this descriptor.
kvgss_OID_desc_struct g_anonymous{sizeof kAnonymousType, const_cast<uint8_t*>(kAnonymousType)};
const uint8_t kKv2NameType[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x8c, 0x65, 0x01, 0x87, 0x74, 0x01, 0x02, 0x01};
kvgss_OID_desc_struct g_nt_kv2{sizeof kKv2NameType, const_cast<uint8_t*>(kKv2NameType)};

}  // namespace

// Gives the caller either a complete set or a failure. A count of 0 yields an empty set. The set
// pointer is not checked here, so callers refuse null first with a code of their own.
uint32_t slot_oid_set(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* const* oids, size_t count,
                      kvgss_OID_set* set) {
  uint32_t m = 0;
  if (uint32_t major = gssp_create_empty_oid_set(&m, set)) return St(minor, m, major);
  for (size_t i = 0; i < count; ++i)
    if (uint32_t major = gssp_add_oid_set_member(&m, oids[i], set)) {
      // The half-built set is released without asking for a minor, so the code of the failed
      // addition is the one reported.
      gssp_release_oid_set(nullptr, set);
      return St(minor, m, major);
    }
  return St(minor, ok, kGssComplete);
}

uint32_t slot_one_oid(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* oid, kvgss_OID_set* set,
                      slot_refusal no_set) {
  if (!set) return St(minor, no_set.minor, no_set.major);
  // The address of the parameter serves as an array of one element, which is valid for the length
  // of this call.
  return slot_oid_set(minor, ok, &oid, 1, set);
}

uint32_t slot_keyed_name_types(uint32_t* minor, uint32_t ok, bool kv2_name, kvgss_OID_set* set, slot_refusal no_set) {
  if (!set) return St(minor, no_set.minor, no_set.major);
  // The KV2 type must stay last: a count of 5 leaves it out, and 6 includes it.
  const kvgss_OID_desc_struct* types[] = {gssp_nt_default(), gssp_nt_utf8(),    gssp_nt_utf16(),
                                          gssp_nt_utf32(),   gssp_nt_ibm1047(), &g_nt_kv2};
  return slot_oid_set(minor, ok, types, kv2_name ? 6 : 5, set);
}

// The context is only tested for null and never read. It is checked before the time pointer, so
// with both null the context refusal is reported. The value 0xFFFFFFFF is the GSS-API's indefinite
// lifetime.
uint32_t slot_indefinite_time(uint32_t* minor, uint32_t ok, const void* ctx, slot_refusal no_context, uint32_t* time,
                              slot_refusal no_time) {
  if (!ctx) return St(minor, no_context.minor, no_context.major);
  if (!time) return St(minor, no_time.minor, no_time.major);
  *time = 0xFFFFFFFF;
  return St(minor, ok, kGssComplete);
}

uint32_t slot_user_properties(uint32_t* minor, uint32_t ok, uint32_t no_memory, const kvgss_buffer_desc_struct* stored,
                              slot_refusal no_context, kvgss_buffer_desc_struct* records, slot_refusal no_records) {
  // A null stored buffer stands for a missing context and is refused, whereas one of length 0
  // succeeds with empty records.
  if (!stored) return St(minor, no_context.minor, no_context.major);
  if (!records) return St(minor, no_records.minor, no_records.major);
  return slot_copy_user_properties(minor, ok, no_memory, stored, records);
}

uint32_t slot_status_text(uint32_t* minor, uint32_t ok, uint32_t no_memory, const char* text_of_status,
                          uint32_t* message_context, kvgss_buffer_desc_struct* text) {
  // Any failure of the copy is reported as the caller's memory code. The message context is left
  // alone in that case, and on success 0 tells the caller that no further message follows.
  if (gssp_buffer_from_string(nullptr, text, text_of_status) != kGssComplete) return St(minor, no_memory, kGssFailure);
  if (message_context) *message_context = 0;
  return St(minor, ok, kGssComplete);
}

// Sets only the eight context and message slots and leaves the others as they were.
void slot_fill_keyed(kvgss_mech_function_table* t, const keyed_message_slots& s) {
  t->delete_sec_context = s.delete_sec_context;
  t->export_sec_context = s.export_sec_context;
  t->inquire_context = s.inquire_context;
  t->wrap_size_limit = s.wrap_size_limit;
  t->wrap = s.wrap;
  t->unwrap = s.unwrap;
  t->get_mic = s.get_mic;
  t->verify_mic = s.verify_mic;
}

// The fill function runs last, so it can override the three slots set before it. It is called
// without a test and must not be null.
kvgss_mech_function_table* slot_keyed_table(kvgss_mech_function_table* t,
                                            decltype(kvgss_mech_function_table::accept_sec_context) accept,
                                            decltype(kvgss_mech_function_table::configure) configure,
                                            decltype(kvgss_mech_function_table::display_status) display_status,
                                            void (*fill)(kvgss_mech_function_table*)) {
  t->accept_sec_context = accept;
  t->configure = configure;
  t->display_status = display_status;
  fill(t);
  return t;
}

uint32_t slot_mech_status(uint32_t* minor, const slot_status_minors& m, const kvgss_OID_desc_struct* own,
                          const char* (*text_of)(uint32_t), bool no_warnings, uint32_t value, int type,
                          const kvgss_OID_desc_struct* mech, uint32_t* message_context,
                          kvgss_buffer_desc_struct* text) {
  // The order of the tests decides which error wins: foreign mechanism, wrong status type, value
  // without a text, and last a missing buffer.
  if (!mech || !gssp_oid_same(mech, own)) return St(minor, m.not_ours, kGssBadMech);
  // In the GSS-API, type 2 asks for a mechanism code. Major codes are not explained here.
  if (type != 2) return St(minor, m.not_ours, kGssBadStatus);
  // The lookup runs before the value is tested, so text_of must accept any value and return a
  // string, never null. It answers "?" for a code it does not know.
  const char* t = text_of(value);
  if (MinorFacility(value) != kFacilityMechanism || !IsLibraryMinor(value) ||
      (no_warnings && MinorSeverity(value) == kSeverityWarning) || std::strcmp(t, "?") == 0)
    return St(minor, m.not_a_text, kGssBadStatus);
  if (!text) return St(minor, m.no_buffer, kGssFailure);
  return slot_status_text(minor, m.ok, m.no_memory, t, message_context, text);
}

uint32_t slot_qop_level_from_name(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* mech,
                                  const kvgss_buffer_desc_struct* name, int32_t* level) {
  uint32_t m = 0;
  // The local minor gives the inner call a valid place to write even when the caller passed null,
  // and its code is passed on when the call fails.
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
  // Empty input skips the copy and succeeds with the cleared buffer. The inner minor is dropped in
  // favour of the caller's memory code.
  if (stored->length && gssp_copy_buffer(&m, stored, records)) return St(minor, no_memory, kGssFailure);
  return St(minor, ok, kGssComplete);
}

// Either output may be null when the caller does not want it. A credential without a name leaves
// *name untouched and is no error. Both failures become a defective credential with the inner
// minor.
uint32_t slot_copy_cred_name_and_mechs(uint32_t* minor, uint32_t ok, const gssp_name* cred_name,
                                       const kvgss_OID_set_desc_struct* cred_mechs, void** name, kvgss_OID_set* mechs) {
  uint32_t m = 0;
  if (name && cred_name && gssp_duplicate_name(&m, cred_name, reinterpret_cast<gssp_name**>(name)))
    return St(minor, m, kGssDefectiveCredential);
  if (mechs && gssp_duplicate_oid_set(&m, cred_mechs, mechs)) {
    // The name was copied first, so it is given back here and the caller does not receive half a
    // result.
    if (name) gssp_release_name(nullptr, reinterpret_cast<gssp_name**>(name));
    return St(minor, m, kGssDefectiveCredential);
  }
  return St(minor, ok, kGssComplete);
}

// Returns a newly imported name, or null if the import fails, with no minor to tell why. The
// length is 11, as the terminating zero is not part of the name.
gssp_name* slot_anonymous_name() {
  static const char kText[] = "<anonymous>";
  kvgss_buffer_desc_struct text{sizeof kText - 1, const_cast<char*>(kText)};
  gssp_name* n = nullptr;
  if (gssp_import_name(nullptr, &text, &g_anonymous, &n) == kGssComplete) return n;
  return nullptr;
}

}  // namespace kvgss
