// JWT message protection and context services. Every message uses header
// kind 3 with a 64-bit sequence number and the structured layout; received
// numbers are taken over, not judged. The slots' checks and minors are
// JWT's own; the steps after them are shared.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/jwt/jwt.h"
#include "src/kvgss/jwt/jwt_internal.h"
#include "src/kvgss/mech/slot_helpers.h"

namespace kvgss::jwt {
namespace {

// Lets each check be a single return statement: the detail goes to the caller's minor when there
// is one, and the major is handed back.
uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

// Header passes these flags for both wraps and MICs, so a change here alters both kinds of
// outgoing message.
constexpr uint32_t kForm = kCtxSequenced | kCtxFourQops | kCtxStructured;

// JWT takes no KV2 user names.
constexpr keyed_simple_answers kAnswers = {
    .ok = kJwtOk, .no_memory = kJwtNoMemory, .oid = jwt_oid, .kv2_name = false,
    .time_no_context = {kJwtBadContext, kGssNoContext}, .time_no_output = {kJwtNullInput, kGssCallInaccessibleWrite},
    .props_no_context = {kJwtBadContext, kGssCallInaccessibleRead | kGssNoContext},
    .props_no_output = {kJwtNoAccess, kGssCallInaccessibleWrite},
    .no_mech_set = {kJwtNoAccess, kGssCallInaccessibleWrite}, .no_name_set = {kJwtNoAccess, kGssCallInaccessibleWrite}};

// kGssCallInaccessibleRead combined with `missing` for no context.
uint32_t Check(uint32_t* minor, const context* c, uint32_t missing) {
  if (!c) return St(minor, kJwtBadContext, kGssCallInaccessibleRead | missing);
  // A zero result means both tests passed, so callers can write `if (major = Check(...))` and go
  // on to use the context below it.
  if (!c->ready) return St(minor, kJwtNotReady, kGssFailure);
  return 0;
}
// The range test has to come first: for qop 4 the expression stops before keys[4] is read. A qop
// in range whose key slot is null is refused too, so callers may use c->keys[qop] once this is
// true.
bool QopOk(const context* c, int qop) { return qop >= 0 && qop <= 3 && c->keys[qop]; }

// Writes into the caller's 16-byte buffer with the current send number. The context is const here,
// so the number does not move; Wrap and GetMic pass its address to the shared step that follows.
void Header(const context* c, uint8_t type, bool conf, int qop, uint8_t* h) {
  message_header_build(true, type, c->acceptor, kForm, conf, qop, c->send_sequence, h);
}

// Only the peer's messages of the expected type: our own handed back carry
// our direction.
bool FromPeer(const context* c, const uint8_t* h, uint8_t type) {
  // The expected sender is the opposite side: an acceptor wants 0 and an initiator wants 1. An
  // initiator that gets its own message back sees 0 and refuses it.
  return token_header_check(h, nullptr) == kSharedOk && h[1] == type &&
         message_header_sender(h) == (c->acceptor ? 0 : 1);
}

}  // namespace

uint32_t Wrap(uint32_t* minor, void* ctx, int conf, int qop, const kvgss_buffer_desc_struct* in, int* conf_state,
              kvgss_buffer_desc_struct* out) {
  auto* c = static_cast<context*>(ctx);
  // Runs ahead of every check, so the error returns below come after the outputs have been dealt
  // with. `out` may still be null at this point.
  protect_clear(conf_state, out);
  if (uint32_t major = Check(minor, c, kGssNoContext)) return major;
  if (!QopOk(c, qop)) return St(minor, kJwtNullInput, kGssBadQop);
  if (!out) return St(minor, kJwtUnexpectedToken, kGssCallInaccessibleWrite);
  if (!in) return St(minor, kJwtUnexpectedToken, kGssCallInaccessibleRead);
  // An empty message is an error here, not a request for a wrap with no content.
  if (!in->value || !in->length) return St(minor, kJwtUnexpectedToken, kGssFailure);
  uint8_t h[16];
  // The header is built first because the shared step takes it as input together with the message
  // and the QOP's key.
  Header(c, kTypeWrap, conf != 0, qop, h);
  return keyed_wrap(JWT_map_shared_status, kJwtOk, minor, c->keys[qop], true, h, in, &c->send_sequence, conf_state,
                    out);
}

namespace {

// Received sequence numbers are taken over, not judged: the verdict is
// always complete.
uint32_t Unwrap(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                int* conf_state, int* qop_state) {
  auto* c = static_cast<context*>(ctx);
  protect_clear(conf_state, out);
  if (uint32_t major = Check(minor, c, kGssNoContext)) return major;
  if (!out) return St(minor, kJwtUnexpectedToken, kGssCallInaccessibleWrite);
  if (!in || !in->value || !in->length) return St(minor, kJwtUnexpectedToken, kGssFailure);
  keyed_message msg;
  // The reader is given the minor itself, so only the major is set here.
  if (read_keyed_message(minor, 0, true, in, &msg)) return kGssFailure;
  if (!FromPeer(c, msg.header, kTypeWrap)) return St(minor, kJwtBadHeader, kGssFailure);
  // The sender chose the QOP, and it is a raw byte from 0 to 255. It is reported to the caller
  // before QopOk judges it, so a caller told kGssBadQop can still see which value arrived.
  const int qop = msg.header[3];
  if (qop_state) *qop_state = qop;
  if (!QopOk(c, qop)) return St(minor, kJwtNullInput, kGssBadQop);
  c->receive_sequence = token_header_sequence(msg.header);
  // kGssComplete is the fixed verdict handed to the shared step, which is how a gap in the numbers
  // goes unremarked.
  return keyed_unwrap(JWT_map_shared_status, kJwtOk, minor, c->keys[qop], true, in, msg, kGssComplete,
                      &c->receive_sequence, conf_state, out);
}

uint32_t GetMic(uint32_t* minor, void* ctx, int qop, const kvgss_buffer_desc_struct* msg,
                kvgss_buffer_desc_struct* token) {
  auto* c = static_cast<context*>(ctx);
  protect_empty(token);
  // A missing context is reported with kGssFailure here and in WrapSizeLimit, where Wrap, Unwrap
  // and VerifyMic use kGssNoContext.
  if (uint32_t major = Check(minor, c, kGssFailure)) return major;
  if (!QopOk(c, qop)) return St(minor, kJwtNullInput, kGssBadQop);
  // Tested after the QOP, so a call with both a null token and a bad QOP gets kGssBadQop.
  if (!token) return St(minor, kJwtNoAccess, kGssCallInaccessibleWrite);
  if (!msg) return St(minor, kJwtNullInput, kGssFailure);
  if (!msg->value || !msg->length) return St(minor, kJwtUnexpectedToken, kGssFailure);
  uint8_t h[16];
  Header(c, kTypeMic, false, qop, h);
  return keyed_get_mic(JWT_map_shared_status, kJwtOk, minor, c->keys[qop], msg, h, &c->send_sequence, token);
}

uint32_t VerifyMic(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* msg,
                   const kvgss_buffer_desc_struct* token, int* qop_state) {
  auto* c = static_cast<context*>(ctx);
  if (uint32_t major = Check(minor, c, kGssNoContext)) return major;
  if (!msg) return St(minor, kJwtNullInput, kGssFailure);
  // The length test also protects the subtraction below, which would go below zero for a token
  // shorter than a header.
  if (!token || !token->value || token->length < 16) return St(minor, kJwtBadHeader, kGssDefectiveToken);
  // A MIC token carries its header at the end: in a token of 40 bytes it starts at offset 24.
  const uint8_t* h = static_cast<const uint8_t*>(token->value) + token->length - 16;
  if (token_header_check(h, nullptr) != kSharedOk) return St(minor, kJwtBadHeader, kGssDefectiveToken);
  const int qop = h[3];
  if (qop_state) *qop_state = qop;
  // Adds the type and direction tests to the check already made. The QOP has been reported by now,
  // so unlike in Unwrap the caller gets it even when the message is not the peer's.
  if (!FromPeer(c, h, kTypeMic)) return St(minor, kJwtBadHeader, kGssDefectiveToken);
  if (!QopOk(c, qop)) return St(minor, kJwtNullInput, kGssBadQop);
  c->receive_sequence = token_header_sequence(h);
  return keyed_verify_mic(JWT_map_shared_status, kJwtOk, minor, c->keys[qop], msg, token, kGssComplete,
                          &c->receive_sequence);
}

uint32_t WrapSizeLimit(uint32_t* minor, void* ctx, int conf, int qop, uint32_t size, uint32_t* largest) {
  auto* c = static_cast<context*>(ctx);
  if (!largest) return St(minor, kJwtNoAccess, kGssCallInaccessibleWrite);
  *largest = 0;
  if (uint32_t major = Check(minor, c, kGssFailure)) return major;
  // A size below 16 gives success with a limit of 0, and it does so before the QOP is looked at:
  // size 10 with qop 9 is complete, not kGssBadQop.
  if (size < 16) return St(minor, kJwtOk, kGssComplete);
  if (!QopOk(c, qop)) return St(minor, kJwtNullInput, kGssBadQop);
  return keyed_size_limit(JWT_map_shared_status, kJwtOk, minor, c->keys[qop], conf, size, largest);
}

void Anonymous(void** out) {
  // Callers may pass null for a name they do not want. A name handed out is the caller's to
  // release.
  if (out) *out = slot_anonymous_name();
}

uint32_t InquireContext(uint32_t* minor, void* ctx, void** source, void** target, uint32_t* lifetime, kvgss_OID* mech,
                        uint32_t* flags, int* local, int* open) {
  auto* c = static_cast<context*>(ctx);
  // Only a null context is refused. `ready` is not consulted, so a context still in its handshake
  // can be inquired.
  if (!c) return St(minor, kJwtBadContext, kGssNoContext);
  Anonymous(source);
  Anonymous(target);
  if (lifetime) *lifetime = kIndefinite;
  if (mech) *mech = const_cast<kvgss_OID>(jwt_oid());
  // An established context adds bit 0x80: 0x30 | 0x80 = 0xB0.
  if (flags) *flags = c->state == kEstablished ? 0xB0 : 0x30;
  if (local) *local = 1;
  if (open) *open = c->state == kEstablished ? 1 : 0;
  return St(minor, kJwtOk, kGssComplete);
}

}  // namespace

uint32_t DeleteContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* out) {
  return delete_keyed_context_slot<context>(JWT_map_shared_status, kJwtOk, minor, ctx, out,
                                            {kJwtNullInput, kGssCallInaccessibleWrite | kGssFailure},
                                            {kJwtBadContext, kGssNoContext});
}

// A JWT context is not exported.
void FillMessageSlots(kvgss_mech_function_table* t) {
  // The entries are matched by position; the null second one is the export slot.
  slot_fill_keyed<context, kAnswers>(t, {DeleteContext, nullptr, InquireContext, WrapSizeLimit, Wrap, Unwrap,
                                         GetMic, VerifyMic});
}

}  // namespace kvgss::jwt
