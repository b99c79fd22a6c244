// LDAP message protection and the context services: wrap, unwrap, MIC, size
// limit, context queries, export and deletion, mechanism and name-type sets.
// Without feature 0x01 messages use the legacy plain header and carry no
// sequence numbers; without 0x04 only QOP index 0 exists. The slots' checks
// and minors are LDAP's own; the steps after them are shared.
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

// Stores the minor status and returns the major, so that a refusal fits in one return statement.
// Callers may pass a null minor.
uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

bool Sequenced(const context* c) { return (c->features & kLdapSequenced) != 0; }
bool Structured(const context* c) { return (c->features & kLdapStructured) != 0; }
// This is the highest index allowed, not a count: 3 stands for four QOPs, 0 for one.
int QopLimit(const context* c) { return (c->features & kLdapFourQops) ? 3 : 0; }
// The range is tested first because qop can come straight from a received header, and it keeps the
// lookup inside the four entries of keys.
bool QopOk(const context* c, int qop) { return qop >= 0 && qop <= QopLimit(c) && c->keys[qop]; }

// LDAP, unlike the other keyed mechanisms, answers a missing set with success.
constexpr keyed_simple_answers kAnswers = {
    .ok = kLdapOk, .no_memory = kLdapNoMemory, .oid = ldap_oid, .kv2_name = true,
    .time_no_context = {kLdapNullContext, kGssCallInaccessibleRead},
    .time_no_output = {kLdapNoAccess, kGssCallInaccessibleWrite},
    .props_no_context = {kLdapNullContext, kGssCallInaccessibleRead},
    .props_no_output = {kLdapNullBuffer, kGssCallInaccessibleWrite},
    .no_mech_set = {kLdapOk, kGssComplete}, .no_name_set = {kLdapNoAccess, kGssCallInaccessibleWrite}};

// Zero means go on. The context must be tested before its flags are read, and the keys must be
// ready before QopOk looks at them. Receiving calls pass check_qop as false, since their QOP is
// known only once the message header has been read; they call QopOk themselves.
uint32_t Check(uint32_t* minor, const context* c, int qop, bool check_qop) {
  if (!c) return St(minor, kLdapNullContext, kGssCallInaccessibleRead | kGssNoContext);
  if (!(c->flags & kKeysReady)) return St(minor, kLdapNotReady, kGssFailure);
  if (check_qop && !QopOk(c, qop)) return St(minor, kLdapBadInput, kGssBadQop);
  return 0;
}

// Only reads the sequence number. The counter itself goes by address to keyed_wrap or
// keyed_get_mic later in the same call, so the header must be built before that.
void OutgoingHeader(const context* c, bool mic, bool conf, int qop, uint8_t* h) {
  message_header_build(Sequenced(c), mic ? kTypeMic : kTypeWrap, c->acceptor, c->features, conf, qop,
                       c->send_sequence, h);
}

// A received message must be of this context's form and come from the peer:
// our own messages reflected back carry our direction and are refused.
bool Expected(const context* c, const uint8_t* h, bool mic) {
  // The context's own features choose the form, not the message: a legacy message is refused on a
  // sequenced context, and the other way round.
  const uint8_t type = Sequenced(c) ? (mic ? kTypeMic : kTypeWrap) : (mic ? kTypeLegacyMic : kTypeLegacyWrap);
  // The sender bit must be the opposite of our role. An initiator has acceptor 0 and takes only
  // messages marked 1.
  return h[1] == type && message_header_sender(h) == (c->acceptor ? 0 : 1);
}

// Callers pass the result as an argument to the shared step, so it is worked out against the
// counter as the previous message left it. Replay and order are judged only if the context's flags
// ask for them.
uint32_t Verdict(const context* c, const uint8_t* h) {
  return message_sequence_verdict(Sequenced(c), c->receive_sequence, h, (c->flags & kReplay) != 0,
                                  (c->flags & kSequence) != 0);
}

}  // namespace

uint32_t Wrap(uint32_t* minor, void* ctx, int conf, int qop, const kvgss_buffer_desc_struct* in, int* conf_state,
              kvgss_buffer_desc_struct* out) {
  auto* c = static_cast<context*>(ctx);
  // Clearing comes ahead of the checks, so that a refused call does not leave an earlier result in
  // the outputs.
  protect_clear(conf_state, out);
  if (uint32_t major = Check(minor, c, qop, true)) return major;
  if (!out) return St(minor, kLdapNullBuffer, kGssCallInaccessibleWrite);
  // An empty message may be wrapped, even with a null value pointer; only a length without data is
  // refused.
  if (!in || (in->length && !in->value)) return St(minor, kLdapNullBuffer, kGssCallInaccessibleRead);
  uint8_t h[16];
  OutgoingHeader(c, false, conf != 0, qop, h);
  return keyed_wrap(LDAP_map_shared_status, kLdapOk, minor, c->keys[qop], Structured(c), h, in, &c->send_sequence,
                    conf_state, out);
}

namespace {

uint32_t Unwrap(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                int* conf_state, int* qop_state) {
  auto* c = static_cast<context*>(ctx);
  protect_clear(conf_state, out);
  if (uint32_t major = Check(minor, c, 0, false)) return major;
  if (!out) return St(minor, kLdapNullBuffer, kGssCallInaccessibleWrite);
  // Stricter than Wrap: a received token has to carry at least a header, so an empty one is an
  // error here.
  if (!in || !in->value || !in->length) return St(minor, kLdapNullBuffer, kGssFailure);
  keyed_message msg;
  // The reader has already been given minor and the code for a bad header, so only the major is
  // returned here.
  if (read_keyed_message(minor, kLdapBadHeader, Structured(c), in, &msg)) return kGssFailure;
  if (token_header_check(msg.header, nullptr) != kSharedOk || !Expected(c, msg.header, false))
    return St(minor, kLdapBadHeader, kGssFailure);
  const int qop = message_header_qop(msg.header);
  // Reported before the QOP is judged, so the caller learns which QOP the message named even when
  // it is then refused.
  if (qop_state) *qop_state = qop;
  if (!QopOk(c, qop)) return St(minor, kLdapBadInput, kGssBadQop);
  return keyed_unwrap(LDAP_map_shared_status, kLdapOk, minor, c->keys[qop], Structured(c), in, msg,
                      Verdict(c, msg.header), &c->receive_sequence, conf_state, out);
}

uint32_t GetMic(uint32_t* minor, void* ctx, int qop, const kvgss_buffer_desc_struct* msg,
                kvgss_buffer_desc_struct* token) {
  auto* c = static_cast<context*>(ctx);
  protect_empty(token);
  if (uint32_t major = Check(minor, c, qop, true)) return major;
  if (!token) return St(minor, kLdapNoAccess, kGssCallInaccessibleWrite);
  if (!msg || (msg->length && !msg->value)) return St(minor, kLdapNullBuffer, kGssCallInaccessibleRead);
  uint8_t h[16];
  // The conf argument is false because a MIC leaves the message itself readable.
  OutgoingHeader(c, true, false, qop, h);
  return keyed_get_mic(LDAP_map_shared_status, kLdapOk, minor, c->keys[qop], msg, h, &c->send_sequence, token);
}

uint32_t VerifyMic(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* msg,
                   const kvgss_buffer_desc_struct* token, int* qop_state) {
  auto* c = static_cast<context*>(ctx);
  if (uint32_t major = Check(minor, c, 0, false)) return major;
  // The length test also protects the subtraction on the next line, which would wrap round for a
  // token shorter than 16 bytes.
  if (!token || !token->value || token->length < 16) return St(minor, kLdapBadHeader, kGssDefectiveToken);
  // In a MIC token the header is the last 16 bytes: with a token of 40 bytes it starts at offset
  // 24.
  const uint8_t* h = static_cast<const uint8_t*>(token->value) + token->length - 16;
  if (token_header_check(h, nullptr) != kSharedOk) return St(minor, kLdapBadHeader, kGssFailure);
  const int qop = message_header_qop(h);
  // Set before the direction and QOP checks, so it is filled in even when one of them refuses the
  // token.
  if (qop_state) *qop_state = qop;
  if (!Expected(c, h, true)) return St(minor, kLdapBadHeader, kGssFailure);
  if (!msg || (msg->length && !msg->value)) return St(minor, kLdapNullBuffer, kGssCallInaccessibleRead);
  if (!QopOk(c, qop)) return St(minor, kLdapBadInput, kGssBadQop);
  return keyed_verify_mic(LDAP_map_shared_status, kLdapOk, minor, c->keys[qop], msg, token, Verdict(c, h),
                          &c->receive_sequence);
}

// Makes its own checks instead of calling Check, because largest has to be zeroed first and the
// order differs: a QOP out of range is reported even while the keys are not ready.
uint32_t WrapSizeLimit(uint32_t* minor, void* ctx, int conf, int qop, uint32_t size, uint32_t* largest) {
  auto* c = static_cast<context*>(ctx);
  if (!largest) return St(minor, kLdapNoAccess, kGssCallInaccessibleWrite);
  *largest = 0;
  if (!c) return St(minor, kLdapNullContext, kGssCallInaccessibleRead | kGssNoContext);
  if (qop < 0 || qop > QopLimit(c)) return St(minor, kLdapBadInput, kGssBadQop);
  if (!(c->flags & kKeysReady)) return St(minor, kLdapNotReady, kGssFailure);
  // A limit smaller than the 16-byte header leaves no room for a message. That is a valid answer
  // of zero, not an error.
  if (size < 16) return St(minor, kLdapOk, kGssComplete);
  return keyed_size_limit(LDAP_map_shared_status, kLdapOk, minor, c->keys[qop], conf, size, largest);
}

// Works at any stage of the exchange, since it does not ask for keys. Each output is optional, and
// a name the context does not hold comes back as null with success.
uint32_t InquireContext(uint32_t* minor, void* ctx, void** source, void** target, uint32_t* lifetime, kvgss_OID* mech,
                        uint32_t* flags, int* local, int* open) {
  auto* c = static_cast<context*>(ctx);
  if (source) *source = nullptr;
  if (target) *target = nullptr;
  if (!c) return St(minor, kLdapNullContext, kGssCallInaccessibleRead);
  // Collects the status of the name copies separately, because the caller's minor may be null.
  uint32_t m = 0;
  if (source && c->source_name && gssp_duplicate_name(&m, c->source_name, reinterpret_cast<gssp_name**>(source)))
    return St(minor, m, kGssFailure);
  if (target && c->target_name && gssp_duplicate_name(&m, c->target_name, reinterpret_cast<gssp_name**>(target))) {
    // A failed call must hand out nothing, so a source name copied just above is released again.
    if (source) gssp_release_name(nullptr, reinterpret_cast<gssp_name**>(source));
    return St(minor, m, kGssFailure);
  }
  if (lifetime) *lifetime = kIndefinite;
  if (mech) *mech = const_cast<kvgss_OID>(ldap_oid());
  if (flags) *flags = ReturnFlags(c);
  if (local) *local = 1;
  // A context still exchanging tokens can be queried too; it is then reported as not open.
  if (open) *open = c->state == kEstablished ? 1 : 0;
  return St(minor, kLdapOk, kGssComplete);
}

// Each refusal here returns before the context is touched, so the caller still owns it and can
// continue the exchange.
uint32_t ExportContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* token) {
  auto* c = ctx ? static_cast<context*>(*ctx) : nullptr;
  if (!c) return St(minor, kLdapNullContext, kGssCallInaccessibleRead | kGssNoContext);
  if (!(c->flags & kKeysReady)) return St(minor, kLdapNotReady, kGssFailure);
  if (!token) return St(minor, kLdapNoAccess, kGssCallInaccessibleWrite);
  // DeleteContext is passed along because exporting gives up the context: after success the
  // caller's pointer is null.
  return export_keyed_context<context>(minor, kLdapOk, kLdapNoMemory, ctx, token, DeleteContext);
}

}  // namespace

// A failed release does not fail the deletion: the context is gone either way.
uint32_t DeleteContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* out) {
  if (out) out->length = 0;
  // Deleting a null or already deleted context does nothing and still succeeds, so callers can
  // clean up without testing first.
  if (ctx && *ctx) delete_keyed_context<context>(LDAP_map_shared_status, ctx, out);
  return St(minor, kLdapOk, kGssComplete);
}

// The handlers are matched by position, so their order in the braces must follow the fields they
// fill. kAnswers is a template argument and therefore has to stay a constant expression.
void FillMessageSlots(kvgss_mech_function_table* t) {
  slot_fill_keyed<context, kAnswers>(t, {DeleteContext, ExportContext, InquireContext, WrapSizeLimit, Wrap, Unwrap,
                                         GetMic, VerifyMic});
}

}  // namespace kvgss::ldap
