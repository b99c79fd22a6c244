// DER builder and reader. The reader never trusts the tree's shape: every
// child and value position is checked before it is touched, since trees come
// from peers' tokens.
#include "src/kvgss/asn1/der.h"

#include <cstdlib>
#include <cstring>

namespace kvgss {
namespace {

constexpr uint32_t kSequence = 16;

// Integer types of different widths share tag 2. The 0 for an unlisted type does not reach
// der_add_field's tree, because ValueContent has already refused such a type by then.
uint32_t UniversalTagFor(int32_t type) {
  switch (type) {
    case kDerInt16:
    case kDerInt32:
    case kDerInt64:
    case kDerInt8:
      return 2;
    case kDerEnum8:
      return 10;
    case kDerOctets:
      return 4;
    case kDerOid:
      return 6;
    case kDerText:
      return 12;
    default:
      return 0;
  }
}

bool Live(const asn1_node* n) { return n && (n->guard == kAsn1NodeLive || n->guard2 == kAsn1NodeLive); }

asn1_node* Child(const asn1_node* n, int64_t i) {
  if (!Live(n) || i < 0 || static_cast<uint64_t>(i) >= n->child_count) return nullptr;
  return n->children[i];
}

bool IsExplicit(const asn1_node* n) { return n->explicit_flag != 0; }

// Content octets of a value, as a field of `type`.
uint32_t ValueContent(int32_t type, const void* value, kvgss_buffer_desc_struct* out, uint8_t scratch[8]) {
  int64_t v = 0;
  switch (type) {
    case kDerInt16: v = *static_cast<const int16_t*>(value); break;
    case kDerInt32: v = *static_cast<const int32_t*>(value); break;
    case kDerInt64: v = *static_cast<const int64_t*>(value); break;
    case kDerInt8:
    case kDerEnum8: v = *static_cast<const int8_t*>(value); break;
    // Octets, OIDs and text are borrowed: out points at the caller's memory, which has to stay
    // valid until the content has been added to a node. Integers point into the caller's scratch
    // array in the same way.
    case kDerOctets: *out = *static_cast<const kvgss_buffer_desc_struct*>(value); return kMinorOk;
    case kDerOid: {
      const auto* oid = static_cast<const kvgss_OID_desc_struct*>(value);
      out->length = oid->length;
      out->value = oid->elements;
      return kMinorOk;
    }
    case kDerText: {
      const char* text = static_cast<const char*>(value);
      out->length = std::strlen(text);
      out->value = const_cast<char*>(text);
      return kMinorOk;
    }
    default: return kMinorBadArgument;
  }
  out->length = static_cast<uint64_t>(asn1_integer_octets(v, scratch));
  out->value = scratch;
  return kMinorOk;
}

// Stores a primitive's content as `type`.
uint32_t StoreValue(const asn1_node* value, int32_t type, void* out) {
  if (!out) return kMinorBadArgument;
  const auto* p = static_cast<const uint8_t*>(value->content.value);
  uint64_t n = value->content.length;
  switch (type) {
    case kDerInt16:
    case kDerInt32:
    case kDerInt64:
    case kDerInt8:
    case kDerEnum8: {
      int64_t v = 0;
      if (!asn1_read_integer_octets(p, n, &v)) return kMinorBadArgument;
      if (type == kDerInt16) *static_cast<int16_t*>(out) = static_cast<int16_t>(v);
      else if (type == kDerInt32) *static_cast<int32_t*>(out) = static_cast<int32_t>(v);
      else if (type == kDerInt64) *static_cast<int64_t*>(out) = v;
      else *static_cast<int8_t*>(out) = static_cast<int8_t>(v);
      return kMinorOk;
    }
    case kDerOctets: {
      auto* b = static_cast<kvgss_buffer_desc_struct*>(out);
      // Clearing the output first means empty content gives an empty buffer, and a failed
      // allocation leaves nothing to free. The copy belongs to the caller.
      b->length = 0;
      b->value = nullptr;
      if (n == 0 || !p) return kMinorOk;
      void* q = std::malloc(n);
      if (!q) return kMinorNoMemory;
      std::memcpy(q, p, n);
      b->value = q;
      b->length = n;
      return kMinorOk;
    }
    case kDerOid: {
      auto* o = static_cast<kvgss_OID_desc_struct*>(out);
      // The OID length is stored in 32 bits, unlike the node's 64-bit one, so longer content is
      // refused before the narrowing cast.
      if (n > 0xFFFFFFFFu) return kMinorBadArgument;
      o->length = 0;
      o->elements = nullptr;
      if (n == 0 || !p) return kMinorOk;
      void* q = std::malloc(n);
      if (!q) return kMinorNoMemory;
      std::memcpy(q, p, n);
      o->elements = q;
      o->length = static_cast<uint32_t>(n);
      return kMinorOk;
    }
    case kDerText: {
      char* q = static_cast<char*>(std::malloc(n + 1));
      if (!q) return kMinorNoMemory;
      if (n) std::memcpy(q, p, n);
      q[n] = '\0';
      *static_cast<char**>(out) = q;
      return kMinorOk;
    }
    default: return kMinorAsn1BadDecodeType;
  }
}

// Types an explicit-form value of a universal tag accepts, and the type slot
// written when refusing.
bool ExplicitAccepts(uint32_t utag, int32_t type, int32_t* refusal) {
  // The refusal slot is filled in whatever the answer, so it means something just when the result
  // is false. Type 4, raw octets, is accepted for every tag; a tag 2 value also takes the integer
  // types 1, 2, 3, 7 and 8.
  switch (utag) {
    case 2:
      *refusal = 3;
      return type == 1 || type == 2 || type == 3 || type == 7 || type == 8 || type == 4;
    case 4: *refusal = 4; return type == 4;
    case 6: *refusal = 5; return type == 4 || type == 5;
    case 12: *refusal = 6; return type == 4 || type == 6;
    case 22: *refusal = 6; return type == 4;
    default: *refusal = 0; return type == 4;
  }
}

// The element at `index` of an explicit-form node, with its value, after the
// class checks.
uint32_t ExplicitElement(asn1_node* node, int32_t index, asn1_node** element, asn1_node** value) {
  // Walks from the wrapper to its inner SEQUENCE, then to the element's wrapper and its value. For
  // E5 07 30 05 E1 03 02 01 07 and index 0, seq is the 30 element, e is the E1 element and v is
  // the INTEGER 02 01 07.
  asn1_node* seq = Child(node, 0);
  if (!seq) return kMinorAsn1BadClass;
  asn1_node* e = Child(seq, index);
  if (!e) return kMinorBadArgument;
  asn1_node* v = Child(e, 0);
  if (e->cls != kAsn1Private || !v || v->cls != kAsn1Universal) return kMinorAsn1BadClass;
  // der_parse sets the flag on the root alone, so it is handed down here; otherwise an element
  // used as the node of the next read would be taken for the other form.
  e->explicit_flag = node->explicit_flag;
  *element = e;
  *value = v;
  return kMinorOk;
}

int32_t ElementCount(const asn1_node* node) {
  if (!IsExplicit(node)) return static_cast<int32_t>(node->child_count);
  asn1_node* seq = Child(node, 0);
  return seq ? static_cast<int32_t>(seq->child_count) : 0;
}

void FreeSlots(der_builder* b) {
  for (int i = 0; i <= b->depth && i < kDerSlots; ++i) {
    // Open levels are not attached to each other until they are ended, so each is a root of its
    // own here. An inner SEQUENCE goes with its wrapper.
    if (b->slots[i].node && !b->slots[i].node->is_child) asn1_free(nullptr, b->slots[i].node);
    b->slots[i] = der_slot{};
  }
}

}  // namespace

// ---- Builder ---------------------------------------------------------------

uint32_t der_builder_new(der_builder** out) {
  if (!out) return kMinorBadArgument;
  auto* b = static_cast<der_builder*>(std::calloc(1, sizeof(der_builder)));
  if (!b) return kMinorNoMemory;
  // No level is open yet; the first der_begin_constructed raises this to 0. The zeroed slots count
  // as closed and empty.
  b->depth = -1;
  b->form = 0;
  // The explicit-form readers insist on private-class wrappers, so this default is what they can
  // read back.
  b->cls = static_cast<int32_t>(kAsn1Private);
  *out = b;
  return kMinorOk;
}

// Choose the form before the first level is opened and keep it. A level gets its inner SEQUENCE
// just when the form is explicit at that moment, while der_add_field and der_end_constructed pick
// their target by the form in force when they run.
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
  // Slot kDerSlots - 2 is the highest a level can take, so the increment below stays inside the
  // array.
  if (b->depth >= kDerSlots - 2) return kMinorAsn1StackFull;
  // A finished root stays in slot 0 with open cleared, so this also stops a second root.
  if (b->depth >= 0 && !b->slots[b->depth].open) return kMinorAsn1NoSequence;
  uint32_t minor = kMinorOk;
  asn1_node* node = nullptr;
  asn1_node* inner = nullptr;
  if (asn1_new_constructed(&minor, b->cls, tag, &node) != kGssComplete) return minor;
  if (b->form == kDerExplicit) {
    if (asn1_new_constructed(&minor, kAsn1Universal, kSequence, &inner) != kGssComplete ||
        asn1_add_child(&minor, inner, node) != kGssComplete) {
      if (inner && !inner->is_child) asn1_free(nullptr, inner);
      asn1_free(nullptr, node);
      return minor;
    }
  }
  // The slot is taken after the nodes exist, so a failure above leaves the builder as it was.
  der_slot& s = b->slots[++b->depth];
  s.node = node;
  s.inner = inner;
  s.open = 1;
  s.tag = tag;
  return kMinorOk;
}

uint32_t der_end_constructed(der_builder* b, int32_t tag) {
  if (!b) return kMinorBadArgument;
  if (b->depth < 0 || !b->slots[b->depth].open) return kMinorAsn1NoSequence;
  der_slot& s = b->slots[b->depth];
  // Levels close innermost first: after begin 1 and begin 2, ending 1 is refused and nothing
  // changes.
  if (s.tag != tag) return kMinorAsn1TagMismatch;
  // The root has no parent to join; it stays in slot 0 for der_builder_finish to encode.
  if (b->depth == 0) {
    s.open = 0;
    return kMinorOk;
  }
  der_slot& parent = b->slots[b->depth - 1];
  asn1_node* into = b->form == kDerExplicit ? parent.inner : parent.node;
  uint32_t minor = kMinorOk;
  if (asn1_add_child(&minor, s.node, into) != kGssComplete) return minor;
  s = der_slot{};
  --b->depth;
  return kMinorOk;
}

uint32_t der_add_field(der_builder* b, int32_t tag, int32_t type, const void* value) {
  if (!b || !value || type < 1 || type > 8 || tag < 0) return kMinorBadArgument;
  if (b->depth < 0 || !b->slots[b->depth].open) return kMinorAsn1NoSequence;
  der_slot& s = b->slots[b->depth];
  uint8_t scratch[8];
  kvgss_buffer_desc_struct content{};
  if (uint32_t m = ValueContent(type, value, &content, scratch); m != kMinorOk) return m;
  uint32_t minor = kMinorOk;
  // Without the explicit form the field's tag replaces the universal one: private tag 3 with the
  // value 300 is C3 02 01 2C. The explicit form wraps a universal element instead, E3 04 02 02 01
  // 2C, so a reader can check the type.
  if (b->form != kDerExplicit) {
    asn1_add_primitive(&minor, b->cls, tag, &content, s.node);
    return minor;
  }
  asn1_node* field = nullptr;
  if (asn1_new_constructed(&minor, b->cls, tag, &field) != kGssComplete) return minor;
  if (asn1_add_primitive(&minor, kAsn1Universal, UniversalTagFor(type), &content, field) != kGssComplete ||
      asn1_add_child(&minor, field, s.inner) != kGssComplete) {
    asn1_free(nullptr, field);
    return minor;
  }
  return kMinorOk;
}

uint32_t der_builder_finish(der_builder** bp, kvgss_buffer_desc_struct* out) {
  if (!bp || !*bp) return kMinorBadArgument;
  der_builder* b = *bp;
  uint32_t result = kMinorOk;
  // A null out discards the builder without encoding. With an out, an unfinished tree returns
  // before anything is freed: the caller keeps the builder and can close the open levels or call
  // again with a null out. Past that check the builder is gone, even if encoding fails.
  if (out) {
    if (b->depth != 0 || b->slots[0].open || !b->slots[0].node) return kMinorAsn1TagMismatch;
    uint32_t minor = kMinorOk;
    if (asn1_encode(&minor, b->slots[0].node, out) != kGssComplete) result = minor;
  }
  FreeSlots(b);
  std::free(b);
  *bp = nullptr;
  return result;
}

// ---- Reader ----------------------------------------------------------------

uint32_t der_parse(asn1_node** out, const kvgss_buffer_desc_struct* in) {
  if (!out || !in) return kMinorBadArgument;
  uint32_t minor = kMinorOk;
  asn1_node* root = nullptr;
  if (asn1_decode(&minor, in, &root) != kGssComplete) return minor;
  uint32_t result = kMinorOk;
  if (!root->constructed) result = kMinorAsn1NotSequence;
  else if (root->tag == 0 && root->cls != kAsn1Private) result = kMinorAsn1BadClass;
  if (result != kMinorOk) {
    asn1_free(nullptr, root);
    return result;
  }
  asn1_node* first = Child(root, 0);
  // The form is inferred from the shape: a single constructed child of universal or context class
  // means explicit. E5 07 30 05 E1 03 02 01 07 is explicit, while E5 03 C1 01 07 is not, its child
  // being primitive. Testing the count first keeps first from being dereferenced when the root is
  // empty and it is null.
  root->explicit_flag = root->child_count == 1 && first->constructed &&
                        (first->cls == kAsn1Universal || first->cls == kAsn1Context);
  *out = root;
  return kMinorOk;
}

uint32_t der_tree_free(asn1_node** root) {
  if (!root) return kMinorBadArgument;
  if (*root) {
    uint32_t minor = kMinorOk;
    if (asn1_free(&minor, *root) != kGssComplete) return minor;
    *root = nullptr;
  }
  return kMinorOk;
}

uint32_t der_read_header(asn1_node* node, int32_t index, int32_t* kind, int32_t* tag) {
  if (!Live(node) || !kind || !tag || index < -1) return kMinorBadArgument;
  // Without the explicit form there is no universal tag to report, so kind says 16 for a
  // constructed element and 4 for a primitive one, whatever type was written.
  if (!IsExplicit(node)) {
    asn1_node* e = node;
    if (index >= 0) {
      e = Child(node, index);
      if (!e) return kMinorBadArgument;
      e->explicit_flag = node->explicit_flag;
    }
    *kind = e->constructed ? 16 : 4;
    *tag = static_cast<int32_t>(e->tag);
    return kMinorOk;
  }
  // Index -1 asks about the node itself: kind comes from the wrapped element, tag from the
  // wrapper.
  if (index == -1) {
    asn1_node* v = Child(node, 0);
    if (node->cls != kAsn1Private || !v || v->cls != kAsn1Universal) return kMinorAsn1BadClass;
    *kind = static_cast<int32_t>(v->tag);
    *tag = static_cast<int32_t>(node->tag);
    return kMinorOk;
  }
  asn1_node* e = nullptr;
  asn1_node* v = nullptr;
  if (uint32_t m = ExplicitElement(node, index, &e, &v); m != kMinorOk) return m;
  *kind = static_cast<int32_t>(v->tag);
  *tag = static_cast<int32_t>(e->tag);
  return kMinorOk;
}

uint32_t der_read_sequence(asn1_node* node, int32_t index, asn1_node** out, int32_t* count) {
  if (!Live(node) || !out || !count || index < -1) return kMinorBadArgument;
  if (!IsExplicit(node)) {
    asn1_node* e = node;
    if (index >= 0) {
      e = Child(node, index);
      if (!e) return kMinorBadArgument;
      if (!e->constructed) return kMinorAsn1NotSequence;
      e->explicit_flag = node->explicit_flag;
    }
    *out = e;
    *count = static_cast<int32_t>(e->child_count);
    return kMinorOk;
  }
  asn1_node* e = node;
  asn1_node* v = Child(node, 0);
  if (index >= 0) {
    if (uint32_t m = ExplicitElement(node, index, &e, &v); m != kMinorOk) return m;
  }
  // The caller gets the wrapper, not the SEQUENCE inside it, because the readers start from a
  // wrapper; the count is taken from the SEQUENCE. The node still belongs to the tree and must not
  // be freed on its own.
  if (!v || !v->constructed || v->tag != kSequence) return kMinorAsn1NotSequence;
  *out = e;
  *count = static_cast<int32_t>(v->child_count);
  return kMinorOk;
}

uint32_t der_read_item(asn1_node* node, int32_t index, int32_t* type, void* out) {
  if (!Live(node) || !type || !out || index < 0) return kMinorBadArgument;
  asn1_node* value = nullptr;
  // The element carries no universal tag in this form, so the caller's type alone decides how the
  // content is read.
  if (!IsExplicit(node)) {
    value = Child(node, index);
    if (!value) return kMinorBadArgument;
    if (value->constructed) return kMinorAsn1NotItem;
    if (*type < 1 || *type > 8) {
      *type = 4;
      return kMinorAsn1BadDecodeType;
    }
  } else {
    asn1_node* e = nullptr;
    if (uint32_t m = ExplicitElement(node, index, &e, &value); m != kMinorOk) return m;
    if (value->constructed) return kMinorAsn1NotItem;
    int32_t refusal = 0;
    if (!ExplicitAccepts(value->tag, *type, &refusal)) {
      *type = refusal;
      return kMinorAsn1BadDecodeType;
    }
  }
  return StoreValue(value, *type, out);
}

uint32_t der_read_header_guarded(asn1_node* node, int32_t index, int32_t* kind, int32_t* tag) {
  if (!node || !kind || !tag) return kMinorBadArgument;
  return der_read_header(node, index, kind, tag);
}

uint32_t der_read_sequence_guarded(asn1_node* node, int32_t index, asn1_node** out, int32_t* count) {
  if (!node || !out || !count) return kMinorBadArgument;
  return der_read_sequence(node, index, out, count);
}

uint32_t der_get_sequence(asn1_node* node, int32_t tag, asn1_node** out, int32_t* count) {
  if (!Live(node) || !out || !count) return kMinorBadArgument;
  int32_t kind = 0, t = 0;
  if (uint32_t m = der_read_header(node, -1, &kind, &t); m != kMinorOk) return m;
  if (kind != 16) return kMinorAsn1NotSequence;
  if (t != tag) return kMinorAsn1TagNotFound;
  return der_read_sequence(node, -1, out, count);
}

// Repeated calls walk through the elements that share a tag, using a mark kept on each node. With
// element tags 1, 2, 2, all sequences, the first two calls for tag 2 return the second and third
// elements and the next returns kMinorAsn1TagNotFound. A new pass needs the marks cleared with
// der_set_consumed.
uint32_t der_get_sequence_of(asn1_node* node, int32_t tag, asn1_node** out, int32_t* count) {
  if (!Live(node) || !out || !count) return kMinorBadArgument;
  int32_t kind = 0, t = 0;
  if (uint32_t m = der_read_header(node, -1, &kind, &t); m != kMinorOk) return m;
  if (kind != 16) return kMinorAsn1NotSequence;
  int32_t n = ElementCount(node);
  if (n < 1) return kMinorAsn1TagNotFound;
  for (int32_t i = 0; i < n; ++i) {
    if (uint32_t m = der_read_header(node, i, &kind, &t); m != kMinorOk) return m;
    if (t != tag) continue;
    if (kind != 16) return kMinorAsn1NotSequence;
    asn1_node* e = nullptr;
    int32_t c = 0;
    if (uint32_t m = der_read_sequence(node, i, &e, &c); m != kMinorOk) return m;
    if (e->consumed) continue;
    e->consumed = 1;
    *out = e;
    *count = c;
    return kMinorOk;
  }
  return kMinorAsn1TagNotFound;
}

uint32_t der_get_field(asn1_node* node, int32_t tag, int32_t type, void* out) {
  if (type < 1 || type > 8) return kMinorBadArgument;
  if (!Live(node) || !out) return kMinorBadArgument;
  int32_t kind = 0, t = 0;
  if (uint32_t m = der_read_header(node, -1, &kind, &t); m != kMinorOk) return m;
  if (kind != 16) return kMinorAsn1NotSequence;
  int32_t n = ElementCount(node);
  // The first element with the tag decides; later duplicates are not looked at. An element before
  // it whose header is refused ends the search with that error.
  for (int32_t i = 0; i < n; ++i) {
    if (uint32_t m = der_read_header(node, i, &kind, &t); m != kMinorOk) return m;
    if (t != tag) continue;
    if (kind == 16) return kMinorAsn1NotItem;
    int32_t ty = type;
    return der_read_item(node, i, &ty, out);
  }
  return kMinorAsn1TagNotFound;
}

// This and the four wrappers after it drop the major status and report through the minor code
// alone, which starts as kMinorOk.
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
uint32_t der_get_class(asn1_node* node, uint32_t* cls) {
  uint32_t minor = kMinorOk;
  asn1_get_class(&minor, node, cls);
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

uint32_t der_type_for_tag(int32_t universal_tag, int32_t* type) {
  if (!type) return kMinorBadArgument;
  switch (universal_tag) {
    // The widest integer type, so that a value of up to 64 bits is stored without loss.
    case 2: *type = kDerInt64; break;
    case 4: *type = kDerOctets; break;
    case 6: *type = kDerOid; break;
    case 12:
    case 22: *type = kDerText; break;
    default: *type = 0;
  }
  return kMinorOk;
}

uint32_t der_tag_for_type(int32_t type, int32_t* universal_tag) {
  if (!universal_tag) return kMinorBadArgument;
  switch (type) {
    case 1:
    case 2:
    case 3: *universal_tag = 2; break;
    case 4: *universal_tag = 4; break;
    case 5: *universal_tag = 6; break;
    case 6: *universal_tag = 12; break;
    // An unlisted type gives 0 with a success status, so callers have to test the value.
    default: *universal_tag = 0;
  }
  return kMinorOk;
}

int alg_not_implemented(uint32_t* minor) {
  if (minor) *minor = kMinorAlgJwtNotImplemented;
  return 0;
}

}  // namespace kvgss
