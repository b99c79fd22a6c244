// KVNEGO's table slots, its configuration (the negotiable list built once
// per process from the NegotiatedMechanism settings), credentials, the two
// step entry points, and the protection calls forwarded to the selected
// candidate.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "src/kvgss/core/records.h"
#include "src/kvgss/kvnego/kvnego.h"
#include "src/kvgss/kvnego/kvnego_internal.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/slot_helpers.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/status/status_text.h"

namespace kvgss {

using kvnego::context;
using kvnego::credential;
using kvnego::entry;

namespace {

// g_oid points at this fixed buffer for the life of the process, so pointers handed out as &g_oid
// stay valid. Configure refuses an identifier longer than 32 octets.
uint8_t g_oid_bytes[32];
kvgss_OID_desc_struct g_oid{0, g_oid_bytes};
// Holds KVNEGO's identifier alone; AcquireCred gives out duplicates of it as the actual
// mechanisms.
kvgss_OID_set g_oid_set = nullptr;
kvgss_OID_set g_reported_types = nullptr;
// Configure rebuilds this list without a lock, and CreateContext reads it without one, so
// configuring has to be finished before contexts are created on other threads.
std::vector<entry> g_list;

// Acceptor tables handed in by a server, by the candidate's identifier.
std::mutex g_acceptors_mu;
// The tables are borrowed, not copied. A server's table has to outlive the contexts that picked it
// up, because each entry keeps the bare pointer.
std::map<kvnego::Bytes, const kvgss_mech_function_table*> g_acceptors;

constexpr uint16_t kPropAuthentication = 2, kPropAuthorization = 3, kPropSso = 8, kPropRank = 17;

// Sets the minor code and returns the major one, so an error exit fits in one statement. A null
// minor is accepted.
uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

// The loops in Configure and AcquireCred use a fixed count of 5 over this array, so adding or
// removing a type means changing both.
const kvgss_OID_desc_struct* const* SupportedTypes() {
  static const kvgss_OID_desc_struct* kTypes[] = {gssp_nt_default(), gssp_nt_utf8(), gssp_nt_utf16(),
                                                  gssp_nt_utf32(), gssp_nt_ibm1047()};
  return kTypes;
}

// Fills the list from KVNEGO's own registry record, keeping the enabled candidates that resolve to
// a usable mechanism, and then sorts it by preference. An unusable candidate is skipped without an
// error; only an empty result fails.
uint32_t BuildList(std::vector<entry>* out) {
  out->clear();
  kvgss_mech_record* self = kvgss_registry_record(gssp_oid_mech_index(&g_oid));
  if (!self) return kNegoNoMechs;
  const kvgss_OID_desc_struct* proxy = nullptr;
  uint32_t m = 0;
  // PROXY may be unknown to the configuration. The null pointer then simply switches off the
  // comparison with it below.
  if (gssp_mechstr_to_oid(&m, "PROXY", &proxy) != kGssComplete) proxy = nullptr;
  for (uint32_t i = 0; i < self->negotiated_count; ++i) {
    const kvgss_negotiated_entry& n = self->negotiated[i];
    if (!n.enabled || !n.object_id) continue;
    const kvgss_OID_desc_struct* oid = nullptr;
    if (gssp_oidstr_to_oid(&m, n.object_id, &oid) != kGssComplete) continue;
    const int32_t index = gssp_oid_mech_index(oid);
    kvgss_mech_record* r = kvgss_registry_record(index);
    // KVNEGO itself is left out, since a negotiation that offered itself as a candidate would
    // start another negotiation inside the first.
    if (index < 0 || !r || !r->usable || (proxy && gssp_oid_same(oid, proxy)) || gssp_oid_same(oid, &g_oid)) continue;
    entry e;
    int32_t authn = 0, authz = 0, sso = 0, rank = 0;
    // A nonzero return from one lookup drops the candidate, so each listed entry has all four
    // properties filled in.
    if (gssp_get_bool_mech_property(&m, oid, kPropAuthentication, &authn) ||
        gssp_get_bool_mech_property(&m, oid, kPropAuthorization, &authz) ||
        gssp_get_number_mech_property(&m, oid, kPropRank, &rank) ||
        gssp_get_bool_mech_property(&m, oid, kPropSso, &sso))
      continue;
    const auto* b = static_cast<const uint8_t*>(oid->elements);
    // The octets are copied, so the entry does not rely on the storage behind the registry's
    // descriptor.
    e.oid.assign(b, b + oid->length);
    e.registry_index = index;
    e.authentication_supported = static_cast<uint32_t>(authn);
    e.authorization_supported = authz;
    e.rank = rank;
    e.sso_supported = sso;
    out->push_back(std::move(e));
  }
  if (out->empty()) return kNegoNoMechs;
  // Mechanisms that authenticate first, each group by ascending rank.
  std::vector<entry>& l = *out;
  // Pass 1 moves authenticating entries to the front; passes 2 and 3 then order each group by
  // rank. Written as (authentication, rank), the list (0,1) (1,5) (1,2) becomes (1,5) (1,2) (0,1)
  // after pass 1 and (1,2) (1,5) (0,1) after pass 2. Equal ranks may change places: ranks 5, 5, 1
  // end with the two fives reversed.
  for (int pass = 1; pass <= 3; ++pass)
    for (size_t i = 0; i + 1 < l.size(); ++i)
      for (size_t j = i + 1; j < l.size(); ++j) {
        bool swap = false;
        if (pass == 1) swap = l[j].authentication_supported > l[i].authentication_supported;
        if (pass == 2)
          swap = l[i].authentication_supported && l[j].authentication_supported && l[j].rank < l[i].rank;
        if (pass == 3)
          swap = !l[i].authentication_supported && !l[j].authentication_supported && l[j].rank < l[i].rank;
        if (swap) std::swap(l[i], l[j]);
      }
  return 0;
}

// Appends one message to the caller's warning buffer. The format needs exactly one %s, filled by
// text or, when that is null, by the library's text for the code.
void Warn(kvgss_buffer_desc_struct* warning, const char* format, uint32_t code, const char* text) {
  if (!warning) return;
  char msg[512];
  // snprintf cuts the message to 511 characters and terminates it, which keeps the strlen below
  // within msg.
  std::snprintf(msg, sizeof msg, format, text ? text : gssp_library_status_text(code));
  const size_t n = std::strlen(msg);
  // Because of realloc, warning->value has to be null or come from malloc. If it fails, the old
  // block and length are untouched and only the new message is lost. No terminator is stored;
  // length alone marks the end.
  void* grown = std::realloc(warning->value, warning->length + n);
  if (!grown) return;
  std::memcpy(static_cast<char*>(grown) + warning->length, msg, n);
  warning->value = grown;
  warning->length += n;
}

// The steps build on each other: the identifier has to be in g_oid before the registry lookup, the
// identifier set and BuildList can use it. Both sets are released before being created again, so a
// second call does not leak them.
uint32_t Configure(uint32_t* minor, int, const kvgss_buffer_desc_struct*, kvgss_buffer_desc_struct* warning) {
  const kvgss_OID_desc_struct* oid = nullptr;
  uint32_t m = 0;
  // The minor code returned is kMinorMechDisabled whatever went wrong; the actual cause reaches
  // the caller only through the warning text.
  auto disable = [&](const char* format, uint32_t code, const char* text = nullptr) {
    Warn(warning, format, code, text);
    return St(minor, kMinorMechDisabled, kGssFailure);
  };
  // The length test has to come before the memcpy, which writes into the fixed buffer.
  if (gssp_mechstr_to_oid(&m, "KVNEGO", &oid) != kGssComplete || oid->length > sizeof g_oid_bytes)
    return disable("KVNEGO_configure:  Error when calling gssp_mechstr_to_oid(%s) Mechanism Disabled", m);
  std::memcpy(g_oid_bytes, oid->elements, oid->length);
  g_oid.length = oid->length;
  if (gssp_oid_mech_index(&g_oid) < 0)
    return disable("KVNEGO_configure: Error when calling functiom gssp_oid_to_mechindex(%s) Mechanism Disabled",
                   kMinorMechOid);
  gssp_release_oid_set(nullptr, &g_oid_set);
  if (gssp_create_empty_oid_set(&m, &g_oid_set))
    return disable("KVNEGO_configure: Error when calling gssp_create_empty_oid_set(%s) Mechanism Disabled", m);
  if (gssp_add_oid_set_member(&m, &g_oid, &g_oid_set))
    return disable("KVNEGO_configure: Error when calling gssp_add_oid_set_member(%s) Mechanism Disabled", m);
  if (uint32_t code = BuildList(&g_list))
    return disable("KVNEGO_configure: Error when calling KVNEGO_INT_InitNegMechList(%s) Mechanism Disabled", code,
                   KVNEGO_status_text(code));
  gssp_release_oid_set(nullptr, &g_reported_types);
  if (gssp_create_empty_oid_set(&m, &g_reported_types))
    return disable("KVNEGO_configure: Error when calling gssp_create_empty_oid_set(%s) Mechanism Disabled", m);
  for (int i = 0; i < 5; ++i) gssp_add_oid_set_member(&m, SupportedTypes()[i], &g_reported_types);
  // The host service type goes into the reported set only. AcquireCred checks names against
  // SupportedTypes, which does not list it.
  if (gssp_add_oid_set_member(&m, gssp_nt_host_service(), &g_reported_types))
    return disable("KVNEGO_configure: Error when calling gssp_duplicate_oid_set(%s) Mechanism Disabled", m);
  return St(minor, kNegoOk, kGssComplete);
}

// ---- Credentials ---------------------------------------------------------------------

uint32_t AcquireCred(uint32_t* minor, void* desired_name, uint32_t lifetime, const kvgss_OID_set_desc_struct* mechs,
                     int usage, void** cred, kvgss_OID_set* actual_mechs, uint32_t* time_rec) {
  // The optional answers are reset before the checks, so an early error does not leave old values
  // in them. Acquiring only records the request: the candidates' own credentials are obtained
  // later, when a context is first created.
  if (actual_mechs) *actual_mechs = nullptr;
  if (time_rec) *time_rec = 0;
  if (!cred) return St(minor, kNegoNoCredential, 0x02070000);
  *cred = nullptr;
  auto* name = static_cast<gssp_name*>(desired_name);
  // A null name is allowed and stored as null. Otherwise each component has to have one of the
  // five supported types; a single foreign one refuses the whole name.
  if (name)
    for (uint64_t i = 0; i < name->count; ++i) {
      bool ok = false;
      for (int k = 0; k < 5 && !ok; ++k) ok = gssp_oid_same(name->components[i].type, SupportedTypes()[k]);
      if (!ok) return St(minor, kNegoBadNameType, kGssFailure);
    }
  // Tested while usage is still signed; after the cast below, a negative value would look like a
  // large positive one.
  if (usage < 0 || usage > 2) return St(minor, kNegoBadUsage, kGssNoCred);
  auto* c = new (std::nothrow) credential();
  if (!c) return St(minor, kNegoCalloc, kGssFailure);
  uint32_t m = 0;
  // m is captured by reference, so this reports the minor code of the call that has just failed.
  // The releases are given a null minor so that they do not overwrite it. *cred has not been set
  // yet and stays null.
  auto fail = [&]() {
    gssp_release_name(nullptr, &c->name);
    gssp_release_oid_set(nullptr, &c->mechs);
    if (actual_mechs) gssp_release_oid_set(nullptr, actual_mechs);
    delete c;
    return St(minor, m, kGssFailure);
  };
  // Duplicated so that the caller may release its own name and set while the credential lives on.
  if (name && gssp_duplicate_name(&m, name, &c->name)) return fail();
  if (mechs && gssp_duplicate_oid_set(&m, mechs, &c->mechs)) return fail();
  c->lifetime = lifetime;
  c->usage = static_cast<uint32_t>(usage);
  // Reports KVNEGO itself, not the mechanisms asked for in mechs.
  if (actual_mechs && gssp_duplicate_oid_set(&m, g_oid_set, actual_mechs)) return fail();
  if (time_rec) *time_rec = lifetime;
  *cred = c;
  return St(minor, kNegoOk, kGssComplete);
}

// A null pointer and a pointer to a null handle give different major codes. Otherwise both members
// are released even if the first release fails, the record is freed and the handle cleared. The
// last failure is the one reported.
uint32_t ReleaseCred(uint32_t* minor, void** cred) {
  if (!cred) return St(minor, kNegoNoCredential, 0x02070000);
  if (!*cred) return St(minor, kNegoNoCredential, 0x01070000);
  auto* c = static_cast<credential*>(*cred);
  uint32_t m = 0, failed = 0, status = 0;
  if (uint32_t s = gssp_release_name(&m, &c->name)) status = s, failed = m;
  if (uint32_t s = gssp_release_oid_set(&m, &c->mechs)) status = s, failed = m;
  delete c;
  *cred = nullptr;
  if (status) return St(minor, failed, status);
  return St(minor, kNegoOk, kGssComplete);
}

uint32_t InquireCred(uint32_t* minor, void* cred, void** name, uint32_t* lifetime, int* usage, kvgss_OID_set* mechs) {
  slot_clear_cred_answers(name, lifetime, 0, usage, mechs);
  if (!cred) return St(minor, kNegoNoCredential, kGssNoCred);
  auto* c = static_cast<credential*>(cred);
  // This is the lifetime stored by AcquireCred, not the time that remains.
  if (lifetime) *lifetime = c->lifetime;
  if (usage) *usage = static_cast<int>(c->usage);
  return slot_copy_cred_name_and_mechs(minor, kNegoOk, c->name, c->mechs, name, mechs);
}

// ---- Contexts ---------------------------------------------------------------------------

uint32_t CreateContext(uint32_t* minor, void** ctx, bool initiator) {
  // Does nothing for an existing context. On failure *ctx stays null, so the caller has nothing to
  // delete.
  if (*ctx) return 0;
  auto* c = new (std::nothrow) context();
  if (!c) return St(minor, kNegoCalloc, kGssFailure);
  c->is_initiator = initiator;
  c->start_time = kvnego::TickMs();
  c->log.reserve(64);
  // Each entry is copied from the process-wide list, so what the negotiation changes stays within
  // this context. Usability is checked again here, which leaves out a candidate that is no longer
  // usable.
  for (const entry& e : g_list) {
    kvgss_mech_record* r = kvgss_registry_record(e.registry_index);
    if (!r || !r->usable) continue;
    c->entries.push_back(e);
    // The server's table is looked up once, under the lock, and kept for the context's whole life.
    // A later kvnego_set_acceptor_table call affects new contexts only.
    if (!initiator) {
      std::lock_guard<std::mutex> lock(g_acceptors_mu);
      auto it = g_acceptors.find(e.oid);
      if (it != g_acceptors.end()) c->entries.back().acceptor_table = it->second;
    }
    // The entry is logged after its table is set. The pointer into entries is good only until the
    // next push_back, which may move the elements, so Log must not keep it.
    kvnego::Log(c, "KVNEGO_INT_GetNegMechList: Mechanism is available for negotiation", &c->entries.back());
  }
  if (c->entries.empty()) {
    delete c;
    return St(minor, kNegoNoMechs, kGssFailure);
  }
  *ctx = c;
  return 0;
}

// Tears down everything the candidates hold, then the context. A failing release does not stop the
// loop: the remaining handles are still released, *ctx is cleared, and the last recorded failure
// is returned.
uint32_t DeleteContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* out) {
  if (!ctx) return St(minor, kNegoBadContext, 0x02080000);
  if (!*ctx) return St(minor, kNegoBadContext, 0x01080000);
  auto* c = static_cast<context*>(*ctx);
  uint32_t status = 0, failed = 0;
  for (entry& e : c->entries) {
    // The handles were made by this table's mechanism, so only its functions may release them. For
    // acceptor contexts it may be the table the server handed in.
    const kvgss_mech_function_table* t = e.Table();
    uint32_t m = 0;
    if (t && e.cred && t->release_cred)
      if (uint32_t s = t->release_cred(&m, &e.cred)) status = s, failed = m;
    if (t && e.delegated_cred && t->release_cred)
      if (uint32_t s = t->release_cred(&m, &e.delegated_cred)) status = s, failed = m;
    if (t && e.ctx && t->delete_sec_context)
      if (uint32_t s = t->delete_sec_context(&m, &e.ctx, nullptr)) status = s, failed = m;
    // Without a release_name slot the name is treated as the library's own gssp_name. The outcome
    // of the name release does not affect the returned status.
    if (e.src_name) {
      if (t && t->release_name)
        t->release_name(&m, &e.src_name);
      else
        gssp_release_name(&m, reinterpret_cast<gssp_name**>(&e.src_name));
    }
    // Zeroed before delete, because freeing a vector does not clear its memory.
    for (kvnego::Bytes* b : {&e.auth_id, &e.input_token, &e.output_token, &e.status_text})
      std::fill(b->begin(), b->end(), 0);
  }
  std::fill(c->auth_id.begin(), c->auth_id.end(), 0);
  std::fill(c->properties_cache.begin(), c->properties_cache.end(), 0);
  delete c;
  *ctx = nullptr;
  // Deleting produces no token for the peer, so the output buffer is always set to empty.
  if (out) *out = {0, nullptr};
  if (status) return St(minor, failed, status);
  return St(minor, kNegoOk, kGssComplete);
}

uint32_t InitSecContext(uint32_t* minor, void* cred, void** ctx, void* target, const kvgss_OID_desc_struct*,
                        uint32_t flags, uint32_t time_req, void* bindings, const kvgss_buffer_desc_struct* input,
                        kvgss_OID* actual_mech, kvgss_buffer_desc_struct* output, uint32_t* ret_flags,
                        uint32_t* time_rec) {
  // KVNEGO is the default answer, so that early error returns report it too; the same pointer goes
  // to GetNegResult later.
  if (actual_mech) *actual_mech = &g_oid;
  if (!ctx) return St(minor, kNegoBadContext, 0x02080000);
  if (!output) return St(minor, kNegoNullBuffer, 0x020D0000);
  *output = {0, nullptr};
  auto* cr = static_cast<credential*>(cred);
  int kind = kvnego::kTokenInit;
  // The first call has no peer token to read, so input is not looked at. Once CreateContext has
  // succeeded, an error return leaves *ctx set, and the caller has to release it through
  // DeleteContext.
  if (!*ctx) {
    if (uint32_t major = CreateContext(minor, ctx, true)) return major;
    auto* c = static_cast<context*>(*ctx);
    if (uint32_t major = kvnego::AcquireCreds(minor, c, cr)) return major;
    if (uint32_t major = kvnego::SetAuthInfo(minor, c, cr)) return major;
  } else {
    auto* c = static_cast<context*>(*ctx);
    // Counts the calls after the first: it is 0 during the first call and 1 during the second.
    ++c->call_count;
    if (uint32_t major = kvnego::DecodeToken(minor, kvnego::kTokenResp, input, c)) return major;
    uint32_t m = 0;
    // The peer's token may already have settled the negotiation. Anything other than continue ends
    // the call here, with an empty output token, before the candidates are stepped again.
    const uint32_t r = kvnego::GetNegResult(&m, c, nullptr, actual_mech, ret_flags, time_rec, nullptr);
    if (r != kGssContinueNeeded) return St(minor, m, r);
    kind = kvnego::kTokenResp;
  }
  auto* c = static_cast<context*>(*ctx);
  // The three booleans tell the steps which optional answers the caller asked for.
  if (uint32_t major = kvnego::InitContexts(minor, c, target, flags, time_req, bindings, actual_mech != nullptr,
                                            ret_flags != nullptr, time_rec != nullptr))
    return major;
  // Selection runs before encoding so that the token written next can carry the decision. The
  // final result is taken last, from the state both steps leave behind.
  if (uint32_t major = kvnego::SelectMechanism(minor, c)) return major;
  if (uint32_t major = kvnego::EncodeToken(minor, kind, c, output)) return major;
  return kvnego::GetNegResult(minor, c, nullptr, actual_mech, ret_flags, time_rec, nullptr);
}

uint32_t AcceptSecContext(uint32_t* minor, void** ctx, void* cred, const kvgss_buffer_desc_struct* input,
                          void* bindings, void** source, kvgss_OID* mech, kvgss_buffer_desc_struct* output,
                          uint32_t* ret_flags, uint32_t* time_rec, void** delegated) {
  // Follows the same pattern as InitSecContext, with policy and authorization applied before the
  // candidates are stepped.
  if (mech) *mech = &g_oid;
  if (!ctx) return St(minor, kNegoBadContext, 0x02080000);
  if (!output) return St(minor, kNegoNullBuffer, 0x020D0000);
  *output = {0, nullptr};
  if (!*ctx) {
    if (uint32_t major = CreateContext(minor, ctx, false)) return major;
    auto* c = static_cast<context*>(*ctx);
    if (uint32_t major = kvnego::DecodeToken(minor, kvnego::kTokenInit, input, c)) return major;
    // Decoding marks the candidates named in the client's first token; those left unmarked are
    // rejected here, before credentials are acquired, so that AcquireCreds already sees the
    // rejection.
    for (entry& e : c->entries)
      if (!e.reported_by_peer) kvnego::SetMechState(nullptr, &e, kvnego::kRejected, kvnego::kNotAtClient, 0, 0, nullptr);
    if (uint32_t major = kvnego::AcquireCreds(minor, c, static_cast<credential*>(cred))) return major;
  } else {
    auto* c = static_cast<context*>(*ctx);
    ++c->call_count;
    if (uint32_t major = kvnego::DecodeToken(minor, kvnego::kTokenResp, input, c)) return major;
  }
  auto* c = static_cast<context*>(*ctx);
  // Both run on each call and before the result is read, so a context that they settle returns
  // below without stepping a candidate.
  if (uint32_t major = kvnego::ApplyPolicy(minor, c)) return major;
  if (uint32_t major = kvnego::ApplyAuthorization(minor, c)) return major;
  uint32_t m = 0;
  const uint32_t r = kvnego::GetNegResult(&m, c, source, mech, ret_flags, time_rec, delegated);
  // Returns with the output token still empty when the negotiation is already over.
  if (r != kGssContinueNeeded) return St(minor, m, r);
  if (uint32_t major = kvnego::AcceptContexts(minor, c, bindings, source != nullptr, mech != nullptr,
                                              ret_flags != nullptr, time_rec != nullptr, delegated != nullptr))
    return major;
  if (uint32_t major = kvnego::SelectMechanism(minor, c)) return major;
  // The acceptor answers with a response token even on its first call; only the initiator sends
  // kTokenInit.
  if (uint32_t major = kvnego::EncodeToken(minor, kvnego::kTokenResp, c, output)) return major;
  return kvnego::GetNegResult(minor, c, source, mech, ret_flags, time_rec, delegated);
}

// ---- After completion: the selected candidate answers ---------------------------------

const entry* Selected(const context* c) {
  // Yields an entry only when the negotiation is completed and an index is set. Callers treat null
  // as "no mechanism to forward to". The pointer reaches into entries and lives no longer than the
  // context.
  if (!c || c->neg_state != kvnego::kCompleted || c->selected_entry < 0) return nullptr;
  return &c->entries[c->selected_entry];
}

uint32_t InquireContext(uint32_t* minor, void* ctx, void** source, void** target, uint32_t* lifetime, kvgss_OID* mech,
                        uint32_t* flags, int* local, int* open) {
  auto* c = static_cast<context*>(ctx);
  if (!c) return St(minor, kNegoNoAccess, 0x01080000);
  const entry* e = Selected(c);
  // Until a candidate is selected, KVNEGO answers with its own identifier and fixed values, and
  // reports the context as not open.
  if (!e) {
    if (lifetime) *lifetime = 0xFFFFFFFF;
    if (mech) *mech = &g_oid;
    if (flags) *flags = 48;
    if (local) *local = c->is_initiator ? 1 : 0;
    if (open) *open = 0;
    return St(minor, kNegoOk, kGssComplete);
  }
  const kvgss_mech_function_table* t = e->Table();
  if (!t || !t->inquire_context) return St(minor, kNegoNotImplemented, kGssFailure);
  // The candidate gets its own context handle, e->ctx, because it knows nothing of KVNEGO's
  // context record.
  return t->inquire_context(minor, e->ctx, source, target, lifetime, mech, flags, local, open);
}

// The common checks of the forwarded protection calls.
uint32_t Forward(uint32_t* minor, void* ctx, bool has_output, bool has_input, const entry** out) {
  // The order of the checks decides which error is seen: with both a null output and a null
  // context, kNegoNullBuffer is reported. kNegoUnavailableMech comes last and means the arguments
  // were present but no candidate has been selected.
  if (!has_output) return St(minor, kNegoNullBuffer, 0x020D0000);
  if (!ctx) return St(minor, kNegoBadContext, 0x01080000);
  if (!has_input) return St(minor, kNegoNullToken, 0x010D0000);
  *out = Selected(static_cast<context*>(ctx));
  if (!*out) return St(minor, kNegoUnavailableMech, kGssFailure);
  return 0;
}

// An empty buffer counts as missing, so a zero-length message is refused with kNegoNullToken and
// does not reach the candidate.
bool Readable(const kvgss_buffer_desc_struct* b) { return b && b->value && b->length; }

uint32_t Wrap(uint32_t* minor, void* ctx, int conf, int qop, const kvgss_buffer_desc_struct* in, int* conf_state,
              kvgss_buffer_desc_struct* out) {
  // Outputs are cleared before the checks so that a refused call leaves no stale pointer. The
  // other protection calls follow the same order: clear, Forward, find the slot, delegate.
  if (out) *out = {0, nullptr};
  if (conf_state) *conf_state = 0;
  const entry* e = nullptr;
  if (uint32_t major = Forward(minor, ctx, out != nullptr, Readable(in), &e)) return major;
  const kvgss_mech_function_table* t = e->Table();
  // Distinguishes a selected mechanism that lacks this slot from a negotiation that is not
  // finished, which Forward has reported already.
  if (!t || !t->wrap) return St(minor, 0xE1000067, kGssUnavailable);
  return t->wrap(minor, e->ctx, conf, qop, in, conf_state, out);
}

uint32_t Unwrap(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                int* conf_state, int* qop_state) {
  if (out) *out = {0, nullptr};
  if (conf_state) *conf_state = 0;
  if (qop_state) *qop_state = 0;
  const entry* e = nullptr;
  // The result of the candidate's unwrap, including its major and minor codes, is passed back
  // unchanged.
  if (uint32_t major = Forward(minor, ctx, out != nullptr, Readable(in), &e)) return major;
  const kvgss_mech_function_table* t = e->Table();
  if (!t || !t->unwrap) return St(minor, 0xE1000067, kGssUnavailable);
  return t->unwrap(minor, e->ctx, in, out, conf_state, qop_state);
}

uint32_t GetMic(uint32_t* minor, void* ctx, int qop, const kvgss_buffer_desc_struct* msg,
                kvgss_buffer_desc_struct* token) {
  if (token) *token = {0, nullptr};
  const entry* e = nullptr;
  if (uint32_t major = Forward(minor, ctx, token != nullptr, Readable(msg), &e)) return major;
  const kvgss_mech_function_table* t = e->Table();
  if (!t || !t->get_mic) return St(minor, 0xE1000067, kGssUnavailable);
  return t->get_mic(minor, e->ctx, qop, msg, token);
}

uint32_t VerifyMic(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* msg,
                   const kvgss_buffer_desc_struct* token, int* qop_state) {
  if (qop_state) *qop_state = 0;
  const entry* e = nullptr;
  // There is no output buffer to check here, hence the constant true. Message and signature token
  // both have to be present and non-empty.
  if (uint32_t major = Forward(minor, ctx, true, Readable(msg) && Readable(token), &e)) return major;
  const kvgss_mech_function_table* t = e->Table();
  if (!t || !t->verify_mic) return St(minor, 0xE1000067, kGssUnavailable);
  return t->verify_mic(minor, e->ctx, msg, token, qop_state);
}

uint32_t WrapSizeLimit(uint32_t* minor, void* ctx, int conf, int qop, uint32_t size, uint32_t* largest) {
  // Does its own checks instead of using Forward, since it takes a size and not a buffer. An
  // unfinished negotiation gives kNegoNotReady with kGssNoContext here.
  if (!ctx) return St(minor, kNegoBadInput, 0x01080000);
  if (!largest) return St(minor, kNegoNoAccess, kGssCallInaccessibleWrite);
  const entry* e = Selected(static_cast<context*>(ctx));
  if (!e) return St(minor, kNegoNotReady, kGssNoContext);
  const kvgss_mech_function_table* t = e->Table();
  if (!t || !t->wrap_size_limit) return St(minor, kNegoNotImplemented, kGssFailure);
  const uint32_t major = t->wrap_size_limit(minor, e->ctx, conf, qop, size, largest);
  // Only the upper 16 bits count as failure. A major of 0x00000001 therefore becomes plain success
  // with kNegoOk, while 0x000D0000 is returned as it is, with the candidate's minor code.
  if (major & 0xFFFF0000) return major;
  return St(minor, kNegoOk, kGssComplete);
}

uint32_t InquireProperties(uint32_t* minor, void* ctx, kvgss_buffer_desc_struct* records, int) {
  return kvnego::UserProperties(minor, static_cast<context*>(ctx), records);
}

uint32_t NamesForMech(uint32_t* minor, const kvgss_OID_desc_struct*, kvgss_OID_set* set) {
  if (!set) return St(minor, kNegoNoAccess, 0x020D0000);
  uint32_t m = 0;
  // The identifier argument is ignored. The caller gets a duplicate that it has to release, and
  // the shared set stays untouched.
  if (uint32_t major = gssp_duplicate_oid_set(&m, g_reported_types, set)) return St(minor, m, major);
  return St(minor, kNegoOk, kGssComplete);
}

uint32_t IndicateMechs(uint32_t* minor, kvgss_OID_set* set) {
  if (!set) return St(minor, kNegoNoAccess, kGssCallInaccessibleWrite);
  uint32_t m = 0;
  const kvgss_OID_desc_struct* oid = nullptr;
  // The set is created for the caller, who owns it, and lists KVNEGO only, not its candidates.
  if (uint32_t major = gssp_create_empty_oid_set(&m, set)) return St(minor, m, major);
  if (gssp_mechstr_to_oid(&m, "KVNEGO", &oid) == kGssComplete) gssp_add_oid_set_member(&m, oid, set);
  return St(minor, kNegoOk, kGssComplete);
}

uint32_t DisplayStatus(uint32_t* minor, uint32_t value, int type, const kvgss_OID_desc_struct* mech,
                       uint32_t* message_context, kvgss_buffer_desc_struct* text) {
  if (!mech) return St(minor, kNegoBadMech, 0x010D0000);
  if (mech->length < g_oid.length || std::memcmp(mech->elements, g_oid.elements, g_oid.length) != 0)
    return St(minor, kNegoBadMech, kGssBadMech);
  // Only mechanism (minor) codes are explained here; other status types are refused.
  if (type != 2) return St(minor, kNegoBadMech, kGssBadStatus);
  const char* t = KVNEGO_status_text(value);
  // Accepts a code whose top byte ends in 3, has bit 0x20000000 set and has a text. 0xE30003F2
  // passes the first two tests, as 0xE3 ends in 3 and contains 0x20; 0xE1000067 fails the first.
  // "?" is the lookup's answer for an unknown code.
  if (((value >> 24) & 0x0F) != 3 || !(value & 0x20000000) || std::strcmp(t, "?") == 0)
    return St(minor, kNegoNotNegoStatus, kGssBadStatus);
  if (!text) return St(minor, kNegoNullBuffer, kGssFailure);
  if (gssp_buffer_from_string(nullptr, text, t) != kGssComplete) return St(minor, kNegoMalloc, kGssFailure);
  // Zero tells the caller that there is no further message to fetch for this status.
  if (message_context) *message_context = 0;
  return St(minor, kNegoOk, kGssComplete);
}

// Named protection levels are not offered in either direction; both slots refuse without touching
// their output.
uint32_t LevelFromName(uint32_t* minor, const kvgss_OID_desc_struct*, const kvgss_buffer_desc_struct*, int32_t*) {
  return St(minor, kNegoNotImplemented, kGssUnavailable);
}
uint32_t LevelToName(uint32_t* minor, const kvgss_OID_desc_struct*, int32_t, kvgss_buffer_desc_struct*) {
  return St(minor, kNegoNotImplemented, kGssUnavailable);
}

}  // namespace

namespace kvnego {
// Returns a reference to the live list. Configure clears and refills it, so no reference to an
// element may be kept across a configuration.
const std::vector<entry>& NegotiableList() { return g_list; }
const kvgss_OID_desc_struct* Oid() { return &g_oid; }
}  // namespace kvnego

bool kvnego_set_acceptor_table(const kvgss_OID_desc_struct* mech, const kvgss_mech_function_table* table) {
  if (!mech || !mech->elements) return false;
  const auto* b = static_cast<const uint8_t*>(mech->elements);
  // Copied into a byte vector so that it can be compared by content with the entries and used as
  // the map key.
  kvnego::Bytes oid(b, b + mech->length);
  bool candidate = false;
  for (const entry& e : g_list) candidate = candidate || e.oid == oid;
  if (!candidate) return false;
  // The lock covers the map only, which CreateContext may be reading on another thread. Erasing a
  // candidate that has no table set is harmless.
  std::lock_guard<std::mutex> lock(g_acceptors_mu);
  if (table)
    g_acceptors[oid] = table;
  else
    g_acceptors.erase(oid);
  return true;
}

const kvgss_OID_desc_struct* kvnego_oid() { return &g_oid; }

// Translates small shared indexes into KVNEGO's minor codes, for example 14 to kNegoTwiceUser.
// Values without a case, such as 10 or a code that is already complete, pass through unchanged.
uint32_t KVNEGO_map_shared_status(uint32_t v) {
  switch (v) {
    case 0: return kNegoOk;
    case 1: return kNegoMalloc;
    case 2: return kNegoNullToken;
    case 3: return 0xE3000425;
    case 4: return kNegoNullBuffer;
    case 5: return 0xE3000426;
    case 6: return kNegoNoAccess;
    case 7: return kNegoBadInput;
    case 8: return 0xE3000424;
    case 9: return 0xE3000427;
    case 14: return kNegoTwiceUser;
    case 15: return 0xE3000429;
    case 16: return 0xE300042A;
    default: return v;
  }
}

const char* KVNEGO_status_text(uint32_t minor) {
  // The table's rows come from the included file at compile time. DisplayStatus relies on an
  // unknown code giving "?", so a new minor code needs a row there before it can be displayed.
  static const gssp_status_text_entry kTexts[] = {
#include "src/kvgss/kvnego/kvnego_texts.inc"
  };
  return gssp_find_status_text(kTexts, minor);
}

bool kvnego_register_builtin() { return kvgss_set_builtin_init("KVNEGO_init", KVNEGO_init); }

// The table is static, so the returned pointer stays valid for the life of the process, and
// repeated calls fill in the same functions again.
const kvgss_mech_function_table* KVNEGO_init() {
  static kvgss_mech_function_table table;
  kvgss_begin_mech_table(&table, AcquireCred, ReleaseCred, InquireCred, InitSecContext);
  table.accept_sec_context = AcceptSecContext;
  table.delete_sec_context = DeleteContext;
  table.inquire_context = InquireContext;
  table.wrap_size_limit = WrapSizeLimit;
  table.wrap = Wrap;
  table.unwrap = Unwrap;
  table.get_mic = GetMic;
  table.verify_mic = VerifyMic;
  table.inquire_names_for_mech = NamesForMech;
  table.indicate_mechs = IndicateMechs;
  table.display_status = DisplayStatus;
  // The Configure slot has to run before the others are useful: until then g_oid is empty and
  // there are no candidates to negotiate.
  table.configure = Configure;
  table.inquire_properties_for_user = InquireProperties;
  table.qop_level_from_name = LevelFromName;
  table.qop_level_to_name = LevelToName;
  return &table;
}

}  // namespace kvgss
