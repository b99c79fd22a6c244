// The rest of the generic security services interface: the acceptor step,
// context and credential inquiries, message integrity, name operations with
// their library fallbacks, and the library-only helpers.
#include <cstdint>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/api/api_internal.h"
#include "src/kvgss/api/kvgss_api_more.h"
#include "src/kvgss/config/trace.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/access_more.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"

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

namespace {

// The context operations share their front: a context is required.
template <typename F>
uint32_t WithContext(uint32_t* minor, kvgss_ctx_id_t ctx, F call) {
  // The null test runs before the readiness test, so a missing context is reported as such even
  // while the library is still unconfigured.
  if (!ctx) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead | kGssNoContext);
  if (!Ready()) return NotReady(minor);
  if (!Check(ctx, kHandleContext)) return Status(minor, kMinorBadCtx, kGssFailure);
  // The index stored in the handle picks the function table. An index without a record is reported
  // as a bad context, since the handle then belongs to no known mechanism.
  kvgss_mech_record* r = Rec(ctx->mech_index);
  if (!r) return Status(minor, kMinorBadCtx, kGssFailure);
  // The callback gets the index as well as the record, because operations that return names or
  // buffers must tie those to the same mechanism.
  return call(r, ctx->mech_index);
}

}  // namespace

// Runs one acceptor step. The first call has no context, so the mechanism comes from the token's
// trailer; later calls take it from the context handle. The mechanism's own context is taken out
// of its library handle for the call and put into a new one afterwards, so the handle pointer can
// change with each step and callers must not keep a copy of the old one.
uint32_t kvgss_accept_sec_context(uint32_t* minor, kvgss_ctx_id_t* ctx, kvgss_cred_id_t cred,
                                  const kvgss_buffer_desc_struct* input, void* bindings, kvgss_name_t* source,
                                  kvgss_OID* mech, kvgss_buffer_desc_struct* output, uint32_t* ret_flags,
                                  uint32_t* time_rec, kvgss_cred_id_t* delegated) {
  if (!Ready()) return NotReady(minor);
  if (!Check(cred, kHandleCredential)) return Status(minor, kMinorBadCred, kGssFailure);
  if (!ctx) return Status(minor, 0xE100008A, kGssCallInaccessibleRead | kGssNoContext);
  if (!Check(*ctx, kHandleContext)) return Status(minor, kMinorBadCtx, kGssFailure);
  int32_t index = -1;
  // Only the descriptor is copied: the trailer helpers get a pointer they may write through
  // without touching the caller's const input, while the token bytes stay shared. A missing input
  // becomes an empty token.
  kvgss_buffer_desc_struct token = input ? *input : kvgss_buffer_desc_struct{0, nullptr};
  // The mechanism is fixed once a context exists, so the trailer is neither validated nor read on
  // later steps.
  if (*ctx) {
    index = (*ctx)->mech_index;
  } else {
    if (uint32_t major = gssp_validate_trailer(minor, &token)) return major;
    if (uint32_t major = gssp_read_trailer(minor, &token, &index, nullptr, nullptr)) return major;
  }
  kvgss_mech_record* r = Rec(index);
  if (!r) return Status(minor, 0xE100008A, kGssBadMech);
  // Set before the mechanism runs, so the caller learns which mechanism was picked even when the
  // step fails. It may be replaced further down.
  if (mech) *mech = &r->oid;
  if (!r->table.accept_sec_context) return Status(minor, kMinorNotForMech, kGssUnavailable);
  // Unwrap destroys the library handle and nulls *ctx, so from here the mechanism's context is
  // held only in inner. Nothing may return before it is wrapped again below, or the context would
  // be lost.
  void* inner = Unwrap(ctx);
  // *source is read as an existing handle, so a caller that passes source must have set it to null
  // or to a live name handle beforehand.
  void* src = source ? Unwrap(source) : nullptr;
  void* deleg = nullptr;
  kvgss_OID reported = nullptr;
  // Results the caller did not ask for are passed as null instead of being collected here and
  // dropped. The context goes by address because the mechanism may create, replace or clear it.
  uint32_t major = r->table.accept_sec_context(minor, &inner, Inner(cred), &token, bindings, source ? &src : nullptr,
                                               &reported, output, ret_flags, time_rec, delegated ? &deleg : nullptr);
  *ctx = Wrap(inner, index, kHandleContext);
  if (source) *source = Wrap(src, index, kHandleName);
  if (output && output->value) gssp_adopt_mech_buffer(output, index);
  // A delegated credential is handed over only when the exchange is complete; a step that must
  // continue leaves *delegated as it was.
  if (delegated && deleg && major == kGssComplete) {
    // The credential is filed under the mechanism that was reported, which need not be the one
    // that ran the step. Using index here could send later credential calls to the wrong function
    // table.
    const int32_t di = gssp_oid_mech_index(reported);
    if (di < 0) return Status(minor, 0xE10000FE, kGssBadMech);
    *delegated = Wrap(deleg, di, kHandleCredential);
  }
  if (mech) {
    // When property 113 is set for the mechanism that ran the step, the caller sees the reported
    // mechanism instead. A failed property lookup or no reported OID keeps the value set earlier.
    int32_t nego = 0;
    if (reported && gssp_get_bool_mech_property(nullptr, &r->oid, 113, &nego) == kGssComplete && nego) *mech = reported;
  }
  return major;
}

uint32_t kvgss_inquire_cred(uint32_t* minor, kvgss_cred_id_t cred, kvgss_name_t* name, uint32_t* lifetime, int* usage,
                            kvgss_OID_set* mechs) {
  if (!Ready()) return NotReady(minor);
  if (!Check(cred, kHandleCredential)) return Status(minor, kMinorBadCred, kGssFailure);
  // A null or unusable credential handle resolves to the default mechanism, and Inner then passes
  // null for a null handle.
  const int32_t index = HandleIndex(cred);
  kvgss_mech_record* r = Rec(index);
  if (!r || !r->table.inquire_cred) return Status(minor, kMinorNotForMech, kGssUnavailable);
  void* n = nullptr;
  uint32_t major = r->table.inquire_cred(minor, Inner(cred), name ? &n : nullptr, lifetime, usage, mechs);
  // Wrap turns a null name into a null handle, so a mechanism that supplies no name leaves *name
  // null without a separate test.
  if (name) *name = Wrap(n, index, kHandleName);
  if (mechs && *mechs) gssp_adopt_mech_oid_set(mechs, index);
  return major;
}

uint32_t kvgss_inquire_context(uint32_t* minor, kvgss_ctx_id_t ctx, kvgss_name_t* source, kvgss_name_t* target,
                               uint32_t* lifetime, kvgss_OID* mech, uint32_t* flags, int* local, int* open) {
  // Both names are wrapped with the context's own index, so later operations on them go to the
  // mechanism that made them.
  return WithContext(minor, ctx, [&](kvgss_mech_record* r, int32_t index) -> uint32_t {
    if (!r->table.inquire_context) return Status(minor, kMinorNotForMech, kGssUnavailable);
    void *s = nullptr, *t = nullptr;
    uint32_t major = r->table.inquire_context(minor, ctx->mech_handle, source ? &s : nullptr, target ? &t : nullptr,
                                              lifetime, mech, flags, local, open);
    if (source) *source = Wrap(s, index, kHandleName);
    if (target) *target = Wrap(t, index, kHandleName);
    return major;
  });
}

uint32_t kvgss_context_time(uint32_t* minor, kvgss_ctx_id_t ctx, uint32_t* time) {
  return WithContext(minor, ctx, [&](kvgss_mech_record* r, int32_t) -> uint32_t {
    if (!r->table.context_time) return Status(minor, kMinorNotForMech, kGssUnavailable);
    return r->table.context_time(minor, ctx->mech_handle, time);
  });
}

uint32_t kvgss_wrap_size_limit(uint32_t* minor, kvgss_ctx_id_t ctx, int conf, int qop, uint32_t size, uint32_t* max) {
  return WithContext(minor, ctx, [&](kvgss_mech_record* r, int32_t) -> uint32_t {
    if (!r->table.wrap_size_limit) return Status(minor, kMinorNotForMech, kGssUnavailable);
    return r->table.wrap_size_limit(minor, ctx->mech_handle, conf, qop, size, max);
  });
}

uint32_t kvgss_get_mic(uint32_t* minor, kvgss_ctx_id_t ctx, int qop, const kvgss_buffer_desc_struct* msg,
                       kvgss_buffer_desc_struct* token) {
  return WithContext(minor, ctx, [&](kvgss_mech_record* r, int32_t index) -> uint32_t {
    if (!r->table.get_mic) return Status(minor, kMinorNotForMech, kGssUnavailable);
    // The token is filled by the mechanism, so it is adopted under that mechanism's index before
    // the caller sees it. The test on value skips calls that produced nothing.
    uint32_t major = r->table.get_mic(minor, ctx->mech_handle, qop, msg, token);
    if (token && token->value) gssp_adopt_mech_buffer(token, index);
    return major;
  });
}

uint32_t kvgss_verify_mic(uint32_t* minor, kvgss_ctx_id_t ctx, const kvgss_buffer_desc_struct* msg,
                          const kvgss_buffer_desc_struct* token, int* qop_state) {
  return WithContext(minor, ctx, [&](kvgss_mech_record* r, int32_t) -> uint32_t {
    if (!r->table.verify_mic) return Status(minor, kMinorNotForMech, kGssUnavailable);
    return r->table.verify_mic(minor, ctx->mech_handle, msg, token, qop_state);
  });
}

uint32_t kvgss_export_sec_context(uint32_t* minor, kvgss_ctx_id_t* ctx, kvgss_buffer_desc_struct* token) {
  // Handled before the readiness test. The token length is zeroed only on this path, so that a
  // caller who ignores the status does not read a stale length.
  if (!ctx || !*ctx) {
    if (token) token->length = 0;
    return Status(minor, kMinorBadArgument, kGssNoContext);
  }
  if (!Ready()) return NotReady(minor);
  if (!Check(*ctx, kHandleContext)) return Status(minor, kMinorBadCtx, kGssFailure);
  const int32_t index = (*ctx)->mech_index;
  kvgss_mech_record* r = Rec(index);
  if (!r || !r->table.export_sec_context) return Status(minor, kMinorNotForMech, kGssUnavailable);
  // The library handle is gone after this, so *ctx must be rebuilt on success and failure alike.
  // If the mechanism clears inner while exporting, Wrap yields null and the caller's context
  // becomes null; if it leaves inner set, the caller gets a fresh handle to the same context.
  void* inner = Unwrap(ctx);
  uint32_t major = r->table.export_sec_context(minor, &inner, token);
  *ctx = Wrap(inner, index, kHandleContext);
  if (token && token->value) gssp_adopt_mech_buffer(token, index);
  return major;
}

uint32_t kvgss_compare_name(uint32_t* minor, kvgss_name_t a, kvgss_name_t b, int* equal) {
  if (!Ready()) return NotReady(minor);
  if (!Check(a, kHandleName) || !Check(b, kHandleName)) return Status(minor, kMinorBadName, kGssFailure);
  // Only two names of one mechanism are compared by that mechanism. With indexes 2 and 2 the
  // result is 2; with 2 and 3, or with either name null, the default mechanism compares them.
  const int32_t index = a && b && a->mech_index == b->mech_index ? a->mech_index : kvgss_registry_default_index();
  kvgss_mech_record* r = Rec(index);
  if (!r || !r->table.compare_name) return Status(minor, kMinorUnavailable, kGssUnavailable);
  return r->table.compare_name(minor, Inner(a), Inner(b), equal);
}

uint32_t kvgss_display_name(uint32_t* minor, kvgss_name_t name, kvgss_buffer_desc_struct* text, kvgss_OID* type) {
  if (!Ready()) return NotReady(minor);
  if (!Check(name, kHandleName)) return Status(minor, kMinorBadName, kGssFailure);
  const int32_t index = HandleIndex(name);
  kvgss_mech_record* r = Rec(index);
  // The choice also decides how the inner pointer is read. The fallback casts it to gssp_name, so
  // a mechanism that leaves display_name empty must keep its names in that form.
  if (r && r->table.display_name) {
    uint32_t major = r->table.display_name(minor, Inner(name), text, type);
    if (text && text->value) gssp_adopt_mech_buffer(text, index);
    return major;
  }
  const kvgss_OID_desc_struct* t = nullptr;
  uint32_t major = gssp_display_name(minor, static_cast<gssp_name*>(Inner(name)), text, &t);
  // The library hands back a pointer to a const OID and the cast only fits the interface's type;
  // callers must not write through it.
  if (type) *type = const_cast<kvgss_OID>(t);
  return major;
}

// Copies the mechanism's name, then wraps the copy in a handle of its own, so the two handles are
// released separately.
uint32_t kvgss_duplicate_name(uint32_t* minor, kvgss_name_t name, kvgss_name_t* out) {
  if (!Ready()) return NotReady(minor);
  if (!Check(name, kHandleName)) return Status(minor, kMinorBadName, kGssFailure);
  if (!out) return Status(minor, 0xE100006B, kGssCallInaccessibleWrite | kGssBadName);
  const int32_t index = HandleIndex(name);
  kvgss_mech_record* r = Rec(index);
  void* copy = nullptr;
  uint32_t major;
  // As with display_name, an empty cell means the name is a gssp_name that the library can copy
  // itself.
  if (r && r->table.duplicate_name) {
    major = r->table.duplicate_name(minor, Inner(name), &copy);
  } else {
    gssp_name* n = nullptr;
    major = gssp_duplicate_name(minor, static_cast<gssp_name*>(Inner(name)), &n);
    copy = n;
  }
  *out = Wrap(copy, index, kHandleName);
  return major;
}

uint32_t kvgss_export_name(uint32_t* minor, kvgss_name_t name, kvgss_buffer_desc_struct* out) {
  if (!Ready()) return NotReady(minor);
  if (!Check(name, kHandleName)) return Status(minor, kMinorBadName, kGssFailure);
  const int32_t index = HandleIndex(name);
  kvgss_mech_record* r = Rec(index);
  // There is no library fallback for exporting, unlike display and duplicate: without a mechanism
  // function the call is refused.
  if (!r || !r->table.export_name) return Status(minor, kMinorUnavailable, kGssUnavailable);
  uint32_t major = r->table.export_name(minor, Inner(name), out, 0);
  if (out && out->value) gssp_adopt_mech_buffer(out, index);
  return major;
}

uint32_t kvgss_qop_string_to_int(uint32_t* minor, const kvgss_OID_desc_struct* mech,
                                 const kvgss_buffer_desc_struct* name, int32_t* level) {
  // Quality-of-protection names are resolved by the library from the mechanism OID, so no handle
  // or function table is involved, only a configured library.
  if (!Ready()) return NotReady(minor);
  return gssp_qop_string_to_int(minor, mech, name, level);
}

uint32_t kvgss_qop_int_to_string(uint32_t* minor, const kvgss_OID_desc_struct* mech, int32_t level,
                                 kvgss_buffer_desc_struct* name) {
  if (!Ready()) return NotReady(minor);
  return gssp_qop_int_to_string(minor, mech, level, name);
}

// Fills a buffer the caller already owns, for its whole length. It does not require a configured
// library, because it starts the algorithm layer itself.
uint32_t kvgss_random_bytes(uint32_t* minor, kvgss_buffer_desc_struct* buffer) {
  // The generator takes a 32-bit count. Without the upper limit a length of 0x100000010 would be
  // cut to 16, and success would be reported with the rest of the buffer unfilled.
  if (!buffer || !buffer->value || buffer->length == 0 || buffer->length > UINT32_MAX)
    return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite | kGssFailure);
  uint32_t alg_minor = 0;
  // The second call runs only if the first succeeds, so alg_minor describes whichever of the two
  // failed.
  if (!alg_initialize(&alg_minor) ||
      !alg_random_bytes(static_cast<uint8_t*>(buffer->value), static_cast<uint32_t>(buffer->length), &alg_minor))
    return Status(minor, alg_minor, kGssFailure);
  return Done(minor);
}

// The trace functions skip the readiness test, so they can be called before configuration to
// follow it.
uint32_t kvgss_add_trace_callback(uint32_t* minor, void (*fn)(const char*, void*), void* user) {
  return gssp_add_trace_callback(minor, fn, user);
}
// Takes no user pointer, so a callback is identified by its function alone.
uint32_t kvgss_remove_trace_callback(uint32_t* minor, void (*fn)(const char*, void*)) {
  return gssp_remove_trace_callback(minor, fn);
}
uint32_t kvgss_set_trace_level(uint32_t* minor, int32_t level) { return gssp_set_trace_level(minor, level); }
uint32_t kvgss_get_trace_level(uint32_t* minor, int32_t* level) { return gssp_get_trace_level(minor, level); }

uint32_t kvgss_import_cred(uint32_t* minor, const kvgss_buffer_desc_struct* token, kvgss_cred_id_t* cred,
                           kvgss_OID* mech) {
  if (!token || token->length == 0) return Status(minor, 0xE300010F, kGssFailure);
  if (mech) *mech = nullptr;
  if (cred) *cred = nullptr;
  kvgss_buffer_desc_struct name{0, nullptr};
  return gssp_credential_mech_name(token, &name, minor);
}

uint32_t kvgss_export_cred(uint32_t* minor, kvgss_cred_id_t cred, kvgss_buffer_desc_struct* token, int option) {
  if (!cred) return Status(minor, kMinorBadArgument, kGssNoCred);
  if (!Ready()) return NotReady(minor);
  if (!Check(cred, kHandleCredential)) return Status(minor, kMinorBadCred, kGssFailure);
  const int32_t index = HandleIndex(cred);
  kvgss_mech_record* r = Rec(index);
  if (!r || !r->table.export_cred) return Status(minor, kMinorNotForMech, kGssUnavailable);
  // The mechanism fills a buffer of its own; the caller gets a copy and the
  // original (a secret) is wiped.
  kvgss_buffer_desc_struct own{0, nullptr};
  uint32_t major = r->table.export_cred(minor, cred->mech_handle, &own, option);
  if (own.value) gssp_adopt_mech_buffer(&own, index);
  // A failed copy replaces the mechanism's success status, so the caller never sees success
  // without a filled token.
  if (major == kGssComplete && token) major = gssp_copy_buffer(minor, &own, token);
  // Runs whatever the outcome; a return placed before it would leave the exported secret in
  // memory. The null minor keeps the cleanup from overwriting the status being returned.
  gssp_wipe_release_buffer(nullptr, &own);
  return major;
}

// The four pointers are passed through untouched; their meaning is a matter between the caller and
// the mechanism.
uint32_t kvgss_cred_op(uint32_t* minor, kvgss_cred_id_t cred, void* a, void* b, void* c, void* d) {
  if (!cred) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead | kGssNoCred);
  if (!Ready()) return NotReady(minor);
  if (!Check(cred, kHandleCredential)) return Status(minor, kMinorBadCred, kGssFailure);
  kvgss_mech_record* r = Rec(HandleIndex(cred));
  if (!r || !r->table.cred_op) return Status(minor, kMinorNotForMech, kGssUnavailable);
  return r->table.cred_op(minor, cred->mech_handle, a, b, c, d);
}

uint32_t kvgss_inquire_context_properties(uint32_t* minor, kvgss_ctx_id_t ctx, kvgss_buffer_desc_struct* out,
                                          int option) {
  if (!ctx) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead | kGssNoContext);
  if (!Ready()) return NotReady(minor);
  // A null out is accepted only with a nonzero option. The query then still runs, but its result
  // is released instead of returned.
  if (!out && !option) return Status(minor, 0xE1000092, kGssCallInaccessibleWrite);
  if (!Check(ctx, kHandleContext)) return Status(minor, kMinorBadCtx, kGssFailure);
  kvgss_mech_record* r = Rec(ctx->mech_index);
  if (!r || !r->table.inquire_properties_for_user) return Status(minor, minor ? *minor : 0, kGssFailure);
  kvgss_buffer_desc_struct got{0, nullptr};
  uint32_t major = r->table.inquire_properties_for_user(minor, ctx->mech_handle, &got, option);
  // Any nonzero major, not just an error bit, is reduced to a plain failure, while the mechanism's
  // minor status is kept. *out is not written on this path.
  if (major) {
    gssp_release_buffer(nullptr, &got);
    return Status(minor, minor ? *minor : 0, kGssFailure);
  }
  if (out) {
    *out = got;
  } else {
    gssp_release_buffer(nullptr, &got);
  }
  return major;
}

// The next five reach table cells that no mechanism fills; after their own
// checks they answer "not available for the requested security mechanism".
uint32_t kvgss_store_cred(uint32_t* minor, kvgss_cred_id_t cred) {
  if (!cred) return Status(minor, 0xE100010D, kGssCallInaccessibleRead | kGssNoCred);
  if (!Ready()) return NotReady(minor);
  if (!Check(cred, kHandleCredential)) return Status(minor, kMinorBadCred, kGssFailure);
  return Status(minor, kMinorNotForMech, kGssUnavailable);
}

// Differs from kvgss_store_cred only in the minor status for a null credential, which lets a
// caller tell the two apart.
uint32_t kvgss_store_cred_into(uint32_t* minor, kvgss_cred_id_t cred) {
  if (!cred) return Status(minor, 0xE100010E, kGssCallInaccessibleRead | kGssNoCred);
  if (!Ready()) return NotReady(minor);
  if (!Check(cred, kHandleCredential)) return Status(minor, kMinorBadCred, kGssFailure);
  return Status(minor, kMinorNotForMech, kGssUnavailable);
}

uint32_t kvgss_mech_query(uint32_t* minor, const kvgss_OID_desc_struct* mech) {
  if (!Ready()) return NotReady(minor);
  // An unknown mechanism is told apart from a known one that lacks the operation, so this test has
  // to come first.
  if (gssp_oid_mech_index(mech) < 0) return Status(minor, 0xE10000FE, kGssBadMech);
  return Status(minor, kMinorNotForMech, kGssUnavailable);
}

uint32_t kvgss_context_op1(uint32_t* minor, kvgss_ctx_id_t ctx) {
  if (!Ready()) return NotReady(minor);
  // A null context is left to Check here, whereas kvgss_context_op2 rejects it with its own status
  // before testing readiness.
  if (!Check(ctx, kHandleContext)) return Status(minor, kMinorBadCtx, kGssFailure);
  return Status(minor, kMinorNotForMech, kGssUnavailable);
}

uint32_t kvgss_context_op2(uint32_t* minor, kvgss_ctx_id_t ctx) {
  if (!ctx) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead | kGssNoContext);
  if (!Ready()) return NotReady(minor);
  if (!Check(ctx, kHandleContext)) return Status(minor, kMinorBadCtx, kGssFailure);
  return Status(minor, kMinorNotForMech, kGssUnavailable);
}

// Answers zero once the library is configured; no mechanism is consulted.
uint32_t kvgss_reserved_query(uint32_t* minor, uint32_t* out) {
  if (!Ready()) return NotReady(minor);
  if (!out) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  *out = 0;
  return Done(minor);
}

uint32_t kvgss_canonicalize_name(uint32_t* minor, kvgss_name_t name, const kvgss_OID_desc_struct* mech,
                                 kvgss_name_t* out) {
  if (!Ready()) return NotReady(minor);
  // Cleared before the arguments are examined, so later failures leave the caller with a null
  // handle and not an old one.
  if (out) *out = nullptr;
  // An empty OID and an unknown one both give a bad-mechanism status, but with different minor
  // codes: 0xE100008C here, 0xE100008D below.
  if (!mech || mech->length == 0 || !mech->elements) return Status(minor, 0xE100008C, kGssBadMech);
  const int32_t index = gssp_oid_mech_index(mech);
  kvgss_mech_record* r = Rec(index);
  if (!r) return Status(minor, 0xE100008D, kGssBadMech);
  if (!Check(name, kHandleName)) return Status(minor, kMinorBadName, kGssFailure);
  // This changes the caller's handle, not a copy: later calls on the name are dispatched by the
  // new index.
  if (name) name->mech_index = index;
  if (!r->table.canonicalize_name) return Status(minor, kMinorUnavailable, kGssUnavailable);
  void* inner = nullptr;
  // The mechanism gets the registry's own OID rather than the caller's, whose storage may not
  // outlive the call.
  uint32_t major = r->table.canonicalize_name(minor, Inner(name), &r->oid, &inner);
  if (out) *out = Wrap(inner, index, kHandleName);
  return major;
}

uint32_t kvgss_inquire_mech_oid(uint32_t* minor, const kvgss_buffer_desc_struct* name, const kvgss_OID_desc_struct** oid,
                                kvgss_buffer_desc_struct* oid_text) {
  if (!Ready()) return NotReady(minor);
  return gssp_inquire_mech_oid(minor, name, oid, oid_text);
}

uint32_t kvgss_for_each_mech_setting(uint32_t* minor, const kvgss_OID_desc_struct* mech, void* user,
                                     void (*fn)(void*, const char*, uint32_t, const config_tree_attr*)) {
  return gssp_for_each_mech_setting(minor, mech, user, fn);
}

}  // namespace kvgss
