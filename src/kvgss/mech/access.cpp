/*
 * Answers questions about mechanisms from their registry records: a name, an OID or dotted OID
 * text leads to a record, and the rest is read from that record. Property questions walk the
 * record's packed property buffer, and the yes/no and number readers build on that walk. The QOP
 * level functions first read MechanismIgnoresQop and then serve either the mechanisms that ignore
 * QOP or those that do not. OIDs, names and property records are handed out as pointers into the
 * registry, while buffers are filled through gssp_copy_buffer or gssp_buffer_from_string.
 */
#include "src/kvgss/mech/access.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/mech/access_internal.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss {

using detail::AnyMechByOid;
using detail::Done;
using detail::kMinorBadKind;
using detail::kMinorOneProp;
using detail::kMinorProps;
using detail::LoadLe16;
using detail::LoadLe32;
using detail::Status;

namespace {

constexpr uint32_t kMinorNoOid = 0xE100007B;
constexpr uint32_t kMinorNoMechString = 0xE100007C;
constexpr uint32_t kMinorNoAlgQop = 0xE100007D;
constexpr uint32_t kMinorNoProps = 0xE1000075;
constexpr uint32_t kMinorPropMissing = 0xE1000076;
// Reported in both directions: when a named level is asked of a mechanism that ignores QOP, and
// when the fixed default is asked of one that does not.
constexpr uint32_t kMinorIgnoresQop = 0xE10000EC;
constexpr uint32_t kMinorNoLegacy = 0xE10000E9;
constexpr uint32_t kMinorNotForMech = 0xE1000067;

// The position is the level number, so the order matters. The first letters must stay distinct,
// because gssp_qop_level_from_name accepts a single letter, and the bounds 4 and 3 in the
// functions below follow the size of this table.
const char* kLevelNames[] = {"Default", "Low", "Medium", "High"};

// Finds the record by way of gssp_oid_mech_index, where AnyMechByOid compares the OIDs itself.
// Callers treat a null result as a bad mechanism.
kvgss_mech_record* ByOid(const kvgss_OID_desc_struct* oid) { return kvgss_registry_record(gssp_oid_mech_index(oid)); }

// Ignores case and passes over records that are not usable, so a mechanism is no longer found by
// name after gssp_disable_mech. The first match in registry order wins.
kvgss_mech_record* ByName(const char* name) {
  const size_t n = std::strlen(name);
  for (int32_t i = 0; i < kvgss_registry_count(); ++i) {
    kvgss_mech_record* r = kvgss_registry_record(i);
    if (r->usable && r->name && std::strlen(r->name) == n && gssp_strcasecmp(r->name, name) == 0) return r;
  }
  return nullptr;
}

// Whether the mechanism's MechanismIgnoresQop is a yes/no property, and its value.
uint32_t IgnoresQop(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t* value) {
  return gssp_get_bool_mech_property(minor, oid, kPropMechanismIgnoresQop, value);
}

}  // namespace

namespace detail {

// Does not look at the usable flag, so a disabled mechanism can still be named by
// gssp_oid_to_mechstr. The result is the registry's own record, not a copy.
kvgss_mech_record* AnyMechByOid(const kvgss_OID_desc_struct* oid) {
  for (int32_t i = 0; i < kvgss_registry_count(); ++i)
    if (gssp_oid_same(&kvgss_registry_record(i)->oid, oid)) return kvgss_registry_record(i);
  return nullptr;
}

uint32_t ReadPropertyValue(uint32_t* minor, const uint8_t* record, uint32_t kind, uint32_t bad_text, int32_t* number,
                           char** text) {
  if (kind == kPropText) {
    const uint16_t n = LoadLe16(record + 8);
    // The text starts 10 bytes into the record, so its length plus 10 must fit the record's
    // length: a 12-byte record holds at most 2 bytes of text. The check is made even when the
    // caller wants no text.
    if (10u + n > LoadLe16(record + 2)) return Status(minor, bad_text, kGssFailure);
    if (text) {
      // The stored text has no terminator of its own, hence the extra byte. The length has 16
      // bits, so the sum cannot overflow.
      char* copy = static_cast<char*>(std::malloc(n + 1u));
      if (!copy) return Status(minor, kMinorNoMemory, kGssFailure);
      std::memcpy(copy, record + 10, n);
      copy[n] = '\0';
      *text = copy;
    }
  } else if (number) {
    *number = static_cast<int32_t>(LoadLe32(record + 8));
  }
  return Done(minor);
}

}  // namespace detail

uint32_t gssp_oid_to_mechindex(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t* index) {
  if (!index) return Status(minor, kMinorNoOid, kGssCallInaccessibleWrite);
  *index = gssp_oid_mech_index(oid);
  return Done(minor);
}

uint32_t gssp_mechstr_to_oid(uint32_t* minor, const char* name, const kvgss_OID_desc_struct** out) {
  if (!out) return Status(minor, kMinorNoOid, kGssCallInaccessibleWrite);
  kvgss_mech_record* r = name ? ByName(name) : nullptr;
  if (!r) return Status(minor, kMinorNoOid, kGssBadMech);
  *out = &r->oid;
  return Done(minor);
}

uint32_t gssp_oidstr_to_oid(uint32_t* minor, const char* text, const kvgss_OID_desc_struct** out) {
  if (!out) return Status(minor, kMinorNoOid, kGssCallInaccessibleWrite);
  if (text)
    for (int32_t i = 0; i < kvgss_registry_count(); ++i) {
      kvgss_mech_record* r = kvgss_registry_record(i);
      // The dotted text must match exactly, and only usable records count, as in ByName.
      if (r->usable && r->object_id && std::strcmp(r->object_id, text) == 0) {
        *out = &r->oid;
        return Done(minor);
      }
    }
  return Status(minor, kMinorNoOid, kGssBadMech);
}

uint32_t gssp_oid_to_mechstr(uint32_t* minor, const kvgss_OID_desc_struct* oid, const char** out) {
  if (!out) return Status(minor, kMinorNoMechString, kGssCallInaccessibleWrite);
  // A null or empty OID asks for the default mechanism here; gssp_disable_mech refuses a null one
  // instead.
  kvgss_mech_record* r = (!oid || oid->length == 0) ? kvgss_registry_record(kvgss_registry_default_index())
                                                    : AnyMechByOid(oid);
  if (!r || !r->name) return Status(minor, kMinorNoMechString, kGssBadMech);
  *out = r->name;
  return Done(minor);
}

uint32_t gssp_find_mech_oidstr(uint32_t* minor, const char* name, const char** out) {
  if (!out) return Status(minor, kMinorOidNoString, kGssCallInaccessibleWrite);
  kvgss_mech_record* r = name ? ByName(name) : nullptr;
  if (!r) return Status(minor, kMinorOidNoString, kGssBadMech);
  *out = r->object_id;
  return Done(minor);
}

uint32_t gssp_mechindex_to_oid(uint32_t* minor, int32_t index, const kvgss_OID_desc_struct** out) {
  kvgss_mech_record* r = kvgss_registry_record(index);
  if (!r || !out) return Status(minor, kMinorNoOid, kGssBadMech);
  *out = &r->oid;
  return Done(minor);
}

// Only clears two flags. The record keeps its place in the registry, so indexes and OID pointers
// already handed out still lead to it, while look-ups by name or dotted text stop finding it.
uint32_t gssp_disable_mech(uint32_t* minor, const kvgss_OID_desc_struct* oid) {
  kvgss_mech_record* r = oid ? AnyMechByOid(oid) : nullptr;
  if (!r) return Status(minor, kMinorBadArgument, kGssBadMech);
  r->usable = 0;
  r->enabled = 0;
  return Done(minor);
}

uint32_t gssp_inquire_mech_properties(uint32_t* minor, const kvgss_OID_desc_struct* oid, kvgss_buffer_desc_struct* out) {
  if (!out) return Status(minor, kMinorProps, kGssCallInaccessibleWrite);
  kvgss_mech_record* r = ByOid(oid);
  if (!r) return Status(minor, kMinorProps, kGssBadMech);
  // Describes the record's buffer in place, heads included, so that the copy can be walked by
  // gssp_find_property_in_buffer or gssp_next_property.
  kvgss_buffer_desc_struct in{r->property_length, r->properties};
  return gssp_copy_buffer(minor, &in, out);
}

// Walks the packed records from the start and gives a pointer into the mechanism's own buffer, so
// nothing is to be released. The record pointer may be null when only the presence of the property
// matters.
uint32_t gssp_find_mech_property(uint32_t* minor, const kvgss_OID_desc_struct* oid, uint16_t id,
                                 const uint8_t** record) {
  kvgss_mech_record* r = ByOid(oid);
  if (!r) return Status(minor, kMinorOneProp, kGssBadMech);
  if (!r->properties || r->property_length == 0) return Status(minor, kMinorNoProps, kGssFailure);
  uint64_t at = 0;
  // Each step needs room for a 12-byte head. With records of 12 and 20 bytes in a 32-byte buffer
  // the walk stands at 0, 12 and then 32, where 44 > 32 ends it.
  while (at + 12 <= r->property_length) {
    const uint8_t* p = r->properties + at;
    const uint16_t len = LoadLe16(p + 2);
    // A length below 12 would let the walk stand still or land inside a head. A broken record ends
    // the search, and the property is then reported as missing.
    if (len < 12 || at + len > r->property_length) break;
    if (LoadLe16(p) == id) {
      if (record) *record = p;
      return Done(minor);
    }
    at += len;
  }
  return Status(minor, kMinorPropMissing, kGssFailure);
}

uint32_t gssp_get_bool_mech_property(uint32_t* minor, const kvgss_OID_desc_struct* oid, uint16_t id, int32_t* value) {
  const uint8_t* rec = nullptr;
  if (uint32_t major = gssp_find_mech_property(minor, oid, id, &rec)) return major;
  // The kind is checked because a number and a yes/no value both sit at offset 8 and look alike
  // there. A null value pointer gets the same failure as a wrong kind.
  if (LoadLe32(rec + 4) != kPropYesNo || !value) return Status(minor, kMinorOneProp, kGssFailure);
  *value = static_cast<int32_t>(LoadLe32(rec + 8));
  return Done(minor);
}

uint32_t gssp_get_number_mech_property(uint32_t* minor, const kvgss_OID_desc_struct* oid, uint16_t id,
                                       int32_t* value) {
  const uint8_t* rec = nullptr;
  if (uint32_t major = gssp_find_mech_property(minor, oid, id, &rec)) return major;
  if (LoadLe32(rec + 4) != kPropNumber || !value) return Status(minor, kMinorOneProp, kGssFailure);
  *value = static_cast<int32_t>(LoadLe32(rec + 8));
  return Done(minor);
}

// Searches a property buffer that the caller holds, without the registry. Unlike
// gssp_find_mech_property it fails on a malformed record on the way to the wanted one, even if the
// wanted one is intact.
uint32_t gssp_find_property_in_buffer(uint32_t* minor, const kvgss_buffer_desc_struct* b, uint16_t id, uint32_t* kind,
                                      int32_t* number, char** text) {
  if (!b || !b->value || b->length == 0) return Status(minor, kMinorProps, kGssCallInaccessibleRead);
  // The kind is required because it tells the caller which of the two outputs was filled. One of
  // them may be null, and a value of that type is then checked but not stored.
  if (!kind || (!number && !text)) return Status(minor, kMinorProps, kGssCallInaccessibleWrite);
  const auto* base = static_cast<const uint8_t*>(b->value);
  uint64_t at = 0;
  while (at + 12 <= b->length) {
    const uint8_t* p = base + at;
    const uint16_t len = LoadLe16(p + 2);
    const uint32_t k = LoadLe32(p + 4);
    if (k < kPropNumber || k > kPropYesNo) return Status(minor, kMinorBadKind, kGssFailure);
    if (len < 12 || at + len > b->length) return Status(minor, kMinorPropMissing, kGssFailure);
    if (LoadLe16(p) == id) {
      *kind = k;
      return detail::ReadPropertyValue(minor, p, k, kMinorPropMissing, number, text);
    }
    at += len;
  }
  return Status(minor, kMinorProps, kGssFailure);
}

// The vocabulary keeps ids as decimal text. A name that is unknown, or whose value is not a
// number, gives id 0 and still returns complete, so callers tell the cases apart by the id.
uint32_t gssp_property_id_by_name(uint32_t* minor, const char* name, uint16_t* id) {
  if (!name || !id) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  const kvgss_vocabulary& v = kvgss_globals().mechanism_properties;
  const char* text = kvgss_find_property(v.list, v.count, name);
  *id = text && gssp_is_number(text) ? static_cast<uint16_t>(std::strtol(text, nullptr, 10)) : 0;
  return Done(minor);
}

uint32_t gssp_property_name_by_id(uint32_t* minor, uint16_t id, const char** name) {
  if (!name) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  const kvgss_vocabulary& v = kvgss_globals().mechanism_properties;
  // When no entry has the id, the result is still complete and *name keeps the value it had before
  // the call.
  for (uint32_t i = 0; i < v.count; ++i)
    if (gssp_is_number(v.list[i].value) && std::strtol(v.list[i].value, nullptr, 10) == id) {
      *name = v.list[i].name;
      break;
    }
  return Done(minor);
}

uint32_t gssp_qop_level_from_name(uint32_t* minor, const kvgss_OID_desc_struct* oid,
                                  const kvgss_buffer_desc_struct* name, int32_t* level) {
  int32_t ignores = 0;
  if (uint32_t major = IgnoresQop(minor, oid, &ignores)) return major;
  if (ignores) return Status(minor, kMinorIgnoresQop, kGssFailure);
  if (!level) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  if (!name) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead);
  if (!name->value || name->length == 0) return Status(minor, kMinorBadArgument, kGssBadQop);
  const char* n = static_cast<const char*>(name->value);
  for (int32_t i = 0; i < 4; ++i) {
    const size_t len = std::strlen(kLevelNames[i]);
    // One letter is compared exactly, a full name without regard to case: "H" and "HIGH" both give
    // 3, while "h" gives kGssBadQop. The lengths are compared first because the buffer is counted
    // and need not end in a zero byte.
    bool match = name->length == 1 ? n[0] == kLevelNames[i][0]
                                   : name->length == len && strncasecmp(n, kLevelNames[i], len) == 0;
    if (match) {
      *level = i;
      return Done(minor);
    }
  }
  return Status(minor, kMinorBadArgument, kGssBadQop);
}

uint32_t gssp_qop_level_to_name(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t level,
                                kvgss_buffer_desc_struct* name) {
  int32_t ignores = 0;
  // Any failure of the property read becomes kGssFailure here, where gssp_qop_level_from_name
  // passes on the status it got, such as kGssBadMech for an unknown OID.
  if (IgnoresQop(nullptr, oid, &ignores) != kGssComplete) return Status(minor, kMinorOneProp, kGssFailure);
  if (ignores) return Status(minor, kMinorIgnoresQop, kGssFailure);
  if (!name) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  if (level < 0 || level > 3) return Status(minor, kMinorBadArgument, kGssBadQop);
  return gssp_buffer_from_string(minor, name, kLevelNames[level]);
}

// The counterpart for mechanisms that ignore QOP: the name is not looked at and the level is 0,
// which is "Default".
uint32_t gssp_check_qop_level(uint32_t* minor, const kvgss_OID_desc_struct* oid, const kvgss_buffer_desc_struct*,
                              int32_t* level) {
  int32_t ignores = 0;
  if (uint32_t major = IgnoresQop(minor, oid, &ignores)) return major;
  if (!ignores) return Status(minor, kMinorIgnoresQop, kGssFailure);
  if (level) *level = 0;
  return Done(minor);
}

// Gives "Default" whatever the level argument is, again only for mechanisms that ignore QOP.
uint32_t gssp_default_qop_name(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t,
                               kvgss_buffer_desc_struct* name) {
  int32_t ignores = 0;
  if (uint32_t major = IgnoresQop(minor, oid, &ignores)) return major;
  if (!ignores) return Status(minor, kMinorIgnoresQop, kGssFailure);
  if (!name) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  return gssp_buffer_from_string(minor, name, "Default");
}

uint32_t gssp_qop_string_to_int(uint32_t* minor, const kvgss_OID_desc_struct* oid,
                                const kvgss_buffer_desc_struct* name, int32_t* level) {
  kvgss_mech_record* r = ByOid(oid);
  if (!r) return Status(minor, kMinorBadArgument, kGssBadMech);
  // The conversion belongs to the mechanism, through its function table; an empty slot means it
  // offers none, which is kGssUnavailable and not a bad QOP. The arguments go on unchecked, so
  // their rules are those of the function in the slot.
  if (!r->table.qop_level_from_name) return Status(minor, kMinorNotForMech, kGssUnavailable);
  return r->table.qop_level_from_name(minor, oid, name, level);
}

uint32_t gssp_qop_int_to_string(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t level,
                                kvgss_buffer_desc_struct* name) {
  kvgss_mech_record* r = ByOid(oid);
  if (!r) return Status(minor, kMinorBadArgument, kGssBadMech);
  if (!r->table.qop_level_to_name) return Status(minor, kMinorNotForMech, kGssUnavailable);
  return r->table.qop_level_to_name(minor, oid, level, name);
}

uint32_t gssp_get_algorithm_qop(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t qop, alg_qop_head* out) {
  if (!out) return Status(minor, kMinorNoAlgQop, kGssCallInaccessibleWrite);
  // Only the default QOP 0 has an answer here, and the value is tested before the OID, so a bad
  // QOP is reported even for an unknown mechanism.
  if (qop != 0) return Status(minor, kMinorNoAlgQop, kGssBadQop);
  kvgss_mech_record* r = ByOid(oid);
  if (!r) return Status(minor, kMinorNoAlgQop, kGssBadMech);
  if (!r->has_legacy) return Status(minor, kMinorNoLegacy, kGssFailure);
  *out = r->legacy_head;
  return Done(minor);
}

}  // namespace kvgss
