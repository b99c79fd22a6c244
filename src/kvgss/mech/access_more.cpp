// The remaining configuration access: more look-ups, walking a property
// buffer record by record, building a property buffer straight from a tree,
// and walking a mechanism's other configuration elements.
#include <cstring>
#include <string>

#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/config/config_tree.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/access_internal.h"
#include "src/kvgss/mech/access_more.h"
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

// Walks the children of element `e` depth first, the mechanism's own
// MechanismProperties and MechQop left out at the top, handing each child's
// attributes to `visit`. The walk stops at the first status of `visit` other
// than complete, and that visit keeps the attributes it was given. An
// accepted image is a tree no deeper than kConfigTreeMaxDepth, and the walk
// stops there as well.
template <typename Visit>
uint32_t Walk(uint32_t* minor, config_tree* t, int32_t e, uint32_t depth, const Visit& visit) {
  // The mechanism's own element is depth 0 and each recursion adds one, so this bounds the stack
  // used on a deep tree.
  if (depth > kConfigTreeMaxDepth) return Status(minor, kMinorOneProp, kGssFailure);
  const bool top = depth == 0;
  config_tree_child* kids = nullptr;
  uint32_t n = 0;
  if (config_tree_children(t, e, &n, &kids) != 0) return Status(minor, kMinorOneProp, kGssCallInaccessibleRead);
  uint32_t major = kGssComplete;
  for (uint32_t i = 0; i < n && !major; ++i) {
    // Only direct children of the mechanism are left out by name; an element called "MechQop"
    // further down is visited. Leaving one out leaves out all that is below it as well.
    if (top && (std::strcmp(kids[i].name, "MechanismProperties") == 0 || std::strcmp(kids[i].name, "MechQop") == 0))
      continue;
    config_tree_attr* attrs = nullptr;
    uint32_t na = 0;
    if (config_tree_attributes(t, kids[i].index, &na, &attrs) != 0) {
      // Leaves the loop instead of returning, so that the child list is still released below.
      major = Status(minor, kMinorNoMemory, kGssFailure);
      break;
    }
    // A child is visited before its own children. On a stop the attributes are not released here,
    // because they now belong to the visitor.
    if ((major = visit(kids[i], na, attrs)) != kGssComplete) break;
    config_tree_release(attrs);
    // A stop further down comes back in major and ends this loop too, so one status travels up
    // through all the levels unchanged.
    major = Walk(minor, t, kids[i].index, depth + 1, visit);
  }
  config_tree_release(kids);
  return major;
}

}  // namespace

// The callback steers the walk: complete goes on, any other status ends it and is returned to the
// caller as it is. The callback that stops must release the attributes it was given with
// config_tree_release.
uint32_t gssp_for_each_mech_setting_until(uint32_t* minor, const kvgss_OID_desc_struct* oid, uint64_t user,
                                          gssp_setting_until_fn fn) {
  if (!fn) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  // A null OID means the default mechanism. A given one is looked up without regard to the usable
  // flag, so the settings of a disabled mechanism can still be read.
  kvgss_mech_record* r = oid ? AnyMechByOid(oid) : kvgss_registry_record(kvgss_registry_default_index());
  config_tree* t = kvgss_security_tree();
  if (!r || !t) return Status(minor, kMinorOneProp, kGssBadMech);
  auto visit = [&](const config_tree_child& kid, uint32_t na, config_tree_attr* attrs) {
    return fn(minor, user, kid.name, kid.index, na, attrs);
  };
  if (uint32_t major = Walk(minor, t, r->element, 0, visit)) return major;
  return Done(minor);
}

// The cursor holds the record returned last, not the next one; null starts the walk. It moves only
// after the value was read, so a failing call leaves it where it was, though id and kind may
// already be set.
uint32_t gssp_next_property(uint32_t* minor, const kvgss_buffer_desc_struct* b, const uint8_t** cursor, uint16_t* id,
                            uint32_t* kind, int32_t* number, char** text) {
  if (!b || !b->value || b->length == 0 || !cursor) return Status(minor, kMinorProps, kGssCallInaccessibleRead);
  const auto* base = static_cast<const uint8_t*>(b->value);
  const uint8_t* next = base;
  if (*cursor) {
    // The cursor comes from the caller, so it must lie within this buffer with a whole 12-byte
    // head behind it before its length field is read.
    if (*cursor < base || *cursor + 12 > base + b->length) return Status(minor, kMinorProps, kGssFailure);
    next = *cursor + LoadLe16(*cursor + 2);
    // A length of 0 would return the same record on every call, and one below 12 would land inside
    // its head.
    if (LoadLe16(*cursor + 2) < 12) return Status(minor, kMinorProps, kGssFailure);
  }
  const uint64_t at = static_cast<uint64_t>(next - base);
  // The end is told by kGssComplete together with minor kMinorProps, and the cursor stays on the
  // last record. After a single 12-byte record in a 12-byte buffer, at is 12 and 13 >= 12 ends the
  // walk; one odd byte left over counts as the end too.
  if (at + 1 >= b->length) return Status(minor, kMinorProps, kGssComplete);  // the walk is over
  // The tests run left to right, so the length field is read only once the whole head is known to
  // fit.
  if (at + 12 > b->length || LoadLe16(next + 2) < 12 || at + LoadLe16(next + 2) > b->length)
    return Status(minor, kMinorProps, kGssFailure);
  const uint32_t k = LoadLe32(next + 4);
  if (k < kPropNumber || k > kPropYesNo) return Status(minor, kMinorBadKind, kGssFailure);
  if (id) *id = LoadLe16(next);
  if (kind) *kind = k;
  if (uint32_t major = detail::ReadPropertyValue(minor, next, k, kMinorProps, number, text)) return major;
  *cursor = next;
  return Done(minor);
}

uint32_t gssp_inquire_one_mech_property(uint32_t* minor, const kvgss_OID_desc_struct* oid, uint16_t id,
                                        kvgss_buffer_desc_struct* out) {
  if (!out) return Status(minor, kMinorOneProp, kGssCallInaccessibleWrite);
  const uint8_t* rec = nullptr;
  if (uint32_t major = gssp_find_mech_property(minor, oid, id, &rec)) return major;
  // The length at offset 2 counts the head, so the result is the whole record and not just its
  // value. The cast only satisfies the type of the descriptor; the record is used as the source.
  kvgss_buffer_desc_struct in{LoadLe16(rec + 2), const_cast<uint8_t*>(rec)};
  return gssp_copy_buffer(minor, &in, out);
}

uint32_t gssp_get_mech_property_by_name(uint32_t* minor, const kvgss_OID_desc_struct* oid, const char* name,
                                        kvgss_buffer_desc_struct* out) {
  uint16_t id = 0;
  // An unknown name comes back as id 0 with a complete status, so it is the search for id 0 that
  // then reports the property as missing.
  if (uint32_t major = gssp_property_id_by_name(minor, name, &id)) return major;
  return gssp_inquire_one_mech_property(minor, oid, id, out);
}

uint32_t gssp_mechstr_to_oidstr(uint32_t* minor, const char* name, const char** out) {
  // Tested before the output pointer, so a null name gives kGssBadMech even when both are null;
  // gssp_find_mech_oidstr would look at the output first.
  if (!name) return Status(minor, 0xE100007B, kGssBadMech);
  if (!out) return Status(minor, kMinorOidNoString, kGssCallInaccessibleWrite);
  return gssp_find_mech_oidstr(minor, name, out);
}

uint32_t gssp_inquire_mech_oid(uint32_t* minor, const kvgss_buffer_desc_struct* name, const kvgss_OID_desc_struct** oid,
                               kvgss_buffer_desc_struct* oid_text) {
  if (!name || !name->value || name->length == 0) return Status(minor, 0xE100007B, kGssBadMech);
  // The name buffer is counted, while the look-ups below need a terminated string, hence the copy.
  std::string n(static_cast<const char*>(name->value), name->length);
  const kvgss_OID_desc_struct* found = nullptr;
  if (gssp_mechstr_to_oid(minor, n.c_str(), &found)) return Status(minor, 0xE100007B, kGssBadMech);
  // Points into the registry record and is not to be released. It is set before the text is
  // fetched, so it stays set if that later step fails.
  if (oid) *oid = found;
  if (oid_text) {
    const char* text = nullptr;
    if (gssp_find_mech_oidstr(minor, n.c_str(), &text)) return Status(minor, kMinorOidNoString, kGssBadMech);
    if (uint32_t major = gssp_buffer_from_string(minor, oid_text, text)) return major;
  }
  return Done(minor);
}

uint32_t gssp_mech_element_by_oid(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t* element) {
  // Null and empty OIDs are refused here and in gssp_mech_module_handle, instead of standing for
  // the default mechanism.
  kvgss_mech_record* r = (oid && oid->length) ? AnyMechByOid(oid) : nullptr;
  if (!r || !element) return Status(minor, kMinorProps, kGssBadMech);
  *element = r->element;
  return Done(minor);
}

// Gives the address of the record's module field and not its value, so the caller sees later
// changes to it, and writing through the pointer changes the registry record.
uint32_t gssp_mech_module_handle(uint32_t* minor, const kvgss_OID_desc_struct* oid, void*** handle) {
  kvgss_mech_record* r = (oid && oid->length) ? AnyMechByOid(oid) : nullptr;
  if (!r || !handle) return Status(minor, kMinorProps, kGssBadMech);
  *handle = &r->module;
  return Done(minor);
}

// Works on the given tree alone, without the registry. The attributes of
// LegalValues/MechanismProperties serve as the table for kvgss_build_property_buffer, and those of
// the mechanism's own MechanismProperties are the values to encode. Most steps have a minor code
// of their own, which shows how far the descent came, and *out is written only on success.
uint32_t gssp_build_mech_properties(uint32_t* minor, config_tree* t, const char* oid_text,
                                    kvgss_buffer_desc_struct* out) {
  if (!t) return Status(minor, 0x21000128, kGssCallInaccessibleRead | kGssFailure);
  if (!oid_text) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead | kGssFailure);
  if (!out) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite | kGssFailure);
  int32_t root = -1, legal = -1, vocab = -1, mechs = -1;
  if (config_tree_root(t, &root) != 0) return Status(minor, 0xE100009C, kGssFailure);
  if (config_tree_find_child(t, root, "LegalValues", &legal) != 0 || legal < 0)
    return Status(minor, 0xE100009D, kGssFailure);
  if (config_tree_find_child(t, legal, "MechanismProperties", &vocab) != 0 || vocab < 0)
    return Status(minor, 0xE10000A6, kGssFailure);
  config_tree_attr* table = nullptr;
  uint32_t ntable = 0;
  if (config_tree_attributes(t, vocab, &ntable, &table) != 0) return Status(minor, 0xE10000A7, kGssFailure);
  // Releases the vocabulary on each of the many returns below; it must live until the property
  // buffer has been built from it.
  struct Guard {
    config_tree_attr* a;
    ~Guard() { config_tree_release(a); }
  } g1{table};
  if (config_tree_find_child(t, root, "Mechanisms", &mechs) != 0 || mechs < 0)
    return Status(minor, 0xE10000A8, kGssFailure);
  config_tree_child* list = nullptr;
  uint32_t n = 0;
  if (config_tree_children(t, mechs, &n, &list) != 0) return Status(minor, 0xE10000A8, kGssFailure);
  int32_t mech = -1;
  for (uint32_t i = 0; i < n && mech < 0; ++i) {
    const char* id = nullptr;
    // The status is not needed: id starts as null for each child, so one without an ObjectId is
    // passed over. The first exact match ends the loop.
    config_tree_attribute(t, list[i].index, "ObjectId", &id);
    if (id && std::strcmp(id, oid_text) == 0) mech = list[i].index;
  }
  // Can go already, because the index of the match was copied out into mech.
  config_tree_release(list);
  if (mech < 0) return Status(minor, 0xE10000FE, kGssFailure);
  int32_t props = -1;
  if (config_tree_find_child(t, mech, "MechanismProperties", &props) != 0 || props < 0)
    return Status(minor, 0xE10000AF, kGssFailure);
  config_tree_attr* attrs = nullptr;
  uint32_t na = 0;
  if (config_tree_attributes(t, props, &na, &attrs) != 0) return Status(minor, 0xE10000B0, kGssFailure);
  struct Guard2 {
    config_tree_attr* a;
    ~Guard2() { config_tree_release(a); }
  } g2{attrs};
  uint8_t* buf = nullptr;
  uint64_t len = 0;
  if (uint32_t major = kvgss_build_property_buffer(minor, attrs, na, table, ntable, &buf, &len)) return major;
  // The new buffer passes to the caller as it is, without a further copy.
  out->value = buf;
  out->length = len;
  return Done(minor);
}

// The form without a stop: the callback returns nothing, so the walk goes through all the settings
// unless reading the tree fails.
uint32_t gssp_for_each_mech_setting(uint32_t* minor, const kvgss_OID_desc_struct* oid, void* user, gssp_setting_fn fn) {
  if (!fn) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  kvgss_mech_record* r = oid ? AnyMechByOid(oid) : kvgss_registry_record(kvgss_registry_default_index());
  config_tree* t = kvgss_security_tree();
  if (!r || !t) return Status(minor, kMinorOneProp, kGssBadMech);
  auto visit = [&](const config_tree_child& kid, uint32_t na, config_tree_attr* attrs) {
    // Walk releases the attributes as soon as this returns complete, so the callback must copy
    // what it wants to keep and must not release them itself.
    fn(user, kid.name, na, attrs);
    return kGssComplete;
  };
  if (uint32_t major = Walk(minor, t, r->element, 0, visit)) return major;
  return Done(minor);
}

}  // namespace kvgss
