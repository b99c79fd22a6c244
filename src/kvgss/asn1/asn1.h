// Schema-free ASN.1 trees: build them, serialise them in DER, parse DER back.
//
// A node is a class, a tag number and either content octets or an ordered list
// of children. Encoding caches each node's header and, for constructed nodes,
// the children's concatenated encodings, so a node encodes to the same octets
// every time and an encoded node takes no more children.
//
// Every operation takes an optional minor-status slot first and returns a
// major status. Decoding reads outside input: its nesting depth and the number
// of length octets are bounded before anything is allocated.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {

inline constexpr uint32_t kAsn1NodeLive = 0x13579BDF;
inline constexpr uint32_t kAsn1NodeFreed = 0xECA86420;

// Nesting below the element passed to asn1_decode that is still accepted.
inline constexpr int kAsn1MaxDecodeDepth = 32;
// Length octets that a long-form length may carry.
inline constexpr int kAsn1MaxLengthOctets = 8;

inline constexpr uint32_t kAsn1Universal = 0;
inline constexpr uint32_t kAsn1Application = 1;
inline constexpr uint32_t kAsn1Context = 2;
inline constexpr uint32_t kAsn1Private = 3;

struct asn1_node {
  uint32_t guard;
  int32_t is_child;
  uint32_t constructed;
  uint32_t cls;
  uint32_t tag;
  kvgss_buffer_desc_struct content;
  kvgss_buffer_desc_struct header;
  uint64_t child_capacity;
  uint64_t child_count;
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

// The encoding is a new malloc'd buffer that the caller releases.
uint32_t asn1_encode(uint32_t* minor, asn1_node* node, kvgss_buffer_desc_struct* out);
uint32_t asn1_decode(uint32_t* minor, const kvgss_buffer_desc_struct* in, asn1_node** out);
// Frees a root with all its children; refused for a node that has a parent.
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

// Minimal two's-complement octets of a value (1 to 8 of them); returns the count.
int asn1_integer_octets(int64_t value, uint8_t out[8]);
// Reads INTEGER content octets as a sign-extended value; false when empty or
// wider than 64 bits.
bool asn1_read_integer_octets(const uint8_t* p, uint64_t n, int64_t* value);

}  // namespace kvgss
