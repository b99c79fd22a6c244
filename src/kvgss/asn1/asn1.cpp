// ASN.1 node trees and their DER form.
//
// Decoding measures each child by its DER length and advances by that, so
// input is read strictly as DER. The walk is bounded: nesting stops at
// kAsn1MaxDecodeDepth and a length may carry at most kAsn1MaxLengthOctets
// octets, both checked before anything is allocated for the element.
#include "src/kvgss/asn1/asn1.h"

#include <cstdlib>
#include <cstring>

namespace kvgss {
namespace {

// Builds, writes and reads trees of asn1_node. Decode parses one header, then either copies the
// octets of a primitive or recurses for the children; Encode goes the other way, joining the
// encoded children into the parent's content before it writes the header. The public functions
// check their arguments and the nodes' guard words, then use these internals. A node belongs to
// the caller until asn1_add_child hands it to a parent; from then on it is freed with the root of
// its tree.
uint32_t Fail(uint32_t* minor, uint32_t code) {
  if (minor) *minor = code;
  return kGssFailure;
}
uint32_t Invalid(uint32_t* minor) { return Fail(minor, kMinorBadArgument); }
uint32_t NoMemory(uint32_t* minor) { return Fail(minor, kMinorNoMemory); }
uint32_t Ok(uint32_t* minor) {
  if (minor) *minor = kMinorOk;
  return kGssComplete;
}

// NewNode sets both guard words and FreeTree overwrites both; one live word is enough to pass.
bool Valid(const asn1_node* n) { return n && (n->guard == kAsn1NodeLive || n->guard2 == kAsn1NodeLive); }

// Fields may hold secrets (a token before it is wrapped): every octet buffer
// is wiped before it goes back.
void ReleaseBuffer(kvgss_buffer_desc_struct* b) {
  // explicit_bzero is used because a plain memset just before free may be optimised away.
  if (b->value && b->length) explicit_bzero(b->value, b->length);
  std::free(b->value);
  b->value = nullptr;
  b->length = 0;
}

// Copy rules of the library's buffer copy: no length or no data gives an
// empty buffer.
bool CopyOctets(const void* p, uint64_t n, kvgss_buffer_desc_struct* out) {
  // Old contents of out are overwritten, not freed, so out must not own anything on entry.
  // Clearing it first leaves an empty buffer if malloc fails.
  out->length = 0;
  out->value = nullptr;
  if (n == 0 || !p) return true;
  void* q = std::malloc(n);
  if (!q) return false;
  std::memcpy(q, p, n);
  out->value = q;
  out->length = n;
  return true;
}

// calloc leaves the buffers, child array and counts at zero, so FreeTree can take a node at any
// stage of its construction.
asn1_node* NewNode(uint32_t cls, uint32_t tag, bool constructed) {
  auto* n = static_cast<asn1_node*>(std::calloc(1, sizeof(asn1_node)));
  if (!n) return nullptr;
  n->guard = n->guard2 = kAsn1NodeLive;
  n->constructed = constructed ? 1 : 0;
  n->cls = cls;
  n->tag = tag;
  return n;
}

// Frees the node and everything below it without looking at is_child. Callers must therefore pass
// a node that no living parent still points to; asn1_free enforces this for outside callers.
void FreeTree(asn1_node* n) {
  n->guard = n->guard2 = kAsn1NodeFreed;
  ReleaseBuffer(&n->content);
  ReleaseBuffer(&n->header);
  for (uint64_t i = 0; i < n->child_count; ++i) {
    n->children[i]->is_child = 0;
    FreeTree(n->children[i]);
  }
  std::free(n->children);
  std::free(n);
}

// Tags up to 30 fit in the low five bits of the first octet; larger ones follow it in groups of
// seven bits. Tag 200 needs two groups, so the result is 3.
int IdentifierLength(uint32_t tag) {
  if (tag <= 30) return 1;
  int groups = 1;
  for (uint32_t t = tag >> 7; t; t >>= 7) ++groups;
  return 1 + groups;
}

// Lengths up to 127 take one octet; longer ones take a count octet plus the length itself. 300 is
// 0x012C, so the result is 3.
int LengthLength(uint64_t len) {
  if (len <= 127) return 1;
  int octets = 0;
  for (uint64_t l = len; l; l >>= 8) ++octets;
  return 1 + octets;
}

// Header octets: identifier then length, in their shortest forms.
int WriteHeader(const asn1_node* n, uint64_t len, uint8_t out[16]) {
  // The 16 octets are enough: a 32-bit tag takes at most 1 + 5 and a 64-bit length at most 1 + 8,
  // 15 in all.
  int k = 0;
  // The class fills the top two bits and the constructed flag is 0x20: class 2, constructed, tag 0
  // gives 128 + 32 = 0xA0.
  uint8_t id = static_cast<uint8_t>(n->cls * 64 + (n->constructed ? 0x20 : 0));
  if (n->tag <= 30) {
    out[k++] = static_cast<uint8_t>(id + n->tag);
  } else {
    out[k++] = static_cast<uint8_t>(id | 0x1F);
    int groups = IdentifierLength(n->tag) - 1;
    // Highest group first, with the top bit set on all but the last. Tag 200 becomes 0x81 0x48.
    for (int g = groups - 1; g >= 0; --g) {
      uint8_t b = static_cast<uint8_t>((n->tag >> (7 * g)) & 0x7F);
      out[k++] = static_cast<uint8_t>(g ? (b | 0x80) : b);
    }
  }
  if (len <= 127) {
    out[k++] = static_cast<uint8_t>(len);
  } else {
    int octets = LengthLength(len) - 1;
    // The low bits give the number of length octets that follow, highest first: 300 is written as
    // 0x82 0x01 0x2C.
    out[k++] = static_cast<uint8_t>(0x80 + octets);
    for (int o = octets - 1; o >= 0; --o) out[k++] = static_cast<uint8_t>(len >> (8 * o));
  }
  return k;
}

// The DER length of a node as asn1_encode would write it.
uint64_t DerLength(const asn1_node* n) {
  uint64_t content = n->content.length;
  // Must stay the same test as in Encode, or the measured length would no longer match what is
  // written.
  if (n->constructed && n->child_count > 0 && n->content.length == 0) {
    content = 0;
    for (uint64_t i = 0; i < n->child_count; ++i) content += DerLength(n->children[i]);
  }
  return IdentifierLength(n->tag) + LengthLength(content) + content;
}

uint32_t Encode(uint32_t* minor, asn1_node* n, kvgss_buffer_desc_struct* out) {
  bool rebuilt = false;
  // Content that is already present is used as it stands, so a second encoding does not visit the
  // children again.
  if (n->constructed && n->child_count > 0 && n->content.length == 0) {
    auto* parts = static_cast<kvgss_buffer_desc_struct*>(std::calloc(n->child_count, sizeof(kvgss_buffer_desc_struct)));
    if (!parts) return NoMemory(minor);
    uint64_t total = 0;
    uint32_t major = kGssComplete;
    uint64_t done = 0;
    for (; done < n->child_count; ++done) {
      major = Encode(minor, n->children[done], &parts[done]);
      // Encode fills its output only on success, so parts holds exactly done finished pieces for
      // the loop below to release.
      if (major != kGssComplete) break;
      total += parts[done].length;
    }
    uint8_t* joined = nullptr;
    if (major == kGssComplete) {
      joined = static_cast<uint8_t*>(std::malloc(total));
      if (!joined) major = NoMemory(minor);
    }
    uint64_t at = 0;
    // Serves success and failure alike: with joined null it copies nothing and only wipes and
    // frees the pieces.
    for (uint64_t i = 0; i < done; ++i) {
      if (joined) std::memcpy(joined + at, parts[i].value, parts[i].length);
      at += parts[i].length;
      ReleaseBuffer(&parts[i]);
    }
    std::free(parts);
    if (major != kGssComplete) return major;
    // The node now owns the joined octets. As its content is no longer empty, asn1_add_child will
    // refuse further children.
    n->content.value = joined;
    n->content.length = total;
    rebuilt = true;
  }
  // A header built while the node was still empty would carry a stale length
  // once children have been added, so it is rebuilt with the content.
  if (n->header.length == 0 || rebuilt) {
    uint8_t h[16];
    int k = WriteHeader(n, n->content.length, h);
    kvgss_buffer_desc_struct fresh{};
    if (!CopyOctets(h, k, &fresh)) return NoMemory(minor);
    ReleaseBuffer(&n->header);
    n->header = fresh;
  }
  // The result is a block of its own, so the caller frees it separately and may free the tree
  // first.
  uint64_t total = n->header.length + n->content.length;
  auto* p = static_cast<uint8_t*>(std::malloc(total));
  if (!p) return NoMemory(minor);
  std::memcpy(p, n->header.value, n->header.length);
  if (n->content.length) std::memcpy(p + n->header.length, n->content.value, n->content.length);
  out->value = p;
  out->length = total;
  return Ok(minor);
}

// Reads one element from the front of p and sets *out only on success. Octets after the element
// are ignored, which the recursion needs because a child is handed all that is left of its parent.
uint32_t Decode(uint32_t* minor, const uint8_t* p, uint64_t n, int depth, asn1_node** out) {
  if (!p || n < 2) return Invalid(minor);
  // The root has depth 0, so kAsn1MaxDecodeDepth + 1 levels are accepted.
  if (depth > kAsn1MaxDecodeDepth) return Invalid(minor);
  uint64_t at = 0;
  uint8_t id = p[at++];
  uint32_t cls = id >> 6;
  bool constructed = (id & 0x20) != 0;
  uint64_t tag = id & 0x1F;
  if (tag == 0x1F) {
    tag = 0;
    for (;;) {
      if (at >= n) return Invalid(minor);
      uint8_t b = p[at++];
      // Held in 64 bits so that a shift past 32 bits shows up in the next test instead of wrapping
      // around.
      tag = (tag << 7) | (b & 0x7F);
      if (tag > 0xFFFFFFFFu) return Invalid(minor);
      if (!(b & 0x80)) break;
    }
  }
  if (at >= n) return Invalid(minor);
  if (n == 2 && p[1] != 0) return Invalid(minor);
  uint8_t l = p[at++];
  uint64_t len = l;
  if (l & 0x80) {
    int octets = l & 0x7F;
    if (octets > kAsn1MaxLengthOctets) return Invalid(minor);
    if (octets == 0) octets = 1;
    len = 0;
    for (int i = 0; i < octets && at < n; ++i) len = (len << 8) | p[at++];
  }
  // at never exceeds n, so the subtraction cannot wrap, whereas at + len could for a huge len.
  if (len > n - at) return Invalid(minor);
  const uint8_t* content = p + at;

  asn1_node* node = NewNode(cls, static_cast<uint32_t>(tag), constructed);
  if (!node) return NoMemory(minor);
  if (!constructed) {
    if (!CopyOctets(content, len, &node->content)) {
      FreeTree(node);
      return NoMemory(minor);
    }
    *out = node;
    return Ok(minor);
  }
  uint64_t pos = 0;
  // An element of length zero skips the loop and becomes a constructed node without children.
  while (pos < len) {
    asn1_node* child = nullptr;
    uint32_t major = Decode(minor, content + pos, len - pos, depth + 1, &child);
    if (major != kGssComplete) {
      // The failed call has already freed whatever it built, so only this node and the children
      // attached so far are left.
      FreeTree(node);
      return major;
    }
    // At least 2, so the loop always moves on. A child 02 01 05 measures 3 and moves pos from 0 to
    // 3. The test that follows keeps len - pos from wrapping.
    uint64_t measured = DerLength(child);
    if (measured > len - pos) {
      FreeTree(child);
      FreeTree(node);
      return Invalid(minor);
    }
    major = asn1_add_child(minor, child, node);
    if (major != kGssComplete) {
      // A child that was not attached is not reached through node, so it has to be freed by
      // itself.
      FreeTree(child);
      FreeTree(node);
      return major;
    }
    pos += measured;
  }
  *out = node;
  return Ok(minor);
}

}  // namespace

// Writes the shortest big-endian two's complement form and returns its size, 1 to 8. Zero still
// takes one octet, because the skipping stops at the last one.
int asn1_integer_octets(int64_t value, uint8_t out[8]) {
  uint8_t all[8];
  auto u = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) all[i] = static_cast<uint8_t>(u >> (56 - 8 * i));
  uint8_t pad = value < 0 ? 0xFF : 0x00;
  int skip = 0;
  while (skip < 7 && all[skip] == pad) ++skip;
  bool top = (all[skip] & 0x80) != 0;
  // Takes one pad octet back when the first kept bit would give the wrong sign. 128 would be 80,
  // which reads as negative, so it becomes 00 80; -128 stays 80.
  if (top != (value < 0) && skip > 0) --skip;
  int n = 8 - skip;
  std::memcpy(out, all + skip, n);
  return n;
}

// Accepts redundant leading octets, so 00 00 05 reads as 5. Empty input is refused.
bool asn1_read_integer_octets(const uint8_t* p, uint64_t n, int64_t* value) {
  if (!p || n == 0) return false;
  bool negative = (p[0] & 0x80) != 0;
  uint64_t i = 0;
  if (negative) {
    while (i + 1 < n && p[i] == 0xFF) ++i;
    // Keeps one FF when the next octet has its top bit clear, so that the size test below counts
    // the sign octet too.
    if (i > 0 && !(p[i] & 0x80)) --i;
  } else {
    while (i + 1 < n && p[i] == 0x00) ++i;
  }
  if (n - i > 8) return false;
  // Starting from all ones extends the sign: FF 7F ends as -129.
  uint64_t v = negative ? ~uint64_t{0} : 0;
  for (; i < n; ++i) v = (v << 8) | p[i];
  *value = static_cast<int64_t>(v);
  return true;
}

// The class has only two bits in the header, hence the limit of 3. Missing or empty content is
// allowed and gives an element of length zero.
uint32_t asn1_new_primitive(uint32_t* minor, uint32_t cls, uint32_t tag, const kvgss_buffer_desc_struct* content,
                            asn1_node** out) {
  if (!out || cls > 3) return Invalid(minor);
  asn1_node* n = NewNode(cls, tag, false);
  if (!n) return NoMemory(minor);
  if (content && content->length && content->value && !CopyOctets(content->value, content->length, &n->content)) {
    FreeTree(n);
    return NoMemory(minor);
  }
  *out = n;
  return Ok(minor);
}

uint32_t asn1_new_integer(uint32_t* minor, uint32_t cls, uint32_t tag, int64_t value, asn1_node** out) {
  uint8_t octets[8];
  int k = asn1_integer_octets(value, octets);
  // Pointing at a local array is fine because asn1_new_primitive copies the octets.
  kvgss_buffer_desc_struct b{static_cast<uint64_t>(k), octets};
  return asn1_new_primitive(minor, cls, tag, &b, out);
}

uint32_t asn1_new_boolean(uint32_t* minor, uint32_t cls, uint32_t tag, int flag, asn1_node** out) {
  // DER allows only FF for true, and asn1_get_boolean accepts no other non-zero octet.
  uint8_t octet = flag ? 0xFF : 0x00;
  kvgss_buffer_desc_struct b{1, &octet};
  return asn1_new_primitive(minor, cls, tag, &b, out);
}

uint32_t asn1_new_constructed(uint32_t* minor, uint32_t cls, uint32_t tag, asn1_node** out) {
  if (!out || cls > 3) return Invalid(minor);
  asn1_node* n = NewNode(cls, tag, true);
  if (!n) return NoMemory(minor);
  *out = n;
  return Ok(minor);
}

uint32_t asn1_add_child(uint32_t* minor, asn1_node* child, asn1_node* parent) {
  // A node that already has a parent is refused because two parents would free it twice.
  if (!Valid(child) || !Valid(parent) || child == parent || child->is_child) return Invalid(minor);
  if (!parent->constructed || parent->content.length != 0) return Invalid(minor);
  // Grows by ten slots at a time. If realloc fails, the old array and the parent are unchanged and
  // the child still belongs to the caller.
  if (parent->child_count == parent->child_capacity) {
    uint64_t cap = parent->child_capacity + 10;
    auto* grown = static_cast<asn1_node**>(std::realloc(parent->children, cap * sizeof(asn1_node*)));
    if (!grown) return NoMemory(minor);
    parent->children = grown;
    parent->child_capacity = cap;
  }
  parent->children[parent->child_count++] = child;
  child->is_child = 1;
  return Ok(minor);
}

uint32_t asn1_add_primitive(uint32_t* minor, uint32_t cls, uint32_t tag, const kvgss_buffer_desc_struct* content,
                            asn1_node* parent) {
  asn1_node* n = nullptr;
  uint32_t major = asn1_new_primitive(minor, cls, tag, content, &n);
  if (major != kGssComplete) return major;
  major = asn1_add_child(minor, n, parent);
  // The caller never saw this node, so it must be freed here when the parent refuses it.
  if (major != kGssComplete) FreeTree(n);
  return major;
}

uint32_t asn1_add_boolean(uint32_t* minor, uint32_t cls, uint32_t tag, int flag, asn1_node* parent) {
  asn1_node* n = nullptr;
  uint32_t major = asn1_new_boolean(minor, cls, tag, flag, &n);
  if (major != kGssComplete) return major;
  major = asn1_add_child(minor, n, parent);
  if (major != kGssComplete) FreeTree(n);
  return major;
}

// The node is not const because encoding stores the header and the joined content in it.
uint32_t asn1_encode(uint32_t* minor, asn1_node* node, kvgss_buffer_desc_struct* out) {
  if (!Valid(node) || !out) return Invalid(minor);
  return Encode(minor, node, out);
}

uint32_t asn1_decode(uint32_t* minor, const kvgss_buffer_desc_struct* in, asn1_node** out) {
  if (!in || !out) return Invalid(minor);
  return Decode(minor, static_cast<const uint8_t*>(in->value), in->length, 0, out);
}

// An attached child is refused, since its parent would keep a dangling pointer. Pointers obtained
// from asn1_child die with the root.
uint32_t asn1_free(uint32_t* minor, asn1_node* node) {
  if (!Valid(node) || node->is_child) return Invalid(minor);
  FreeTree(node);
  return Ok(minor);
}

uint32_t asn1_child_count(uint32_t* minor, const asn1_node* node, uint32_t* count) {
  if (!Valid(node) || !count) return Invalid(minor);
  *count = static_cast<uint32_t>(node->child_count);
  return Ok(minor);
}

// The pointer is borrowed: the parent keeps ownership.
uint32_t asn1_child(uint32_t* minor, const asn1_node* node, uint32_t index, asn1_node** out) {
  if (!Valid(node) || !out || index >= node->child_count) return Invalid(minor);
  *out = node->children[index];
  return Ok(minor);
}

// Null outputs are skipped here, so a caller can ask for just the parts it needs.
uint32_t asn1_get_tag(uint32_t* minor, const asn1_node* node, uint32_t* cls, uint32_t* tag, uint32_t* constructed) {
  if (!Valid(node)) return Invalid(minor);
  if (cls) *cls = node->cls;
  if (tag) *tag = node->tag;
  if (constructed) *constructed = node->constructed;
  return Ok(minor);
}

uint32_t asn1_get_class(uint32_t* minor, const asn1_node* node, uint32_t* cls) {
  if (!Valid(node) || !cls) return Invalid(minor);
  *cls = node->cls;
  return Ok(minor);
}

// Gives the caller a copy. A constructed node with children has empty content after decoding and
// gains the joined octets only once it has been encoded.
uint32_t asn1_get_content(uint32_t* minor, const asn1_node* node, kvgss_buffer_desc_struct* out) {
  if (!Valid(node) || !out) return Invalid(minor);
  if (!CopyOctets(node->content.value, node->content.length, out)) return NoMemory(minor);
  return Ok(minor);
}

uint32_t asn1_get_integer(uint32_t* minor, const asn1_node* node, int64_t* value) {
  if (!Valid(node) || !value || node->constructed) return Invalid(minor);
  if (!asn1_read_integer_octets(static_cast<const uint8_t*>(node->content.value), node->content.length, value))
    return Invalid(minor);
  return Ok(minor);
}

// Strict: exactly one octet, 00 or FF, so 01 is refused rather than read as true.
uint32_t asn1_get_boolean(uint32_t* minor, const asn1_node* node, int* value) {
  if (!Valid(node) || !value || node->constructed || node->content.length != 1) return Invalid(minor);
  uint8_t b = *static_cast<const uint8_t*>(node->content.value);
  if (b != 0x00 && b != 0xFF) return Invalid(minor);
  *value = b ? 1 : 0;
  return Ok(minor);
}

// The value is only kept for callers; Encode and Decode do not look at it, so setting it does not
// change the octets written.
uint32_t asn1_set_explicit(uint32_t* minor, asn1_node* node, int32_t value) {
  if (!Valid(node)) return Invalid(minor);
  node->explicit_flag = value;
  return Ok(minor);
}

uint32_t asn1_get_explicit(uint32_t* minor, const asn1_node* node, int32_t* value) {
  if (!Valid(node) || !value) return Invalid(minor);
  *value = node->explicit_flag;
  return Ok(minor);
}

// Also plain storage for callers, starting at 0 in a new node; reading a node's content does not
// update it.
uint32_t asn1_set_consumed(uint32_t* minor, asn1_node* node, int32_t value) {
  if (!Valid(node)) return Invalid(minor);
  node->consumed = value;
  return Ok(minor);
}

uint32_t asn1_get_consumed(uint32_t* minor, const asn1_node* node, int32_t* value) {
  if (!Valid(node) || !value) return Invalid(minor);
  *value = node->consumed;
  return Ok(minor);
}

}  // namespace kvgss
