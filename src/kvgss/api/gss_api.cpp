// The dispatcher: check state and handles, find the mechanism, call its
// table entry with the mechanism's own handles, wrap what comes back.
#include <cstring>

#include "src/kvgss/api/api_internal.h"
#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"
#include "src/kvgss/status/status_text.h"

namespace kvgss {

using detail::Check;
using detail::Done;
using detail::HandleIndex;
using detail::Inner;
using detail::kMinorBadCred;
using detail::kMinorBadCtx;
using detail::kMinorBadName;
using detail::NotReady;
using detail::Ready;
using detail::Rec;
using detail::Status;
using detail::Unwrap;
using detail::Wrap;

// Uses the default mechanism unless the set names exactly one, and returns the mechanism's
// credential inside a new library record. A null name passes the check and reaches the mechanism
// as null.
uint32_t kvgss_acquire_cred(uint32_t* minor, kvgss_name_t name, uint32_t time_req, const kvgss_OID_set_desc_struct* mechs,
                            int usage, kvgss_cred_id_t* cred, kvgss_OID_set* actual_mechs, uint32_t* time_rec) {
  if (!Ready()) return NotReady(minor);
  if (!Check(name, kHandleName)) return Status(minor, kMinorBadName, kGssFailure);
  int32_t index = kvgss_registry_default_index();
  // An empty set counts like a null one and leaves the default in place.
  if (mechs && mechs->count > 0) {
    if (mechs->count != 1) return Status(minor, 0xE1000087, kGssBadMech);
    index = gssp_oid_mech_index(&mechs->elements[0]);
    if (index < 0) return Status(minor, 0xE1000088, kGssBadMech);
    // Changes the caller's own name record, so later calls that go by the handle's index, such as
    // kvgss_release_name, follow the mechanism chosen here.
    if (name && name->mech_index != index) name->mech_index = index;
  }
  kvgss_mech_record* r = Rec(index);
  if (!r || !r->usable) return Status(minor, 0xE1000088, kGssBadMech);
  if (!r->table.acquire_cred) return Status(minor, kMinorNotForMech, kGssUnavailable);
  if (cred) *cred = nullptr;
  void* inner = nullptr;
  uint32_t major = r->table.acquire_cred(minor, Inner(name), time_req, mechs, usage, &inner, actual_mechs, time_rec);
  // Wrap gives null for null, so a mechanism that fails without producing a handle leaves the
  // caller with a null credential.
  if (cred) *cred = Wrap(inner, index, kHandleCredential);
  if (actual_mechs && *actual_mechs) gssp_adopt_mech_oid_set(actual_mechs, index);
  return major;
}

// Releasing nothing succeeds in any library state, because the null test comes before the
// readiness test.
uint32_t kvgss_release_cred(uint32_t* minor, kvgss_cred_id_t* cred) {
  if (!cred || !*cred) return Done(minor);
  if (!Ready()) return NotReady(minor);
  if (!Check(*cred, kHandleCredential)) return Status(minor, kMinorBadCred, kGssFailure);
  // The index has to be read now, since Unwrap frees the record that holds it.
  const int32_t index = HandleIndex(*cred);
  kvgss_mech_record* r = Rec(index);
  if (!r || !r->table.release_cred) return Status(minor, kMinorNotForMech, kGssUnavailable);
  void* inner = Unwrap(cred);
  uint32_t major = r->table.release_cred(minor, &inner);
  // A mechanism that refuses the release still owns a live handle, so it goes into a new record
  // and the caller can try again. On success *cred stays null from Unwrap.
  if (major != kGssComplete) *cred = Wrap(inner, index, kHandleCredential);
  return major;
}

// Runs one initiator step. Every refusal of the dispatcher's own comes before Unwrap, so a refused
// call leaves the caller's context handle as it was.
uint32_t kvgss_init_sec_context(uint32_t* minor, kvgss_cred_id_t cred, kvgss_ctx_id_t* ctx, kvgss_name_t target,
                                const kvgss_OID_desc_struct* mech, uint32_t flags, uint32_t time_req, void* bindings,
                                const kvgss_buffer_desc_struct* input, kvgss_OID* actual_mech,
                                kvgss_buffer_desc_struct* output, uint32_t* ret_flags, uint32_t* time_rec) {
  if (!Ready()) return NotReady(minor);
  if (!Check(cred, kHandleCredential)) return Status(minor, kMinorBadCred, kGssFailure);
  if (!Check(target, kHandleName)) return Status(minor, kMinorBadName, kGssFailure);
  const int32_t index = gssp_oid_mech_index(mech);
  kvgss_mech_record* r = Rec(index);
  if (!r) return Status(minor, 0xE1000089, kGssBadMech);
  if (target && target->mech_index != index) target->mech_index = index;
  // Set this early, the OID is reported even when a later check fails. The pointer belongs to the
  // registry, and the mechanism may still overwrite it.
  if (actual_mech) *actual_mech = &r->oid;
  if (!ctx) return Status(minor, 0xE1000089, kGssCallInaccessibleRead | kGssNoContext);
  if (!Check(*ctx, kHandleContext)) return Status(minor, kMinorBadCtx, kGssFailure);
  if (!r->table.init_sec_context) return Status(minor, kMinorNotForMech, kGssUnavailable);
  // Must be read before Unwrap, which makes *ctx null for later steps as well.
  const bool first = *ctx == nullptr;
  void* inner = Unwrap(ctx);
  uint32_t major = r->table.init_sec_context(minor, Inner(cred), &inner, Inner(target), &r->oid, flags, time_req,
                                             bindings, input, actual_mech, output, ret_flags, time_rec);
  *ctx = Wrap(inner, index, kHandleContext);
  // Only the token that opens a context gets a trailer, because the acceptor has no handle yet and
  // finds the mechanism by it. A failed first step gets none.
  if (first && (major == kGssComplete || major == kGssContinueNeeded) && output) {
    uint32_t t_minor = 0;
    uint32_t t_major = gssp_append_trailer(&t_minor, output, index);
    // The finished trailer is read back only if it could be appended, so the first error is the
    // one reported.
    if (!t_major) t_major = gssp_validate_trailer(&t_minor, output);
    if (t_major) {
      // The peer could not use the token, so the new context is deleted and the caller gets the
      // trailer's status, not the mechanism's success.
      kvgss_delete_sec_context(nullptr, ctx, nullptr);
      return Status(minor, t_minor, t_major);
    }
    gssp_adopt_mech_buffer(output, index);
  } else if (output && major <= kGssContinueNeeded) {
    // Reached for later steps with major 0 or 1, that is, complete or continue needed; GSS-API
    // error codes are larger.
    gssp_adopt_mech_buffer(output, index);
  }
  return major;
}

// No context counts as deleted whatever the library's state, and gives an output of length 0.
uint32_t kvgss_delete_sec_context(uint32_t* minor, kvgss_ctx_id_t* ctx, kvgss_buffer_desc_struct* output) {
  if (!ctx || !*ctx) {
    if (output) output->length = 0;
    return Done(minor);
  }
  if (!Ready()) return NotReady(minor);
  if (!Check(*ctx, kHandleContext)) return Status(minor, kMinorBadCtx, kGssFailure);
  // Check has passed and the handle is not null, so the index can be read directly, but only until
  // Unwrap frees the record.
  const int32_t index = (*ctx)->mech_index;
  kvgss_mech_record* r = Rec(index);
  if (!r || !r->table.delete_sec_context) return Status(minor, kMinorNotForMech, kGssUnavailable);
  void* inner = Unwrap(ctx);
  uint32_t major = r->table.delete_sec_context(minor, &inner, output);
  // After a failure the context may still be alive, so its handle is returned in a new record; the
  // caller's earlier copies are refused from now on.
  if (major != kGssComplete) *ctx = Wrap(inner, index, kHandleContext);
  if (output && output->value) gssp_adopt_mech_buffer(output, index);
  return major;
}

// Lends the mechanism its handle by value, so the library record stays in place and the caller's
// handle remains valid after the call.
uint32_t kvgss_wrap(uint32_t* minor, kvgss_ctx_id_t ctx, int conf, int qop, const kvgss_buffer_desc_struct* in,
                    int* conf_state, kvgss_buffer_desc_struct* out) {
  // The null test is needed on its own, because Check lets null through and ctx is dereferenced
  // below.
  if (!ctx) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead | kGssNoContext);
  if (!Ready()) return NotReady(minor);
  if (!Check(ctx, kHandleContext)) return Status(minor, kMinorBadCtx, kGssFailure);
  kvgss_mech_record* r = Rec(ctx->mech_index);
  if (!r || !r->table.wrap) return Status(minor, kMinorNotForMech, kGssUnavailable);
  uint32_t major = r->table.wrap(minor, ctx->mech_handle, conf, qop, in, conf_state, out);
  if (out && out->value) gssp_adopt_mech_buffer(out, ctx->mech_index);
  return major;
}

// Follows the same order of checks as kvgss_wrap and likewise leaves the record in place, whatever
// the mechanism returns.
uint32_t kvgss_unwrap(uint32_t* minor, kvgss_ctx_id_t ctx, const kvgss_buffer_desc_struct* in,
                      kvgss_buffer_desc_struct* out, int* conf_state, int* qop_state) {
  if (!ctx) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead | kGssNoContext);
  if (!Ready()) return NotReady(minor);
  if (!Check(ctx, kHandleContext)) return Status(minor, kMinorBadCtx, kGssFailure);
  kvgss_mech_record* r = Rec(ctx->mech_index);
  if (!r || !r->table.unwrap) return Status(minor, kMinorNotForMech, kGssUnavailable);
  uint32_t major = r->table.unwrap(minor, ctx->mech_handle, in, out, conf_state, qop_state);
  if (out && out->value) gssp_adopt_mech_buffer(out, ctx->mech_index);
  return major;
}

// Makes a name of the library's own without calling a mechanism. It is filed under the default
// index until acquiring a credential or starting a context moves it to another.
uint32_t kvgss_import_name(uint32_t* minor, const kvgss_buffer_desc_struct* name, const kvgss_OID_desc_struct* type,
                           kvgss_name_t* out) {
  if (!out) return Status(minor, 0xE1000069, kGssCallInaccessibleWrite | kGssBadName);
  if (!Ready()) return NotReady(minor);
  *out = nullptr;
  gssp_name* n = nullptr;
  // The minor status is already set by the import, and *out is still null.
  if (uint32_t major = gssp_import_name(minor, name, type, &n)) return major;
  *out = Wrap(n, kvgss_registry_default_index(), kHandleName);
  // The name exists, so a null from Wrap means that no record could be allocated; the name is
  // released or nothing would refer to it.
  if (!*out) {
    gssp_release_name(nullptr, &n);
    return Status(minor, kMinorNoMemory, kGssFailure);
  }
  return Done(minor);
}

uint32_t kvgss_release_name(uint32_t* minor, kvgss_name_t* name) {
  if (!name || !*name) return Done(minor);
  if (!Ready()) return NotReady(minor);
  const int32_t index = HandleIndex(*name);
  kvgss_mech_record* r = Rec(index);
  void* inner = Unwrap(name);
  uint32_t major;
  // A mechanism without an entry of its own leaves the name to the library, which then treats the
  // inner handle as a gssp_name.
  if (r && r->table.release_name) {
    major = r->table.release_name(minor, &inner);
  } else {
    gssp_name* n = static_cast<gssp_name*>(inner);
    major = gssp_release_name(minor, &n);
    // Copied back so that a failed release wraps what the call left in n, not the old pointer.
    inner = n;
  }
  if (major != kGssComplete) *name = Wrap(inner, index, kHandleName);
  return major;
}

uint32_t kvgss_inquire_names_for_mech(uint32_t* minor, const kvgss_OID_desc_struct* mech, kvgss_OID_set* types) {
  if (!Ready()) return NotReady(minor);
  const int32_t index = gssp_oid_mech_index(mech);
  kvgss_mech_record* r = Rec(index);
  if (!r) return Status(minor, 0xE100008B, kGssBadMech);
  if (!r->table.inquire_names_for_mech) return Status(minor, kMinorNotForMech, kGssUnavailable);
  uint32_t major = r->table.inquire_names_for_mech(minor, &r->oid, types);
  // Whatever the major status, a set that came back is adopted under this mechanism's index.
  if (types && *types) gssp_adopt_mech_oid_set(types, index);
  return major;
}

uint32_t kvgss_inquire_properties_for_user(uint32_t* minor, kvgss_ctx_id_t ctx, kvgss_buffer_desc_struct* out) {
  if (!Ready()) return NotReady(minor);
  if (!Check(ctx, kHandleContext)) return Status(minor, kMinorBadCtx, kGssFailure);
  if (!out) return Status(minor, 0xE1000092, kGssCallInaccessibleWrite);
  // A null context passes the check above, and HandleIndex then chooses the default mechanism.
  kvgss_mech_record* r = Rec(HandleIndex(ctx));
  if (!r || !r->table.inquire_properties_for_user) return Status(minor, kMinorNotForMech, kGssUnavailable);
  return r->table.inquire_properties_for_user(minor, Inner(ctx), out, 0);
}

// Chooses who explains a code: the mechanism, or the library's own texts. Major codes (type 1) go
// to the library.
uint32_t kvgss_display_status(uint32_t* minor, uint32_t value, int type, const kvgss_OID_desc_struct* mech,
                              uint32_t* message_context, kvgss_buffer_desc_struct* out) {
  if (!out) return Status(minor, 0xE100006E, kGssCallInaccessibleWrite);
  *out = {0, nullptr};
  if (type != 1 && type != 2) return Status(minor, 0xE100006C, kGssBadStatus);
  if (!message_context) return Status(minor, 0xE100006D, kGssCallInaccessibleWrite);
  const uint32_t facility = (value >> 24) & 0xF;
  // With an explicit OID the bit tests are skipped. Without one, 0xE1000093 has the 0x20000000 bit
  // but facility 1, so it stays with the library.
  const bool mech_text = type == 2 && (mech || ((value & 0x20000000) && !(value & kMinorOsError) && facility != 1 &&
                                               facility != 4));
  if (mech_text) {
    if (!Ready()) return NotReady(minor);
    const int32_t index = gssp_oid_mech_index(mech);
    kvgss_mech_record* r = Rec(index);
    if (!r) return Status(minor, 0xE100008F, kGssBadMech);
    const bool own = r->interface_type && (std::strcmp(r->interface_type, "gss") == 0 ||
                                           std::strcmp(r->interface_type, "negotiate") == 0);
    // A mechanism of another interface type is asked only about codes of facility 3; the rest fall
    // through to the library's text even when the caller named the mechanism.
    if (own || ((value & 0x20000000) && facility == 3)) {
      if (!r->table.display_status) return Status(minor, kMinorNotForMech, kGssUnavailable);
      uint32_t major = r->table.display_status(minor, value, 2, &r->oid, message_context, out);
      if (out->value) gssp_adopt_mech_buffer(out, index);
      return major;
    }
  }
  // No readiness is needed on this path, so the code for "not ready" can be explained before the
  // library is configured.
  return gssp_status_to_text(minor, value, type, message_context, out);
}

// Works in any state, so messages from a failed kvgss_configure can still be released.
uint32_t kvgss_release_buffer(uint32_t* minor, kvgss_buffer_desc_struct* b) { return gssp_release_buffer(minor, b); }

uint32_t kvgss_indicate_mechs(uint32_t* minor, kvgss_OID_set* out) {
  if (!Ready()) return NotReady(minor);
  if (!out) return Status(minor, 0xE100008E, kGssCallInaccessibleWrite);
  // The caller gets a copy to release, and the registry keeps its own set.
  return gssp_duplicate_oid_set(minor, kvgss_registry_available_oids(), out);
}

uint32_t kvgss_create_empty_oid_set(uint32_t* minor, kvgss_OID_set* out) {
  if (!Ready()) return NotReady(minor);
  return gssp_create_empty_oid_set(minor, out);
}
uint32_t kvgss_add_oid_set_member(uint32_t* minor, const kvgss_OID_desc_struct* oid, kvgss_OID_set* set) {
  if (!Ready()) return NotReady(minor);
  return gssp_add_oid_set_member(minor, oid, set);
}
uint32_t kvgss_test_oid_set_member(uint32_t* minor, const kvgss_OID_desc_struct* oid,
                                   const kvgss_OID_set_desc_struct* set, int* present) {
  if (!Ready()) return NotReady(minor);
  return gssp_test_oid_set_member(minor, oid, set, present);
}
// Unlike kvgss_release_buffer, this needs a ready library, as the other OID set calls here do.
uint32_t kvgss_release_oid_set(uint32_t* minor, kvgss_OID_set* set) {
  if (!Ready()) return NotReady(minor);
  return gssp_release_oid_set(minor, set);
}
uint32_t kvgss_inquire_version(uint32_t* minor, kvgss_version_desc_struct* out) {
  if (!Ready()) return NotReady(minor);
  return gssp_inquire_version(minor, out);
}

uint32_t kvgss_inquire_properties_for_mech(uint32_t* minor, const kvgss_OID_desc_struct* mech,
                                           kvgss_buffer_desc_struct* out) {
  if (!Ready()) return NotReady(minor);
  if (!out) return Status(minor, 0xE1000073, kGssCallInaccessibleWrite);
  // Both refusals carry the same minor code, so only the major status tells a null output from an
  // unknown mechanism.
  if (gssp_oid_mech_index(mech) < 0) return Status(minor, 0xE1000073, kGssBadMech);
  return gssp_inquire_mech_properties(minor, mech, out);
}

uint32_t kvgss_mech_name(uint32_t* minor, const kvgss_OID_desc_struct* mech, kvgss_buffer_desc_struct* name,
                         kvgss_buffer_desc_struct* oid_text) {
  if (!Ready()) return NotReady(minor);
  kvgss_mech_record* r = nullptr;
  if (!mech || mech->length == 0) {
    r = Rec(kvgss_registry_default_index());
  } else {
    // The loop ends at the first match, because r is part of its condition.
    for (int32_t i = 0; i < kvgss_registry_count() && !r; ++i)
      if (gssp_oid_same(&Rec(i)->oid, mech)) r = Rec(i);
  }
  if (!r || !r->name) return Status(minor, 0xE100007C, kGssBadMech);
  if (name && gssp_buffer_from_string(nullptr, name, r->name)) return Status(minor, kMinorNoMemory, kGssFailure);
  if (oid_text && gssp_buffer_from_string(nullptr, oid_text, r->object_id)) {
    // Takes back the name already built, so a failure does not leave the caller with one of two
    // results to free.
    if (name) gssp_release_buffer(nullptr, name);
    return Status(minor, kMinorNoMemory, kGssFailure);
  }
  return Done(minor);
}

}  // namespace kvgss
