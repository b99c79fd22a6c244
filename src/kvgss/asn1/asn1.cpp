// The ASN.1 node library. Encodings are cached in the node (header and, for
// constructed nodes, the children's concatenated encodings); a constructed
// node is re-encoded from its children each time, so a child added to a node
// that was encoded while still empty is never hidden behind a stale header.
#include "src/kvgss/asn1/asn1.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

constexpr uint32_t kLive = 0x13579BDF;
constexpr uint32_t kFreed = 0xECA86420;

uint32_t Bad(uint32_t* minor) { return Status(minor, kMinorBadArgument, kGssFailure); }
uint32_t NoMemory(uint32_t* minor) { return Status(minor, kMinorNoMemory, kGssFailure); }

asn1_node* NewNode(uint32_t cls, uint32_t tag, uint32_t constructed) {
  auto* n = static_cast<asn1_node*>(std::calloc(1, sizeof(asn1_node)));
  if (!n) return nullptr;
  n->guard1 = n->guard2 = kLive;
  n->cls = cls;
  n->tag = tag;
  n->constructed = constructed;
  return n;
}

void FreeTree(asn1_node* n) {
  n->guard1 = n->guard2 = kFreed;
  gssp_release_buffer(nullptr, &n->content);
  gssp_release_buffer(nullptr, &n->header);
  for (uint64_t i = 0; i < n->count; ++i) {
    n->children[i]->is_child = 0;
    FreeTree(n->children[i]);
  }
  std::free(n->children);
  std::free(n);
}

void Header(const asn1_node* n, uint64_t length, std::vector<uint8_t>* out) {
  uint8_t id = static_cast<uint8_t>(n->cls << 6 | (n->constructed ? 0x20 : 0));
  if (n->tag <= 30) {
    out->push_back(static_cast<uint8_t>(id | n->tag));
  } else {
    out->push_back(static_cast<uint8_t>(id | 0x1F));
    uint8_t groups[5];
    int k = 0;
    uint32_t t = n->tag;
    do {
      groups[k++] = static_cast<uint8_t>(t & 0x7F);
      t >>= 7;
    } while (t);
    while (k-- > 0) out->push_back(static_cast<uint8_t>(groups[k] | (k ? 0x80 : 0)));
  }
  if (length <= 127) {
    out->push_back(static_cast<uint8_t>(length));
  } else {
    uint8_t octets[8];
    int k = 0;
    while (length) {
      octets[k++] = static_cast<uint8_t>(length & 0xFF);
      length >>= 8;
    }
    out->push_back(static_cast<uint8_t>(0x80 | k));
    while (k-- > 0) out->push_back(octets[k]);
  }
}

bool SetBuffer(kvgss_buffer_desc_struct* b, const std::vector<uint8_t>& bytes) {
  gssp_release_buffer(nullptr, b);
  if (bytes.empty()) return true;
  b->value = std::malloc(bytes.size());
  if (!b->value) return false;
  std::memcpy(b->value, bytes.data(), bytes.size());
  b->length = bytes.size();
  return true;
}

// Appends the node's encoding to `out`, refreshing its caches.
uint32_t EncodeInto(uint32_t* minor, asn1_node* n, std::vector<uint8_t>* out) {
  if (n->constructed && n->count > 0) {
    std::vector<uint8_t> content;
    for (uint64_t i = 0; i < n->count; ++i) {
      if (!asn1_valid(n->children[i])) return Bad(minor);
      if (uint32_t major = EncodeInto(minor, n->children[i], &content)) return major;
    }
    if (!SetBuffer(&n->content, content)) return NoMemory(minor);
  }
  std::vector<uint8_t> header;
  Header(n, n->content.length, &header);
  if (!SetBuffer(&n->header, header)) return NoMemory(minor);
  out->insert(out->end(), header.begin(), header.end());
  const auto* c = static_cast<const uint8_t*>(n->content.value);
  if (n->content.length) out->insert(out->end(), c, c + n->content.length);
  return kGssComplete;
}

// Decodes one element from [p, p+n); *used receives its encoded size.
uint32_t DecodeOne(uint32_t* minor, const uint8_t* p, uint64_t n, int depth, asn1_node** out, uint64_t* used) {
  if (n < 2 || depth > kAsn1MaxDepth) return Bad(minor);
  uint64_t i = 0;
  const uint8_t id = p[i++];
  uint32_t cls = id >> 6, constructed = (id & 0x20) ? 1 : 0, tag = id & 0x1F;
  if (tag == 0x1F) {
    tag = 0;
    uint8_t b;
    do {
      if (i >= n) return Bad(minor);
      b = p[i++];
      if (tag > (0xFFFFFFFFu >> 7)) return Bad(minor);
      tag = tag << 7 | (b & 0x7F);
    } while (b & 0x80);
  }
  if (i >= n) return Bad(minor);  // no room for the length
  const uint8_t first = p[i++];
  uint64_t length = first;
  if (first & 0x80) {
    int octets = first & 0x7F;
    if (octets > kAsn1MaxLengthOctets) return Bad(minor);
    if (octets == 0) octets = 1;  // a bare 0x80 takes the next octet as the length
    length = 0;
    for (int k = 0; k < octets && i < n; ++k) length = length << 8 | p[i++];
  }
  if (n == 2 && length != 0) return Bad(minor);
  if (length > n - i) return Bad(minor);
  const uint8_t* content = p + i;
  *used = i + length;

  if (!constructed) {
    kvgss_buffer_desc_struct c{length, const_cast<uint8_t*>(content)};
    return asn1_new_primitive(minor, cls, tag, &c, out);
  }
  asn1_node* node = nullptr;
  if (uint32_t major = asn1_new_constructed(minor, cls, tag, &node)) return major;
  uint64_t at = 0;
  while (at < length) {
    asn1_node* child = nullptr;
    uint64_t child_used = 0;
    uint32_t major = DecodeOne(minor, content + at, length - at, depth + 1, &child, &child_used);
    if (major == kGssComplete) {
      major = asn1_add_child(minor, child, node);
      if (major) asn1_free(nullptr, child);
    }
    if (major) {
      asn1_free(nullptr, node);
      return major;
    }
    at += child_used;
  }
  *out = node;
  return Done(minor);
}

}  // namespace

bool asn1_valid(const asn1_node* n) { return n && (n->guard1 == kLive || n->guard2 == kLive); }

uint32_t asn1_new_primitive(uint32_t* minor, uint32_t cls, uint32_t tag, const kvgss_buffer_desc_struct* content,
                            asn1_node** out) {
  if (!out || cls > 3) return Bad(minor);
  asn1_node* n = NewNode(cls, tag, 0);
  if (!n) return NoMemory(minor);
  if (content && content->length && content->value) {
    if (gssp_copy_buffer(nullptr, content, &n->content) != kGssComplete) {
      FreeTree(n);
      return NoMemory(minor);
    }
  }
  *out = n;
  return Done(minor);
}

uint32_t asn1_new_integer(uint32_t* minor, uint32_t cls, uint32_t tag, int64_t value, asn1_node** out) {
  uint8_t be[8];
  for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (56 - 8 * i));
  const uint8_t pad = value < 0 ? 0xFF : 0x00;
  int start = 0;
  while (start < 7 && be[start] == pad) ++start;
  if (start > 0 && ((be[start] & 0x80) != 0) != (value < 0)) --start;
  kvgss_buffer_desc_struct c{static_cast<uint64_t>(8 - start), be + start};
  return asn1_new_primitive(minor, cls, tag, &c, out);
}

uint32_t asn1_new_boolean(uint32_t* minor, uint32_t cls, uint32_t tag, int flag, asn1_node** out) {
  uint8_t b = flag ? 0xFF : 0x00;
  kvgss_buffer_desc_struct c{1, &b};
  return asn1_new_primitive(minor, cls, tag, &c, out);
}

uint32_t asn1_new_constructed(uint32_t* minor, uint32_t cls, uint32_t tag, asn1_node** out) {
  if (!out || cls > 3) return Bad(minor);
  asn1_node* n = NewNode(cls, tag, 1);
  if (!n) return NoMemory(minor);
  *out = n;
  return Done(minor);
}

uint32_t asn1_add_child(uint32_t* minor, asn1_node* child, asn1_node* parent) {
  if (!asn1_valid(child) || !asn1_valid(parent) || child == parent || child->is_child || !parent->constructed ||
      parent->content.length != 0)
    return Bad(minor);
  if (parent->count == parent->capacity) {
    uint64_t grown = parent->capacity + 10;
    void* p = std::realloc(parent->children, grown * sizeof(asn1_node*));
    if (!p) return NoMemory(minor);
    parent->children = static_cast<asn1_node**>(p);
    parent->capacity = grown;
  }
  parent->children[parent->count++] = child;
  child->is_child = 1;
  return Done(minor);
}

uint32_t asn1_add_primitive(uint32_t* minor, uint32_t cls, uint32_t tag, const kvgss_buffer_desc_struct* content,
                            asn1_node* parent) {
  asn1_node* n = nullptr;
  if (uint32_t major = asn1_new_primitive(minor, cls, tag, content, &n)) return major;
  if (uint32_t major = asn1_add_child(minor, n, parent)) {
    FreeTree(n);
    return major;
  }
  return kGssComplete;
}

uint32_t asn1_add_boolean(uint32_t* minor, uint32_t cls, uint32_t tag, int flag, asn1_node* parent) {
  asn1_node* n = nullptr;
  if (uint32_t major = asn1_new_boolean(minor, cls, tag, flag, &n)) return major;
  if (uint32_t major = asn1_add_child(minor, n, parent)) {
    FreeTree(n);
    return major;
  }
  return kGssComplete;
}

uint32_t asn1_encode(uint32_t* minor, asn1_node* node, kvgss_buffer_desc_struct* out) {
  if (!asn1_valid(node) || !out) return Bad(minor);
  std::vector<uint8_t> bytes;
  if (uint32_t major = EncodeInto(minor, node, &bytes)) return major;
  out->value = nullptr;
  out->length = 0;
  if (!SetBuffer(out, bytes)) return NoMemory(minor);
  return Done(minor);
}

uint32_t asn1_decode(uint32_t* minor, const kvgss_buffer_desc_struct* in, asn1_node** out) {
  if (!in || !in->value || in->length < 2 || !out) return Bad(minor);
  uint64_t used = 0;
  return DecodeOne(minor, static_cast<const uint8_t*>(in->value), in->length, 0, out, &used);
}

uint32_t asn1_free(uint32_t* minor, asn1_node* node) {
  if (!asn1_valid(node) || node->is_child) return Bad(minor);
  FreeTree(node);
  return Done(minor);
}

uint32_t asn1_child_count(uint32_t* minor, const asn1_node* n, uint32_t* count) {
  if (!asn1_valid(n) || !count) return Bad(minor);
  *count = static_cast<uint32_t>(n->count);
  return Done(minor);
}

uint32_t asn1_child(uint32_t* minor, const asn1_node* n, uint32_t index, asn1_node** out) {
  if (!asn1_valid(n) || !out || index >= n->count) return Bad(minor);
  *out = n->children[index];
  return Done(minor);
}

uint32_t asn1_get_tag(uint32_t* minor, const asn1_node* n, uint32_t* cls, uint32_t* tag, uint32_t* constructed) {
  if (!asn1_valid(n)) return Bad(minor);
  if (cls) *cls = n->cls;
  if (tag) *tag = n->tag;
  if (constructed) *constructed = n->constructed;
  return Done(minor);
}

uint32_t asn1_get_class(uint32_t* minor, const asn1_node* n, uint32_t* cls) {
  if (!asn1_valid(n) || !cls) return Bad(minor);
  *cls = n->cls;
  return Done(minor);
}

uint32_t asn1_get_content(uint32_t* minor, const asn1_node* n, kvgss_buffer_desc_struct* out) {
  if (!asn1_valid(n) || !out) return Bad(minor);
  return gssp_copy_buffer(minor, &n->content, out);
}

uint32_t asn1_get_integer(uint32_t* minor, const asn1_node* n, int64_t* value) {
  if (!asn1_valid(n) || !value || n->constructed || n->content.length == 0 || !n->content.value) return Bad(minor);
  const auto* c = static_cast<const uint8_t*>(n->content.value);
  uint64_t len = n->content.length, i = 0;
  const bool negative = c[0] & 0x80;
  if (negative) {
    while (i + 1 < len && c[i] == 0xFF) ++i;
    if (i > 0 && !(c[i] & 0x80)) --i;
  } else {
    while (i + 1 < len && c[i] == 0x00) ++i;
  }
  if (len - i > 8) return Bad(minor);
  uint64_t v = negative ? ~uint64_t{0} : 0;
  for (; i < len; ++i) v = v << 8 | c[i];
  *value = static_cast<int64_t>(v);
  return Done(minor);
}

uint32_t asn1_get_boolean(uint32_t* minor, const asn1_node* n, int* value) {
  if (!asn1_valid(n) || !value || n->constructed || n->content.length != 1) return Bad(minor);
  uint8_t b = *static_cast<const uint8_t*>(n->content.value);
  if (b != 0x00 && b != 0xFF) return Bad(minor);
  *value = b ? 1 : 0;
  return Done(minor);
}

uint32_t asn1_set_explicit(uint32_t* minor, asn1_node* n, int32_t v) {
  if (!asn1_valid(n)) return Bad(minor);
  n->explicit_flag = v;
  return Done(minor);
}
uint32_t asn1_get_explicit(uint32_t* minor, const asn1_node* n, int32_t* v) {
  if (!asn1_valid(n) || !v) return Bad(minor);
  *v = n->explicit_flag;
  return Done(minor);
}
uint32_t asn1_set_consumed(uint32_t* minor, asn1_node* n, int32_t v) {
  if (!asn1_valid(n)) return Bad(minor);
  n->consumed = v;
  return Done(minor);
}
uint32_t asn1_get_consumed(uint32_t* minor, const asn1_node* n, int32_t* v) {
  if (!asn1_valid(n) || !v) return Bad(minor);
  *v = n->consumed;
  return Done(minor);
}

}  // namespace kvgss
