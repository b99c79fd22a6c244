// KVNEGO's records: candidate entries, the negotiation context with its log,
// the credential, and the routines the mechanism's three files share
// (tokens and log in kvnego_tokens.cpp, the negotiation steps in
// kvnego_steps.cpp, the table slots in kvnego_mech.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/mech_table.h"

namespace kvgss::kvnego {

using Bytes = std::vector<uint8_t>;

// A context starts at kIncomplete. Protection calls are forwarded to a candidate only once the
// state is kCompleted and an entry is selected.
enum NegState : int32_t { kInvalid = 0, kCompleted = 1, kIncomplete = 2, kReject = 3, kRequestMic = 4 };
enum MechState : uint32_t { kAvailable = 1, kSelected = 2, kRejected = 3 };
// Says why a candidate has its state. The acceptor, for instance, pairs kRejected with
// kNotAtClient for each candidate that the first token did not report.
enum MechReason : uint32_t {
  kReasonAvailable = 1,
  kGssError = 2,
  kNotAtClient = 3,
  kNotAtServer = 4,
  kDuePolicy = 5,
  kDueRank = 6,
  kSsoRequired = 7,
  kNoAuthId = 8,
  kAuthzRequired = 9,
};

// The process-wide list holds entries as templates, and each context works on its own copies.
// There is no destructor, so copying an entry with live handles would share them; DeleteContext
// releases them explicitly.
struct entry {
  bool changed = true;
  Bytes oid;  // the candidate's identifier (DER content octets)
  uint32_t state = kAvailable, reason = kReasonAvailable;
  uint32_t major = 0, minor = 0;
  Bytes status_text, input_token, output_token, auth_id;
  bool reported_by_peer = false;
  int32_t registry_index = -1;
  // These handles belong to the candidate mechanism and have to go back through the functions of
  // Table(), not through KVNEGO's own slots.
  void* cred = nullptr;
  void* ctx = nullptr;
  kvgss_OID actual_mech = nullptr;
  uint32_t ret_flags = 0, time_rec = 0;
  void* src_name = nullptr;
  void* delegated_cred = nullptr;
  bool established = false;
  uint32_t authentication_supported = 0;
  int32_t authorization_supported = 0, rank = 0, sso_supported = 0;
  // An acceptor context's table for a candidate whose own table cannot
  // accept (kvnego_set_acceptor_table); null: the registry's table.
  const kvgss_mech_function_table* acceptor_table = nullptr;

  // The descriptor points into oid without copying, so it is valid only while this entry lives and
  // its oid is unchanged. The const_cast just fits the field type; nothing may be written through
  // it.
  kvgss_OID_desc_struct Oid() const { return {static_cast<uint32_t>(oid.size()), const_cast<uint8_t*>(oid.data())}; }
  const kvgss_mech_function_table* Table() const;
};

// Holds its own copies of the octets and texts, so a record does not depend on the entry it
// describes.
struct log_record {
  Bytes oid;
  bool has_mech = false;
  uint32_t state = 0, reason = 0, major = 0, minor = 0;
  Bytes status_text;
  int32_t registry_index = -1;
  bool established = false;
  bool is_initiator = false;
  int32_t call_count = 0;
  int32_t policy_applied = 0;
  int32_t neg_state = 0;
  uint32_t neg_state_from_peer = 0;
  std::string text;
  uint32_t elapsed_ms = 0;
};

// This is what the caller's opaque context handle points to. CreateContext allocates it and
// DeleteContext frees it together with what its entries hold.
struct context {
  Bytes properties_cache;
  bool has_cache = false;
  bool is_initiator = false;
  int32_t call_count = 0;
  Bytes auth_id;
  int32_t sso = 0;
  Bytes user, profile;
  int32_t policy_applied = 0;
  std::vector<entry> entries;
  std::vector<log_record> log;
  uint64_t start_time = 0;
  int32_t neg_state = kIncomplete;
  uint32_t neg_state_from_peer = kIncomplete;
  int32_t selected_registry_index = -1;
  // Index into entries, -1 while nothing is selected. It is a position, so entries must not be
  // reordered or removed after selection. It is not interchangeable with selected_registry_index,
  // which numbers the registry's records.
  int32_t selected_entry = -1;
};

// Owns duplicates of the caller's name and mechanism set; ReleaseCred frees both.
struct credential {
  gssp_name* name = nullptr;
  uint32_t lifetime = 0;
  kvgss_OID_set mechs = nullptr;
  uint32_t usage = 0;
};

// The initiator's first token is kTokenInit; each later token, in either direction, is kTokenResp.
inline constexpr int kTokenInit = 1, kTokenResp = 2;

// ---- Tokens, log and property records -----------------------------------------
uint32_t EncodeToken(uint32_t* minor, int kind, context* c, kvgss_buffer_desc_struct* out);
uint32_t DecodeToken(uint32_t* minor, int kind, const kvgss_buffer_desc_struct* in, context* c);
void Log(context* c, const char* text, const entry* e);
Bytes FormatLog(const context* c);
uint32_t UserProperties(uint32_t* minor, context* c, kvgss_buffer_desc_struct* out);
uint64_t TickMs();

// ---- Negotiation steps -------------------------------------------------------------
uint32_t SetMechState(uint32_t* minor, entry* e, uint32_t state, uint32_t reason, uint32_t major, uint32_t mi,
                      const Bytes* text);
uint32_t AcquireCreds(uint32_t* minor, context* c, const credential* cred);
uint32_t SetAuthInfo(uint32_t* minor, context* c, const credential* cred);
uint32_t InitContexts(uint32_t* minor, context* c, void* target, uint32_t flags, uint32_t time_req, void* bindings,
                      bool want_mech, bool want_flags, bool want_time);
uint32_t AcceptContexts(uint32_t* minor, context* c, void* bindings, bool want_src, bool want_mech, bool want_flags,
                        bool want_time, bool want_deleg);
uint32_t ApplyPolicy(uint32_t* minor, context* c);
uint32_t ApplyAuthorization(uint32_t* minor, context* c);
uint32_t SelectMechanism(uint32_t* minor, context* c);
uint32_t GetNegResult(uint32_t* minor, context* c, void** src_name, kvgss_OID* actual_mech, uint32_t* ret_flags,
                      uint32_t* time_rec, void** delegated);

// The process-wide negotiable list, in preference order.
const std::vector<entry>& NegotiableList();
const kvgss_OID_desc_struct* Oid();

}  // namespace kvgss::kvnego
