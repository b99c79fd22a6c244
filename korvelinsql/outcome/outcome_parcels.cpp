// Outcome parcels. Offsets are within the parcel body, after its header.
#include "korvelinsql/outcome/outcome_parcels.h"

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/warning_codes.h"

namespace korvelinsql {

namespace {

// The default for where is taken at the call, so the error names the line that found the problem
// and not this helper.
kv::Error malformed(const KorvelinConnection& conn, ByteView parcel, std::string_view what,
                    SourceLocation where = SourceLocation::current()) {
  return makeDriverError(conn, kv::Error(),
                         fmt::format("Malformed {} parcel: {}", parcelFlavorName(cookedFlavor(parcel)), what), where);
}

// The body of the parcel at `parcel`, or empty with `bad` set when the
// parcel header itself does not fit.
ByteView bodyOf(ByteView parcel, std::string& bad) {
  // The caller must look at bad before it reads fields, since an empty view alone does not tell a
  // bad header from an empty body.
  bad = checkParcelAt(parcel);
  return bad.empty() ? constrainedParcelBody(parcel) : ByteView{};
}

}  // namespace

std::string warningText(uint16_t code, std::string_view message) {
  return fmt::format("[Korvelin Database] [Warning {}] {}", code, message);
}

kv::Result<SuccessOutcome> processSuccessParcel(const KorvelinConnection& conn, ByteView parcel) {
  std::string bad;
  ByteReader r(bodyOf(parcel, bad));
  if (!bad.empty()) return malformed(conn, parcel, bad);
  SuccessOutcome o;
  uint16_t fieldCount = 0;
  ByteView msg;
  // Fields are read in the order they lie in the body, and the first one that does not fit ends
  // the chain. The fixed part takes 2 + 4 + 2 + 2 + 2 = 12 bytes, then comes the message with its
  // length. The field count is only logged.
  if (!r.u16(o.statementNumber) || !r.u32(o.activityCount) || !r.u16(o.warningCode) || !r.u16(fieldCount) ||
      !r.u16(o.activityType) || !consumeVarchar(r, msg))
    return malformed(conn, parcel, "body too short for its fields");
  o.warningMsg = asString(msg);
  // A code without a message leaves warningText empty; the code itself is still in warningCode.
  if (!o.warningMsg.empty()) o.warningText = warningText(o.warningCode, o.warningMsg);
  Debugf(conn.LogBits(),
         "processSuccessParcel: {} {} uStatementNumber={} uActivityCount={} uWarningCode={} uFieldCount={} "
         "uActivityType={} sWarningMsg={}",
         conn.String(), parcelFlavorName(cookedFlavor(parcel)), o.statementNumber, o.activityCount, o.warningCode,
         fieldCount, o.activityType, o.warningMsg);
  return o;
}

kv::Result<ErrorParcelDetails> retrieveErrorParcelDetails(const KorvelinConnection& conn, ByteView parcel) {
  std::string bad;
  ByteReader r(bodyOf(parcel, bad));
  if (!bad.empty()) return malformed(conn, parcel, bad);
  ErrorParcelDetails d;
  ByteView msg;
  // Two bytes between the statement number and the error code are passed over unread.
  if (!r.u16(d.statementNumber) || !r.skip(2) || !r.u16(d.errorCode) || !consumeVarchar(r, msg))
    return malformed(conn, parcel, "body too short for its fields");
  d.message = asString(msg);
  return d;
}

// Sorts the parcel into one of three results: unreadable, a warning sent in an error parcel, or a
// real error. The two error cases join prior with the new error; the warning case fills only the
// warning fields and leaves err empty, so prior is not part of that outcome.
ErrorOutcome processErrorParcel(const KorvelinConnection& conn, const kv::Error& prior, ByteView parcel) {
  Tracef(conn.LogBits(), "> enter processErrorParcel {}", Label(conn));
  ErrorOutcome o;
  auto d = retrieveErrorParcelDetails(conn, parcel);
  if (!d.ok()) {
    o.err = chainErrors(prior, d.error());
  } else if (d->errorCode == kErrorIsReallyWarning) {
    Debugf(conn.LogBits(), "processErrorParcel {} errorIsReallyWarning {} {}", Label(conn), d->errorCode,
           d->message);
    o.warningCode = d->errorCode;
    o.warningMsg = d->message;
    if (!o.warningMsg.empty()) o.warningText = warningText(o.warningCode, o.warningMsg);
  } else {
    o.err = makeChainedDatabaseError(conn, prior, parcel);
  }
  Tracef(conn.LogBits(), "< leave processErrorParcel {}", Label(conn));
  return o;
}

StatementStatusOutcome processStatementStatusParcel(const KorvelinConnection& conn, ByteView parcel) {
  StatementStatusOutcome o;
  std::string bad;
  ByteView body = bodyOf(parcel, bad);
  if (!bad.empty()) {
    o.err = malformed(conn, parcel, bad);
    return o;
  }
  ByteReader r(body);
  uint8_t status = 0, responseMode = 0;
  uint16_t errorCode = 0;
  uint32_t fieldCount = 0;
  // The fixed part is 28 bytes, counting the 2 and the 4 that are skipped. Whatever follows is the
  // list of items read below.
  if (!r.u8(status) || !r.u8(responseMode) || !r.skip(2) || !r.u32(o.statementNumber) || !r.u16(errorCode) ||
      !r.u16(o.activityType) || !r.u64(o.activityCount) || !r.u32(fieldCount) || !r.skip(4)) {
    o.err = malformed(conn, parcel, "body too short for its fields");
    return o;
  }
  // Returns before the items are read, so a failed status brings no warnings, but the statement
  // number and the activity fields are already set.
  if (status != 0) {
    o.err = makeDriverErrorCode(conn, kv::Error(), kErrStatementStatus,
                                fmt::format("The Korvelin Database reported non-successful status code {} for "
                                            "statement {}",
                                            status, o.statementNumber));
    return o;
  }
  // Six bytes are an item's header, 2 for the type and 4 for the length, so the two reads below
  // cannot run short. A shorter rest at the end is ignored.
  while (r.remaining() >= 6) {
    uint16_t type = 0;
    uint32_t len = 0;
    ByteView item;
    r.u16(type);
    r.u32(len);
    if (!r.bytes(len, item)) {
      o.err = malformed(conn, parcel, fmt::format("item length {} exceeds the {} bytes that remain", len, r.remaining()));
      return o;
    }
    // The whole item has been consumed by now, so an unknown type is simply stepped over.
    if (type != 1) continue;
    // A reader over this item alone, so a wrong message length cannot reach into the next item.
    ByteReader w(item);
    uint16_t code = 0, component = 0;
    uint32_t mlen = 0;
    ByteView msg;
    if (!w.u16(code) || !w.u16(component) || !w.u32(mlen) || !w.bytes(mlen, msg)) {
      o.err = malformed(conn, parcel, "warning item too short for its fields");
      return o;
    }
    // The last item wins here, while warningTexts gathers the text of each one that has a message.
    // An item without a message updates the code only, so lastWarningMsg can stem from an earlier
    // item.
    o.lastWarningCode = code;
    if (mlen != 0) {
      o.lastWarningMsg = asString(msg);
      if (!o.warningTexts.empty()) o.warningTexts += '\n';
      o.warningTexts += warningText(code, o.lastWarningMsg);
      Debugf(conn.LogBits(), "processStatementStatusParcel: warning code={} ComponentID={} warning msg={}", code,
             component, o.lastWarningMsg);
    }
  }
  Debugf(conn.LogBits(),
         "processStatementStatusParcel: {} {} uStatementNumber={} uActivityCount={} uLastWarningCode={} "
         "uFieldCount={} uActivityType={} sWarningMsg={}, byResponseMode={}, uErrorCode={}",
         conn.String(), parcelFlavorName(cookedFlavor(parcel)), o.statementNumber, o.activityCount,
         o.lastWarningCode, fieldCount, o.activityType, o.lastWarningMsg, responseMode, errorCode);
  return o;
}

kv::Error processMessageSuccessOrError(const KorvelinConnection& conn, ByteView message, bool refuseUnexpected) {
  std::string title = MessageTitle(message);
  Tracef(conn.LogBits(), "> enter processMessageSuccessOrError {} {}", Label(conn), title);
  // Each return goes through this, so the enter line in the trace always gets its leave line.
  auto leave = [&](kv::Error e) {
    Tracef(conn.LogBits(), "< leave processMessageSuccessOrError {} {}", Label(conn), title);
    return e;
  };
  if (message.size() <= kMessageHeaderSize)
    return leave(makeDriverError(conn, kv::Error(), fmt::format("{} message contains no parcel", title)));
  // Only the first parcel of the message decides the result; later ones are not looked at.
  ByteView first = message.subspan(kMessageHeaderSize);
  if (auto bad = checkParcelAt(first); !bad.empty())
    return leave(makeDriverError(conn, kv::Error(), fmt::format("{} message is malformed: {}", title, bad)));
  uint16_t flavor = cookedFlavor(first);
  switch (flavor) {
    case PCLSUCCESS: {
      auto s = processSuccessParcel(conn, first);
      return leave(s.error());
    }
    case PCLFAILURE:
    case PCLERROR: {
      // Read once just to check it, so that a malformed parcel is reported as such. Unlike
      // processErrorParcel, nothing here singles out kErrorIsReallyWarning: that code comes back
      // as an error too.
      auto d = retrieveErrorParcelDetails(conn, first);
      if (!d.ok()) return leave(d.error());
      return leave(makeChainedDatabaseError(conn, kv::Error(), first));
    }
    case PCLSTMTSTATUS: {
      // A failed status is reported by the callers that walk the parcels;
      // only a parcel that cannot be read fails here.
      auto s = processStatementStatusParcel(conn, first);
      // The code tells the two failures apart: a bad status carries kErrStatementStatus, while an
      // unreadable parcel gets an error built without a code.
      if (!s.err.ok() && getErrorCode(s.err) != kErrStatementStatus) return leave(s.err);
      return leave({});
    }
    default:
      // The caller chooses whether other parcels are an error or pass as success.
      if (!refuseUnexpected) return leave({});
      return leave(makeDriverError(conn, kv::Error(),
                                   fmt::format("{} message contains unexpected parcel {} {}", title,
                                               parcelFlavorName(flavor), flavor)));
  }
}

kv::Error processLSNParcel(KorvelinConnection& conn, ByteView parcel) {
  std::string bad;
  ByteReader r(bodyOf(parcel, bad));
  if (!bad.empty()) return malformed(conn, parcel, bad);
  uint32_t lsn = 0;
  // The connection is changed only after the read succeeds, so a bad parcel leaves the earlier
  // number in place.
  if (!r.u32(lsn)) return malformed(conn, parcel, "body too short for its fields");
  conn.m_uLogonSequenceNumber = lsn;
  return {};
}

}  // namespace korvelinsql
