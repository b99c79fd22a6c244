// LDAP message protection and the context services: wrap, unwrap, MIC, size
// limit, context queries, export and deletion, mechanism and name-type sets.
// Without feature 0x01 messages use the legacy plain header and carry no
// sequence numbers; without 0x04 only QOP index 0 exists.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/ldap/ldap.h"
#include "src/kvgss/ldap/ldap_internal.h"
#include "src/kvgss/mech/slot_helpers.h"

namespace kvgss::ldap {
namespace {

uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}
void Empty(kvgss_buffer_desc_struct* b) {
  if (b) *b = {0, nullptr};
}

bool Sequenced(const context* c) { return (c->features & kLdapSequenced) != 0; }
bool Structured(const context* c) { return (c->features & kLdapStructured) != 0; }
int QopLimit(const context* c) { return (c->features & kLdapFourQops) ? 3 : 0; }
bool QopOk(const context* c, int qop) { return qop >= 0 && qop <= QopLimit(c) && c->keys[qop]; }

uint32_t Check(uint32_t* minor, const context* c, int qop, bool check_qop) {
  if (!c) return St(minor, kLdapNullContext, kGssCallInaccessibleRead | kGssNoContext);
  if (!(c->flags & kKeysReady)) return St(minor, kLdapNotReady, kGssFailure);
  if (check_qop && !QopOk(c, qop)) return St(minor, kLdapBadInput, kGssBadQop);
  return 0;
}

void OutgoingHeader(const context* c, bool mic, bool conf, int qop, uint8_t* h) {
  message_header_build(Sequenced(c), mic ? kTypeMic : kTypeWrap, c->acceptor, c->features, conf, qop,
                       c->send_sequence, h);
}

// A received message must be of this context's form and come from the peer:
// our own messages reflected back carry our direction and are refused.
bool Expected(const context* c, const uint8_t* h, bool mic) {
  const uint8_t type = Sequenced(c) ? (mic ? kTypeMic : kTypeWrap) : (mic ? kTypeLegacyMic : kTypeLegacyWrap);
  return h[1] == type && message_header_sender(h) == (c->acceptor ? 0 : 1);
}

uint32_t Verdict(const context* c, const uint8_t* h) {
  return message_sequence_verdict(Sequenced(c), c->receive_sequence, h, (c->flags & kReplay) != 0,
                                  (c->flags & kSequence) != 0);
}

}  // namespace

uint32_t Wrap(uint32_t* minor, void* ctx, int conf, int qop, const kvgss_buffer_desc_struct* in, int* conf_state,
              kvgss_buffer_desc_struct* out) {
  auto* c = static_cast<context*>(ctx);
  if (conf_state) *conf_state = 0;
  Empty(out);
  if (uint32_t major = Check(minor, c, qop, true)) return major;
  if (!out) return St(minor, kLdapNullBuffer, kGssCallInaccessibleWrite);
  if (!in || (in->length && !in->value)) return St(minor, kLdapNullBuffer, kGssCallInaccessibleRead);
  uint8_t h[16];
  OutgoingHeader(c, false, conf != 0, qop, h);
  uint32_t m = 0;
  if (wrap_message(LDAP_map_shared_status, &m, c->keys[qop], Structured(c), in, h, out))
    return St(minor, m, kGssFailure);
  ++c->send_sequence;
  if (conf_state) *conf_state = (token_header_param_raw(h) & kProtectionEncrypted) ? 1 : 0;
  return St(minor, kLdapOk, kGssComplete);
}

namespace {

uint32_t Unwrap(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                int* conf_state, int* qop_state) {
  auto* c = static_cast<context*>(ctx);
  if (conf_state) *conf_state = 0;
  Empty(out);
  if (uint32_t major = Check(minor, c, 0, false)) return major;
  if (!out) return St(minor, kLdapNullBuffer, kGssCallInaccessibleWrite);
  if (!in || !in->value || !in->length) return St(minor, kLdapNullBuffer, kGssFailure);
  uint8_t h[16];
  kvgss_buffer_desc_struct body{}, mac{}, tag{};
  uint32_t m = 0;
  if (read_message_header(&m, kLdapBadHeader, Structured(c), in, h, &body, &mac, &tag))
    return St(minor, m, kGssFailure);
  if (token_header_check(h, nullptr) != kSharedOk || !Expected(c, h, false))
    return St(minor, kLdapBadHeader, kGssFailure);
  const int qop = message_header_qop(h);
  if (qop_state) *qop_state = qop;
  if (!QopOk(c, qop)) return St(minor, kLdapBadInput, kGssBadQop);
  if (unwrap_message(LDAP_map_shared_status, &m, c->keys[qop], Structured(c), in, &body, h, &tag, &mac, out))
    return St(minor, m, kGssFailure);
  const uint32_t verdict = Verdict(c, h);
  ++c->receive_sequence;
  if (conf_state) *conf_state = (token_header_param_raw(h) & kProtectionEncrypted) ? 1 : 0;
  return St(minor, kLdapOk, verdict);
}

uint32_t GetMic(uint32_t* minor, void* ctx, int qop, const kvgss_buffer_desc_struct* msg,
                kvgss_buffer_desc_struct* token) {
  auto* c = static_cast<context*>(ctx);
  Empty(token);
  if (uint32_t major = Check(minor, c, qop, true)) return major;
  if (!token) return St(minor, kLdapNoAccess, kGssCallInaccessibleWrite);
  if (!msg || (msg->length && !msg->value)) return St(minor, kLdapNullBuffer, kGssCallInaccessibleRead);
  uint8_t h[16];
  OutgoingHeader(c, true, false, qop, h);
  uint32_t m = 0;
  if (make_mic(LDAP_map_shared_status, &m, c->keys[qop], msg, h, token)) return St(minor, m, kGssFailure);
  ++c->send_sequence;
  return St(minor, kLdapOk, kGssComplete);
}

uint32_t VerifyMic(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* msg,
                   const kvgss_buffer_desc_struct* token, int* qop_state) {
  auto* c = static_cast<context*>(ctx);
  if (uint32_t major = Check(minor, c, 0, false)) return major;
  if (!token || !token->value || token->length < 16) return St(minor, kLdapBadHeader, kGssDefectiveToken);
  const uint8_t* h = static_cast<const uint8_t*>(token->value) + token->length - 16;
  if (token_header_check(h, nullptr) != kSharedOk) return St(minor, kLdapBadHeader, kGssFailure);
  const int qop = message_header_qop(h);
  if (qop_state) *qop_state = qop;
  if (!Expected(c, h, true)) return St(minor, kLdapBadHeader, kGssFailure);
  if (!msg || (msg->length && !msg->value)) return St(minor, kLdapNullBuffer, kGssCallInaccessibleRead);
  if (!QopOk(c, qop)) return St(minor, kLdapBadInput, kGssBadQop);
  uint32_t m = 0;
  if (uint32_t major = check_mic(LDAP_map_shared_status, &m, c->keys[qop], msg, token)) return St(minor, m, major);
  const uint32_t verdict = Verdict(c, h);
  ++c->receive_sequence;
  return St(minor, kLdapOk, verdict);
}

uint32_t WrapSizeLimit(uint32_t* minor, void* ctx, int conf, int qop, uint32_t size, uint32_t* largest) {
  auto* c = static_cast<context*>(ctx);
  if (!largest) return St(minor, kLdapNoAccess, kGssCallInaccessibleWrite);
  *largest = 0;
  if (!c) return St(minor, kLdapNullContext, kGssCallInaccessibleRead | kGssNoContext);
  if (qop < 0 || qop > QopLimit(c)) return St(minor, kLdapBadInput, kGssBadQop);
  if (!(c->flags & kKeysReady)) return St(minor, kLdapNotReady, kGssFailure);
  if (size < 16) return St(minor, kLdapOk, kGssComplete);
  uint32_t m = 0;
  if (protect_size_limit(LDAP_map_shared_status, &m, c->keys[qop], conf, size, largest))
    return St(minor, m, kGssFailure);
  return St(minor, kLdapOk, kGssComplete);
}

uint32_t ContextTime(uint32_t* minor, void* ctx, uint32_t* time) {
  if (!ctx) return St(minor, kLdapNullContext, kGssCallInaccessibleRead);
  if (!time) return St(minor, kLdapNoAccess, kGssCallInaccessibleWrite);
  *time = kIndefinite;
  return St(minor, kLdapOk, kGssComplete);
}

uint32_t InquireContext(uint32_t* minor, void* ctx, void** source, void** target, uint32_t* lifetime, kvgss_OID* mech,
                        uint32_t* flags, int* local, int* open) {
  auto* c = static_cast<context*>(ctx);
  if (source) *source = nullptr;
  if (target) *target = nullptr;
  if (!c) return St(minor, kLdapNullContext, kGssCallInaccessibleRead);
  uint32_t m = 0;
  if (source && c->source_name && gssp_duplicate_name(&m, c->source_name, reinterpret_cast<gssp_name**>(source)))
    return St(minor, m, kGssFailure);
  if (target && c->target_name && gssp_duplicate_name(&m, c->target_name, reinterpret_cast<gssp_name**>(target))) {
    if (source) gssp_release_name(nullptr, reinterpret_cast<gssp_name**>(source));
    return St(minor, m, kGssFailure);
  }
  if (lifetime) *lifetime = kIndefinite;
  if (mech) *mech = const_cast<kvgss_OID>(ldap_oid());
  if (flags) *flags = ReturnFlags(c);
  if (local) *local = 1;
  if (open) *open = c->state == kEstablished ? 1 : 0;
  return St(minor, kLdapOk, kGssComplete);
}

uint32_t InquireProperties(uint32_t* minor, void* ctx, kvgss_buffer_desc_struct* records, int) {
  auto* c = static_cast<context*>(ctx);
  if (!c) return St(minor, kLdapNullContext, kGssCallInaccessibleRead);
  if (!records) return St(minor, kLdapNullBuffer, kGssCallInaccessibleWrite);
  return slot_copy_user_properties(minor, kLdapOk, kLdapNoMemory, &c->user_properties, records);
}

uint32_t ExportContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* token) {
  auto* c = ctx ? static_cast<context*>(*ctx) : nullptr;
  if (!c) return St(minor, kLdapNullContext, kGssCallInaccessibleRead | kGssNoContext);
  if (!(c->flags & kKeysReady)) return St(minor, kLdapNotReady, kGssFailure);
  if (!token) return St(minor, kLdapNoAccess, kGssCallInaccessibleWrite);
  Empty(token);
  if (uint32_t major = export_agreed_secret(minor, kLdapNoMemory, c->dh, c->prime_length, token)) return major;
  DeleteContext(nullptr, ctx, nullptr);
  return St(minor, kLdapOk, kGssComplete);
}

uint32_t IndicateMechs(uint32_t* minor, kvgss_OID_set* set) {
  if (!set) return St(minor, kLdapOk, kGssComplete);
  const kvgss_OID_desc_struct* mechs[] = {ldap_oid()};
  return slot_oid_set(minor, kLdapOk, mechs, std::size(mechs), set);
}

const uint8_t kNtKv2Name[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x8c, 0x65, 0x01, 0x87, 0x74, 0x01, 0x02, 0x01};
kvgss_OID_desc_struct g_nt_kv2{sizeof kNtKv2Name, const_cast<uint8_t*>(kNtKv2Name)};

uint32_t NamesForMech(uint32_t* minor, const kvgss_OID_desc_struct*, kvgss_OID_set* set) {
  if (!set) return St(minor, kLdapNoAccess, kGssCallInaccessibleWrite);
  const kvgss_OID_desc_struct* types[] = {gssp_nt_default(), gssp_nt_utf8(),    gssp_nt_utf16(),
                                          gssp_nt_utf32(),   gssp_nt_ibm1047(), &g_nt_kv2};
  return slot_oid_set(minor, kLdapOk, types, std::size(types), set);
}

uint32_t LevelFromName(uint32_t* minor, const kvgss_OID_desc_struct* mech, const kvgss_buffer_desc_struct* name,
                       int32_t* level) {
  return slot_qop_level_from_name(minor, kLdapOk, mech, name, level);
}

uint32_t LevelToName(uint32_t* minor, const kvgss_OID_desc_struct* mech, int32_t level,
                     kvgss_buffer_desc_struct* name) {
  return slot_qop_level_to_name(minor, kLdapOk, mech, level, name);
}

}  // namespace

uint32_t DeleteContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* out) {
  if (out) out->length = 0;
  if (ctx && *ctx) {
    // A failed release does not fail the deletion: the context is gone either way.
    release_keyed_context(LDAP_map_shared_status, static_cast<context*>(*ctx));
    *ctx = nullptr;
  }
  return St(minor, kLdapOk, kGssComplete);
}

void FillMessageSlots(kvgss_mech_function_table* t) {
  t->delete_sec_context = DeleteContext;
  t->export_sec_context = ExportContext;
  t->inquire_context = InquireContext;
  t->context_time = ContextTime;
  t->wrap_size_limit = WrapSizeLimit;
  t->wrap = Wrap;
  t->unwrap = Unwrap;
  t->get_mic = GetMic;
  t->verify_mic = VerifyMic;
  t->inquire_names_for_mech = NamesForMech;
  t->indicate_mechs = IndicateMechs;
  t->inquire_properties_for_user = InquireProperties;
  t->qop_level_from_name = LevelFromName;
  t->qop_level_to_name = LevelToName;
}

}  // namespace kvgss::ldap
