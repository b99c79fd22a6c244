// Schema-less ASN.1 trees: build them, encode them as DER, decode DER back.
// A node is a class, a tag number, and either content octets or an ordered
// list of children.
//
// Status convention: a major status (0 or GSS_S_FAILURE) with an optional
// minor slot first: 0x21000064, 0xE10000CD for a bad argument or malformed
// input, 0xE1000065 for memory. Decoding bounds what a peer can make us do:
// at most kAsn1MaxDepth nested levels and 8 length octets.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {

inline constexpr uint32_t kAsn1Universal = 0;
inline constexpr uint32_t kAsn1Application = 1;
inline constexpr uint32_t kAsn1Context = 2;
inline constexpr uint32_t kAsn1Private = 3;
inline constexpr int kAsn1MaxDepth = 32;
inline constexpr int kAsn1MaxLengthOctets = 8;

struct asn1_node {
  uint32_t guard1;
  int32_t is_child;
  uint32_t constructed;
  uint32_t cls;
  uint32_t tag;
  kvgss_buffer_desc_struct content;
  kvgss_buffer_desc_struct header;
  uint64_t capacity;
  uint64_t count;
  asn1_node** children;
  uint32_t guard2;
  int32_t explicit_flag;
  int32_t consumed;
};

uint32_t asn1_new_primitive(uint32_t* minor, uint32_t cls, uint32_t tag, const kvgss_buffer_desc_struct* content,
                            asn1_node** out);
uint32_t asn1_new_integer(uint32_t* minor, uint32_t cls, uint32_t tag, int64_t value, asn1_node** out);
uint32_t asn1_new_boolean(uint32_t* minor, uint32_t cls, uint32_t tag, int flag, asn1_node** out);
uint32_t asn1_new_constructed(uint32_t* minor, uint32_t cls, uint32_t tag, asn1_node** out);
uint32_t asn1_add_child(uint32_t* minor, asn1_node* child, asn1_node* parent);
uint32_t asn1_add_primitive(uint32_t* minor, uint32_t cls, uint32_t tag, const kvgss_buffer_desc_struct* content,
                            asn1_node* parent);
uint32_t asn1_add_boolean(uint32_t* minor, uint32_t cls, uint32_t tag, int flag, asn1_node* parent);
// A new buffer with the node's DER encoding (release with gssp_release_buffer).
uint32_t asn1_encode(uint32_t* minor, asn1_node* node, kvgss_buffer_desc_struct* out);
uint32_t asn1_decode(uint32_t* minor, const kvgss_buffer_desc_struct* in, asn1_node** out);
uint32_t asn1_free(uint32_t* minor, asn1_node* node);

uint32_t asn1_child_count(uint32_t* minor, const asn1_node* node, uint32_t* count);
uint32_t asn1_child(uint32_t* minor, const asn1_node* node, uint32_t index, asn1_node** out);
uint32_t asn1_get_tag(uint32_t* minor, const asn1_node* node, uint32_t* cls, uint32_t* tag, uint32_t* constructed);
uint32_t asn1_get_class(uint32_t* minor, const asn1_node* node, uint32_t* cls);
uint32_t asn1_get_content(uint32_t* minor, const asn1_node* node, kvgss_buffer_desc_struct* out);
uint32_t asn1_get_integer(uint32_t* minor, const asn1_node* node, int64_t* value);
uint32_t asn1_get_boolean(uint32_t* minor, const asn1_node* node, int* value);
uint32_t asn1_set_explicit(uint32_t* minor, asn1_node* node, int32_t value);
uint32_t asn1_get_explicit(uint32_t* minor, const asn1_node* node, int32_t* value);
uint32_t asn1_set_consumed(uint32_t* minor, asn1_node* node, int32_t value);
uint32_t asn1_get_consumed(uint32_t* minor, const asn1_node* node, int32_t* value);

bool asn1_valid(const asn1_node* node);

}  // namespace kvgss
