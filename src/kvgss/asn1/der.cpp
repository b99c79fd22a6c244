#include "src/kvgss/asn1/der.h"

#include <cstdlib>
#include <cstring>

#include "src/kvgss/core/records.h"

namespace kvgss {
namespace {


bool Explicit(const der_builder* b) { return b->form == 1; }

int32_t UniversalFor(int type) {
  switch (type) {
    case kDerInt16:
    case kDerInt32:
    case kDerInt64:
    case kDerInt8: return 2;
    case kDerEnum8: return 10;
    case kDerBuffer: return 4;
    case kDerOid: return 6;
    case kDerText: return 12;
    default: return 0;
  }
}

// A primitive node of the field's content.
uint32_t FieldNode(uint32_t cls, uint32_t tag, int type, const void* value, asn1_node** out) {
  uint32_t minor = kMinorOk;
  switch (type) {
    case kDerInt16: asn1_new_integer(&minor, cls, tag, *static_cast<const int16_t*>(value), out); break;
    case kDerInt32: asn1_new_integer(&minor, cls, tag, *static_cast<const int32_t*>(value), out); break;
    case kDerInt64: asn1_new_integer(&minor, cls, tag, *static_cast<const int64_t*>(value), out); break;
    case kDerInt8:
    case kDerEnum8: asn1_new_integer(&minor, cls, tag, *static_cast<const int8_t*>(value), out); break;
    case kDerBuffer: asn1_new_primitive(&minor, cls, tag, static_cast<const kvgss_buffer_desc_struct*>(value), out); break;
    case kDerOid: {
      const auto* oid = static_cast<const kvgss_OID_desc_struct*>(value);
      kvgss_buffer_desc_struct c{oid->length, oid->elements};
      asn1_new_primitive(&minor, cls, tag, &c, out);
      break;
    }
    case kDerText: {
      const char* text = static_cast<const char*>(value);
      kvgss_buffer_desc_struct c{std::strlen(text), const_cast<char*>(text)};
      asn1_new_primitive(&minor, cls, tag, &c, out);
      break;
    }
    default: return kMinorBadArgument;
  }
  return minor;
}

// Reads a primitive value node as a type into `value`.
uint32_t DecodeValue(const asn1_node* n, int type, void* value) {
  uint32_t minor = kMinorOk;
  if (type == kDerBuffer) {
    gssp_copy_buffer(&minor, &n->content, static_cast<kvgss_buffer_desc_struct*>(value));
    return minor;
  }
  if (type == kDerOid) {
    auto* oid = static_cast<kvgss_OID_desc_struct*>(value);
    if (n->content.length > UINT32_MAX) return kMinorBadArgument;
    kvgss_buffer_desc_struct copy{};
    if (gssp_copy_buffer(&minor, &n->content, &copy) != kGssComplete) return minor;
    oid->length = static_cast<uint32_t>(copy.length);
    oid->elements = copy.value;
    return kMinorOk;
  }
  if (type == kDerText) {
    char* text = static_cast<char*>(std::malloc(n->content.length + 1));
    if (!text) return kMinorNoMemory;
    if (n->content.length) std::memcpy(text, n->content.value, n->content.length);
    text[n->content.length] = '\0';
    *static_cast<char**>(value) = text;
    return kMinorOk;
  }
  int64_t v = 0;
  if (asn1_get_integer(&minor, n, &v) != kGssComplete) return minor;
  switch (type) {
    case kDerInt16: *static_cast<int16_t*>(value) = static_cast<int16_t>(v); break;
    case kDerInt32: *static_cast<int32_t*>(value) = static_cast<int32_t>(v); break;
    case kDerInt64: *static_cast<int64_t*>(value) = v; break;
    default: *static_cast<int8_t*>(value) = static_cast<int8_t>(v); break;
  }
  return kMinorOk;
}

// The elements of a node: its children, or its first child's in the
// explicit form.
const asn1_node* Elements(const asn1_node* n) {
  if (n->explicit_flag && n->count > 0) return n->children[0];
  return n;
}

uint32_t ElementAt(asn1_node* node, int32_t index, asn1_node** out) {
  const asn1_node* holder = Elements(node);
  if (index < 0 || static_cast<uint64_t>(index) >= holder->count) return kMinorBadArgument;
  *out = holder->children[index];
  (*out)->explicit_flag = node->explicit_flag;
  return kMinorOk;
}

uint32_t ElementCount(const asn1_node* n) { return static_cast<uint32_t>(Elements(n)->count); }

// In the explicit form an element is [private tag] holding one universal value.
uint32_t CheckExplicitElement(const asn1_node* e) {
  if (e->cls != kAsn1Private || e->count == 0 || e->children[0]->cls != kAsn1Universal) return kDerBadClass;
  return kMinorOk;
}

}  // namespace

uint32_t der_builder_new(der_builder** out) {
  if (!out) return kMinorBadArgument;
  auto* b = static_cast<der_builder*>(std::calloc(1, sizeof(der_builder)));
  if (!b) return kMinorNoMemory;
  b->depth = -1;
  b->form = 0;
  b->cls = kAsn1Private;
  *out = b;
  return kMinorOk;
}

uint32_t der_builder_set_tag_class(der_builder* b, int32_t form) {
  if (!b) return kMinorBadArgument;
  b->form = form;
  return kMinorOk;
}
uint32_t der_builder_get_tag_class(const der_builder* b, int32_t* form) {
  if (!b || !form) return kMinorBadArgument;
  *form = b->form;
  return kMinorOk;
}
uint32_t der_builder_set_class(der_builder* b, int32_t cls) {
  if (!b || cls < 0 || cls > 3) return kMinorBadArgument;
  b->cls = cls;
  return kMinorOk;
}
uint32_t der_builder_get_class(const der_builder* b, int32_t* cls) {
  if (!b || !cls) return kMinorBadArgument;
  *cls = b->cls;
  return kMinorOk;
}

uint32_t der_begin_constructed(der_builder* b, int32_t tag) {
  if (!b || tag < 0) return kMinorBadArgument;
  if (b->depth >= 9) return kDerStackFull;
  if (b->depth >= 0 && !b->slots[b->depth].open) return kDerNoSequence;
  uint32_t minor = kMinorOk;
  asn1_node* node = nullptr;
  asn1_node* inner = nullptr;
  if (asn1_new_constructed(&minor, static_cast<uint32_t>(b->cls), static_cast<uint32_t>(tag), &node)) return minor;
  if (Explicit(b)) {
    if (asn1_new_constructed(&minor, kAsn1Universal, 16, &inner) || asn1_add_child(&minor, inner, node)) {
      if (inner && !inner->is_child) asn1_free(nullptr, inner);
      asn1_free(nullptr, node);
      return minor;
    }
  }
  der_slot& s = b->slots[++b->depth];
  s = {node, inner, 1, tag};
  return kMinorOk;
}

uint32_t der_end_constructed(der_builder* b, int32_t tag) {
  if (!b) return kMinorBadArgument;
  if (b->depth < 0 || !b->slots[b->depth].open) return kDerNoSequence;
  der_slot& s = b->slots[b->depth];
  if (s.tag != tag) return kDerTagMismatch;
  if (b->depth == 0) {
    s.open = 0;
    return kMinorOk;
  }
  der_slot& parent = b->slots[b->depth - 1];
  uint32_t minor = kMinorOk;
  if (asn1_add_child(&minor, s.node, Explicit(b) ? parent.inner : parent.node)) return minor;
  s = {nullptr, nullptr, 0, 0};
  --b->depth;
  return kMinorOk;
}

uint32_t der_add_field(der_builder* b, int32_t tag, int type, const void* value) {
  if (!b || !value || type < 1 || type > 8 || tag < 0) return kMinorBadArgument;
  if (b->depth < 0 || !b->slots[b->depth].open) return kDerNoSequence;
  der_slot& s = b->slots[b->depth];
  uint32_t minor = kMinorOk;
  asn1_node* field = nullptr;
  if (!Explicit(b)) {
    if ((minor = FieldNode(static_cast<uint32_t>(b->cls), static_cast<uint32_t>(tag), type, value, &field)) != kMinorOk)
      return minor;
    if (asn1_add_child(&minor, field, s.node)) {
      asn1_free(nullptr, field);
      return minor;
    }
    return kMinorOk;
  }
  asn1_node* wrapper = nullptr;
  if (asn1_new_constructed(&minor, static_cast<uint32_t>(b->cls), static_cast<uint32_t>(tag), &wrapper)) return minor;
  if ((minor = FieldNode(kAsn1Universal, static_cast<uint32_t>(UniversalFor(type)), type, value, &field)) != kMinorOk) {
    asn1_free(nullptr, wrapper);
    return minor;
  }
  if (asn1_add_child(&minor, field, wrapper)) {
    asn1_free(nullptr, field);
    asn1_free(nullptr, wrapper);
    return minor;
  }
  if (asn1_add_child(&minor, wrapper, s.inner)) {
    asn1_free(nullptr, wrapper);
    return minor;
  }
  return kMinorOk;
}

uint32_t der_builder_finish(der_builder** bp, kvgss_buffer_desc_struct* out) {
  if (!bp || !*bp) return kMinorBadArgument;
  der_builder* b = *bp;
  uint32_t minor = kMinorOk;
  if (out) {
    if (b->depth != 0 || b->slots[0].open) return kDerTagMismatch;
    out->length = 0;
    out->value = nullptr;
    asn1_encode(&minor, b->slots[0].node, out);
  }
  for (int32_t i = 0; i <= b->depth && i < 11; ++i)
    if (b->slots[i].node) asn1_free(nullptr, b->slots[i].node);
  std::free(b);
  *bp = nullptr;
  return minor;
}

uint32_t der_parse(asn1_node** root, const kvgss_buffer_desc_struct* in) {
  if (!root || !in) return kMinorBadArgument;
  *root = nullptr;
  uint32_t minor = kMinorOk;
  asn1_node* n = nullptr;
  if (asn1_decode(&minor, in, &n)) return minor;
  uint32_t result = kMinorOk;
  if (!n->constructed) {
    result = kDerNotSequence;
  } else if (n->tag == 0 && n->cls != kAsn1Private) {
    result = kDerBadClass;
  }
  if (result != kMinorOk) {
    asn1_free(nullptr, n);
    return result;
  }
  const asn1_node* only = n->count == 1 ? n->children[0] : nullptr;
  n->explicit_flag = only && only->constructed && (only->cls == kAsn1Universal || only->cls == kAsn1Context);
  *root = n;
  return kMinorOk;
}

uint32_t der_tree_free(asn1_node** root) {
  if (!root || !*root) return kMinorBadArgument;
  uint32_t minor = kMinorOk;
  asn1_free(&minor, *root);
  *root = nullptr;
  return minor;
}

uint32_t der_read_header(asn1_node* node, int32_t index, int32_t* kind, int32_t* tag) {
  if (!asn1_valid(node) || !kind || !tag) return kMinorBadArgument;
  asn1_node* e = node;
  if (index >= 0) {
    if (uint32_t m = ElementAt(node, index, &e); m != kMinorOk) return m;
  }
  if (node->explicit_flag) {
    if (index < 0) {
      if (node->cls != kAsn1Private || node->count == 0 || node->children[0]->cls != kAsn1Universal) return kDerBadClass;
      *kind = static_cast<int32_t>(node->children[0]->tag);
    } else {
      if (uint32_t m = CheckExplicitElement(e); m != kMinorOk) return m;
      *kind = static_cast<int32_t>(e->children[0]->tag);
    }
  } else {
    *kind = e->constructed ? kDerKindSequence : kDerKindItem;
  }
  *tag = static_cast<int32_t>(e->tag);
  return kMinorOk;
}

uint32_t der_read_sequence(asn1_node* node, int32_t index, asn1_node** out, uint32_t* count) {
  if (!asn1_valid(node) || !out || !count) return kMinorBadArgument;
  if (index < 0) {
    *out = node;
    *count = ElementCount(node);
    return kMinorOk;
  }
  asn1_node* e = nullptr;
  if (uint32_t m = ElementAt(node, index, &e); m != kMinorOk) return m;
  if (node->explicit_flag) {
    if (uint32_t m = CheckExplicitElement(e); m != kMinorOk) return m;
    const asn1_node* v = e->children[0];
    if (!v->constructed || v->tag != 16) return kDerNotSequence;
    *out = e;
    *count = static_cast<uint32_t>(v->count);
    return kMinorOk;
  }
  if (!e->constructed) return kDerNotSequence;
  *out = e;
  *count = static_cast<uint32_t>(e->count);
  return kMinorOk;
}

uint32_t der_read_item(asn1_node* node, int32_t index, int* type, void* value) {
  if (!asn1_valid(node) || !type || !value) return kMinorBadArgument;
  asn1_node* e = nullptr;
  if (uint32_t m = ElementAt(node, index, &e); m != kMinorOk) return m;
  if (!node->explicit_flag) {
    if (e->constructed) return kDerNotItem;
    if (*type < 1 || *type > 8) {
      *type = kDerBuffer;
      return kDerBadDecodeType;
    }
    return DecodeValue(e, *type, value);
  }
  if (uint32_t m = CheckExplicitElement(e); m != kMinorOk) return m;
  const asn1_node* v = e->children[0];
  if (v->constructed) return kDerNotItem;
  struct Rule {
    uint32_t tag;
    uint32_t accepted;  // bit per type
    int on_refusal;
  };
  static constexpr Rule kRules[] = {
      {2, (1u << 1) | (1u << 2) | (1u << 3) | (1u << 7) | (1u << 8) | (1u << 4), 3},
      {4, 1u << 4, 4},
      {6, (1u << 4) | (1u << 5), 5},
      {12, (1u << 4) | (1u << 6), 6},
      {22, 1u << 4, 6},
  };
  uint32_t accepted = 1u << 4;
  int refusal = 0;
  for (const auto& r : kRules)
    if (r.tag == v->tag) {
      accepted = r.accepted;
      refusal = r.on_refusal;
    }
  if (*type < 1 || *type > 8 || !(accepted & (1u << *type))) {
    *type = refusal;
    return kDerBadDecodeType;
  }
  return DecodeValue(v, *type, value);
}

uint32_t der_read_header_guarded(asn1_node* node, int32_t index, int32_t* kind, int32_t* tag) {
  if (!node || !kind || !tag) return kMinorBadArgument;
  return der_read_header(node, index, kind, tag);
}

uint32_t der_read_sequence_guarded(asn1_node* node, int32_t index, asn1_node** out, uint32_t* count) {
  if (!node || !out || !count) return kMinorBadArgument;
  return der_read_sequence(node, index, out, count);
}

uint32_t der_get_sequence(asn1_node* node, int32_t tag, asn1_node** out, uint32_t* count) {
  if (!asn1_valid(node) || !out || !count) return kMinorBadArgument;
  int32_t kind = 0, t = 0;
  if (uint32_t m = der_read_header(node, -1, &kind, &t); m != kMinorOk) return m;
  if (kind != kDerKindSequence) return kDerNotSequence;
  if (t != tag) return kDerTagNotFound;
  *out = node;
  *count = ElementCount(node);
  return kMinorOk;
}

uint32_t der_get_sequence_of(asn1_node* node, int32_t tag, asn1_node** out, uint32_t* count) {
  if (!asn1_valid(node) || !out || !count) return kMinorBadArgument;
  int32_t kind = 0, t = 0;
  if (uint32_t m = der_read_header(node, -1, &kind, &t); m != kMinorOk) return m;
  if (kind != kDerKindSequence) return kDerNotSequence;
  const uint32_t n = ElementCount(node);
  if (n == 0) return kDerTagNotFound;
  for (uint32_t i = 0; i < n; ++i) {
    if (uint32_t m = der_read_header(node, static_cast<int32_t>(i), &kind, &t); m != kMinorOk) return m;
    if (t != tag) continue;
    if (kind != kDerKindSequence) return kDerNotSequence;
    asn1_node* e = nullptr;
    ElementAt(node, static_cast<int32_t>(i), &e);
    if (e->consumed) continue;
    e->consumed = 1;
    return der_read_sequence(node, static_cast<int32_t>(i), out, count);
  }
  return kDerTagNotFound;
}

uint32_t der_get_field(asn1_node* node, int32_t tag, int type, void* value) {
  if (!asn1_valid(node) || !value || type < 1 || type > 8) return kMinorBadArgument;
  int32_t kind = 0, t = 0;
  if (uint32_t m = der_read_header(node, -1, &kind, &t); m != kMinorOk) return m;
  if (kind != kDerKindSequence) return kDerNotSequence;
  const uint32_t n = ElementCount(node);
  for (uint32_t i = 0; i < n; ++i) {
    if (uint32_t m = der_read_header(node, static_cast<int32_t>(i), &kind, &t); m != kMinorOk) return m;
    if (t != tag) continue;
    asn1_node* e = nullptr;
    ElementAt(node, static_cast<int32_t>(i), &e);
    if (e->constructed && !node->explicit_flag) return kDerNotItem;
    int ty = type;
    return der_read_item(node, static_cast<int32_t>(i), &ty, value);
  }
  return kDerTagNotFound;
}

uint32_t der_get_explicit(asn1_node* node, int32_t* value) {
  uint32_t minor = kMinorOk;
  asn1_get_explicit(&minor, node, value);
  return minor;
}
uint32_t der_set_explicit(asn1_node* node, int32_t value) {
  uint32_t minor = kMinorOk;
  asn1_set_explicit(&minor, node, value);
  return minor;
}
uint32_t der_get_class(asn1_node* node, uint32_t* value) {
  uint32_t minor = kMinorOk;
  asn1_get_class(&minor, node, value);
  return minor;
}
uint32_t der_get_consumed(asn1_node* node, int32_t* value) {
  uint32_t minor = kMinorOk;
  asn1_get_consumed(&minor, node, value);
  return minor;
}
uint32_t der_set_consumed(asn1_node* node, int32_t value) {
  uint32_t minor = kMinorOk;
  asn1_set_consumed(&minor, node, value);
  return minor;
}

uint32_t der_type_for_tag(int32_t tag, int* type) {
  if (!type) return kMinorBadArgument;
  *type = tag == 2 ? 3 : tag == 4 ? 4 : tag == 6 ? 5 : (tag == 12 || tag == 22) ? 6 : 0;
  return kMinorOk;
}

uint32_t der_tag_for_type(int type, int32_t* tag) {
  if (!tag) return kMinorBadArgument;
  *tag = (type >= 1 && type <= 3) ? 2 : type == 4 ? 4 : type == 5 ? 6 : type == 6 ? 12 : 0;
  return kMinorOk;
}

}  // namespace kvgss
