// Buffers, OIDs, OID sets, the library version, handle checks and the
// repackaging of records that a mechanism allocated.
#include "src/kvgss/core/records.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "src/kvgss/core/status_util.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

// Null until a registry installs its look-up. The release store paired with the acquire load lets
// a thread that sees the pointer also see what was set up before it was installed.
std::atomic<gssp_mech_lookup_fn> g_lookup{nullptr};

// Succeeds only for a mechanism that is both known and available. *out may have been filled even
// when this returns false, so callers must go by the result.
bool LookupMech(int32_t index, gssp_mech_slots* out) {
  gssp_mech_lookup_fn f = g_lookup.load(std::memory_order_acquire);
  return f && f(index, out) && out->available;
}

// Makes a deep copy. An empty OID gets null elements and needs no allocation. On failure out has a
// length but no octets, so the caller must not count it as a member.
bool CopyOid(const kvgss_OID_desc_struct* in, kvgss_OID_desc_struct* out) {
  out->length = in->length;
  out->elements = nullptr;
  if (in->length == 0) return true;
  out->elements = std::malloc(in->length);
  if (!out->elements) return false;
  std::memcpy(out->elements, in->elements, in->length);
  return true;
}

}  // namespace

// ---- Buffers -------------------------------------------------------------

uint32_t gssp_copy_buffer(uint32_t* minor, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out) {
  // With both pointers null there is nothing to do, and that counts as success. Whatever out held
  // before is overwritten without being freed, so the caller must release it first.
  if (!in && !out) return Done(minor);
  if (!out) return Status(minor, kMinorCopyBuffer, kGssCallInaccessibleWrite);
  if (!in) return Status(minor, kMinorCopyBuffer, kGssCallInaccessibleRead);
  if (in->length == 0 || !in->value) {
    out->length = 0;
    out->value = nullptr;
    return Done(minor);
  }
  void* p = std::malloc(in->length);
  if (!p) return Status(minor, kMinorNoMemory, kGssFailure);
  std::memcpy(p, in->value, in->length);
  out->value = p;
  out->length = in->length;
  return Done(minor);
}

uint32_t gssp_buffer_from_string(uint32_t* minor, kvgss_buffer_desc_struct* out, const char* text) {
  if (!out || !text) return Status(minor, kMinorBadArgument, kGssFailure);
  size_t n = std::strlen(text);
  // The terminating NUL is copied but not counted: "hello" takes 6 bytes and gets length 5, so the
  // value can also be read as a C string.
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (!p) return Status(minor, kMinorNoMemory, kGssFailure);
  std::memcpy(p, text, n + 1);
  out->value = p;
  out->length = n;
  return Done(minor);
}

uint32_t gssp_release_buffer(uint32_t* minor, kvgss_buffer_desc_struct* b) {
  if (b) {
    std::free(b->value);
    b->value = nullptr;
    b->length = 0;
  }
  return Done(minor);
}

uint32_t gssp_wipe_release_buffer(uint32_t* minor, kvgss_buffer_desc_struct* b) {
  if (b) {
    if (b->length != 0 && b->value) {
      // OPENSSL_cleanse is used because a plain memset just before free may be optimized away.
      OPENSSL_cleanse(b->value, b->length);
      std::free(b->value);
      b->value = nullptr;
    }
    b->length = 0;
  }
  return Done(minor);
}

// ---- OIDs and sets ---------------------------------------------------------

bool gssp_oid_same(const kvgss_OID_desc_struct* a, const kvgss_OID_desc_struct* b) {
  // A null OID equals nothing, not even another null. Two empty OIDs are equal whatever their
  // element pointers, and those pointers are checked before memcmp reads through them.
  return a && b && a->length == b->length &&
         (a->length == 0 || (a->elements && b->elements && std::memcmp(a->elements, b->elements, a->length) == 0));
}

uint32_t gssp_oid_equal(uint32_t* minor, const kvgss_OID_desc_struct* a, const kvgss_OID_desc_struct* b,
                        int* result) {
  if (!a || !b || !result) return Status(minor, kMinorMechOid, kGssCallInaccessibleWrite);
  *result = gssp_oid_same(a, b) ? 0 : -1;
  return Done(minor);
}

// Rounds up to a multiple of eight: 0 stays 0, 1 to 8 give 8, and 9 gives 16. The set stores no
// capacity of its own, so gssp_add_oid_set_member derives it from the count and must grow the
// array in the same steps.
uint64_t gssp_oid_set_capacity(uint64_t count) { return (count + 7) / 8 * 8; }

uint32_t gssp_create_empty_oid_set(uint32_t* minor, kvgss_OID_set* out) {
  if (!out) return Status(minor, kMinorBadOidSet, kGssCallInaccessibleWrite);
  // Zeroed memory is a valid empty set: the count is 0 and elements is null, which the first
  // realloc accepts.
  auto* s = static_cast<kvgss_OID_set_desc_struct*>(std::calloc(1, sizeof(kvgss_OID_set_desc_struct)));
  if (!s) return Status(minor, kMinorNoMemory, kGssFailure);
  *out = s;
  return Done(minor);
}

uint32_t gssp_create_oid_set_for(uint32_t* minor, const kvgss_OID_desc_struct* oid, kvgss_OID_set* out) {
  if (!out) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  if (!oid) return Status(minor, kMinorBadArgument, kGssFailure);
  return gssp_create_empty_oid_set(minor, out);
}

uint32_t gssp_test_oid_set_member(uint32_t* minor, const kvgss_OID_desc_struct* oid,
                                  const kvgss_OID_set_desc_struct* set, int* present) {
  if (!set) return Status(minor, kMinorBadOidSet, kGssCallInaccessibleRead);
  if (!present) return Status(minor, kMinorBadOidSetFlag, kGssCallInaccessibleWrite);
  *present = 0;
  // A null OID is a member of no set, so the call succeeds with *present left at 0.
  if (oid)
    for (uint64_t i = 0; i < set->count; ++i)
      if (gssp_oid_same(&set->elements[i], oid)) *present = 1;
  return Done(minor);
}

uint32_t gssp_add_oid_set_member(uint32_t* minor, const kvgss_OID_desc_struct* oid, kvgss_OID_set* set) {
  if (!set || !*set) return Status(minor, kMinorBadOidSet, kGssCallInaccessibleWrite);
  if (!oid) return Done(minor);
  kvgss_OID_set_desc_struct* s = *set;
  // Adding an OID that is already there succeeds and changes nothing. This keeps members unique,
  // which gssp_oid_sets_equal relies on.
  for (uint64_t i = 0; i < s->count; ++i)
    if (gssp_oid_same(&s->elements[i], oid)) return Done(minor);
  // The array is full when the count equals its own rounded capacity, that is at 0, 8, 16 and so
  // on. At 8 members it grows to 16 entries; at 3 the capacity is 8 and no growth is needed.
  if (s->count == gssp_oid_set_capacity(s->count)) {
    uint64_t grown = s->count + 8;
    void* p = std::realloc(s->elements, grown * sizeof(kvgss_OID_desc_struct));
    // A failed realloc leaves the old array valid, and s->elements still points to it, so the set
    // stays usable.
    if (!p) return Status(minor, kMinorNoMemory, kGssFailure);
    s->elements = static_cast<kvgss_OID_desc_struct*>(p);
  }
  if (!CopyOid(oid, &s->elements[s->count])) return Status(minor, kMinorNoMemory, kGssFailure);
  // Counted only after the copy succeeded, so gssp_release_oid_set does not come across a
  // half-made entry.
  ++s->count;
  return Done(minor);
}

uint32_t gssp_duplicate_oid_set(uint32_t* minor, const kvgss_OID_set_desc_struct* in, kvgss_OID_set* out) {
  if (!out) return Status(minor, kMinorDuplicateOidSet, kGssCallInaccessibleWrite);
  *out = nullptr;
  if (!in) return Done(minor);
  kvgss_OID_set copy = nullptr;
  // A non-zero major is taken as failure here, which relies on kGssComplete being zero.
  if (uint32_t major = gssp_create_empty_oid_set(minor, &copy)) return major;
  for (uint64_t i = 0; i < in->count; ++i) {
    // Members go through the normal add, so each gets its own octets, and repeats in the source
    // are dropped.
    if (uint32_t major = gssp_add_oid_set_member(minor, &in->elements[i], &copy)) {
      // The null minor keeps the caller's minor as the failed add set it.
      gssp_release_oid_set(nullptr, &copy);
      return major;
    }
  }
  *out = copy;
  return Done(minor);
}

uint32_t gssp_oid_sets_equal(uint32_t* minor, const kvgss_OID_set_desc_struct* a,
                             const kvgss_OID_set_desc_struct* b, int* equal) {
  if (!a || !b) return Status(minor, kMinorBadOidSet, kGssCallInaccessibleRead);
  if (!equal) return Status(minor, kMinorBadOidSetFlag, kGssCallInaccessibleWrite);
  *equal = 0;
  // Order does not matter. With equal counts and unique members, finding each member of a in b is
  // enough, and no check the other way is needed. With repeats it would not be: {x, x} against {x,
  // y} would pass.
  if (a->count != b->count) return Done(minor);
  for (uint64_t i = 0; i < a->count; ++i) {
    int present = 0;
    gssp_test_oid_set_member(nullptr, &a->elements[i], b, &present);
    if (!present) return Done(minor);
  }
  *equal = 1;
  return Done(minor);
}

uint32_t gssp_release_oid_set(uint32_t* minor, kvgss_OID_set* set) {
  if (set && *set) {
    // The octets go first, then the array that points to them, then the set itself. The caller's
    // pointer is cleared at the end, so a second release does nothing.
    for (uint64_t i = 0; i < (*set)->count; ++i) std::free((*set)->elements[i].elements);
    std::free((*set)->elements);
    std::free(*set);
    *set = nullptr;
  }
  return Done(minor);
}

// ---- Version and handles -----------------------------------------------------

uint32_t gssp_inquire_version(uint32_t* minor, kvgss_version_desc_struct* out) {
  if (!out) return Status(minor, kMinorNullVersion, kGssCallInaccessibleWrite);
  *out = {17, 20, 0, 101};
  return Done(minor);
}

uint32_t gssp_check_handle(uint32_t* minor, const kvgss_handle* h, int32_t kind) {
  // A null handle passes, so a caller that needs a real one must test for null itself.
  if (!h) return Done(minor);
  gssp_mech_slots slots{};
  // The tag is compared first, so kind and mech_index are not consulted in a record that lacks it.
  // A handle is also refused once its mechanism is no longer available.
  if (h->tag != kHandleTag || h->kind != kind || !LookupMech(h->mech_index, &slots))
    return Status(minor, kMinorBadPreHeader, kGssFailure);
  return Done(minor);
}

// ---- Mechanism data ------------------------------------------------------------

void gssp_set_mech_lookup(gssp_mech_lookup_fn lookup) { g_lookup.store(lookup, std::memory_order_release); }

// Replaces memory that a mechanism allocated with a copy made by this library, so that the caller
// can release it with gssp_release_buffer. The copy is made before the mechanism's release slot is
// called, so a failed allocation leaves the original in place.
uint32_t gssp_repackage_buffer(uint32_t* minor, kvgss_buffer_desc_struct* buffer, int32_t mech_index) {
  gssp_mech_slots slots{};
  if (!LookupMech(mech_index, &slots)) return Status(minor, kMinorRepackageBuffer, kGssBadMech);
  // Without a release slot the buffer is left as it is, and the call still succeeds.
  if (!slots.release_buffer || !buffer) return Done(minor);
  kvgss_buffer_desc_struct copy{0, nullptr};
  if (uint32_t major = gssp_copy_buffer(minor, buffer, &copy)) return major;
  uint32_t slot_minor = 0;
  uint32_t major = slots.release_buffer(&slot_minor, buffer);
  if (major != kGssComplete) {
    // The copy may hold secrets, so it is wiped, and the mechanism's own status is passed on.
    gssp_wipe_release_buffer(nullptr, &copy);
    return Status(minor, slot_minor, major);
  }
  *buffer = copy;
  return Done(minor);
}

uint32_t gssp_repackage_oid_set(uint32_t* minor, kvgss_OID_set* set, int32_t mech_index) {
  gssp_mech_slots slots{};
  if (!LookupMech(mech_index, &slots)) return Status(minor, kMinorRepackageOidSet, kGssBadMech);
  // A missing slot, a null pointer and a null set are all successes with nothing to replace.
  if (!slots.release_oid_set || !set || !*set) return Done(minor);
  kvgss_OID_set copy = nullptr;
  // The same order as in gssp_repackage_buffer: copy first, then let the mechanism release its
  // set, and hand over the copy only when that worked.
  if (uint32_t major = gssp_duplicate_oid_set(minor, *set, &copy)) return major;
  uint32_t slot_minor = 0;
  uint32_t major = slots.release_oid_set(&slot_minor, set);
  if (major != kGssComplete) {
    gssp_release_oid_set(nullptr, &copy);
    return Status(minor, slot_minor, major);
  }
  *set = copy;
  return Done(minor);
}

}  // namespace kvgss
