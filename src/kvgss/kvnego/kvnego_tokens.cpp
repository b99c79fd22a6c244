// KVNEGO's tokens (NegTokenInit, NegTokenResp and their NegMech records),
// the negotiation log with its text form, and the property records that
// carry the log out (kUserRecordNegotiationLog) with the policy flag
// (kUserRecordFlag).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "src/kvgss/asn1/der.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/kvnego/kvnego.h"
#include "src/kvgss/kvnego/kvnego_internal.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/protect/protect.h"

namespace kvgss::kvnego {
namespace {

// Sets the minor code if the caller wants it and returns the major one, so both are settled in a
// single return statement.
uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

// Frees the parsed token on every way out of DecodeToken. The nodes taken from it are valid only
// while this object lives.
struct Tree {
  asn1_node* root = nullptr;
  ~Tree() { der_tree_free(&root); }
};

// Builder steps; the first failing one keeps its status.
struct Build {
  der_builder* b = nullptr;
  uint32_t s = 0;
  Build() { s = der_builder_new(&b); }
  // Disposes of a builder left unfinished by an early return. EncodeToken's own finish is given
  // the address of b, and the test here relies on b being null after it.
  ~Build() {
    if (b) der_builder_finish(&b, nullptr);
  }
  void Open(int32_t tag) {
    if (s == kMinorOk) s = der_begin_constructed(b, tag);
  }
  void Close(int32_t tag) {
    if (s == kMinorOk) s = der_end_constructed(b, tag);
  }
  void Int(int32_t tag, uint32_t v) {
    // Status codes above 0x7FFFFFFF travel as negative numbers: 0xE1000067 is written as
    // -520093593, and the cast back in ReadList restores the same bits.
    const int32_t value = static_cast<int32_t>(v);
    if (s == kMinorOk) s = der_add_field(b, tag, kDerInt32, &value);
  }
  void Octets(int32_t tag, const Bytes& v) {
    kvgss_buffer_desc_struct buf{v.size(), const_cast<uint8_t*>(v.data())};
    if (s == kMinorOk) s = der_add_field(b, tag, kDerOctets, &buf);
  }
  void Oid(int32_t tag, const Bytes& v) {
    kvgss_OID_desc_struct o{static_cast<uint32_t>(v.size()), const_cast<uint8_t*>(v.data())};
    if (s == kMinorOk) s = der_add_field(b, tag, kDerOid, &o);
  }
};

bool ReadInt(asn1_node* n, int32_t tag, int32_t* v, uint32_t* s) {
  *s = der_get_field(n, tag, kDerInt32, v);
  return *s == kMinorOk;
}
bool ReadOctets(asn1_node* n, int32_t tag, Bytes* v, uint32_t* s) {
  kvgss_buffer_desc_struct b{};
  *s = der_get_field(n, tag, kDerOctets, &b);
  // On failure v is left untouched, which lets callers read optional fields straight into a member
  // and ignore the result.
  if (*s != kMinorOk) return false;
  const auto* p = static_cast<const uint8_t*>(b.value);
  v->assign(p, p + b.length);
  gssp_wipe_release_buffer(nullptr, &b);
  return true;
}
bool ReadOid(asn1_node* n, int32_t tag, Bytes* v, uint32_t* s) {
  kvgss_OID_desc_struct o{};
  *s = der_get_field(n, tag, kDerOid, &o);
  if (*s != kMinorOk) return false;
  const auto* p = static_cast<const uint8_t*>(o.elements);
  v->assign(p, p + o.length);
  // The identifier's bytes are handed over as heap memory, so they are freed here once copied.
  std::free(o.elements);
  return true;
}

// The tags have to agree with those in ReadList. The output token written here becomes the peer's
// input token for the same mechanism.
void PutNegMech(Build& b, const entry& e) {
  b.Open(0);
  b.Oid(0, e.oid);
  b.Int(1, e.state);
  if (e.changed) b.Int(2, e.reason);
  // GSS-API routine errors begin at bit 16, so a continue code (1) is not sent as an error.
  // ReadList demands these three fields whenever the reason is kGssError, so an entry with that
  // reason must hold a major code in this range.
  if (e.major >= 0x00010000) {
    b.Int(3, e.major);
    b.Int(4, e.minor);
    b.Octets(5, e.status_text);
  }
  if (!e.output_token.empty()) b.Octets(6, e.output_token);
  if (!e.auth_id.empty()) b.Octets(7, e.auth_id);
  b.Close(0);
}

// Writes the entries that are still available and those whose state changed since the last token.
// Clearing changed means a rejection is reported once, while an available candidate appears in
// every token. Builder errors are not looked at here; they stay in b.s until EncodeToken checks
// them.
uint32_t PutList(uint32_t* minor, Build& b, context* c) {
  b.Open(0);
  int written = 0;
  for (entry& e : c->entries) {
    if (!e.changed && e.state != kAvailable) continue;
    if (e.oid.empty()) return St(minor, kNegoBadInput, kGssFailure);
    PutNegMech(b, e);
    e.changed = false;
    ++written;
  }
  if (!written) return St(minor, kNegoNothingToEncode, kGssFailure);
  b.Close(0);
  return 0;
}

// Applies one received record to the entries.
uint32_t ProcessNegMech(uint32_t* minor, context* c, entry& r) {
  if (c->entries.empty()) return St(minor, kNegoEmptyList, kGssFailure);
  if (r.oid.empty()) return St(minor, kNegoBadNegMech, kGssFailure);
  for (entry& e : c->entries) {
    // Mechanisms are matched by the bytes of their identifier, and the first match takes the
    // record.
    if (e.oid != r.oid) continue;
    e.reported_by_peer = true;
    // The received record borrows the local values so that its log entry is complete.
    r.registry_index = e.registry_index;
    r.established = e.established;
    // A reason missing from the token arrives as 0, which SetMechState would refuse.
    if (!r.reason) r.reason = e.reason;
    Log(c, "KVNEGO_INT_ProcessNegMech: Peer reporting Mech state", &r);
    // The peer can only move a candidate out of the available state. One already rejected or
    // selected here keeps its state, whatever the peer reports.
    if (e.state == kAvailable && r.state != kAvailable) {
      if (uint32_t major = SetMechState(minor, &e, r.state, r.reason, r.major, r.minor, &r.status_text)) return major;
      // SetMechState marked the entry as changed, but the peer already knows this state and need
      // not be told.
      e.changed = false;
      Log(c, "KVNEGO_INT_ProcessNegMech: Local Mech state changing due to Peer Mech state", &e);
    }
    // A record without a token or an authentication id leaves the earlier value in place.
    if (!r.input_token.empty()) e.input_token = r.input_token;
    if (!r.auth_id.empty()) e.auth_id = r.auth_id;
    return 0;
  }
  entry added;
  added.oid = r.oid;
  added.state = r.state;
  added.reason = r.reason;
  added.reported_by_peer = true;
  c->entries.push_back(added);
  // Taken after push_back, which may move the entries; references obtained before it must not be
  // used any more.
  entry& n = c->entries.back();
  Log(c, "KVNEGO_INT_ProcessNegMech: Peer reports a mechanism not known locally", &n);
  // The entry is kept instead of ignored so that the log shows it and, being marked changed, the
  // next token tells the peer of the rejection.
  SetMechState(nullptr, &n, kRejected, c->is_initiator ? kNotAtClient : kNotAtServer, 0, 0, nullptr);
  Log(c, "KVNEGO_INT_ProcessNegMech: Reject peer mechanism because not available on local system", &n);
  return 0;
}

// Applies the records one at a time as they are read, so an error in a later record returns with
// the earlier ones already in the context.
uint32_t ReadList(uint32_t* minor, asn1_node* outer, context* c) {
  asn1_node* list = nullptr;
  int32_t count = 0;
  uint32_t s = der_get_sequence_of(outer, 0, &list, &count);
  if (s != kMinorOk) return St(minor, s, kGssFailure);
  if (count == 0) return St(minor, kNegoEmptyList, kGssFailure);
  for (;;) {
    asn1_node* rec = nullptr;
    int32_t n = 0;
    // Each call yields the next record of the list, and the first status other than success is
    // taken as its end. The count above serves only to refuse an empty list.
    if (der_get_sequence_of(list, 0, &rec, &n) != kMinorOk) break;
    entry r;
    r.changed = false;
    int32_t v = 0;
    // A failed read leaves the identifier empty, so it is reported as a bad record just like an
    // identifier that was sent empty.
    if (!ReadOid(rec, 0, &r.oid, &s) || r.oid.empty()) return St(minor, r.oid.empty() ? kNegoBadNegMech : s, kGssFailure);
    if (!ReadInt(rec, 1, &v, &s)) return St(minor, s, kGssFailure);
    r.state = static_cast<uint32_t>(v);
    r.reason = ReadInt(rec, 2, &v, &s) ? static_cast<uint32_t>(v) : 0;
    if (r.reason == kGssError) {
      int32_t major = 0, mi = 0;
      if (!ReadInt(rec, 3, &major, &s) || !ReadInt(rec, 4, &mi, &s) || !ReadOctets(rec, 5, &r.status_text, &s))
        return St(minor, s, kGssFailure);
      r.major = static_cast<uint32_t>(major);
      r.minor = static_cast<uint32_t>(mi);
    }
    // Both fields are optional, so the results are ignored.
    ReadOctets(rec, 6, &r.input_token, &s);
    ReadOctets(rec, 7, &r.auth_id, &s);
    if (uint32_t major = ProcessNegMech(minor, c, r)) return major;
  }
  return 0;
}

// The three name functions index their table with the value minus 1, so the order of the strings
// has to follow the numbering. A value outside the range gives null, and RecordText prints its
// number instead.
const char* NegStateName(int32_t s) {
  static const char* kNames[] = {"Completed", "Incomplete", "Reject", "Request MIC"};
  return s >= 1 && s <= 4 ? kNames[s - 1] : nullptr;
}
const char* MechStateName(uint32_t s) {
  static const char* kNames[] = {"Available", "Selected", "Rejected"};
  return s >= 1 && s <= 3 ? kNames[s - 1] : nullptr;
}
const char* ReasonName(uint32_t r) {
  static const char* kNames[] = {"Available",     "GSSAPI Error", "Not Available at Client",
                                 "Not Available at Server", "Due to Policy", "Due to Rank",
                                 "Single Sign-On Required", "Authentication ID not Available",
                                 "Authorization Required"};
  return r >= 1 && r <= 9 ? kNames[r - 1] : nullptr;
}

// Appends `line` unless the record has reached 4096 bytes; false ends the record.
bool Line(std::string* rec, const std::string& line) {
  // A line goes in whole or not at all: with 4000 bytes present, a line of 96 still fits and one
  // of 97 is refused.
  if (rec->size() + line.size() > 4096) return false;
  *rec += line;
  return true;
}

// Formats into a fixed buffer, where snprintf cuts longer output. Arguments go to a C format, so
// strings must be passed as C strings and integers in the width the format names.
template <class... A>
std::string F(const char* fmt, A... a) {
  char buf[4096];
  std::snprintf(buf, sizeof buf, fmt, a...);
  return buf;
}

// Builds one log record line by line. The first line that does not fit ends it, and what has been
// collected so far is returned, so the lines after it are missing. Calls are counted from 0 and
// shown from 1.
std::string RecordText(const log_record& r, int index) {
  std::string t;
  if (!Line(&t, F(r.is_initiator ? "Record %d: KVNEGO_init_sec_context call %d\n"
                                 : "Record %d: KVNEGO_accept_sec_context call %d\n",
                  index, r.call_count + 1)))
    return t;
  if (!r.text.empty() && !Line(&t, "   Text:             " + r.text + "\n")) return t;
  if (r.has_mech) {
    std::string hex;
    // Two digits a byte with dots between them take 3n - 1 characters: 42 bytes give 125 and are
    // printed, 43 give 128 and are replaced by the note.
    for (size_t i = 0; i < r.oid.size(); ++i) hex += F(i ? ".%02x" : "%02x", r.oid[i]);
    if (!Line(&t, hex.size() <= 127 ? "   Mechanism OID:    " + hex + "\n"
                                    : std::string("   Mechanism OID:    <Unable to print OID>\n")))
      return t;
    kvgss_OID_desc_struct o{static_cast<uint32_t>(r.oid.size()), const_cast<uint8_t*>(r.oid.data())};
    const char* name = nullptr;
    uint32_t m = 0;
    // An identifier without a known name simply has no such line; only a line that does not fit
    // ends the record.
    if (gssp_oid_to_mechstr(&m, &o, &name) == kGssComplete && name &&
        !Line(&t, std::string("   Mechanism:        ") + name + "\n"))
      return t;
    const char* sn = MechStateName(r.state);
    if (!Line(&t, sn ? std::string("   MechState:        ") + sn + "\n"
                     : F("   MechState:        Invalid MechState (%d)\n", static_cast<int>(r.state))))
      return t;
    const char* rn = ReasonName(r.reason);
    if (!Line(&t, rn ? std::string("   MechReason:       ") + rn + "\n"
                     : F("   MechReason:       Invalid MechReason (%d)\n", static_cast<int>(r.reason))))
      return t;
    if (r.reason == kGssError) {
      if (!Line(&t, F("   GSS MajorStatus:  %08X\n", r.major)) || !Line(&t, F("   GSS MinorStatus:  %08X\n", r.minor)))
        return t;
      if (!r.status_text.empty() &&
          !Line(&t, "   GSS MinorStatusText:  " + std::string(r.status_text.begin(), r.status_text.end()) + "\n"))
        return t;
    }
    if (!Line(&t, r.established ? "   IsCtxEstablished: TRUE\n" : "   IsCtxEstablished: FALSE\n")) return t;
  }
  if (!Line(&t, r.policy_applied ? "   IsPolicyApplied:  TRUE\n" : "   IsPolicyApplied:  FALSE\n")) return t;
  const char* ns = NegStateName(r.neg_state);
  if (!Line(&t, ns ? std::string("   NegState:         ") + ns + "\n"
                   : F("   NegState:         Invalid NegState (%d)\n", r.neg_state)))
    return t;
  const char* ps = NegStateName(static_cast<int32_t>(r.neg_state_from_peer));
  if (!Line(&t, ps ? std::string("   NegStateFromPeer: ") + ps + "\n"
                   : F("   NegStateFromPeer: Invalid NegState (%d)\n", static_cast<int>(r.neg_state_from_peer))))
    return t;
  Line(&t, F("   Elapsed Time:     %ld ms\n\n", static_cast<long>(r.elapsed_ms)));
  return t;
}

// Stores the low byte first, the order in which UserProperties reads the fields back: 20 becomes
// 0x14, 0x00. There is no bounds check, so at + 1 must lie inside b.
void Put16(Bytes* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Taken from the steady clock, so setting the system time does not disturb elapsed times. Only
// differences mean anything, and start_time has to come from this clock too.
uint64_t TickMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Copies the entry and the context's state into a new record, so later changes do not alter what
// was logged. Either argument may be null; with both null a warning takes the place of the text.
void Log(context* c, const char* text, const entry* e) {
  log_record r;
  r.text = text ? text : "";
  if (!text && !e) r.text = "KVNEGO_INT_NegLogEntry: ***WARNING*** No information provided for logging.";
  if (e) {
    r.has_mech = true;
    r.oid = e->oid;
    r.state = e->state;
    r.reason = e->reason;
    r.major = e->major;
    r.minor = e->minor;
    r.status_text = e->status_text;
    r.registry_index = e->registry_index;
    r.established = e->established;
  }
  r.is_initiator = c->is_initiator;
  r.call_count = c->call_count;
  r.policy_applied = c->policy_applied;
  r.neg_state = c->neg_state;
  r.neg_state_from_peer = c->neg_state_from_peer;
  // Kept in 32 bits, so the value wraps after about 49.7 days.
  r.elapsed_ms = static_cast<uint32_t>(TickMs() - c->start_time);
  c->log.push_back(std::move(r));
}

Bytes FormatLog(const context* c) {
  std::string t = "\nKVNEGO Negotiation Log\n\n\n";
  t += "Package: KorvGSS\n";
  t += "Version: 17.20.00.99\n";
  // The array starts zeroed and its last byte is withheld from gethostname, so the name is
  // terminated even when it is cut.
  char host[260] = {};
  if (gethostname(host, sizeof host - 1) == 0) t += std::string("Run on:  ") + host + "\n";
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  char when[64];
  if (localtime_r(&now, &tm) && std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &tm))
    t += std::string("Run at:  ") + when;
  if (c->log.empty()) t += "\nNo records found in Negotiation Log.\n\n";
  for (size_t i = 0; i < c->log.size(); ++i) t += RecordText(c->log[i], static_cast<int>(i));
  return Bytes(t.begin(), t.end());
}

// Builds the next token from the context: the first call of the initiator makes a NegTokenInit,
// the rest are NegTokenResp. PutList alters the entries' changed flags as it writes, so encoding
// the same state twice does not give the same token.
uint32_t EncodeToken(uint32_t* minor, int kind, context* c, kvgss_buffer_desc_struct* out) {
  if (!out) return St(minor, kNegoNullBuffer, 0x020D0000);
  if (!c) return St(minor, kNegoBadInput, 0x010D0000);
  *out = {0, nullptr};
  // Once the peer has settled the negotiation there is nothing left to tell it: the call succeeds
  // with an empty buffer, which callers have to read as no token to send.
  if (c->neg_state_from_peer != kIncomplete) return St(minor, kNegoOk, kGssComplete);
  if (kind != kTokenInit && kind != kTokenResp) return St(minor, kNegoBadTokenKind, kGssFailure);
  Build b;
  if (kind == kTokenInit) {
    if (!c->is_initiator || c->call_count != 0) return St(minor, kNegoInitOnlyFirst, kGssFailure);
    if (c->neg_state != kIncomplete && c->neg_state != kRequestMic) return St(minor, kNegoBadNegState, kGssFailure);
    if (c->entries.empty()) return St(minor, kNegoEmptyList, kGssFailure);
    // Exactly one of the two must hold: a context-wide id, or single sign-on with ids in the
    // entries. If SetAuthInfo found neither an authcid nor a candidate naming a user, the next
    // check ends the call with kNegoNoAuthId.
    if (c->sso && !c->auth_id.empty()) return St(minor, kNegoInternal, kGssFailure);
    if (!c->sso && c->auth_id.empty()) return St(minor, kNegoNoAuthId, kGssFailure);
    b.Open(0);
    if (uint32_t major = PutList(minor, b, c)) return major;
    b.Int(1, static_cast<uint32_t>(c->neg_state));
    if (c->sso)
      b.Int(3, 1);
    else
      b.Octets(2, c->auth_id);
    if (!c->user.empty()) b.Octets(4, c->user);
    if (!c->profile.empty()) b.Octets(5, c->profile);
    b.Close(0);
  } else {
    if (c->neg_state < 1 || c->neg_state > 4) return St(minor, kNegoBadNegState, kGssFailure);
    if (c->entries.empty()) return St(minor, kNegoEmptyList, kGssFailure);
    // The index is checked before it is used. The pointer stays valid across PutList, which
    // changes entries but neither adds nor removes any.
    const entry* sel = c->selected_entry >= 0 && c->selected_entry < static_cast<int32_t>(c->entries.size())
                           ? &c->entries[c->selected_entry]
                           : nullptr;
    if (c->neg_state == kCompleted && (!sel || sel->oid.empty())) return St(minor, kNegoBadInput, kGssFailure);
    b.Open(1);
    if (uint32_t major = PutList(minor, b, c)) return major;
    b.Int(1, static_cast<uint32_t>(c->neg_state));
    if (c->neg_state == kCompleted) b.Oid(2, sel->oid);
    if (c->policy_applied) b.Int(3, 1);
    b.Close(1);
  }
  // The builder steps above skip themselves after a failure, so a single check here catches the
  // first one.
  if (b.s == kMinorOk) b.s = der_builder_finish(&b.b, out);
  if (b.s != kMinorOk) return St(minor, b.s, kGssFailure);
  return St(minor, kNegoOk, kGssComplete);
}

// Reads a token of the expected kind straight into the context. The candidate list is applied
// first, because the selected identifier is then looked up among the entries. An error part of the
// way through leaves what was already read in the context.
uint32_t DecodeToken(uint32_t* minor, int kind, const kvgss_buffer_desc_struct* in, context* c) {
  if (kind != kTokenInit && kind != kTokenResp) return St(minor, kNegoBadTokenKind, kGssFailure);
  if (!in || !in->value || !in->length) return St(minor, kNegoBadInput, 0x010D0000);
  Tree t;
  uint32_t s = der_parse(&t.root, in);
  if (s != kMinorOk) return St(minor, s, kGssFailure);
  asn1_node* outer = nullptr;
  int32_t count = 0;
  // The outer tag, 0 or 1, matches the one EncodeToken opens for the same kind.
  s = der_get_sequence(t.root, kind == kTokenInit ? 0 : 1, &outer, &count);
  if (s != kMinorOk) return St(minor, s, kGssFailure);
  if (count == 0) return St(minor, kind == kTokenInit ? kNegoBadInitToken : kNegoBadRespToken, kGssFailure);
  if (uint32_t major = ReadList(minor, outer, c)) return major;
  int32_t state = 0;
  if (!ReadInt(outer, 1, &state, &s)) return St(minor, s, kGssFailure);
  c->neg_state_from_peer = static_cast<uint32_t>(state);
  if (kind == kTokenInit) {
    if (state == kRequestMic) return St(minor, kNegoUnsupportedNegState, kGssFailure);
    if (state != kCompleted && state != kIncomplete) return St(minor, kNegoBadNegState, kGssFailure);
    if (state == kCompleted) Log(c, "KVNEGO_INT_DecodeNegTokenInit: Peer has changed Negotiation State", nullptr);
    int32_t sso = 0;
    ReadOctets(outer, 2, &c->auth_id, &s);
    if (ReadInt(outer, 3, &sso, &s)) c->sso = sso;
    ReadOctets(outer, 4, &c->user, &s);
    ReadOctets(outer, 5, &c->profile, &s);
    return St(minor, kNegoOk, kGssComplete);
  }
  if (state < 1 || state > 4) return St(minor, kNegoBadNegState, kGssFailure);
  if (state == kRequestMic) return St(minor, kNegoUnsupportedNegState, kGssFailure);
  if (state == kCompleted || state == kReject)
    Log(c, "KVNEGO_INT_DecodeNegTokenResp: Peer has changed Negotiation State", nullptr);
  // Turns the peer's choice into an index for SelectMechanism, which still checks that the
  // candidate is established here.
  if (state == kCompleted) {
    Bytes oid;
    if (!ReadOid(outer, 2, &oid, &s)) return St(minor, s, kGssFailure);
    if (oid.empty()) return St(minor, kNegoBadSelectedOid, kGssFailure);
    int32_t found = -1;
    for (size_t i = 0; i < c->entries.size() && found < 0; ++i)
      if (c->entries[i].oid == oid) found = static_cast<int32_t>(i);
    if (found < 0) return St(minor, kNegoSelectedNotFound, kGssFailure);
    c->selected_entry = found;
    c->selected_registry_index = c->entries[found].registry_index;
  }
  // Read only while the flag is unset, so a policy already recorded here is not overwritten by the
  // peer's value.
  if (!c->policy_applied) {
    int32_t applied = 0;
    if (ReadInt(outer, 3, &applied, &s)) c->policy_applied = applied;
    if (c->policy_applied == 1)
      Log(c, "KVNEGO_INT_DecodeNegTokenResp: Mechanism Policy has been applied at the Server", nullptr);
  }
  return St(minor, kNegoOk, kGssComplete);
}

// Returns the selected candidate's property records followed by the negotiation log. After
// completion the result is built once and cached. Before that the log can still grow, so each call
// builds it afresh and caches nothing; there are no candidate records yet and the policy value is
// 0.
uint32_t UserProperties(uint32_t* minor, context* c, kvgss_buffer_desc_struct* out) {
  if (!c) return St(minor, kNegoNoAccess, 0x01080000);
  if (!out) return St(minor, kNegoNoAccess, 0x020D0000);
  *out = {0, nullptr};
  if (c->has_cache && c->neg_state != kCompleted) return St(minor, kNegoOk, kGssComplete);
  if (!c->has_cache) {
    Bytes candidate;
    int32_t policy = 0;
    if (c->neg_state == kCompleted && c->selected_entry >= 0) {
      const entry& e = c->entries[c->selected_entry];
      const kvgss_mech_function_table* t = e.Table();
      if (t && t->inquire_properties_for_user) {
        kvgss_buffer_desc_struct r{};
        uint32_t m = 0;
        if (uint32_t major = t->inquire_properties_for_user(&m, e.ctx, &r, 0)) return St(minor, m, major);
        const auto* p = static_cast<const uint8_t*>(r.value);
        candidate.assign(p, p + r.length);
        gssp_release_buffer(nullptr, &r);
      }
      policy = c->policy_applied;
    }
    Bytes text = FormatLog(c);
    // The candidate's records, every flag record carrying the policy value.
    Bytes merged = candidate;
    bool has_flag = false;
    // Each record starts with a 16-bit id and a 16-bit size that counts the header, both low byte
    // first. A size below 4 would hardly move the walk forward, or not at all for 0, and one past
    // the end would read outside the data, so either stops it.
    for (size_t at = 0; at + 4 <= merged.size();) {
      const uint16_t id = static_cast<uint16_t>(merged[at] | merged[at + 1] << 8);
      const uint16_t size = static_cast<uint16_t>(merged[at + 2] | merged[at + 3] << 8);
      if (size < 4 || at + size > merged.size()) break;
      // The policy value is written at offset 8, so the record needs at least 9 bytes.
      if (id == kUserRecordFlag && size >= 9) {
        has_flag = true;
        Put16(&merged, at + 4, 2);
        merged[at + 8] = static_cast<uint8_t>(policy);
      }
      at += size;
    }
    if (!has_flag) {
      Bytes r(kFlagRecordLength, 0);
      Put16(&r, 0, kUserRecordFlag);
      Put16(&r, 2, kFlagRecordLength);
      Put16(&r, 4, 2);
      r[8] = static_cast<uint8_t>(policy);
      merged.insert(merged.end(), r.begin(), r.end());
    }
    // A log past what a 16-bit record size holds is cut at its end.
    if (text.size() > 65528) text.resize(65528);
    // Six header bytes, the text and at least one zero byte, rounded up to a multiple of 4: a text
    // of 9 bytes takes 16, one of 10 takes 20.
    const size_t size = (text.size() + 7 + 3) / 4 * 4;
    Bytes r(size, 0);
    Put16(&r, 0, kUserRecordNegotiationLog);
    Put16(&r, 2, static_cast<uint16_t>(size));
    // The text's own length is stored as well, so a reader can tell it from the zero padding.
    Put16(&r, 4, static_cast<uint16_t>(text.size()));
    std::memcpy(r.data() + 6, text.data(), text.size());
    merged.insert(merged.end(), r.begin(), r.end());
    if (c->neg_state != kCompleted) {
      kvgss_buffer_desc_struct b{merged.size(), merged.data()};
      if (gssp_copy_buffer(nullptr, &b, out)) return St(minor, kNegoCalloc, kGssFailure);
      return St(minor, kNegoOk, kGssComplete);
    }
    c->properties_cache = merged;
    c->has_cache = true;
  }
  // The caller receives a copy to release, and the cache stays with the context for the next call.
  kvgss_buffer_desc_struct b{c->properties_cache.size(), c->properties_cache.data()};
  if (gssp_copy_buffer(nullptr, &b, out)) return St(minor, kNegoCalloc, kGssFailure);
  return St(minor, kNegoOk, kGssComplete);
}

}  // namespace kvgss::kvnego
