// A field-oriented layer over the ASN.1 node library: a builder that nests
// constructed elements like a stack and adds typed fields by tag, and a reader
// that looks elements and fields up by tag. Every operation returns a minor
// status: 0x21000064 on success, otherwise the failure's code.
//
// Every builder in the system uses the implicit form with the private class:
// [PRIVATE tag] constructed elements holding [PRIVATE tag] primitive fields.
#pragma once

#include <cstdint>

#include "src/kvgss/asn1/asn1.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {

inline constexpr uint32_t kDerStackFull = 0xE10000F5;
inline constexpr uint32_t kDerTagMismatch = 0xE10000F6;
inline constexpr uint32_t kDerNoSequence = 0xE10000F7;
inline constexpr uint32_t kDerBadClass = 0xE10000F8;
inline constexpr uint32_t kDerNotSequence = 0xE10000F9;
inline constexpr uint32_t kDerNotItem = 0xE10000FA;
inline constexpr uint32_t kDerTagNotFound = 0xE10000FB;
inline constexpr uint32_t kDerBadDecodeType = 0xE10000FC;

// Field types.
inline constexpr int kDerInt16 = 1;
inline constexpr int kDerInt32 = 2;
inline constexpr int kDerInt64 = 3;
inline constexpr int kDerBuffer = 4;  // kvgss_buffer_desc_struct
inline constexpr int kDerOid = 5;     // kvgss_OID_desc_struct
inline constexpr int kDerText = 6;    // NUL-terminated text (reading gives a new char*)
inline constexpr int kDerInt8 = 7;
inline constexpr int kDerEnum8 = 8;

inline constexpr int kDerKindSequence = 16;
inline constexpr int kDerKindItem = 4;

struct der_slot {
  asn1_node* node;
  asn1_node* inner;
  int32_t open;
  int32_t tag;
};

struct der_builder {
  der_slot slots[11];
  int32_t depth;
  int32_t form;  // 1 explicit, otherwise implicit
  int32_t cls;
};

uint32_t der_builder_new(der_builder** out);
uint32_t der_builder_set_tag_class(der_builder* b, int32_t form);
uint32_t der_builder_get_tag_class(const der_builder* b, int32_t* form);
uint32_t der_builder_set_class(der_builder* b, int32_t cls);
uint32_t der_builder_get_class(const der_builder* b, int32_t* cls);
uint32_t der_begin_constructed(der_builder* b, int32_t tag);
uint32_t der_end_constructed(der_builder* b, int32_t tag);
uint32_t der_add_field(der_builder* b, int32_t tag, int type, const void* value);
uint32_t der_builder_finish(der_builder** b, kvgss_buffer_desc_struct* out);

uint32_t der_parse(asn1_node** root, const kvgss_buffer_desc_struct* in);
uint32_t der_tree_free(asn1_node** root);
uint32_t der_get_sequence(asn1_node* node, int32_t tag, asn1_node** out, uint32_t* count);
uint32_t der_get_sequence_of(asn1_node* node, int32_t tag, asn1_node** out, uint32_t* count);
uint32_t der_get_field(asn1_node* node, int32_t tag, int type, void* value);
uint32_t der_read_header(asn1_node* node, int32_t index, int32_t* kind, int32_t* tag);
uint32_t der_read_sequence(asn1_node* node, int32_t index, asn1_node** out, uint32_t* count);
uint32_t der_read_item(asn1_node* node, int32_t index, int* type, void* value);
uint32_t der_read_header_guarded(asn1_node* node, int32_t index, int32_t* kind, int32_t* tag);
uint32_t der_read_sequence_guarded(asn1_node* node, int32_t index, asn1_node** out, uint32_t* count);
uint32_t der_get_explicit(asn1_node* node, int32_t* value);
uint32_t der_set_explicit(asn1_node* node, int32_t value);
uint32_t der_get_class(asn1_node* node, uint32_t* value);
uint32_t der_get_consumed(asn1_node* node, int32_t* value);
uint32_t der_set_consumed(asn1_node* node, int32_t value);
uint32_t der_type_for_tag(int32_t universal_tag, int* type);
uint32_t der_tag_for_type(int type, int32_t* universal_tag);

}  // namespace kvgss
