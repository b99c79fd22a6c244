// KV2 message protection and the context services: wrap, unwrap, MIC, size
// limit, context queries, export and deletion, mechanism and name-type sets.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/kv2/kv2_internal.h"
#include "src/kvgss/mech/slot_helpers.h"

namespace kvgss::kv2 {
namespace {

uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}
void Empty(kvgss_buffer_desc_struct* b) {
  if (b) {
    b->length = 0;
    b->value = nullptr;
  }
}

int QopLimit(const context* c) { return (c->flags & kCtxFourQops) ? 3 : 0; }

// The common checks of the message slots; 0 when the slot may go on.
uint32_t CheckContext(uint32_t* minor, const context* c, const void* output, int qop, bool check_qop) {
  if (!c) return St(minor, kKv2BadContext, 0x01080000);
  if (!c->ready) return St(minor, kKv2NotReady, kGssFailure);
  if (!output) return St(minor, kKv2NoOutput, kGssCallInaccessibleWrite);
  if (check_qop && (qop < 0 || qop > QopLimit(c) || !c->keys[qop])) return St(minor, kKv2BadInput, kGssBadQop);
  return 0;
}

bool Readable(const kvgss_buffer_desc_struct* b) { return b && b->value && b->length; }

bool Sequenced(const context* c) { return (c->flags & kCtxSequenced) != 0; }
bool Structured(const context* c) { return (c->flags & kCtxStructured) != 0; }

// The header of an outgoing message of type `type` (7 wrap, 8 MIC).
void OutgoingHeader(const context* c, uint8_t type, bool conf, int qop, uint8_t* h) {
  message_header_build(Sequenced(c), type, c->direction, c->flags, conf, qop, c->send_sequence, h);
}

// A message must come from the other side: our own messages reflected back
// carry our direction and are refused.
bool FromPeer(const context* c, const uint8_t* h) { return message_header_sender(h) == (c->direction ? 0 : 1); }

uint32_t Verdict(const context* c, const uint8_t* h) {
  return message_sequence_verdict(Sequenced(c), c->receive_sequence, h, c->replay_detection != 0,
                                  c->sequence_detection != 0);
}

}  // namespace

uint32_t Wrap(uint32_t* minor, void* ctx, int conf, int qop, const kvgss_buffer_desc_struct* in, int* conf_state,
              kvgss_buffer_desc_struct* out) {
  auto* c = static_cast<context*>(ctx);
  Empty(out);
  if (uint32_t major = CheckContext(minor, c, out, qop, true)) return major;
  if (!in) return St(minor, kKv2BadInput, kGssCallInaccessibleRead);
  if (!Readable(in)) return St(minor, kKv2UnexpectedToken, kGssFailure);
  uint8_t h[16];
  OutgoingHeader(c, kTypeWrap, conf != 0, qop, h);
  uint32_t m = 0;
  if (wrap_message(KV2_map_shared_status, &m, c->keys[qop], Structured(c), in, h, out))
    return St(minor, m, kGssFailure);
  ++c->send_sequence;
  if (conf_state) *conf_state = (token_header_param_raw(h) & kProtectionEncrypted) ? 1 : 0;
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t Unwrap(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                int* conf_state, int* qop_state) {
  auto* c = static_cast<context*>(ctx);
  if (conf_state) *conf_state = 0;
  Empty(out);
  if (uint32_t major = CheckContext(minor, c, out, 0, false)) return major;
  if (!Readable(in)) return St(minor, kKv2BadInput, kGssFailure);
  uint8_t h[16];
  kvgss_buffer_desc_struct body{}, mac{}, tag{};
  uint32_t m = 0;
  if (read_message_header(&m, kKv2UnexpectedToken, Structured(c), in, h, &body, &mac, &tag))
    return St(minor, m, kGssFailure);
  if (token_header_check(h, nullptr) != kSharedOk || !FromPeer(c, h)) return St(minor, kKv2BadHeader, kGssFailure);
  const int qop = message_header_qop(h);
  if (qop_state) *qop_state = qop;
  if (qop < 0 || qop > QopLimit(c) || !c->keys[qop]) return St(minor, kKv2BadInput, kGssBadQop);
  if (unwrap_message(KV2_map_shared_status, &m, c->keys[qop], Structured(c), in, &body, h, &tag, &mac, out))
    return St(minor, m, kGssFailure);
  const uint32_t verdict = Verdict(c, h);
  ++c->receive_sequence;
  if (conf_state) *conf_state = (token_header_param_raw(h) & kProtectionEncrypted) ? 1 : 0;
  return St(minor, kKv2Ok, verdict);
}

namespace {

uint32_t GetMic(uint32_t* minor, void* ctx, int qop, const kvgss_buffer_desc_struct* msg,
                kvgss_buffer_desc_struct* token) {
  auto* c = static_cast<context*>(ctx);
  Empty(token);
  if (uint32_t major = CheckContext(minor, c, token, qop, true)) return major;
  if (!msg) return St(minor, kKv2BadInput, kGssFailure);
  if (!Readable(msg)) return St(minor, kKv2UnexpectedToken, kGssFailure);
  uint8_t h[16];
  OutgoingHeader(c, kTypeMic, false, qop, h);
  uint32_t m = 0;
  if (make_mic(KV2_map_shared_status, &m, c->keys[qop], msg, h, token)) return St(minor, m, kGssFailure);
  ++c->send_sequence;
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t VerifyMic(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* msg,
                   const kvgss_buffer_desc_struct* token, int* qop_state) {
  auto* c = static_cast<context*>(ctx);
  if (uint32_t major = CheckContext(minor, c, qop_state ? static_cast<void*>(qop_state) : ctx, 0, false)) return major;
  if (!msg) return St(minor, kKv2BadInput, kGssFailure);
  if (!Readable(token) || token->length < 16) return St(minor, kKv2BadHeader, kGssDefectiveToken);
  const uint8_t* h = static_cast<const uint8_t*>(token->value) + token->length - 16;
  if (token_header_check(h, nullptr) != kSharedOk || !FromPeer(c, h))
    return St(minor, kKv2BadHeader, kGssDefectiveToken);
  const int qop = message_header_qop(h);
  if (qop_state) *qop_state = qop;
  if (qop < 0 || qop > QopLimit(c) || !c->keys[qop]) return St(minor, kKv2BadInput, kGssBadQop);
  uint32_t m = 0;
  if (uint32_t major = check_mic(KV2_map_shared_status, &m, c->keys[qop], msg, token)) return St(minor, m, major);
  const uint32_t verdict = Verdict(c, h);
  ++c->receive_sequence;
  return St(minor, kKv2Ok, verdict);
}

uint32_t WrapSizeLimit(uint32_t* minor, void* ctx, int conf, int qop, uint32_t size, uint32_t* largest) {
  auto* c = static_cast<context*>(ctx);
  if (largest) *largest = 0;
  if (size < 16) return St(minor, kKv2Ok, kGssComplete);
  if (uint32_t major = CheckContext(minor, c, largest, qop, true)) return major;
  uint32_t m = 0;
  if (protect_size_limit(KV2_map_shared_status, &m, c->keys[qop], conf, size, largest)) return St(minor, m, kGssFailure);
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t ContextTime(uint32_t* minor, void* ctx, uint32_t* time) {
  if (!ctx) return St(minor, kKv2BadContext, kGssNoContext);
  if (!time) return St(minor, kKv2BadInput, kGssCallInaccessibleWrite);
  *time = kIndefinite;
  return St(minor, kKv2Ok, kGssComplete);
}

// A name that cannot be made leaves the caller's pointer as it was.
void Anonymous(void** out) {
  if (!out) return;
  if (gssp_name* n = slot_anonymous_name()) *out = n;
}

uint32_t InquireContext(uint32_t* minor, void* ctx, void** source, void** target, uint32_t* lifetime, kvgss_OID* mech,
                        uint32_t* flags, int* local, int* open) {
  auto* c = static_cast<context*>(ctx);
  if (!c) return St(minor, kKv2BadContext, kGssNoContext);
  Anonymous(source);
  Anonymous(target);
  if (lifetime) *lifetime = kIndefinite;
  if (mech) *mech = const_cast<kvgss_OID>(kv2_oid());
  if (local) *local = c->direction == 0 ? 1 : 0;
  if (open) *open = c->state == kEstablished ? 1 : 0;
  if (flags) {
    uint32_t f = c->state == kEstablished ? 0x1B0 : 0x30;
    if (c->flags & kCtxSequenced) {
      if (c->replay_detection) f |= 4;
      if (c->sequence_detection) f |= 8;
    }
    *flags = f;
  }
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t InquireProperties(uint32_t* minor, void* ctx, kvgss_buffer_desc_struct* records, int) {
  auto* c = static_cast<context*>(ctx);
  if (!c) return St(minor, kKv2BadContext, kGssNoContext);
  if (!records) return St(minor, kKv2NoOutput, kGssCallInaccessibleWrite);
  return slot_copy_user_properties(minor, kKv2Ok, kKv2NoMemory, &c->user_properties, records);
}

uint32_t ExportContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* token) {
  if (!ctx) return St(minor, kKv2BadInput, 0x020D0000);
  auto* c = static_cast<context*>(*ctx);
  if (!c) return St(minor, kKv2BadContext, 0x01080000);
  if (!c->ready) return St(minor, kKv2NotReady, kGssFailure);
  if (!token) return St(minor, kKv2NoOutput, kGssCallInaccessibleWrite);
  Empty(token);
  if (uint32_t major = export_agreed_secret(minor, kKv2NoMemory, c->dh, c->prime_length, token)) return major;
  DeleteContext(nullptr, ctx, nullptr);
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t IndicateMechs(uint32_t* minor, kvgss_OID_set* set) {
  if (!set) return St(minor, kKv2NoOutput, kGssCallInaccessibleWrite);
  const kvgss_OID_desc_struct* mechs[] = {kv2_oid()};
  return slot_oid_set(minor, kKv2Ok, mechs, std::size(mechs), set);
}

const uint8_t kNtKv2Name[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x8c, 0x65, 0x01, 0x87, 0x74, 0x01, 0x02, 0x01};
kvgss_OID_desc_struct g_nt_kv2{sizeof kNtKv2Name, const_cast<uint8_t*>(kNtKv2Name)};  // 1.3.6.1.4.1.1637.1.1012.1.2.1

uint32_t NamesForMech(uint32_t* minor, const kvgss_OID_desc_struct*, kvgss_OID_set* set) {
  if (!set) return St(minor, kKv2NoOutput, kGssCallInaccessibleWrite);
  const kvgss_OID_desc_struct* types[] = {gssp_nt_default(), gssp_nt_utf8(),    gssp_nt_utf16(),
                                          gssp_nt_utf32(),   gssp_nt_ibm1047(), &g_nt_kv2};
  return slot_oid_set(minor, kKv2Ok, types, std::size(types), set);
}

uint32_t LevelFromName(uint32_t* minor, const kvgss_OID_desc_struct* mech, const kvgss_buffer_desc_struct* name,
                       int32_t* level) {
  return slot_qop_level_from_name(minor, kKv2Ok, mech, name, level);
}

uint32_t LevelToName(uint32_t* minor, const kvgss_OID_desc_struct* mech, int32_t level,
                     kvgss_buffer_desc_struct* name) {
  return slot_qop_level_to_name(minor, kKv2Ok, mech, level, name);
}

}  // namespace

uint32_t DeleteContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* out) {
  if (!ctx) return St(minor, kKv2BadInput, 0x020D0000);
  auto* c = static_cast<context*>(*ctx);
  if (!c) return St(minor, kKv2BadContext, kGssNoContext);
  const uint32_t failed = release_keyed_context(KV2_map_shared_status, c);
  *ctx = nullptr;
  Empty(out);
  if (failed) return St(minor, failed, kGssFailure);
  return St(minor, kKv2Ok, kGssComplete);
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

}  // namespace kvgss::kv2
