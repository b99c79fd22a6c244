// Field-oriented DER tokens over the ASN.1 node library.
//
// The builder nests constructed elements like a stack (at most ten open at
// once) and adds typed fields by tag; the reader parses a DER buffer and
// looks elements and fields up by tag. Every operation returns the minor
// status alone: kMinorOk on success.
//
// Two tagging forms exist. Implicit (the one in use): an element is
// [class tag] constructed holding its fields directly, a field is a
// [class tag] primitive holding the value's octets. Explicit: an element holds
// one universal SEQUENCE with its fields, and a field is [class tag]
// constructed around one universal value.
#pragma once

#include <cstdint>

#include "src/kvgss/asn1/asn1.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {

inline constexpr uint32_t kMinorAsn1StackFull = 0xE10000F5;
inline constexpr uint32_t kMinorAsn1TagMismatch = 0xE10000F6;
inline constexpr uint32_t kMinorAsn1NoSequence = 0xE10000F7;
inline constexpr uint32_t kMinorAsn1BadClass = 0xE10000F8;
inline constexpr uint32_t kMinorAsn1NotSequence = 0xE10000F9;
inline constexpr uint32_t kMinorAsn1NotItem = 0xE10000FA;
inline constexpr uint32_t kMinorAsn1TagNotFound = 0xE10000FB;
inline constexpr uint32_t kMinorAsn1BadDecodeType = 0xE10000FC;
inline constexpr uint32_t kMinorAlgJwtNotImplemented = 0xE400014E;

// Field types and what der_add_field's value pointer points at (for reading,
// what der_get_field / der_read_item's out pointer points at):
//   1 int16_t, 2 int32_t, 3 int64_t, 7 and 8 int8_t (8 is ENUMERATED),
//   4 kvgss_buffer_desc_struct, 5 kvgss_OID_desc_struct,
//   6 the NUL-terminated text itself (reading: char* receiving a new copy).
// Copies read out are malloc'd and belong to the caller.
inline constexpr int32_t kDerInt16 = 1;
inline constexpr int32_t kDerInt32 = 2;
inline constexpr int32_t kDerInt64 = 3;
inline constexpr int32_t kDerOctets = 4;
inline constexpr int32_t kDerOid = 5;
inline constexpr int32_t kDerText = 6;
inline constexpr int32_t kDerInt8 = 7;
inline constexpr int32_t kDerEnum8 = 8;

inline constexpr int32_t kDerExplicit = 1;
inline constexpr int kDerSlots = 11;

struct der_slot {
  asn1_node* node;
  asn1_node* inner;  // the universal SEQUENCE of the explicit form
  int32_t open;
  int32_t tag;
};

struct der_builder {
  der_slot slots[kDerSlots];
  int32_t depth;  // innermost slot in use; -1 when nothing was opened
  int32_t form;   // kDerExplicit or implicit
  int32_t cls;
};

// ---- Builder ---------------------------------------------------------------
uint32_t der_builder_new(der_builder** out);
uint32_t der_builder_set_tag_class(der_builder* b, int32_t form);
uint32_t der_builder_get_tag_class(const der_builder* b, int32_t* form);
uint32_t der_builder_set_class(der_builder* b, int32_t cls);
uint32_t der_builder_get_class(const der_builder* b, int32_t* cls);
uint32_t der_begin_constructed(der_builder* b, int32_t tag);
uint32_t der_end_constructed(der_builder* b, int32_t tag);
uint32_t der_add_field(der_builder* b, int32_t tag, int32_t type, const void* value);
// With out: encodes the closed root into it. Frees the builder and clears
// *b, except when refusing to finish an unclosed build.
uint32_t der_builder_finish(der_builder** b, kvgss_buffer_desc_struct* out);

// ---- Reader ----------------------------------------------------------------
uint32_t der_parse(asn1_node** out, const kvgss_buffer_desc_struct* in);
uint32_t der_tree_free(asn1_node** root);
uint32_t der_get_sequence(asn1_node* node, int32_t tag, asn1_node** out, int32_t* count);
uint32_t der_get_sequence_of(asn1_node* node, int32_t tag, asn1_node** out, int32_t* count);
uint32_t der_get_field(asn1_node* node, int32_t tag, int32_t type, void* out);
// index -1 names the node itself. kind: 16 constructed, 4 primitive (explicit
// form: the universal tag of the element's value).
uint32_t der_read_header(asn1_node* node, int32_t index, int32_t* kind, int32_t* tag);
uint32_t der_read_sequence(asn1_node* node, int32_t index, asn1_node** out, int32_t* count);
uint32_t der_read_item(asn1_node* node, int32_t index, int32_t* type, void* out);
uint32_t der_read_header_guarded(asn1_node* node, int32_t index, int32_t* kind, int32_t* tag);
uint32_t der_read_sequence_guarded(asn1_node* node, int32_t index, asn1_node** out, int32_t* count);
uint32_t der_get_explicit(asn1_node* node, int32_t* value);
uint32_t der_set_explicit(asn1_node* node, int32_t value);
uint32_t der_get_class(asn1_node* node, uint32_t* cls);
uint32_t der_get_consumed(asn1_node* node, int32_t* value);
uint32_t der_set_consumed(asn1_node* node, int32_t value);
uint32_t der_type_for_tag(int32_t universal_tag, int32_t* type);
uint32_t der_tag_for_type(int32_t type, int32_t* universal_tag);

// The algorithm layer's JSON Web Token entry points are not provided: this
// writes kMinorAlgJwtNotImplemented and returns 0, the layer's failure value.
int alg_not_implemented(uint32_t* minor);

}  // namespace kvgss
