/*
 * Writes, checks and strips the trailer that tells which mechanism a token belongs to. Appending
 * builds it from the mechanism's registry record. Reading runs the structural validation first,
 * then matches both OIDs against the registry and shortens the buffer. The OID lookup works on the
 * octets that a successful read has left just past the new end, so it has to come after that read
 * and before the buffer is changed or released.
 */
#include "src/kvgss/mech/trailer.h"

#include <cstdlib>
#include <cstring>

#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

uint32_t Invalid(uint32_t* minor) { return Status(minor, kMinorTrailerInvalid, kGssDefectiveToken); }

}  // namespace

uint32_t gssp_append_trailer(uint32_t* minor, kvgss_buffer_desc_struct* b, int32_t index) {
  if (!b) return Status(minor, kMinorTrailerNullBuffer, kGssCallInaccessibleRead);
  const kvgss_mech_record* r = kvgss_registry_record(index);
  if (!r) return Status(minor, kMinorTrailerNoMech, kGssBadMech);
  const uint64_t count = r->legacy_oids ? r->legacy_oids->count : 0;
  // Tag and length octets plus the OID, then six closing octets: a 13-octet OID without legacy
  // OIDs gives 2 + 13 + 6 = 21. Each legacy OID adds its own two header octets.
  uint64_t total = 2 + r->oid.length + 6;
  for (uint64_t i = 0; i < count; ++i) total += 2 + r->legacy_oids->elements[i].length;
  // The OID length is written as one octet and the total as two, so larger values could not be
  // represented.
  if (r->oid.length > 255 || total > 0xFFFF) return Status(minor, kMinorTrailerNoMech, kGssBadMech);
  // The value must come from malloc or be null. When realloc fails the old block stays valid and
  // the caller's buffer is unchanged.
  void* grown = std::realloc(b->value, b->length + total);
  if (!grown) return Status(minor, kMinorNoMemory, kGssFailure);
  b->value = grown;
  uint8_t* p = static_cast<uint8_t*>(grown) + b->length;
  *p++ = 0x06;
  *p++ = static_cast<uint8_t>(r->oid.length);
  std::memcpy(p, r->oid.elements, r->oid.length);
  p += r->oid.length;
  for (uint64_t i = 0; i < count; ++i) {
    const kvgss_OID_desc_struct& q = r->legacy_oids->elements[i];
    *p++ = 0x46;
    *p++ = static_cast<uint8_t>(q.length);
    std::memcpy(p, q.elements, q.length);
    p += q.length;
  }
  *p++ = static_cast<uint8_t>(count);
  *p++ = 0;
  *p++ = 0;
  *p++ = static_cast<uint8_t>(total >> 8);
  *p++ = static_cast<uint8_t>(total);
  *p++ = 0x01;
  // The length grows last, as the write position above was computed from the old one.
  b->length += total;
  return Done(minor);
}

uint32_t gssp_validate_trailer(uint32_t* minor, const kvgss_buffer_desc_struct* b) {
  if (!b) return Status(minor, kMinorTrailerNullBuffer, kGssCallInaccessibleRead);
  // Eight octets are an OID header and the six closing octets, so the fixed positions read from
  // the end below lie inside the buffer.
  if (!b->value || b->length < 8) return Invalid(minor);
  const auto* p = static_cast<const uint8_t*>(b->value);
  const uint64_t n = b->length;
  if (p[n - 1] != 0x01) return Invalid(minor);
  const uint8_t count = p[n - 6];
  if (count > 1 || p[n - 5] != 0 || p[n - 4] != 0) return Invalid(minor);
  const uint32_t total = uint32_t{p[n - 3]} << 8 | p[n - 2];
  // These bounds keep `start` inside the buffer and its two header octets readable.
  if (total > n || total < 8) return Invalid(minor);
  const uint8_t* start = p + n - total;
  if (start[0] != 0x06) return Invalid(minor);
  const uint32_t l = start[1];
  // With count 1 the total must be at least l + 11, which makes the second OID's tag and length
  // readable before they are looked at.
  if (total < 3u * count + l + 8) return Invalid(minor);
  if (count == 1) {
    if (start[2 + l] != 0x46) return Invalid(minor);
    const uint32_t q = start[3 + l];
    // Two OID headers and the closing octets make 10, so the two OIDs must fill the rest exactly.
    if (total != l + q + 10) return Invalid(minor);
  }
  return Done(minor);
}

uint32_t gssp_read_trailer(uint32_t* minor, kvgss_buffer_desc_struct* b, int32_t* index, kvgss_OID_set* qop_oids,
                           int* present) {
  if (qop_oids) *qop_oids = nullptr;
  // Nothing here is trusted that the validation did not check.
  if (uint32_t major = gssp_validate_trailer(minor, b)) return major;
  const auto* p = static_cast<const uint8_t*>(b->value);
  const uint64_t n = b->length;
  if (present) *present = 1;
  const uint32_t total = uint32_t{p[n - 3]} << 8 | p[n - 2];
  const uint8_t count = p[n - 6];
  const uint8_t* start = p + n - total;
  // The OID borrows its octets from the buffer; nothing is copied for the lookup.
  kvgss_OID_desc_struct oid{start[1], const_cast<uint8_t*>(start + 2)};
  const int32_t i = gssp_oid_mech_index(&oid);
  const kvgss_mech_record* r = kvgss_registry_record(i);
  if (i < 0 || !r) return Status(minor, kMinorTrailerBadMech, kGssBadMech);
  if (count > 1) return Status(minor, kMinorTrailerBadQop, kGssBadQop);
  const bool has_set = r->legacy_oids && r->legacy_oids->count > 0;
  // A trailer naming a QOP must name exactly the one this mechanism has.
  if (count == 1 || has_set) {
    // This also refuses a trailer without a QOP when the mechanism has one, not just an unexpected
    // or different QOP.
    if (!has_set || count != 1 || r->legacy_oids->count != 1) return Status(minor, kMinorTrailerBadQop, kGssBadQop);
    const uint8_t* q = start + 2 + oid.length;
    kvgss_OID_desc_struct qoid{q[1], const_cast<uint8_t*>(q + 2)};
    kvgss_OID_set set = nullptr;
    int equal = 0;
    if (gssp_create_empty_oid_set(nullptr, &set) != kGssComplete ||
        gssp_add_oid_set_member(nullptr, &qoid, &set) != kGssComplete ||
        gssp_oid_sets_equal(nullptr, set, r->legacy_oids, &equal) != kGssComplete || !equal) {
      gssp_release_oid_set(nullptr, &set);
      return Status(minor, kMinorTrailerBadQop, kGssBadQop);
    }
    // The set passes to the caller when asked for, and otherwise served just for the comparison.
    if (qop_oids) {
      *qop_oids = set;
    } else {
      gssp_release_oid_set(nullptr, &set);
    }
  }
  // The index and the shorter length are set after the last check, so a refused token keeps its
  // full length. `present` is set earlier, once the structure is valid.
  if (index) *index = i;
  b->length -= total;
  return Done(minor);
}

uint32_t gssp_trailer_mech_oid(uint32_t* minor, const kvgss_buffer_desc_struct* b, const kvgss_OID_desc_struct** oid) {
  if (!b || !b->value || !oid) return Status(minor, kMinorTrailerNullBuffer, kGssCallInaccessibleRead);
  // Points past the current length on purpose: the buffer must be one that gssp_read_trailer has
  // just shortened, with the trailer still in memory there.
  const auto* p = static_cast<const uint8_t*>(b->value) + b->length;
  kvgss_OID_desc_struct want{p[1], const_cast<uint8_t*>(p + 2)};
  const kvgss_mech_record* r = kvgss_registry_record(gssp_oid_mech_index(&want));
  if (!r || want.length == 0) return Status(minor, kMinorTrailerNoOid, kGssBadMech);
  *oid = &r->oid;
  return Done(minor);
}

}  // namespace kvgss
