// KV2 message protection and the context services: wrap, unwrap, MIC, size
// limit, context queries, export and deletion, mechanism and name-type sets.
#include <cstdlib>
#include <cstring>

#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/kv2/kv2_internal.h"
#include "src/kvgss/mech/access.h"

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

// The header of an outgoing message of type `type` (7 wrap, 8 MIC).
void OutgoingHeader(const context* c, uint8_t type, bool conf, int qop, uint8_t* h) {
  const uint8_t protection = conf ? kProtectionEncrypted : 0;
  if (c->flags & kCtxSequenced)
    token_header_build(kKindSequenced, type, 0, c->direction, c->flags, protection, static_cast<uint8_t>(qop), 0,
                       c->send_sequence, h);
  else
    token_header_build(kKindPlain, type == kTypeWrap ? kTypeLegacyWrap : kTypeLegacyMic, 2, c->direction, 0,
                       protection, 0, 0, 0, h);
}

// A message must come from the other side: our own messages reflected back
// carry our direction and are refused.
bool FromPeer(const context* c, const uint8_t* h) {
  const uint8_t peer = c->direction ? 0 : 1;
  if (h[1] == kTypeWrap || h[1] == kTypeMic) return ((h[2] & kProtectionAcceptor) ? 1 : 0) == peer;
  return h[3] == peer;
}

// The QOP index a received header names.
int HeaderQop(const uint8_t* h) {
  if (h[1] == kTypeWrap || h[1] == kTypeMic) return h[3];
  return static_cast<int>(token_header_word(h));  // legacy: always 0 after the header check
}

uint32_t Verdict(const context* c, const uint8_t* h) {
  if (!(c->flags & kCtxSequenced)) return kGssComplete;
  return token_sequence_status(c->receive_sequence, token_header_sequence(h), c->replay_detection != 0,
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
  uint32_t m = 0, major;
  session_key* k = c->keys[qop];
  if (c->flags & kCtxStructured) {
    kvgss_buffer_desc_struct tag{}, mac{}, body{};
    major = protect_message_structured(KV2_map_shared_status, &m, k, in, h, &tag, &mac, &body);
    if (!major) major = encode_protected_message(&m, &body, h, &mac, &tag, out);
    gssp_release_buffer(nullptr, &tag);
    gssp_release_buffer(nullptr, &mac);
    gssp_release_buffer(nullptr, &body);
  } else {
    major = protect_message(KV2_map_shared_status, &m, k, in, h, out);
  }
  if (major) {
    gssp_release_buffer(nullptr, out);
    return St(minor, m, kGssFailure);
  }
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
  if (c->flags & kCtxStructured) {
    if (decode_protected_message(&m, &body, h, &mac, &tag, in)) return St(minor, m, kGssFailure);
  } else {
    if (in->length < 16) return St(minor, kKv2UnexpectedToken, kGssFailure);
    std::memcpy(h, static_cast<const uint8_t*>(in->value) + in->length - 16, 16);
  }
  if (token_header_check(h, nullptr) != kSharedOk || !FromPeer(c, h)) return St(minor, kKv2BadHeader, kGssFailure);
  const int qop = HeaderQop(h);
  if (qop_state) *qop_state = qop;
  if (qop < 0 || qop > QopLimit(c) || !c->keys[qop]) return St(minor, kKv2BadInput, kGssBadQop);
  uint32_t major = (c->flags & kCtxStructured)
                       ? unprotect_message_structured(KV2_map_shared_status, &m, c->keys[qop], &body, h, &tag, &mac, out)
                       : unprotect_message(KV2_map_shared_status, &m, c->keys[qop], in, out);
  if (major) return St(minor, m, kGssFailure);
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
  const int qop = HeaderQop(h);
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

const uint8_t kAnonymousType[] = {0x2b, 0x06, 0x01, 0x05, 0x06, 0x03};  // 1.3.6.1.5.6.3
kvgss_OID_desc_struct g_anonymous{sizeof kAnonymousType, const_cast<uint8_t*>(kAnonymousType)};

void Anonymous(void** out) {
  if (!out) return;
  static const char kText[] = "<anonymous>";
  kvgss_buffer_desc_struct text{sizeof kText - 1, const_cast<char*>(kText)};
  gssp_name* n = nullptr;
  if (gssp_import_name(nullptr, &text, &g_anonymous, &n) == kGssComplete) *out = n;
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
  Empty(records);
  uint32_t m = 0;
  if (c->user_properties.length && gssp_copy_buffer(&m, &c->user_properties, records))
    return St(minor, kKv2NoMemory, kGssFailure);
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t ExportContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* token) {
  if (!ctx) return St(minor, kKv2BadInput, 0x020D0000);
  auto* c = static_cast<context*>(*ctx);
  if (!c) return St(minor, kKv2BadContext, 0x01080000);
  if (!c->ready) return St(minor, kKv2NotReady, kGssFailure);
  if (!token) return St(minor, kKv2NoOutput, kGssCallInaccessibleWrite);
  Empty(token);
  uint32_t len = c->prime_length, m = 0;
  auto* t = static_cast<uint8_t*>(std::calloc(1, 4 + len));
  if (!t) return St(minor, kKv2NoMemory, kGssFailure);
  if (!alg_dh_get(c->dh, kDhWhichSecret, t + 4, &len, &m)) {
    std::free(t);
    return St(minor, m, kGssFailure);
  }
  t[0] = 2;
  t[2] = static_cast<uint8_t>(len);
  t[3] = static_cast<uint8_t>(len >> 8);
  token->value = t;
  token->length = 4 + len;
  DeleteContext(nullptr, ctx, nullptr);
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t IndicateMechs(uint32_t* minor, kvgss_OID_set* set) {
  if (!set) return St(minor, kKv2NoOutput, kGssCallInaccessibleWrite);
  uint32_t m = 0;
  if (uint32_t major = gssp_create_empty_oid_set(&m, set)) return St(minor, m, major);
  if (uint32_t major = gssp_add_oid_set_member(&m, kv2_oid(), set)) {
    gssp_release_oid_set(nullptr, set);
    return St(minor, m, major);
  }
  return St(minor, kKv2Ok, kGssComplete);
}

const uint8_t kNtKv2Name[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x8c, 0x65, 0x01, 0x87, 0x74, 0x01, 0x02, 0x01};
kvgss_OID_desc_struct g_nt_kv2{sizeof kNtKv2Name, const_cast<uint8_t*>(kNtKv2Name)};  // 1.3.6.1.4.1.1637.1.1012.1.2.1

uint32_t NamesForMech(uint32_t* minor, const kvgss_OID_desc_struct*, kvgss_OID_set* set) {
  if (!set) return St(minor, kKv2NoOutput, kGssCallInaccessibleWrite);
  uint32_t m = 0;
  if (uint32_t major = gssp_create_empty_oid_set(&m, set)) return St(minor, m, major);
  const kvgss_OID_desc_struct* types[] = {gssp_nt_default(), gssp_nt_utf8(),    gssp_nt_utf16(),
                                          gssp_nt_utf32(),   gssp_nt_ibm1047(), &g_nt_kv2};
  for (const auto* t : types) {
    if (uint32_t major = gssp_add_oid_set_member(&m, t, set)) {
      gssp_release_oid_set(nullptr, set);
      return St(minor, m, major);
    }
  }
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t LevelFromName(uint32_t* minor, const kvgss_OID_desc_struct* mech, const kvgss_buffer_desc_struct* name,
                       int32_t* level) {
  uint32_t m = 0;
  if (uint32_t major = gssp_qop_level_from_name(&m, mech, name, level)) return St(minor, m, major);
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t LevelToName(uint32_t* minor, const kvgss_OID_desc_struct* mech, int32_t level,
                     kvgss_buffer_desc_struct* name) {
  uint32_t m = 0;
  if (uint32_t major = gssp_qop_level_to_name(&m, mech, level, name)) return St(minor, m, major);
  return St(minor, kKv2Ok, kGssComplete);
}

}  // namespace

uint32_t DeleteContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* out) {
  if (!ctx) return St(minor, kKv2BadInput, 0x020D0000);
  auto* c = static_cast<context*>(*ctx);
  if (!c) return St(minor, kKv2BadContext, kGssNoContext);
  uint32_t m = 0, failed = 0;
  if (gssp_release_name(&m, &c->source_name)) failed = m;
  if (gssp_release_name(&m, &c->target_name)) failed = m;
  if (c->dh && !alg_dh_free(c->dh, &m)) failed = m;
  for (int i = 0; i < 4; ++i) {
    session_key_release(KV2_map_shared_status, nullptr, &c->keys[i]);
    if (c->objects[i] && !alg_qop_free(c->objects[i], &m)) failed = m;
  }
  std::free(c->qops);
  gssp_wipe_release_buffer(nullptr, &c->user_properties);
  protect_wipe(c, sizeof *c);
  std::free(c);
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
