/*
 * Negotiates a mechanism's protection algorithms as private-class ASN.1 trees. An offer lists what
 * the local algorithm layer can do; qop_select matches a mechanism's configured records against an
 * offer and yields one record for each level from 0 to 3, which it can also encode as a parcel.
 * The parcel readers turn that back into records, and the checked reader compares them with the
 * local offer and configuration as well. The offer is built once per process and kept in
 * file-level state, from which callers receive copies.
 */
#include "src/kvgss/mech/qop.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "src/kvgss/asn1/asn1.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

// Element tags inside an offer group or a parcel record; Field maps them to members of alg_qop.
// qop_offer_supports writes the same numbers as literals, so both places must change together.
constexpr uint32_t kTagConf = 16, kTagInteg = 17, kTagKex = 18, kTagMode = 19, kTagPadding = 20, kTagKeyLen = 21,
                   kTagKexLen = 22;

// Written by BuildOffer under the once flag and only read afterwards, so readers need no lock. A
// failure is kept too: later calls return the same status without another attempt.
std::once_flag g_offer_once;
std::vector<uint8_t> g_offer;
uint32_t g_offer_minor = kMinorOk;
uint32_t g_offer_major = kGssComplete;

// Frees the whole tree on each return path. Nodes attached to root go with it and must not be
// freed separately.
struct Tree {
  asn1_node* root = nullptr;
  ~Tree() {
    if (root) asn1_free(nullptr, root);
  }
};

// The new node belongs to this function until asn1_add_child succeeds, hence the free when it
// fails.
bool AddInt(asn1_node* parent, uint32_t tag, int64_t v) {
  asn1_node* n = nullptr;
  if (asn1_new_integer(nullptr, kAsn1Private, tag, v, &n) != kGssComplete) return false;
  if (asn1_add_child(nullptr, n, parent) != kGssComplete) {
    asn1_free(nullptr, n);
    return false;
  }
  return true;
}

// Turns the capability rows into a root with tag 1 that holds a tag 2 group for each run of rows
// sharing a tag and value. The rows (16,2,21,128), (16,2,21,256) and (16,2,19,1) become one group:
// 16=2, 21=128, 21=256, 19=1. Only neighbouring rows are merged.
void BuildOffer() {
  int32_t count = 0;
  alg_capability* caps = nullptr;
  uint32_t alg_minor = 0;
  if (!alg_get_capabilities(&count, &caps, &alg_minor)) {
    g_offer_minor = alg_minor;
    g_offer_major = kGssFailure;
    return;
  }
  Tree t;
  bool ok = count > 0 && asn1_new_constructed(nullptr, kAsn1Private, 1, &t.root) == kGssComplete;
  asn1_node* group = nullptr;
  int32_t prev_tag = -1, prev_value = -1;
  bool have_prev = false;
  for (int32_t i = 0; ok && i < count; ++i) {
    const alg_capability& c = caps[i];
    if (!have_prev || c.tag != prev_tag || c.value != prev_value) {
      if (group && asn1_add_child(nullptr, group, t.root) != kGssComplete) ok = false;
      group = nullptr;
      if (ok && (asn1_new_constructed(nullptr, kAsn1Private, 2, &group) != kGssComplete ||
                 !AddInt(group, static_cast<uint32_t>(c.tag), c.value)))
        ok = false;
      prev_tag = c.tag;
      prev_value = c.value;
      have_prev = true;
    }
    // A -1 in either cell means that the row names a primary algorithm without a companion value.
    if (ok && c.tag2 != -1 && c.value2 != -1 && !AddInt(group, static_cast<uint32_t>(c.tag2), c.value2)) ok = false;
  }
  // The loop attaches a group when the next one starts, so the last group is still waiting here.
  if (ok && group) {
    if (asn1_add_child(nullptr, group, t.root) != kGssComplete) ok = false;
    group = ok ? nullptr : group;
  }
  // Non-null only if a step failed before root took the group over.
  if (group) asn1_free(nullptr, group);
  alg_release_capabilities(caps);
  kvgss_buffer_desc_struct enc{};
  if (ok && asn1_encode(nullptr, t.root, &enc) == kGssComplete) {
    const auto* p = static_cast<const uint8_t*>(enc.value);
    g_offer.assign(p, p + enc.length);
    gssp_release_buffer(nullptr, &enc);
    return;
  }
  g_offer_minor = kMinorOfferEncode;
  g_offer_major = kGssFailure;
}

bool IsPrivate(const asn1_node* n, uint32_t constructed, uint32_t* tag) {
  uint32_t cls = 0, c = 0;
  return asn1_get_tag(nullptr, n, &cls, tag, &c) == kGssComplete && cls == kAsn1Private && c == constructed;
}

uint32_t ChildCount(const asn1_node* n) {
  uint32_t c = 0;
  asn1_child_count(nullptr, n, &c);
  return c;
}
asn1_node* ChildAt(const asn1_node* n, uint32_t i) {
  asn1_node* c = nullptr;
  asn1_child(nullptr, n, i, &c);
  return c;
}

// The field of a record that a parcel tag stands for.
int32_t* Field(alg_qop* q, uint32_t tag) {
  switch (tag) {
    case kTagConf: return &q->head.confidentiality;
    case kTagInteg: return &q->head.integrity;
    case kTagKex: return &q->key_exchange;
    case kTagMode: return &q->head.mode;
    case kTagPadding: return &q->head.padding;
    case kTagKeyLen: return &q->head.key_length;
    case kTagKexLen: return &q->key_exchange_length;
    default: return nullptr;
  }
}

// Leaves out qop_level on purpose: qop_select may hand out a level 0 record under another level,
// and that copy must still match its source.
bool SameAlgorithms(const alg_qop& a, const alg_qop& b) {
  return a.head.confidentiality == b.head.confidentiality && a.head.integrity == b.head.integrity &&
         a.head.key_length == b.head.key_length && a.head.mode == b.head.mode && a.head.padding == b.head.padding &&
         a.key_exchange == b.key_exchange && a.key_exchange_length == b.key_exchange_length;
}

}  // namespace

// The copy is the caller's to release with gssp_release_buffer. With a null out the call only
// tells whether an offer could be built.
uint32_t qop_build_offer(uint32_t* minor, kvgss_buffer_desc_struct* out) {
  std::call_once(g_offer_once, BuildOffer);
  if (g_offer_major != kGssComplete) return Status(minor, g_offer_minor, g_offer_major);
  if (!out) return Done(minor);
  void* p = std::malloc(g_offer.size());
  if (!p) return Status(minor, kMinorNoMemory, kGssFailure);
  std::memcpy(p, g_offer.data(), g_offer.size());
  out->value = p;
  out->length = g_offer.size();
  return Done(minor);
}

// Sets *found to 1 when a single group holds tag=value and, unless tag2 is -1, also tag2=value2.
// In the group 16=2, 21=128, 21=256 a search for 16=2 with 21=256 succeeds, while 21=192 leaves
// *found at 0. A malformed group met before a match is an error, not a miss.
uint32_t qop_offer_has_pair(uint32_t* minor, int32_t tag, int32_t value, int32_t tag2, int32_t value2,
                            const kvgss_buffer_desc_struct* offer, int32_t* found) {
  if (!found || !offer) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead);
  *found = 0;
  Tree t;
  uint32_t root_tag = 0;
  if (asn1_decode(nullptr, offer, &t.root) != kGssComplete || !IsPrivate(t.root, 1, &root_tag) || root_tag != 1)
    return Status(minor, kMinorOfferDecode, kGssFailure);
  const uint32_t groups = ChildCount(t.root);
  for (uint32_t g = 0; g < groups; ++g) {
    const asn1_node* group = ChildAt(t.root, g);
    uint32_t gtag = 0;
    if (!IsPrivate(group, 1, &gtag) || gtag != 2) return Status(minor, kMinorOfferDecode, kGssFailure);
    bool primary = false, secondary = false;
    const uint32_t n = ChildCount(group);
    for (uint32_t i = 0; i < n; ++i) {
      const asn1_node* e = ChildAt(group, i);
      uint32_t etag = 0;
      int64_t v = 0;
      if (!IsPrivate(e, 0, &etag) || asn1_get_integer(nullptr, e, &v) != kGssComplete)
        return Status(minor, kMinorOfferDecode, kGssFailure);
      // Another value under the primary tag rules the group out. A differing secondary value does
      // not, since a group may list several key lengths or modes.
      if (static_cast<int32_t>(etag) == tag && v != value) break;
      if (static_cast<int32_t>(etag) == tag && v == value) primary = true;
      if (static_cast<int32_t>(etag) == tag2 && v == value2) secondary = true;
    }
    if (primary && (tag2 == -1 || secondary)) {
      *found = 1;
      break;
    }
  }
  return Done(minor);
}

// Looks for the confidentiality algorithm with its key length, mode and padding in turn, then the
// integrity algorithm alone, then the key exchange with its length. The first missing pair ends
// the search with *supported at 0 but a success status, so callers must test both.
uint32_t qop_offer_supports(uint32_t* minor, const alg_qop* q, const kvgss_buffer_desc_struct* offer,
                            int32_t* supported) {
  *supported = 0;
  const int32_t pairs[5][4] = {
      {16, q->head.confidentiality, 21, q->head.key_length}, {16, q->head.confidentiality, 19, q->head.mode},
      {16, q->head.confidentiality, 20, q->head.padding},    {17, q->head.integrity, -1, -1},
      {18, q->key_exchange, 22, q->key_exchange_length},
  };
  for (const auto& p : pairs) {
    int32_t found = 0;
    if (uint32_t major = qop_offer_has_pair(minor, p[0], p[1], p[2], p[3], offer, &found)) return major;
    if (!found) return Done(minor);
  }
  *supported = 1;
  return Done(minor);
}

uint32_t qop_check_offer(uint32_t* minor, const alg_qop* q, const kvgss_buffer_desc_struct* offer, int32_t* supported) {
  if (!q || !offer || !offer->value || offer->length == 0 || !supported)
    return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead);
  return qop_offer_supports(minor, q, offer, supported);
}

// The first supported record in configuration order wins. Say level 0 lists A and B, level 1 is
// empty, level 2 lists C, and the offer supports only B: out[0] is B, out[1] is B marked as level
// 1, and out[2] is C marked kQopLevelUnsupported. A returned records array is the caller's to free
// with std::free.
uint32_t qop_select(uint32_t* minor, const kvgss_OID_desc_struct* mech, const kvgss_buffer_desc_struct* offer,
                    kvgss_buffer_desc_struct* parcel, uint32_t* count, alg_qop** records) {
  if (!mech || !offer || !offer->value || offer->length == 0)
    return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead);
  if (!parcel && !count && !records) return Done(minor);
  if (parcel) *parcel = {0, nullptr};
  if (count) *count = 0;
  if (records) *records = nullptr;
  const int32_t index = gssp_oid_mech_index(mech);
  const kvgss_mech_record* rec = index >= 0 ? kvgss_registry_record(index) : nullptr;
  if (!rec) return Status(minor, kMinorBadArgument, kGssBadMech);
  auto* out = static_cast<alg_qop*>(std::calloc(4, sizeof(alg_qop)));
  if (!out) return Status(minor, kMinorNoMemory, kGssFailure);
  auto fail = [&](uint32_t code, uint32_t major) {
    std::free(out);
    return Status(minor, code, major);
  };
  // Level 0 stands in for the empty levels below, so it must be both configured and supported;
  // either lack fails the whole selection.
  if (rec->level_count[0] == 0) return fail(kMinorNoDefaultQop, kGssFailure);
  bool chosen = false;
  for (uint32_t i = 0; i < rec->level_count[0] && !chosen; ++i) {
    int32_t ok = 0;
    if (uint32_t major = qop_offer_supports(minor, &rec->levels[0][i], offer, &ok)) return fail(*minor, major);
    if (ok) {
      out[0] = rec->levels[0][i];
      chosen = true;
    }
  }
  if (!chosen) return fail(kMinorDefaultQopUnsupported, kGssFailure);
  out[0].qop_level = 0;
  for (int level = 1; level <= 3; ++level) {
    if (rec->level_count[level] == 0) {
      out[level] = out[0];
      out[level].qop_level = level;
      continue;
    }
    bool found = false;
    for (uint32_t i = 0; i < rec->level_count[level] && !found; ++i) {
      int32_t ok = 0;
      if (uint32_t major = qop_offer_supports(minor, &rec->levels[level][i], offer, &ok)) return fail(*minor, major);
      if (ok) {
        out[level] = rec->levels[level][i];
        out[level].qop_level = level;
        found = true;
      }
    }
    // Not a failure: the caller still gets the level's first record, and the marker says that the
    // offer cannot serve it.
    if (!found) {
      out[level] = rec->levels[level][0];
      out[level].qop_level = kQopLevelUnsupported;
    }
  }
  if (parcel) {
    Tree t;
    bool ok = asn1_new_constructed(nullptr, kAsn1Private, 3, &t.root) == kGssComplete;
    for (uint32_t level = 0; ok && level < 4; ++level) {
      asn1_node* child = nullptr;
      // The tag follows the array position, 4 for level 0 up to 7 for level 3, because qop_level
      // may hold the unsupported marker instead.
      ok = asn1_new_constructed(nullptr, kAsn1Private, 4 + level, &child) == kGssComplete;
      const alg_qop& q = out[level];
      const std::pair<uint32_t, int32_t> fields[] = {
          {kTagConf, q.head.confidentiality}, {kTagMode, q.head.mode},     {kTagPadding, q.head.padding},
          {kTagKeyLen, q.head.key_length},    {kTagInteg, q.head.integrity}, {kTagKex, q.key_exchange},
          {kTagKexLen, q.key_exchange_length}};
      for (const auto& [tag, v] : fields)
        if (ok) ok = AddInt(child, tag, v);
      if (ok) ok = asn1_add_child(nullptr, child, t.root) == kGssComplete;
      if (!ok && child) asn1_free(nullptr, child);
    }
    if (!ok || asn1_encode(nullptr, t.root, parcel) != kGssComplete) {
      *parcel = {0, nullptr};
      return fail(kMinorQopParcelEncode, kGssFailure);
    }
  }
  if (count) *count = 4;
  if (records) {
    *records = out;
  } else {
    std::free(out);
  }
  return Done(minor);
}

// Clears the record first, so a field the node does not carry reads as 0. Unknown tags are
// skipped, and a repeated tag keeps its last value.
uint32_t qop_read_record(uint32_t* minor, const asn1_node* node, alg_qop* out) {
  std::memset(out, 0, sizeof *out);
  out->head.in_use = 1;
  uint32_t tag = 0;
  // Tags 4 to 7 become levels 0 to 3. The bound matters because qop_token_to_alg_checked uses the
  // level as an array index.
  if (!IsPrivate(node, 1, &tag) || tag < 4 || tag > 7) return Status(minor, kMinorQopParcelDecode, kGssFailure);
  out->qop_level = static_cast<int32_t>(tag - 4);
  const uint32_t n = ChildCount(node);
  for (uint32_t i = 0; i < n; ++i) {
    const asn1_node* e = ChildAt(node, i);
    uint32_t etag = 0;
    int64_t v = 0;
    if (!IsPrivate(e, 0, &etag) || asn1_get_integer(nullptr, e, &v) != kGssComplete)
      return Status(minor, kMinorQopParcelDecode, kGssFailure);
    if (int32_t* f = Field(out, etag)) *f = static_cast<int32_t>(v);
  }
  return Done(minor);
}

uint32_t qop_decode_record(uint32_t* minor, const asn1_node* node, alg_qop* out) {
  if (!node) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead);
  if (!out) return Done(minor);
  return qop_read_record(minor, node, out);
}

uint32_t qop_token_to_alg(uint32_t* minor, const kvgss_buffer_desc_struct* parcel, uint32_t* count, alg_qop** records) {
  if (!parcel || !parcel->value || parcel->length == 0)
    return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead);
  if (!count && !records) return Done(minor);
  if (count) *count = 0;
  if (records) *records = nullptr;
  Tree t;
  uint32_t tag = 0;
  if (asn1_decode(nullptr, parcel, &t.root) != kGssComplete || !IsPrivate(t.root, 1, &tag) || tag != 3)
    return Status(minor, kMinorQopParcelDecode, kGssFailure);
  const uint32_t n = ChildCount(t.root);
  // Asks for at least one element, so an empty parcel still gets an array and null can only mean
  // that memory ran out.
  auto* out = static_cast<alg_qop*>(std::calloc(n ? n : 1, sizeof(alg_qop)));
  if (!out) return Status(minor, kMinorNoMemory, kGssFailure);
  for (uint32_t i = 0; i < n; ++i) {
    const asn1_node* c = ChildAt(t.root, i);
    // All or nothing: one unreadable record discards those already read.
    if (!c || qop_read_record(minor, c, &out[i]) != kGssComplete) {
      std::free(out);
      return Status(minor, kMinorQopParcelDecode, kGssFailure);
    }
  }
  if (count) *count = n;
  if (records) {
    *records = out;
  } else {
    std::free(out);
  }
  return Done(minor);
}

// Accepts a parcel only if each record is supported by the local offer and equals a record
// configured for the mechanism. count and records are written on success only.
uint32_t qop_token_to_alg_checked(uint32_t* minor, const kvgss_OID_desc_struct* mech,
                                  const kvgss_buffer_desc_struct* parcel, uint32_t* count, alg_qop** records) {
  const int32_t index = gssp_oid_mech_index(mech);
  const kvgss_mech_record* rec = index >= 0 ? kvgss_registry_record(index) : nullptr;
  if (!rec) return Status(minor, kMinorBadArgument, kGssBadMech);
  uint32_t n = 0;
  alg_qop* got = nullptr;
  if (uint32_t major = qop_token_to_alg(minor, parcel, &n, &got)) return major;
  kvgss_buffer_desc_struct offer{};
  if (uint32_t major = qop_build_offer(minor, &offer)) {
    std::free(got);
    return major;
  }
  bool ok = true;
  for (uint32_t i = 0; i < n && ok; ++i) {
    int32_t supported = 0;
    ok = qop_offer_supports(nullptr, &got[i], &offer, &supported) == kGssComplete && supported;
    const int level = got[i].qop_level;
    // An empty level is compared with the level 0 list, mirroring the way qop_select fills such a
    // level from its level 0 choice.
    const int list = rec->level_count[level] ? level : 0;
    bool configured = false;
    for (uint32_t k = 0; ok && k < rec->level_count[list] && !configured; ++k)
      configured = SameAlgorithms(rec->levels[list][k], got[i]);
    ok = ok && configured;
  }
  gssp_release_buffer(nullptr, &offer);
  if (!ok) {
    std::free(got);
    return Status(minor, kMinorQopParcelDecode, kGssFailure);
  }
  if (count) *count = n;
  if (records) {
    *records = got;
  } else {
    std::free(got);
  }
  return Done(minor);
}

}  // namespace kvgss
