// The inner steps of a negotiation: candidate credentials, the
// authentication id, candidate context steps, the acceptor's policy and
// authorization rules, selection and the result of a step. A candidate's
// failure is recorded in its entry and the log; only running out of
// candidates fails a step.
#include <cstring>

#include "src/kvgss/core/records.h"
#include "src/kvgss/kvnego/kvnego.h"
#include "src/kvgss/kvnego/kvnego_internal.h"
#include "src/kvgss/logonstr/logon_string.h"
#include "src/kvgss/logonstr/principal_list.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss::kvnego {
namespace {

// Pairs a minor code with the major code to return, so one return statement settles both; a caller
// that passes no minor pointer loses only the detail.
uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

// The entry takes the candidate's own text for its failure and is rejected.
void Reject(entry* e, uint32_t major, uint32_t minor) {
  Bytes text;
  const kvgss_mech_function_table* t = e->Table();
  // Asks once, starting from message context 0, so only the first message of a longer series is
  // kept. The value 2 selects the text of a mechanism's minor code, as in GSS-API.
  if (t && t->display_status) {
    kvgss_buffer_desc_struct b{};
    uint32_t m = 0, mc = 0;
    kvgss_OID_desc_struct oid = e->Oid();
    if (t->display_status(&m, minor, 2, &oid, &mc, &b) == kGssComplete && b.length) {
      const auto* p = static_cast<const uint8_t*>(b.value);
      text.assign(p, p + b.length);
    }
    gssp_release_buffer(nullptr, &b);
  }
  // Also reached when display_status failed or gave an empty text, so a rejection made here
  // carries some text to the log and to the peer.
  if (text.empty()) {
    static const char kNone[] = "(display_status function not available)";
    text.assign(kNone, kNone + sizeof kNone - 1);
  }
  SetMechState(nullptr, e, kRejected, kGssError, major, minor, &text);
}

// Looks only at whether candidates exist, not at their state. A list whose entries are all
// rejected passes, the loops skip every entry, and SelectMechanism is what reports that none is
// left.
bool Usable(const context* c) { return !c->entries.empty(); }

}  // namespace

// A table set for the acceptor takes precedence over the registry's. The result is null when the
// registry has no usable record for the index, so callers have to test it before reaching for a
// function.
const kvgss_mech_function_table* entry::Table() const {
  if (acceptor_table) return acceptor_table;
  kvgss_mech_record* r = kvgss_registry_record(registry_index);
  return r && r->usable ? &r->table : nullptr;
}

// Checks state (1 to 3) and reason (1 to 9) before writing, so a refused call leaves the entry as
// it was. A null text keeps the earlier status_text. Setting changed makes PutList report the
// entry in the next token even when it is no longer available; ProcessNegMech clears the flag
// again when the news came from the peer.
uint32_t SetMechState(uint32_t* minor, entry* e, uint32_t state, uint32_t reason, uint32_t major, uint32_t mi,
                      const Bytes* text) {
  if (!e) return St(minor, kNegoNoAccess, 0x020D0000);
  if (state < 1 || state > 3) return St(minor, kNegoBadState, kGssFailure);
  if (reason < 1 || reason > 9) return St(minor, kNegoBadReason, kGssFailure);
  e->state = state;
  e->reason = reason;
  e->major = major;
  e->minor = mi;
  if (text) e->status_text = *text;
  e->changed = true;
  return St(minor, kNegoOk, kGssComplete);
}

uint32_t AcquireCreds(uint32_t* minor, context* c, const credential* cred) {
  if (!Usable(c)) return St(minor, kNegoNoMechs, kGssFailure);
  // Returning here leaves the entries' cred as it was, and AcceptContexts passes that on. An
  // initiator without a credential goes on instead and asks each candidate with a null name,
  // lifetime 0xFFFFFFFF and usage 1.
  if (!c->is_initiator && !cred) {
    Log(c, "KVNEGO_INT_Mechs_Acquire_Creds: acquire_cred not needed for NULL credential at Server", nullptr);
    return St(minor, kNegoOk, kGssComplete);
  }
  for (entry& e : c->entries) {
    if (e.state != kAvailable) continue;
    const kvgss_mech_function_table* t = e.Table();
    // A candidate that cannot acquire credentials stays available and goes into its context step
    // with the cred it already has.
    if (!t || !t->acquire_cred) {
      Log(c, "KVNEGO_INT_Mechs_Acquire_Creds: acquire_cred not supported, skip for this mechanism", &e);
      continue;
    }
    kvgss_OID_set set = nullptr;
    uint32_t m = 0, major;
    kvgss_OID_desc_struct oid = e.Oid();
    // The set holds just this candidate's mechanism. Each step runs only if the one before gave 0,
    // so a failure to build the set rejects the candidate in the same way as a failed
    // acquire_cred, and the set is released on both paths.
    major = gssp_create_empty_oid_set(&m, &set);
    if (!major) major = gssp_add_oid_set_member(&m, &oid, &set);
    if (!major)
      major = t->acquire_cred(&m, cred ? cred->name : nullptr, cred ? cred->lifetime : 0xFFFFFFFF, set,
                              cred ? static_cast<int>(cred->usage) : 1, &e.cred, nullptr, nullptr);
    gssp_release_oid_set(nullptr, &set);
    if (!major) {
      Log(c, "KVNEGO_INT_Mechs_Acquire_Creds: acquire_cred succeeded for mechanism", &e);
    } else {
      e.cred = nullptr;
      Reject(&e, major, m);
      Log(c, "KVNEGO_INT_Mechs_Acquire_Creds: acquire_cred failed for mechanism", &e);
    }
  }
  return St(minor, kNegoOk, kGssComplete);
}

// Finds who is authenticating, in one of two ways. An authcid in the logon string names one user
// for the whole context and ends the method with sso at 0. Otherwise each available candidate is
// asked for the user of its own credential, so AcquireCreds has to run first. With "user=u" alone,
// c->user becomes "u" and the second way still follows.
uint32_t SetAuthInfo(uint32_t* minor, context* c, const credential* cred) {
  c->sso = 0;
  if (cred && cred->name && cred->name->count) {
    // Only the last component of the name is read as a logon string.
    const kvgss_buffer_desc_struct& last = cred->name->components[cred->name->count - 1].value;
    if (last.length) {
      std::string text(static_cast<const char*>(last.value), last.length);
      char *authcid = nullptr, *user = nullptr, *profile = nullptr;
      uint32_t m = 0;
      const uint32_t major = parse_logon_string_status(KVNEGO_map_shared_status, &m, text.c_str(), nullptr, &authcid,
                                                       nullptr, nullptr, nullptr, nullptr, &user, &profile, nullptr,
                                                       nullptr, nullptr, kLogonPrincipal);
      std::fill(text.begin(), text.end(), '\0');
      if (major) return St(minor, m, major);
      if (user) c->user.assign(user, user + std::strlen(user));
      if (profile) c->profile.assign(profile, profile + std::strlen(profile));
      // Noted before the release calls, which get the pointers' addresses and can therefore clear
      // them.
      const bool have = authcid != nullptr;
      if (have) c->auth_id.assign(authcid, authcid + std::strlen(authcid));
      logon_string_release(&authcid);
      logon_string_release(&user);
      logon_string_release(&profile);
      if (have) return St(minor, kNegoOk, kGssComplete);
    }
  }
  // Single sign-on: every candidate names its own user.
  for (entry& e : c->entries) {
    if (e.state != kAvailable) continue;
    if (!e.sso_supported) {
      SetMechState(nullptr, &e, kRejected, kSsoRequired, 0, 0, nullptr);
      Log(c, "KVNEGO_INT_SetAuthInfo: SSO required but not supported by mechanism", &e);
      continue;
    }
    const kvgss_mech_function_table* t = e.Table();
    bool got = false;
    void* name = nullptr;
    uint32_t m = 0;
    if (t && t->inquire_cred && t->inquire_cred(&m, e.cred, &name, nullptr, nullptr, nullptr) == kGssComplete && name) {
      auto* n = static_cast<gssp_name*>(name);
      if (n->count && n->components[n->count - 1].value.length) {
        const kvgss_buffer_desc_struct& v = n->components[n->count - 1].value;
        std::string text(static_cast<const char*>(v.value), v.length);
        principal_list* l = principal_list_parse(text.c_str(), 7);
        std::fill(text.begin(), text.end(), '\0');
        // Exactly one principal is accepted. With two or more there is no telling which user is
        // meant, so u stays null and the candidate is rejected below.
        const principal_field* u = l && principal_list_count(l) == 1 ? principal_list_user(l, 0) : nullptr;
        if (u) {
          e.auth_id.assign(u->value, u->value + u->length);
          // Set once any candidate names a user. EncodeToken then sends the flag in place of a
          // context-wide authentication id, and the ids travel in the entries.
          c->sso = 1;
          got = true;
        }
        principal_list_free(l);
      }
      // The candidate created the name, so its own release function goes first; the core's is the
      // fallback for a table without one.
      if (t->release_name)
        t->release_name(&m, &name);
      else
        gssp_release_name(&m, reinterpret_cast<gssp_name**>(&name));
    }
    // Covers every way of ending without a user: no table or inquire_cred, a failed call, an empty
    // name, or a text that does not hold exactly one principal.
    if (!got) {
      SetMechState(nullptr, &e, kRejected, kNoAuthId, 0, 0, nullptr);
      Log(c, "KVNEGO_INT_SetAuthInfo: Could not get Authentication ID for SSO", &e);
    }
  }
  return St(minor, kNegoOk, kGssComplete);
}

// Advances every candidate that is neither rejected nor established by one step, so several
// handshakes run side by side until SelectMechanism settles on one. A candidate's failure rejects
// that entry and the loop goes on; only a failing delete_sec_context ends it early.
uint32_t InitContexts(uint32_t* minor, context* c, void* target, uint32_t flags, uint32_t time_req, void* bindings,
                      bool want_mech, bool want_flags, bool want_time) {
  if (!Usable(c)) return St(minor, kNegoNoMechs, kGssFailure);
  for (entry& e : c->entries) {
    if (e.state == kRejected || e.established) continue;
    const kvgss_mech_function_table* t = e.Table();
    // These values stand if the candidate has no init_sec_context, which sends it through the
    // failure branch below.
    uint32_t major = kGssUnavailable, m = 0xE1000067;
    if (t && t->init_sec_context) {
      kvgss_buffer_desc_struct in{e.input_token.size(), e.input_token.data()}, out{};
      // The registry's identifier outlives the step: a candidate may hand
      // back the mechanism it was given as its actual mechanism.
      kvgss_mech_record* record = kvgss_registry_record(e.registry_index);
      kvgss_OID_desc_struct own = e.Oid();
      const kvgss_OID_desc_struct* oid = record ? &record->oid : &own;
      kvgss_OID actual = nullptr;
      uint32_t rf = 0, tr = 0;
      // Without this, a step that produces no token would send the previous step's token again.
      e.output_token.clear();
      major = t->init_sec_context(&m, e.cred, &e.ctx, target, oid, flags, time_req, bindings, &in,
                                  want_mech ? &actual : nullptr, &out, want_flags ? &rf : nullptr,
                                  want_time ? &tr : nullptr);
      if (out.value) {
        const auto* p = static_cast<const uint8_t*>(out.value);
        e.output_token.assign(p, p + out.length);
        gssp_release_buffer(nullptr, &out);
      }
      // own lives only for this pass of the loop, so its address must not be kept in the entry.
      // Null makes GetNegResult report KVNEGO's own identifier.
      if (want_mech) e.actual_mech = actual == &own ? nullptr : actual;
      if (want_flags) e.ret_flags = rf;
      if (want_time) e.time_rec = tr;
    }
    if (major == kGssComplete) {
      e.established = true;
      Log(c, "KVNEGO_INT_Mechs_Init_Contexts: Mechanism established context", &e);
    } else if (major == kGssContinueNeeded) {
      Log(c, "KVNEGO_INT_Mechs_Init_Contexts: Continue needed for mechanism to establish context", &e);
    } else {
      if (e.ctx && t && t->delete_sec_context) {
        // A separate minor keeps the value in m, which Reject needs for the failure text.
        uint32_t dm = 0;
        if (uint32_t d = t->delete_sec_context(&dm, &e.ctx, nullptr)) return St(minor, dm, d);
      }
      e.ctx = nullptr;
      e.output_token.clear();
      Reject(&e, major, m);
      Log(c, "KVNEGO_INT_Mechs_Init_Contexts: init_sec_context failed for mechanism", &e);
    }
  }
  return St(minor, kNegoOk, kGssComplete);
}

// The acceptor's counterpart of InitContexts, with the same skipping and failure rules. Results
// the caller wants are parked in the entry, because it is not yet known which candidate will win;
// GetNegResult hands out the winner's.
uint32_t AcceptContexts(uint32_t* minor, context* c, void* bindings, bool want_src, bool want_mech, bool want_flags,
                        bool want_time, bool want_deleg) {
  if (!Usable(c)) return St(minor, kNegoNoMechs, kGssFailure);
  for (entry& e : c->entries) {
    if (e.state == kRejected || e.established) continue;
    const kvgss_mech_function_table* t = e.Table();
    uint32_t major = kGssUnavailable, m = 0xE1000067;
    if (t && t->accept_sec_context) {
      kvgss_buffer_desc_struct in{e.input_token.size(), e.input_token.data()}, out{};
      kvgss_OID actual = nullptr;
      uint32_t rf = 0, tr = 0;
      void *src = nullptr, *deleg = nullptr;
      e.output_token.clear();
      major = t->accept_sec_context(&m, &e.ctx, e.cred, &in, bindings, want_src ? &src : nullptr,
                                    want_mech ? &actual : nullptr, &out, want_flags ? &rf : nullptr,
                                    want_time ? &tr : nullptr, want_deleg ? &deleg : nullptr);
      if (out.value) {
        const auto* p = static_cast<const uint8_t*>(out.value);
        e.output_token.assign(p, p + out.length);
        gssp_release_buffer(nullptr, &out);
      }
      if (want_src) e.src_name = src;
      if (want_mech) e.actual_mech = actual;
      if (want_flags) e.ret_flags = rf;
      if (want_time) e.time_rec = tr;
      if (want_deleg) e.delegated_cred = deleg;
    }
    if (major == kGssComplete) {
      e.established = true;
      Log(c, "KVNEGO_INT_Mechs_Accept_Contexts: Mechanism established context", &e);
    } else if (major == kGssContinueNeeded) {
      Log(c, "KVNEGO_INT_Mechs_Accept_Contexts: Continue needed for mechanism to establish context", &e);
    } else {
      if (e.ctx && t && t->delete_sec_context) {
        uint32_t dm = 0;
        if (uint32_t d = t->delete_sec_context(&dm, &e.ctx, nullptr)) return St(minor, dm, d);
      }
      // The output token is kept here, unlike in InitContexts, so one produced by the failing call
      // goes to the peer together with the rejection.
      e.ctx = nullptr;
      Reject(&e, major, m);
      Log(c, "KVNEGO_INT_Mechs_Accept_Contexts: accept_sec_context failed for mechanism", &e);
    }
  }
  return St(minor, kNegoOk, kGssComplete);
}

// Runs its body once per context. The user name only chooses the log text; what matters to the
// other steps is policy_applied, without which SelectMechanism does not select and which
// EncodeToken passes to the initiator in its response.
uint32_t ApplyPolicy(uint32_t* minor, context* c) {
  if (c->policy_applied) return St(minor, kNegoOk, kGssComplete);
  bool user = !c->user.empty() || !c->auth_id.empty();
  // Under single sign-on the names are in the entries, not in the context.
  if (!user && c->sso)
    for (const entry& e : c->entries)
      if (e.state != kRejected && !e.auth_id.empty()) user = true;
  c->policy_applied = 1;
  // The user-policy lookup of this client gives every user the empty set:
  // no candidate is excluded by policy.
  Log(c,
      user ? "KVNEGO_INT_Apply_Policy_Info: Mechanism Policy has been applied (empty policy)"
           : "KVNEGO_INT_Apply_Policy_Info: Mechanism Policy has been applied (no user name)",
      nullptr);
  return St(minor, kNegoOk, kGssComplete);
}

uint32_t ApplyAuthorization(uint32_t* minor, context* c) {
  if (c->entries.empty()) return St(minor, kNegoEmptyList, kGssFailure);
  if (c->user.empty() && c->profile.empty()) return St(minor, kNegoOk, kGssComplete);
  for (entry& e : c->entries) {
    // A user or profile asks for authorization, so a candidate that authenticates but cannot
    // authorize is dropped. One that does not authenticate at all stays.
    if (e.state == kRejected || e.authorization_supported || e.authentication_supported != 1) continue;
    SetMechState(nullptr, &e, kRejected, kAuthzRequired, 0, 0, nullptr);
    Log(c, "KVNEGO_INT_Apply_Authorization_Rules: Authorization required but not supported by mechanism", &e);
  }
  return St(minor, kNegoOk, kGssComplete);
}

uint32_t SelectMechanism(uint32_t* minor, context* c) {
  if (c->entries.empty()) return St(minor, kNegoNoMechs, 0x010D0000);
  // The peer has already chosen: DecodeToken set selected_entry and took over the entry states.
  // The choice holds only if that candidate's context is established on this side too.
  if (c->neg_state_from_peer == kCompleted) {
    if (c->selected_entry < 0 || !c->entries[c->selected_entry].established)
      return St(minor, kNegoInternal, kGssFailure);
    c->neg_state = kCompleted;
    Log(c, "KVNEGO_INT_SelectMechanism: Negotiation State set to Completed", &c->entries[c->selected_entry]);
    return St(minor, kNegoOk, kGssComplete);
  }
  // The list order decides. With entries rejected, available, available, first becomes 1, and
  // entry 2 has to wait even if its context is already established.
  int32_t first = -1;
  bool all_rejected = true;
  for (size_t i = 0; i < c->entries.size(); ++i) {
    const entry& e = c->entries[i];
    if (e.state == kSelected) return St(minor, kNegoBadNegState, kGssFailure);
    if (e.state == kAvailable) {
      all_rejected = false;
      if (first < 0) first = static_cast<int32_t>(i);
    }
  }
  if (all_rejected) {
    c->neg_state = kReject;
    return St(minor, kNegoNoMechs, kGssFailure);
  }
  entry& chosen = c->entries[first];
  // Not an error: neg_state is left alone, GetNegResult reports that another step is needed, and
  // selection is tried again then.
  if (!chosen.established || !c->policy_applied) return St(minor, kNegoOk, kGssComplete);
  c->selected_entry = first;
  c->selected_registry_index = chosen.registry_index;
  c->neg_state = kCompleted;
  for (size_t i = 0; i < c->entries.size(); ++i) {
    entry& e = c->entries[i];
    if (e.state != kAvailable) continue;
    // The winner and the candidates it beats both get the rank reason; entries rejected earlier
    // keep theirs. Each one is marked changed, so the next token tells the peer.
    SetMechState(nullptr, &e, static_cast<int32_t>(i) == first ? kSelected : kRejected, kDueRank, 0, 0, nullptr);
    Log(c, "KVNEGO_INT_SelectMechanism: A mechanism has been selected", &e);
  }
  return St(minor, kNegoOk, kGssComplete);
}

uint32_t GetNegResult(uint32_t* minor, context* c, void** src_name, kvgss_OID* actual_mech, uint32_t* ret_flags,
                      uint32_t* time_rec, void** delegated) {
  // Defaults go in first, so every output the caller asked for is defined on each failing return
  // as well.
  if (src_name) *src_name = nullptr;
  if (actual_mech) *actual_mech = const_cast<kvgss_OID>(Oid());
  if (ret_flags) *ret_flags = 0;
  if (time_rec) *time_rec = 0;
  if (delegated) *delegated = nullptr;
  if (c->entries.empty()) return St(minor, kNegoNoMechs, kGssFailure);
  switch (c->neg_state) {
    case kIncomplete:
      return St(minor, kNegoContinue, kGssContinueNeeded);
    case kCompleted: {
      if (c->selected_entry < 0 || c->entries[c->selected_entry].state != kSelected)
        return St(minor, kNegoCompletedNoMech, kGssFailure);
      entry& e = c->entries[c->selected_entry];
      uint32_t m = 0;
      // The caller gets its own copy of the name, and the entry keeps the original.
      if (src_name && e.src_name &&
          gssp_duplicate_name(&m, static_cast<gssp_name*>(e.src_name), reinterpret_cast<gssp_name**>(src_name)))
        return St(minor, m, kGssFailure);
      if (actual_mech && e.actual_mech) *actual_mech = e.actual_mech;
      if (ret_flags) *ret_flags = e.ret_flags;
      if (time_rec) *time_rec = e.time_rec;
      if (delegated) {
        *delegated = e.delegated_cred;
        // The credential is moved, not copied: clearing the entry leaves the caller as its one
        // owner, and a second call yields null.
        e.delegated_cred = nullptr;
      }
      return St(minor, kNegoOk, kGssComplete);
    }
    case kReject:
      return St(minor, kNegoNoMechs, kGssFailure);
    case kRequestMic:
      return St(minor, kNegoUnsupportedNegState, kGssFailure);
    default:
      return St(minor, kNegoBadNegState, kGssFailure);
  }
}

}  // namespace kvgss::kvnego
