// KV2 message protection and the context services: wrap, unwrap, MIC, size
// limit, context queries, export and deletion, mechanism and name-type sets.
// The slots' checks and minors are KV2's own (they look like LDAP's and
// JWT's but differ in order and codes); the steps after them are shared.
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

// Stores the code only when the caller supplied a minor pointer and hands back the major, so a
// refusal fits in one return statement.
uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

// The highest QOP index the context accepts: 3 when its flags hold kCtxFourQops, otherwise 0, even
// if later entries of keys are filled.
int QopLimit(const context* c) { return (c->flags & kCtxFourQops) ? 3 : 0; }

// Has to be constexpr, since FillMessageSlots passes it as a template argument. Its pairs put the
// minor before the major.
constexpr keyed_simple_answers kAnswers = {
    .ok = kKv2Ok, .no_memory = kKv2NoMemory, .oid = kv2_oid, .kv2_name = true,
    .time_no_context = {kKv2BadContext, kGssNoContext}, .time_no_output = {kKv2BadInput, kGssCallInaccessibleWrite},
    .props_no_context = {kKv2BadContext, kGssNoContext}, .props_no_output = {kKv2NoOutput, kGssCallInaccessibleWrite},
    .no_mech_set = {kKv2NoOutput, kGssCallInaccessibleWrite}, .no_name_set = {kKv2NoOutput, kGssCallInaccessibleWrite}};

// The common checks of the message slots; 0 when the slot may go on.
uint32_t CheckContext(uint32_t* minor, const context* c, const void* output, int qop, bool check_qop) {
  // The first failing check picks the answer, so a null context is reported even when the output
  // is missing too.
  if (!c) return St(minor, kKv2BadContext, 0x01080000);
  if (!c->ready) return St(minor, kKv2NotReady, kGssFailure);
  if (!output) return St(minor, kKv2NoOutput, kGssCallInaccessibleWrite);
  // The range is tested before keys is indexed, so -1 or 4 cannot reach past the four entries.
  // Unwrap and VerifyMic pass check_qop as false because their index comes from the message
  // header.
  if (check_qop && (qop < 0 || qop > QopLimit(c) || !c->keys[qop])) return St(minor, kKv2BadInput, kGssBadQop);
  return 0;
}

bool Readable(const kvgss_buffer_desc_struct* b) { return b && b->value && b->length; }

bool Sequenced(const context* c) { return (c->flags & kCtxSequenced) != 0; }
bool Structured(const context* c) { return (c->flags & kCtxStructured) != 0; }

// The header of an outgoing message of type `type` (7 wrap, 8 MIC).
void OutgoingHeader(const context* c, uint8_t type, bool conf, int qop, uint8_t* h) {
  // Puts the current send_sequence into the header without advancing it; the counter's address
  // goes separately to keyed_wrap or keyed_get_mic. The header array must hold 16 bytes.
  message_header_build(Sequenced(c), type, c->direction, c->flags, conf, qop, c->send_sequence, h);
}

// A message must come from the other side: our own messages reflected back
// carry our direction and are refused.
bool FromPeer(const context* c, const uint8_t* h) { return message_header_sender(h) == (c->direction ? 0 : 1); }

// Judges the header against receive_sequence as it stands and changes nothing; the shared steps
// get the verdict together with the counter's address.
uint32_t Verdict(const context* c, const uint8_t* h) {
  return message_sequence_verdict(Sequenced(c), c->receive_sequence, h, c->replay_detection != 0,
                                  c->sequence_detection != 0);
}

}  // namespace

uint32_t Wrap(uint32_t* minor, void* ctx, int conf, int qop, const kvgss_buffer_desc_struct* in, int* conf_state,
              kvgss_buffer_desc_struct* out) {
  auto* c = static_cast<context*>(ctx);
  protect_empty(out);
  if (uint32_t major = CheckContext(minor, c, out, qop, true)) return major;
  // A null descriptor and an empty one get different majors and minors, so these two tests cannot
  // be merged.
  if (!in) return St(minor, kKv2BadInput, kGssCallInaccessibleRead);
  if (!Readable(in)) return St(minor, kKv2UnexpectedToken, kGssFailure);
  uint8_t h[16];
  OutgoingHeader(c, kTypeWrap, conf != 0, qop, h);
  // keyed_wrap has no conf parameter: the choice of confidentiality reaches it through the header,
  // which must therefore be built first.
  return keyed_wrap(KV2_map_shared_status, kKv2Ok, minor, c->keys[qop], Structured(c), h, in, &c->send_sequence,
                    conf_state, out);
}

uint32_t Unwrap(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                int* conf_state, int* qop_state) {
  auto* c = static_cast<context*>(ctx);
  protect_clear(conf_state, out);
  if (uint32_t major = CheckContext(minor, c, out, 0, false)) return major;
  if (!Readable(in)) return St(minor, kKv2BadInput, kGssFailure);
  keyed_message msg;
  // The reader is given minor and the code for a bad token, so a refusal here sets just the major.
  if (read_keyed_message(minor, kKv2UnexpectedToken, Structured(c), in, &msg)) return kGssFailure;
  const uint8_t* h = msg.header;
  if (token_header_check(h, nullptr) != kSharedOk || !FromPeer(c, h)) return St(minor, kKv2BadHeader, kGssFailure);
  const int qop = message_header_qop(h);
  // Written before the index is tested and before the message is verified, so the caller can find
  // it set even when the call fails.
  if (qop_state) *qop_state = qop;
  // The index was read from the message, so it is bounded here before it selects a key.
  if (qop < 0 || qop > QopLimit(c) || !c->keys[qop]) return St(minor, kKv2BadInput, kGssBadQop);
  return keyed_unwrap(KV2_map_shared_status, kKv2Ok, minor, c->keys[qop], Structured(c), in, msg, Verdict(c, h),
                      &c->receive_sequence, conf_state, out);
}

namespace {

uint32_t GetMic(uint32_t* minor, void* ctx, int qop, const kvgss_buffer_desc_struct* msg,
                kvgss_buffer_desc_struct* token) {
  auto* c = static_cast<context*>(ctx);
  protect_empty(token);
  if (uint32_t major = CheckContext(minor, c, token, qop, true)) return major;
  if (!msg) return St(minor, kKv2BadInput, kGssFailure);
  if (!Readable(msg)) return St(minor, kKv2UnexpectedToken, kGssFailure);
  uint8_t h[16];
  OutgoingHeader(c, kTypeMic, false, qop, h);
  // Wrap and GetMic draw on the same send_sequence, so wrapped messages and MICs form one series
  // for the receiver.
  return keyed_get_mic(KV2_map_shared_status, kKv2Ok, minor, c->keys[qop], msg, h, &c->send_sequence, token);
}

uint32_t VerifyMic(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* msg,
                   const kvgss_buffer_desc_struct* token, int* qop_state) {
  auto* c = static_cast<context*>(ctx);
  // There is no output buffer here and qop_state is optional, so ctx stands in for a missing
  // pointer. A null ctx has already been refused by the time CheckContext looks at its output
  // argument.
  if (uint32_t major = CheckContext(minor, c, qop_state ? static_cast<void*>(qop_state) : ctx, 0, false)) return major;
  if (!msg) return St(minor, kKv2BadInput, kGssFailure);
  if (!Readable(token) || token->length < 16) return St(minor, kKv2BadHeader, kGssDefectiveToken);
  // The header is the last 16 bytes of the token: in a 48-byte token it starts at 32. The length
  // test above keeps this offset from going below zero.
  const uint8_t* h = static_cast<const uint8_t*>(token->value) + token->length - 16;
  if (token_header_check(h, nullptr) != kSharedOk || !FromPeer(c, h))
    return St(minor, kKv2BadHeader, kGssDefectiveToken);
  const int qop = message_header_qop(h);
  if (qop_state) *qop_state = qop;
  if (qop < 0 || qop > QopLimit(c) || !c->keys[qop]) return St(minor, kKv2BadInput, kGssBadQop);
  return keyed_verify_mic(KV2_map_shared_status, kKv2Ok, minor, c->keys[qop], msg, token, Verdict(c, h),
                          &c->receive_sequence);
}

uint32_t WrapSizeLimit(uint32_t* minor, void* ctx, int conf, int qop, uint32_t size, uint32_t* largest) {
  auto* c = static_cast<context*>(ctx);
  if (largest) *largest = 0;
  // Answered before the context is looked at: a size of 15 gives kGssComplete and a limit of 0
  // even for a null context.
  if (size < 16) return St(minor, kKv2Ok, kGssComplete);
  if (uint32_t major = CheckContext(minor, c, largest, qop, true)) return major;
  return keyed_size_limit(KV2_map_shared_status, kKv2Ok, minor, c->keys[qop], conf, size, largest);
}

// A name that cannot be made leaves the caller's pointer as it was.
void Anonymous(void** out) {
  if (!out) return;
  if (gssp_name* n = slot_anonymous_name()) *out = n;
}

uint32_t InquireContext(uint32_t* minor, void* ctx, void** source, void** target, uint32_t* lifetime, kvgss_OID* mech,
                        uint32_t* flags, int* local, int* open) {
  auto* c = static_cast<context*>(ctx);
  // CheckContext is not used, so a context that is still in its handshake can be queried too.
  if (!c) return St(minor, kKv2BadContext, kGssNoContext);
  // The context's own source_name and target_name are not consulted; both names come back
  // anonymous.
  Anonymous(source);
  Anonymous(target);
  if (lifetime) *lifetime = kIndefinite;
  if (mech) *mech = const_cast<kvgss_OID>(kv2_oid());
  if (local) *local = c->direction == 0 ? 1 : 0;
  if (open) *open = c->state == kEstablished ? 1 : 0;
  if (flags) {
    // An established context with both detections gives 0x1B0 | 4 | 8 = 0x1BC. Without sequence
    // numbers neither detection is reported, whatever its setting, and the result is 0x1B0.
    uint32_t f = c->state == kEstablished ? 0x1B0 : 0x30;
    if (c->flags & kCtxSequenced) {
      if (c->replay_detection) f |= 4;
      if (c->sequence_detection) f |= 8;
    }
    *flags = f;
  }
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t ExportContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* token) {
  if (!ctx) return St(minor, kKv2BadInput, 0x020D0000);
  auto* c = static_cast<context*>(*ctx);
  if (!c) return St(minor, kKv2BadContext, 0x01080000);
  if (!c->ready) return St(minor, kKv2NotReady, kGssFailure);
  if (!token) return St(minor, kKv2NoOutput, kGssCallInaccessibleWrite);
  // Takes the caller's pointer and DeleteContext because a successful export also deletes the
  // context and leaves that pointer null.
  return export_keyed_context<context>(minor, kKv2Ok, kKv2NoMemory, ctx, token, DeleteContext);
}

}  // namespace

uint32_t DeleteContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* out) {
  // The second pair answers a valid pointer that holds a null context.
  return delete_keyed_context_slot<context>(KV2_map_shared_status, kKv2Ok, minor, ctx, out, {kKv2BadInput, 0x020D0000},
                                            {kKv2BadContext, kGssNoContext});
}

void FillMessageSlots(kvgss_mech_function_table* t) {
  // The functions are matched to slots by their position in this list, so its order must be kept.
  slot_fill_keyed<context, kAnswers>(t, {DeleteContext, ExportContext, InquireContext, WrapSizeLimit, Wrap, Unwrap,
                                         GetMic, VerifyMic});
}

}  // namespace kvgss::kv2
