/*
 * Reads a request's response as a cursor over the parcels of one message, asks the server for the
 * next message when those run out, and turns records into host values or CSV text.
 * processFirstResponse installs the first message; processResponseBundle reads a statement's
 * outcome and metadata and leaves the cursor on what follows them. Next or NextCsv then take rows,
 * and NextResultSet skips the rows left and opens the next statement. The cursor
 * m_abyCurrentParcelHeader is a view into m_message, so the two must change together.
 * m_bFreedSpool decides whether Close still has to send a cancel.
 */
#include "korvelinsql/statements/rows.h"

#include <fmt/format.h>

#include <algorithm>

#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/outcome_parcels.h"
#include "korvelinsql/outcome/warning_codes.h"
#include "korvelinsql/statements/clob_export.h"
#include "korvelinsql/statements/value_text.h"
#include "korvelinsql/transport/network_io.h"
#include "util/kernel_utils.h"

namespace korvelinsql {
namespace {

// Logs the state of the rows on entry and, through the destructor, on whichever return the method
// takes. The name is only viewed, so it must outlive the scope; the callers here pass literals.
struct Trace {
  const KorvelinRows& rows;
  std::string_view name;
  Trace(const KorvelinRows& r, std::string_view n) : rows(r), name(n) {
    if (rows.m_con.Logging(kLogTrace)) logMsg("TRACE", fmt::format("> enter {} {}", name, rows.String()));
  }
  ~Trace() {
    if (rows.m_con.Logging(kLogTrace)) logMsg("TRACE", fmt::format("< leave {} {}", name, rows.String()));
  }
};

// Empty lines are dropped and the separator is written only between lines: a, an empty line and b
// give a and b on two lines, with no blank one between.
void appendLine(std::string& to, const std::string& line) {
  if (line.empty()) return;
  if (!to.empty()) to += '\n';
  to += line;
}

// Types whose NULL takes the column's scale in decodeRow. The four intervals that hold seconds are
// listed here but not in presentScaleCode, so a NULL of these gets the column's scale and a
// present value gets 0.
bool nullScaleCode(uint16_t code) {
  switch (code) {
    case kTypeDecimal: case kTypeIntervalDayToSecond: case kTypeIntervalHourToSecond: case kTypeIntervalMinuteToSecond:
    case kTypeIntervalSecond: case kTypePeriodTime: case kTypePeriodTimeZone: case kTypePeriodTimestamp:
    case kTypePeriodTimestampZone: return true;
    default: return false;
  }
}
// Used by decodeRow and NextCsv alike, so a present value has the same scale whether it leaves as
// a host value or as CSV text.
bool presentScaleCode(uint16_t code) {
  switch (code) {
    case kTypeDecimal: case kTypePeriodTime: case kTypePeriodTimeZone: case kTypePeriodTimestamp:
    case kTypePeriodTimestampZone: return true;
    default: return false;
  }
}

// How walkRow learns a value's length: from a prefix of 8, 2 or 1 bytes in the row, or, for Fixed,
// from the byte count in the column's metadata.
enum class Layout { Len8, Len2, Len1, Fixed, Unsupported };
Layout rowLayout(uint16_t code) {
  switch (code) {
    case kTypeBlob: case kTypeClob: case kTypeXml: case kTypeJson: return Layout::Len8;
    case kTypeBlobLocator: case kTypeClobLocator: case kTypeVarbyte: case kTypeLongVarbyte: case kTypePeriodTimestamp:
    case kTypePeriodTimestampZone: case kTypeXmlLocator: case kTypeJsonLocator: case kTypeVarchar:
    case kTypeLongVarchar:
      return Layout::Len2;
    case kTypeNumber: return Layout::Len1;
    case kTypeChar: case kTypeDateText: case kTypeFloat: case kTypeInteger: case kTypeSmallint: case kTypeBigint:
    case kTypeByte: case kTypeDate: case kTypeByteint: case kTypePeriodDate: case kTypePeriodTime:
    case kTypePeriodTimeZone: case kTypeDecimal:
      return Layout::Fixed;
    default:
      // Inside this span only codes divisible by four are taken as fixed. Any other code is
      // refused rather than given a guessed length, because one wrong length would shift every
      // column after it.
      return code >= kTypeTime && code <= kTypeIntervalSecond && code % 4 == 0 ? Layout::Fixed : Layout::Unsupported;
  }
}

}  // namespace

// The order is that of dest[0] to dest[8] in Next, and the count of nine is repeated there and in
// the column type methods, so a new column means changing all of them together. Entry 0 also
// describes the single column of a no-execute result.
const FakeColumn kFakeColumns[9] = {
    {"NativeSQL", "VARCHAR", 2147483647, true, ScanType::Text},
    {"RequestNumber", "INTEGER", 0, false, ScanType::Int32},
    {"StatementNumber", "SMALLINT", 0, false, ScanType::Int16},
    {"ActivityType", "SMALLINT", 0, false, ScanType::Int16},
    {"ActivityCount", "BIGINT", 0, false, ScanType::Int64},
    {"WarningCode", "SMALLINT", 0, false, ScanType::Int16},
    {"WarningMessage", "VARCHAR", 2147483647, true, ScanType::Text},
    {"ColumnMetadata", "VARCHAR", 2147483647, true, ScanType::Text},
    {"ParameterMetadata", "VARCHAR", 2147483647, true, ScanType::Text},
};

kv::Result<Bytes> ConnectionChannel::sendAndReceive(ByteView message) {
  // The namespace is spelled out because the bare name would find this method instead of the free
  // function.
  return korvelinsql::sendAndReceive(conn_, message);
}

// Only sends; the reply is collected later with receive, which lets a caller leave a request in
// flight while it does other work.
kv::Error ConnectionChannel::send(ByteView message) {
  auto start = socketSendMessage(conn_, conn_.m_socket.get(), message);
  return start.ok() ? kv::Error() : start.error();
}

kv::Result<Bytes> ConnectionChannel::receive() {
  Received r = socketReceiveMessage(conn_, conn_.m_socket.get(), std::nullopt);
  if (!r.err.ok()) return r.err;
  return std::move(r.message);
}

// The end of rows travels as an error value that callers recognise with Is, so it must be told
// apart from real failures before an error is reported.
const kv::Error& ErrEndOfRows() {
  static const kv::Error e("EOF");
  return e;
}

// Both ends of a range count: 97 and 101 match the fifth range, while 102 lies between two ranges
// and does not. A match alone is not enough for fetchMessagesFromResultSet, which also wants
// exactly one column.
bool messagesResultSet(uint16_t t) {
  static constexpr std::pair<uint16_t, uint16_t> kRanges[] = {
      {6, 19},    {23, 24},   {34, 35},   {46, 46},   {97, 101},  {103, 104}, {106, 107}, {114, 115},
      {118, 120}, {122, 126}, {130, 130}, {134, 151}, {154, 154}, {164, 164}, {169, 172}, {177, 183},
      {186, 194}, {216, 221}, {231, 231}, {233, 233}, {237, 238}, {242, 244}};
  for (auto [lo, hi] : kRanges)
    if (t >= lo && t <= hi) return true;
  return false;
}

bool containsStatementError(const std::vector<ByteView>& parcels) {
  return std::any_of(parcels.begin(), parcels.end(), [](ByteView p) { return cookedFlavor(p) == PCLSTMTERROR; });
}

void debugLogParcelHeaders(const KorvelinConnection& conn, std::string_view caller,
                           const std::vector<ByteView>& parcels) {
  if (!conn.Logging(kLogDebug)) return;
  for (size_t i = 0; i < parcels.size(); ++i) {
    uint16_t f = cookedFlavor(parcels[i]);
    logMsg("DEBUG", fmt::format("{}: Parcel {} of {} {} {}", caller, i + 1, parcels.size(), parcelFlavorName(f), f));
  }
}

KorvelinRows::KorvelinRows(KorvelinConnection& conn, RequestChannel& channel)
    : m_con(conn), m_channel(channel) {
  // These are copies, so a later change to this object's options leaves the connection's
  // parameters alone.
  m_options.m_bFakeResultSets = conn.m_params.M_bFakeResultSets;
  m_options.m_bPOSIXlt = conn.m_params.M_bPOSIXlt;
  m_options.m_uResponseLimit = conn.m_params.M_uMaxMessageBodySize;
}

std::string KorvelinRows::String() const {
  return fmt::format("{} rows={} noex={} fake={} freed={} closed={} req={} stmt={} acttype={} actcnt={} params={} "
                     "cols={}",
                     m_con.String(), static_cast<const void*>(this), m_options.m_bNoExecute,
                     static_cast<int>(m_nFakeState), m_bFreedSpool, m_bClosed, m_uRequestNumber, m_uStatementNumber,
                     m_uActivityType, m_uActivityCount, m_aParamMetadata.size(), m_aColumnMetadata.size());
}

uint16_t KorvelinRows::currentFlavor() const {
  // 0 stands for an empty cursor, so the switches on the flavor send that case to their default
  // branch.
  return m_abyCurrentParcelHeader.empty() ? 0 : cookedFlavor(m_abyCurrentParcelHeader);
}

bool KorvelinRows::exportSession() const { return kv::EqualFold(m_con.m_params.M_sPartition, "EXPORT"); }

// Rows for which this holds do not read records from their own cursor: Next takes them from the
// rows that the manager hands out.
bool KorvelinRows::drawwellControl() const {
  return m_bulk.m_drawwellManager && m_con.m_params.M_uConnectFunction == 1;
}

void KorvelinRows::storeOutcome(uint32_t stmt, uint16_t type, uint64_t count, uint16_t code, std::string raw,
                                std::string text) {
  m_uStatementNumber = stmt;
  m_uActivityType = type;
  m_uActivityCount = count;
  m_uWarningCode = code;
  m_sRawWarningMsg = std::move(raw);
  m_sWarningMsg = std::move(text);
}

// Keeps the replaced message for one more step. A view into the current message therefore survives
// one fetch, which takeRowBytes relies on when it moves the cursor past a row it has just viewed.
void KorvelinRows::takeMessage(std::shared_ptr<Bytes> msg) {
  // A count above one means a decoded value or a held reference still needs these bytes, so the
  // buffer must not be taken from under it. Only an unshared one goes back to the connection for
  // the next receive.
  if (m_previousMessage && m_previousMessage.use_count() == 1) {
    m_con.m_spareReceiveBuffer = std::move(*m_previousMessage);
    m_con.m_spareReceiveBuffer.clear();
  }
  m_previousMessage = std::move(m_message);
  m_message = std::move(msg);
}

// Checks the whole message before it becomes current, then reads the first statement's outcome and
// metadata. The prior error is passed on to the handling of an error parcel.
kv::Error KorvelinRows::processFirstResponse(const kv::Error& prior, Bytes message) {
  auto msg = std::make_shared<Bytes>(std::move(message));
  // Besides refusing an empty response, this guarantees that the header can be cut off in the
  // lines below.
  if (msg->size() <= kMessageHeaderSize)
    return makeDriverError(m_con, {}, "The Korvelin Database sent a response without parcels");
  if (auto h = parseMessageHeader(*msg)) m_uRequestNumber = h->requestNumber;
  auto parcels = getParcelHeadersFromCurrent(ByteView(*msg).subspan(kMessageHeaderSize));
  if (!parcels.ok()) return makeDriverError(m_con, parcels.error(), "The Korvelin Database sent a malformed response");
  takeMessage(msg);
  m_abyCurrentParcelHeader = ByteView(*m_message).subspan(kMessageHeaderSize);
  debugLogParcelHeaders(m_con, "newKorvelinRows", *parcels);
  processEndRequest(*parcels);
  if (auto e = processResponseBundle(prior, *parcels); !e.ok()) return e;
  if (auto e = fetchMessagesFromResultSet(); !e.ok()) return e;
  // Tested last, after fetchMessagesFromResultSet has added its rows to m_sWarningMsg, so the
  // cause of the error carries those lines too.
  if (warningIsReallyError(m_uWarningCode)) {
    kv::Error cause = m_sWarningMsg.empty() ? kv::Error() : kv::Error(m_sWarningMsg);
    return formatError(cause, fmt::format("[Version {}] [Session {}] [Korvelin Database] [Error {}] {}", kDriverVersion,
                                          m_con.m_uSessionNo, m_uWarningCode, m_sRawWarningMsg));
  }
  return {};
}

// Moves the cursor to the next parcel, without network traffic while the current message has one.
// When a new message is needed, cursor and message are replaced only after the reply has passed
// every check, so a failure leaves the cursor where it was.
kv::Error KorvelinRows::fetchNextParcel() {
  Trace t(*this, "fetchNextParcel");
  if (!m_abyCurrentParcelHeader.empty()) {
    uint32_t len = parcelLength(m_abyCurrentParcelHeader);
    // With 120 bytes in view and a first parcel of 50, the cursor moves to the remaining 70. Equal
    // lengths mean this was the last parcel of the message.
    if (m_abyCurrentParcelHeader.size() > len) {
      m_abyCurrentParcelHeader = m_abyCurrentParcelHeader.subspan(len);
      return {};
    }
  }
  // The same condition as in processEndRequest: a request continued with the keep-response flavor
  // is not marked as freed when its end is seen. The two must be changed together.
  uint16_t flavor = (m_options.m_bUseLOB && m_options.m_byLOBSelect != 'I') ? PCLBIGKEEPRESP : PCLBIGRESP;
  uint8_t limit[4];
  putU32(limit, 0, m_options.m_uResponseLimit);
  Bytes parcel = makeParcel(flavor, {ByteView(limit)});
  ByteView parcels[] = {parcel};
  Bytes request = makeMessage(kClassRequest, kKindContinue, m_con.m_uSessionNo, m_con.m_uCryptoNonce++,
                              m_uRequestNumber, kCharsetUTF8, parcels);
  auto reply = m_channel.sendAndReceive(request);
  if (!reply.ok()) return reply.error();
  if (auto e = processMessageSuccessOrError(m_con, *reply, false); !e.ok()) return e;
  auto msg = std::make_shared<Bytes>(std::move(reply).value());
  ByteView body = ByteView(*msg).subspan(kMessageHeaderSize);
  // Either branch refuses a malformed or empty message and notes an end request before the message
  // is installed. Only the debug log needs the full list of parcels.
  if (m_con.Logging(kLogDebug)) {
    auto list = getParcelHeadersFromCurrent(body);
    if (!list.ok())
      return makeDriverError(m_con, list.error(), "The Korvelin Database sent a malformed continued response");
    if (list->empty())
      return makeDriverError(m_con, {}, "The Korvelin Database sent a continued response without parcels");
    debugLogParcelHeaders(m_con, "fetchNextParcel", *list);
    processEndRequest(*list);
  } else {
    // A large result is many messages of many parcels: checked without
    // listing them.
    auto scan = scanParcels(body, PCLENDREQUEST);
    if (!scan.ok())
      return makeDriverError(m_con, scan.error(), "The Korvelin Database sent a malformed continued response");
    if (scan->count == 0)
      return makeDriverError(m_con, {}, "The Korvelin Database sent a continued response without parcels");
    processEndRequest(scan->hasFlavor);
  }
  // Moving the shared pointer leaves the bytes where they are, so body still points into what is
  // now m_message.
  takeMessage(std::move(msg));
  m_abyCurrentParcelHeader = body;
  return {};
}

void KorvelinRows::processEndRequest(const std::vector<ByteView>& parcels) {
  processEndRequest(std::any_of(parcels.begin(), parcels.end(),
                                [](ByteView p) { return cookedFlavor(p) == PCLENDREQUEST; }));
}

// An end request anywhere in the message marks the spool as freed, even while the cursor is still
// on earlier rows, and Close then sends no cancel. For kept LOB responses the flag is left alone,
// so the end of the response does not stop Close from cancelling.
void KorvelinRows::processEndRequest(bool holdsEndRequest) {
  Trace t(*this, "processEndRequest");
  if (m_options.m_bUseLOB && m_options.m_byLOBSelect != 'I') return;
  if (holdsEndRequest) m_bFreedSpool = true;
}

// Reads the opening of one statement: an outcome parcel, an optional result set parcel, then
// metadata. For a query answered with success, statement info, statement info end and record, it
// returns with the cursor on the record. A statement without metadata returns at its end parcel.
kv::Error KorvelinRows::processResponseBundle(const kv::Error& prior, const std::vector<ByteView>& batchParcels) {
  Trace t(*this, "processResponseBundle");
  // Export sessions skip the reset, and the metadata switch below lets them go on without a
  // metadata parcel.
  if (!exportSession()) clear();
  // Each statement gets its own fake row, which comes before its real rows; NextResultSet steps
  // from the one to the other.
  if (m_options.m_bFakeResultSets) m_nFakeState = FakeState::RowPending;
  // Statement errors can stand anywhere among the batch's parcels, so they are collected from the
  // list and not through the cursor.
  if (m_batch.m_bProcessingBatchRequest && containsStatementError(batchParcels))
    return processStatementErrors(batchParcels);
  kv::Error result;
  const uint16_t first = currentFlavor();
  const ByteView outcome = m_abyCurrentParcelHeader;
  switch (first) {
    case PCLSUCCESS: {
      auto s = processSuccessParcel(m_con, outcome);
      if (!s.ok()) return s.error();
      storeOutcome(s->statementNumber, s->activityType, s->activityCount, s->warningCode, s->warningMsg,
                   s->warningText);
      break;
    }
    case PCLFAILURE:
    case PCLERROR: {
      // The key is the segment's first row plus the statement number within the segment: a segment
      // starting at row 500 with statement number 3 gives key 503. This lets the errors of several
      // segments share one map.
      if (m_batch.m_bProcessingBatchRequest) {
        auto d = retrieveErrorParcelDetails(m_con, outcome);
        if (d.ok())
          m_batch.m_batchStatementErrorMap[uint16_t(m_batch.m_uBatchSegmentStartRow + d->statementNumber)] = {
              d->errorCode, d->message};
      }
      ErrorOutcome o = processErrorParcel(m_con, prior, outcome);
      m_uWarningCode = o.warningCode;
      m_sRawWarningMsg = o.warningMsg;
      m_sWarningMsg = o.warningText;
      // A failed request is treated as having nothing left on the server, so Close must not send a
      // cancel for it.
      m_bFreedSpool = true;
      return o.err;
    }
    case PCLSTMTSTATUS: {
      StatementStatusOutcome o = processStatementStatusParcel(m_con, outcome);
      storeOutcome(o.statementNumber, o.activityType, o.activityCount, o.lastWarningCode, o.lastWarningMsg,
                   o.warningTexts);
      // Held back rather than returned, so that the metadata is still read and the cursor stands
      // in the right place when the caller gets the error.
      result = o.err;
      break;
    }
    default:
      return makeDriverError(m_con, {}, fmt::format("The Korvelin Database provided unexpected response parcel {} {}",
                                                    parcelFlavorName(first), first));
  }
  // The outcome is read: the parcels after it may be in the next message.
  if (auto e = fetchNextParcel(); !e.ok()) return e;
  // This parcel is stepped over; nothing in it is used here.
  if (currentFlavor() == PCLRESULTSET)
    if (auto e = fetchNextParcel(); !e.ok()) return e;
  const uint16_t second = currentFlavor();
  switch (second) {
    case PCLENDSTATEMENT:
      return result;
    case PCLENDREQUEST:
      // An empty cursor makes Next report the end of rows and HasNextResultSet answer false. A
      // fetch from here would ask the server to continue a request that has ended.
      m_abyCurrentParcelHeader = {};
      return result;
    case PCLDATAINFO:
    case PCLDATAINFOX:
      if (auto e = parseDataInfoParcel(m_con, *this, second, m_abyCurrentParcelHeader); !e.ok()) return e;
      break;
    case PCLPREPINFO:
    case PCLPREPINFOX: {
      if (auto e = parsePrepInfoParcel(m_con, *this, second, m_abyCurrentParcelHeader); !e.ok()) return e;
      // The data info that may follow describes the same columns.
      if (auto e = fetchNextParcel(); !e.ok()) return e;
      const uint16_t third = currentFlavor();
      // Without a data info the cursor is already past the metadata, so the closing fetch must not
      // run: it would skip the first row. With one, that fetch steps over it unread.
      if (third != PCLDATAINFO && third != PCLDATAINFOX) return result;
      break;
    }
    case PCLSTATEMENTINFO: {
      const ByteView info = m_abyCurrentParcelHeader;
      const std::shared_ptr<Bytes> held = m_message;  // the info's message, while the next is fetched
      if (auto e = fetchNextParcel(); !e.ok()) return e;
      // The info is parsed only once its end parcel is known to follow directly, so a failure here
      // leaves no columns taken from it.
      if (currentFlavor() != PCLSTATEMENTINFOEND)
        return makeDriverError(m_con, {},
                               fmt::format("The Korvelin Database provided unexpected metadata parcel {} {}",
                                           parcelFlavorName(second), second));
      if (auto e = parseStatementInfoParcel(m_con, *this, info); !e.ok()) return e;
      break;
    }
    default:
      // The cursor stays on this parcel, which may already be a record, so that the next read
      // starts with it.
      if (exportSession()) return result;
      return makeDriverError(m_con, {},
                             fmt::format("The Korvelin Database provided unexpected metadata parcel {} {}",
                                         parcelFlavorName(second), second));
  }
  // Steps over the last metadata parcel, so that the cursor is on the first row or on the end of
  // the statement.
  if (auto e = fetchNextParcel(); !e.ok()) return e;
  return result;
}

// Goes through the listed parcels without moving the cursor and records the code and message of
// each statement error under its batch row. An outcome is stored only while m_uStatementNumber is
// 0, so the first one with a nonzero number is kept and later ones are passed over.
kv::Error KorvelinRows::processStatementErrors(const std::vector<ByteView>& parcels) {
  Trace t(*this, "processStatementErrors");
  kv::Error kept;
  for (ByteView p : parcels) {
    switch (cookedFlavor(p)) {
      case PCLSUCCESS:
        if (m_uStatementNumber == 0) {
          auto s = processSuccessParcel(m_con, p);
          if (!s.ok()) return s.error();
          storeOutcome(s->statementNumber, s->activityType, s->activityCount, s->warningCode, s->warningMsg,
                       s->warningText);
        }
        break;
      case PCLSTMTERROR: {
        auto d = retrieveErrorParcelDetails(m_con, p);
        if (!d.ok()) return d.error();
        m_batch.m_batchStatementErrorMap[uint16_t(m_batch.m_uBatchSegmentStartRow + d->statementNumber)] = {
            d->errorCode, d->message};
        break;
      }
      case PCLSTMTSTATUS:
        if (m_uStatementNumber == 0) {
          StatementStatusOutcome o = processStatementStatusParcel(m_con, p);
          storeOutcome(o.statementNumber, o.activityType, o.activityCount, o.lastWarningCode, o.lastWarningMsg,
                       o.warningTexts);
          kept = o.err;
        }
        break;
      default:
        break;
    }
  }
  return kept;
}

// Folds a one-column result of messages into the warning text: first the column's title, then each
// row, trimmed and without empty lines. Title A with rows b, blank and c adds the lines A, b and
// c. The rows are consumed, so the caller finds this result set already at its end.
kv::Error KorvelinRows::fetchMessagesFromResultSet() {
  Trace t(*this, "fetchMessagesFromResultSet");
  bool messages = messagesResultSet(m_uActivityType) && m_asColumnNames.size() == 1;
  if (m_con.Logging(kLogDebug))
    Debugf(m_con.LogBits(), "fetchMessagesFromResultSet: {} bIsMessagesResultSet={}", String(), messages);
  if (!messages) return {};
  // With a fake row pending, Next would hand that out instead of the message rows. The state is
  // set aside for the loop and put back on both ways out of it.
  FakeState saved = m_nFakeState;
  m_nFakeState = FakeState::None;
  appendLine(m_sWarningMsg, std::string(kv::TrimSpace(m_asColumnNames[0])));
  std::vector<HostValue> dest(1);
  for (;;) {
    kv::Error e = Next(dest);
    if (e.Is(ErrEndOfRows())) break;
    if (!e.ok()) {
      m_nFakeState = saved;
      return e;
    }
    appendLine(m_sWarningMsg, std::string(kv::TrimSpace(hostValueText(dest[0]))));
  }
  if (m_con.Logging(kLogDebug))
    Debugf(m_con.LogBits(), "fetchMessagesFromResultSet: {} code={} msg={}", String(), m_uWarningCode, m_sWarningMsg);
  m_nFakeState = saved;
  return {};
}

// No-execute is tested before the fake row, and the fake row before the real columns. ColumnCount
// keeps the same order, so that its number matches the names returned here.
std::vector<std::string> KorvelinRows::Columns() const {
  Trace t(*this, "Rows.Columns");
  if (m_options.m_bNoExecute) return {"NativeSQL"};
  if (drawwellControl()) m_bulk.m_drawwellManager->copyColMDToControlRows();
  if (m_nFakeState != FakeState::None) {
    std::vector<std::string> names;
    for (const auto& c : kFakeColumns) names.emplace_back(c.name);
    return names;
  }
  return m_asColumnNames;
}

size_t KorvelinRows::ColumnCount() const {
  if (m_options.m_bNoExecute) return 1;
  if (drawwellControl()) m_bulk.m_drawwellManager->copyColMDToControlRows();
  if (m_nFakeState != FakeState::None) return std::size(kFakeColumns);
  return m_asColumnNames.size();
}

// A column out of range gives an empty name, not an error.
std::string KorvelinRows::ColumnTypeDatabaseTypeName(size_t col) const {
  if (m_nFakeState != FakeState::None || m_options.m_bNoExecute)
    return col < 9 ? std::string(kFakeColumns[col].typeName) : "";
  return col < m_aColumnMetadata.size() ? m_aColumnMetadata[col].M_sTypeName : "";
}

// The second value tells whether the length varies. For real columns the length is in bytes, not
// characters.
std::pair<int64_t, bool> KorvelinRows::ColumnTypeLength(size_t col) const {
  if (m_nFakeState != FakeState::None || m_options.m_bNoExecute)
    return col < 9 ? std::pair{kFakeColumns[col].length, kFakeColumns[col].variable} : std::pair{int64_t{0}, false};
  if (col >= m_aColumnMetadata.size()) return {0, false};
  return {static_cast<int64_t>(m_aColumnMetadata[col].M_uByteCount), m_aColumnMetadata[col].m_bHasVarLength};
}

// The second value tells whether the first is known: fake columns are known not to be nullable,
// while a column out of range is unknown.
std::pair<bool, bool> KorvelinRows::ColumnTypeNullable(size_t col) const {
  if (m_nFakeState != FakeState::None || m_options.m_bNoExecute) return {false, true};
  if (col >= m_aColumnMetadata.size()) return {false, false};
  return {m_aColumnMetadata[col].M_bNullable, true};
}

KorvelinRows::PrecisionScale KorvelinRows::ColumnTypePrecisionScale(size_t col) const {
  if (m_nFakeState != FakeState::None || m_options.m_bNoExecute || col >= m_aColumnMetadata.size()) return {};
  const auto& c = m_aColumnMetadata[col];
  return {c.M_uPrecision, c.M_uScale, c.m_bHasPrecScale};
}

ScanType KorvelinRows::ColumnTypeScanType(size_t col) const {
  if (m_nFakeState != FakeState::None || m_options.m_bNoExecute)
    return col < 9 ? kFakeColumns[col].scanType : ScanType::Text;
  return col < m_atColumnScanTypes.size() ? m_atColumnScanTypes[col] : ScanType::Text;
}

// Splits one row into its columns by each column's layout and calls
// take(j, column, present, bytes) for column j in order; a failure of take
// ends the walk with that failure.
template <typename Take>
kv::Error KorvelinRows::walkRow(ByteView row, Take&& take) {
  size_t n = m_aColumnMetadata.size();
  // One bit for each column, rounded up to whole bytes: 8 columns take 1 byte and 9 take 2. Zero
  // is handled apart because n - 1 would wrap round, and such a row still has one indicator byte.
  size_t indicators = n == 0 ? 1 : (n - 1) / 8 + 1;
  if (row.size() < indicators) return makeDriverError(m_con, {}, "Malformed row: null indicators cut short");
  bool debug = m_con.Logging(kLogDebug);
  ByteReader r(row.subspan(indicators));
  for (size_t j = 0; j < n; ++j) {
    const ColumnMetadata& c = m_aColumnMetadata[j];
    uint16_t code = c.M_uCookedDataType;
    // A set bit means NULL, counted from the highest bit of each byte: for j = 9 that is mask 0x40
    // in the second byte.
    bool present = (row[j / 8] & (0x80 >> (j % 8))) == 0;
    if (debug)
      Debugf(m_con.LogBits(),
             "Rows.Next: iColumn={} uCookedDataType={} uColumnByteCount={} uColumnScale={} bPresent={} "
             "len(abyColumnValues)={}",
             j, code, c.M_uByteCount, c.M_uScale, present, r.remaining());
    // The length is read whether or not the column is present, because a NULL still takes its
    // place in the row: a fixed type its full byte count, a VARCHAR at least its two prefix bytes.
    // Skipping it would shift the columns after it.
    uint64_t len = 0;
    bool ok = true;
    switch (rowLayout(code)) {
      case Layout::Len8: ok = r.u64(len); break;
      case Layout::Len2: {
        uint16_t l = 0;
        ok = r.u16(l);
        len = l;
        break;
      }
      case Layout::Len1: {
        uint8_t l = 0;
        ok = r.u8(l);
        len = l;
        break;
      }
      case Layout::Fixed: len = c.M_uByteCount; break;
      case Layout::Unsupported:
        return makeDriverError(m_con, {}, fmt::format("Column {} unsupported data type {}", j + 1, code));
    }
    ByteView bytes;
    // The 64-bit length is compared with what is left before it is narrowed to size_t, so a huge
    // prefix cannot turn into a small, plausible length where size_t is 32 bits.
    if (!ok || len > r.remaining() || !r.bytes(static_cast<size_t>(len), bytes))
      return makeDriverError(m_con, {}, fmt::format("Malformed row: column {} runs past the row", j + 1));
    if (auto e = take(j, c, present, bytes); !e.ok()) return e;
  }
  // Bytes after the last column mean the columns were cut apart wrongly
  // (a length that did not hold its value): no value of the row is sound.
  if (r.remaining() != 0)
    return makeDriverError(m_con, {},
                           fmt::format("Malformed row: {} bytes left after the last of {} columns", r.remaining(), n));
  return {};
}

// Fills dest with one value for each column. The storage behind the row comes in as keep and is
// handed to every present value along with its bytes, so the values do not depend on the cursor
// staying where it is.
kv::Error KorvelinRows::decodeRow(ByteView row, const SharedStorage& keep, std::vector<HostValue>& dest) {
  size_t n = m_aColumnMetadata.size();
  if (dest.size() < n)
    return makeDriverError(m_con, {}, fmt::format("Row has {} columns but {} destinations", n, dest.size()));
  // Rows read for a CSV export always leave as host values.
  bool asValue = m_con.m_params.M_bKorvelinValues && m_csv.m_sExportPathName.empty();
  bool exporting = !m_csv.m_sExportPathName.empty();
  // A locator that cannot be fetched leaves its column empty; the row is
  // still filled, and the first such failure is reported after it.
  kv::Error unfetched;
  kv::Error e = walkRow(row, [&](size_t j, const ColumnMetadata& c, bool present, ByteView bytes) -> kv::Error {
    uint16_t code = c.M_uCookedDataType;
    KorvelinValue v;
    if (present) {
      v = KorvelinValue::Present(code, presentScaleCode(code) ? c.M_uScale : 0, bytes, keep);
    } else {
      // A NULL of a type with a length prefix gets byte count 0; a fixed type keeps the column's
      // byte count.
      v = KorvelinValue::Null(code, nullScaleCode(code) ? c.M_uScale : 0,
                              dataTypeInfo(code).lengthPrefix != 0 ? 0 : c.M_uByteCount);
    }
    // Only the check for exporter type 1 below uses this. Locators and variable byte types count
    // as binary only while a file is being exported.
    bool binary = code == kTypeBlob || code == kTypeByte ||
                  (exporting && (code == kTypeBlobLocator || code == kTypeVarbyte || code == kTypeLongVarbyte));
    if (present && exporting && isTextLocator(code)) {
      auto text = fetchClobForExport(*this, bytes, code, j);
      if (text.ok()) {
        dest[j] = std::move(*text);
      } else {
        dest[j] = std::string();
        if (unfetched.ok()) unfetched = text.error();
      }
    } else if (asValue) {
      dest[j] = std::move(v);
    } else {
      dest[j] = v.AsHostType();
    }
    // The test needs a present value, so a binary column that holds only NULLs does not stop the
    // export.
    if (present && binary && m_csv.m_nFileExporterType == 1)
      return makeDriverErrorCode(
          m_con, {}, 546,
          fmt::format("Cannot export result set to file {} because a data type of {} ({}) in column {} of the selected "
                      "table {}.{} is not supported for CSV exports.",
                      m_csv.m_sExportPathName, c.M_sTypeName, code, j + 1, c.M_sDatabaseName, c.M_sObjectName));
    return {};
  });
  // A failure of the walk itself comes before a locator that could not be fetched, since only the
  // latter leaves a fully filled row.
  return e.ok() ? unfetched : e;
}

bool KorvelinRows::CanReadCsv() const {
  // Typed values of a plain result: exports, bulk exports and the fake row
  // take the other road.
  return m_con.m_params.M_bKorvelinValues && m_csv.m_sExportPathName.empty() && !drawwellControl() &&
         m_nFakeState == FakeState::None && !m_options.m_bNoExecute;
}

// Appends up to max rows to out, and records in rowEnds the text offset just after each row's
// newline. Into an empty out, a row of the text a and a NULL writes the quoted a, a comma and a
// newline, so its end is 5. A count below max means the rows have ended. After an error, the rows
// completed earlier in the call are still in out.
kv::Result<size_t> KorvelinRows::NextCsv(size_t max, kv::sql::CsvRows& out) {
  if (!CanReadCsv()) return makeDriverError(m_con, {}, "This result set cannot be read as CSV");
  if (m_con.Logging(kLogTrace)) logMsg("TRACE", fmt::format("> enter Rows.NextCsv {}", String()));
  // Each column's text writer is chosen once for the rows of this call.
  struct ColumnText {
    TextWriter write;
    bool raw;
    uint8_t scale;
  };
  std::vector<ColumnText> columns;
  columns.reserve(m_aColumnMetadata.size());
  for (const auto& c : m_aColumnMetadata) {
    uint16_t code = c.M_uCookedDataType;
    columns.push_back({textWriterFor(code), textIsRawBytes(code), presentScaleCode(code) ? c.M_uScale : uint8_t{0}});
  }
  size_t taken = 0;
  kv::Error e;
  while (taken < max) {
    auto place = placeOfNextRow();
    if (!place.ok()) {
      e = place.error();
      break;
    }
    // The end of the statement and the end of the request both stop the loop without an error.
    if (*place != RowPlace::Row) break;
    ByteView row;
    SharedStorage joined;  // only a row sent in parts has storage of its own
    // The message need not be held: the row is written as text before the next fetch, and
    // takeMessage keeps the replaced message alive until then.
    if (e = takeRowBytes(row, joined, false); !e.ok()) break;
    size_t start = out.text.size();
    e = walkRow(row, [&](size_t j, const ColumnMetadata&, bool present, ByteView bytes) -> kv::Error {
      if (j) out.text += ',';
      const ColumnText& c = columns[j];
      if (!present) {
        // A NULL is an empty unquoted field; every value is quoted.
      } else if (c.raw) {
        kv::sql::AppendCsvField(out.text, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      } else {
        // Numbers, dates and hexadecimal hold no quote.
        out.text += '"';
        c.write(bytes, c.scale, out.text);
        out.text += '"';
      }
      return {};
    });
    if (!e.ok()) {
      // Cuts off the half-written row, so that the text ends at a row boundary and agrees with
      // rowEnds.
      out.text.resize(start);
      break;
    }
    out.text += '\n';
    out.rowEnds.push_back(out.text.size());
    ++taken;
  }
  if (m_con.Logging(kLogTrace)) logMsg("TRACE", fmt::format("< leave Rows.NextCsv {} err={}", String(), e));
  if (!e.ok()) return e;
  return taken;
}

// Takes the next row from one of three sources: the pending fake row, the export sessions' rows
// under a manager, or this object's own parcels. Each return passes through leave, so that the
// trace shows the resulting state and error.
kv::Error KorvelinRows::Next(std::vector<HostValue>& dest) {
  kv::Error result;
  if (m_con.Logging(kLogTrace)) logMsg("TRACE", fmt::format("> enter Rows.Next {}", String()));
  auto leave = [&](kv::Error e) {
    if (m_con.Logging(kLogTrace)) logMsg("TRACE", fmt::format("< leave Rows.Next {} err={}", String(), e));
    return e;
  };
  if (m_nFakeState == FakeState::RowPending) {
    // A no-execute result has the one column NativeSQL; any other fake row fills all nine.
    if (dest.size() < (m_options.m_bNoExecute ? 1u : 9u))
      return leave(makeDriverError(m_con, {}, "Fake row needs nine destinations"));
    dest[0] = m_options.m_sNativeSQL;
    if (!m_options.m_bNoExecute) {
      dest[1] = m_uRequestNumber;
      dest[2] = m_uStatementNumber;
      dest[3] = m_uActivityType;
      dest[4] = m_uActivityCount;
      dest[5] = m_uWarningCode;
      dest[6] = m_sWarningMsg;
      dest[7] = columnMetadataJson(m_aColumnMetadata);
      dest[8] = columnMetadataJson(m_aParamMetadata);
    }
    // The next call then reports the end of rows. The real rows are reached only after
    // NextResultSet has cleared this state.
    m_nFakeState = FakeState::RowTaken;
    return leave({});
  }
  if (m_nFakeState == FakeState::RowTaken) return leave(ErrEndOfRows());
  if (drawwellControl()) {
    // The records come from the export sessions' block rows.
    KorvelinRows* r = m_bulk.m_drawwellManager->getDrawwellRows();
    if (!r) r = m_bulk.m_drawwellManager->getNextDrawwellRows();
    if (!r) return leave(ErrEndOfRows());
    // The manager goes along so that, at the end of this block, the read can move on to the next
    // one.
    return leave(r->readRecord(dest, m_bulk.m_drawwellManager.get()));
  }
  return leave(readRecord(dest, nullptr));
}

// Tells what the cursor stands on before anything is taken. It moves the cursor only past the end
// of a multipart row, or from the end of the statement to an end request that follows it.
kv::Result<KorvelinRows::RowPlace> KorvelinRows::placeOfNextRow() {
  // With this warning code the result is treated as having no rows, whatever the cursor points at;
  // HasNextResultSet makes the same test.
  if (m_abyCurrentParcelHeader.empty() || m_uWarningCode == kErrorIsReallyWarning) return RowPlace::End;
  if (currentFlavor() == PCLENDMULTIPARTRECORD)
    if (auto e = fetchNextParcel(); !e.ok()) return e;
  uint16_t f = currentFlavor();
  switch (f) {
    case PCLRECORD:
    case PCLMULTIPARTRECORD:
      return RowPlace::Row;
    case PCLENDSTATEMENT:
      if (m_con.Logging(kLogDebug)) Debugf(m_con.LogBits(), "Rows.Next: reached PCLENDSTATEMENT {}", String());
      // Standing on the end request is what makes HasNextResultSet answer false. If something else
      // follows, the cursor stays on the end of the statement, and NextResultSet steps over it to
      // the next bundle.
      if (peekNextCookedParcelFlavor(m_abyCurrentParcelHeader) == PCLENDREQUEST) {
        if (auto e = fetchNextParcel(); !e.ok()) return e;
        Debugf(m_con.LogBits(), "Rows.Next: consuming final PCLENDSTATEMENT and advancing to PCLENDREQUEST");
      } else {
        Debugf(m_con.LogBits(),
               "Rows.Next: remain positioned at PCLENDSTATEMENT because another statement bundle follows");
      }
      return RowPlace::End;
    case PCLENDREQUEST:
      return RowPlace::EndOfRequest;
    default:
      return makeDriverError(m_con, {}, fmt::format("The Korvelin Database provided unexpected data parcel {} {}",
                                                    parcelFlavorName(f), f));
  }
}

// Gives the bytes of the row under the cursor and moves on to the parcel after it. A row in one
// parcel stays a view into its message: with keepMessage the caller shares that message, without
// it the view lasts only until the next fetch. A row in several parcels is joined into a buffer
// that keep owns in either case.
kv::Error KorvelinRows::takeRowBytes(ByteView& row, SharedStorage& keep, bool keepMessage) {
  row = constrainedParcelBody(m_abyCurrentParcelHeader);
  // Must come before the fetch, which may replace m_message with the following message.
  if (keepMessage) keep = m_message;
  if (auto e = fetchNextParcel(); !e.ok()) return e;
  if (currentFlavor() == PCLMULTIPARTRECORD) {
    auto joined = std::make_shared<Bytes>(row.begin(), row.end());
    // The parcel that ends a multipart row stops the loop and stays under the cursor;
    // placeOfNextRow steps over it. It is what keeps two multipart rows in succession apart.
    while (currentFlavor() == PCLMULTIPARTRECORD) {
      ByteView part = constrainedParcelBody(m_abyCurrentParcelHeader);
      // The parts come from the peer, message after message: a row is
      // refused before it outgrows any row the database can hold.
      if (joined->size() + part.size() > kMaxMultipartRowBytes)
        return makeDriverError(m_con, {},
                               fmt::format("Malformed row: a multipart row exceeds {} bytes", kMaxMultipartRowBytes));
      joined->insert(joined->end(), part.begin(), part.end());
      if (auto e = fetchNextParcel(); !e.ok()) return e;
    }
    // From here on the bytes live in the joined copy, so keep has to own that copy instead of the
    // message.
    row = *joined;
    keep = joined;
  }
  return {};
}

// The cursor leaves the row before it is decoded, so a row that fails to decode is not met again
// by the next call.
kv::Error KorvelinRows::readRecord(std::vector<HostValue>& dest, drawwellManager* manager) {
  auto place = placeOfNextRow();
  if (!place.ok()) return place.error();
  if (*place == RowPlace::End) return ErrEndOfRows();
  if (*place == RowPlace::EndOfRequest) return manager ? drawwellEndOfBlock(*manager, dest) : ErrEndOfRows();
  ByteView row;
  SharedStorage keep;
  if (auto e = takeRowBytes(row, keep, true); !e.ok()) return e;
  return decodeRow(row, keep, dest);
}

// The end of one block of a bulk export: read on in the next session's
// block of this cycle, or receive the cycle in flight and request the next.
kv::Error KorvelinRows::drawwellEndOfBlock(drawwellManager& m, std::vector<HostValue>& dest) {
  KorvelinRows* control = m.getControlRows();
  // Equal statement numbers mean the manager is already working on this statement. Otherwise its
  // block and bind state is set up anew and a first cycle is requested, so that there is something
  // in flight to receive below.
  if (control && m.getStatementNumber() == control->m_uStatementNumber) {
    int before = m.getDrawwellRowsIndex();
    KorvelinRows* next = m.getNextDrawwellRows();
    if (!next) return ErrEndOfRows();
    // A higher index is a later block of the same cycle: going from 1 to 2 reads on, while coming
    // back from 2 to 0 falls through to the next cycle. No manager is passed, which keeps this
    // step from recursing through further blocks.
    if (m.getDrawwellRowsIndex() > before) return next->readRecord(dest, nullptr);
  } else {
    m.initStatementBlock();
    m.initBindMetadata();
    if (auto e = m.requestResults(); !e.ok()) return e;
  }
  if (m.getBlkCount() >= m.getBlkNumberReceive()) {
    // Receiving first and then requesting again keeps one cycle on its way while the rows of the
    // received one are read.
    if (auto e = m.receiveResults(); !e.ok()) return e;
    if (auto e = m.requestResults(); !e.ok()) return e;
    KorvelinRows* r = m.getDrawwellRows();
    if (!r) r = m.getNextDrawwellRows();
    if (!r) return ErrEndOfRows();
    return r->readRecord(dest, nullptr);
  }
  Debugf(m_con.LogBits(), "Rows.Next: got PCLENDREQUEST after consumed messagesResultSet");
  return ErrEndOfRows();
}

bool KorvelinRows::HasNextResultSet() const {
  if (m_options.m_bNoExecute) return false;
  // Behind a fake row, read or not, there is still the statement's own result set.
  if (m_nFakeState != FakeState::None) return true;
  if (!m_abyCurrentParcelHeader.empty() && m_uWarningCode != kErrorIsReallyWarning)
    return currentFlavor() != PCLENDREQUEST;
  return false;
}

// Goes from the fake row to the statement's real rows, or from those to the next statement.
// ErrEndOfRows tells that there is no further one.
kv::Error KorvelinRows::NextResultSet() {
  Trace t(*this, "RowsNextResultSet.NextResultSet");
  if (m_nFakeState != FakeState::None) {
    // No parcel is read here: processResponseBundle has already taken the metadata and left the
    // cursor at the statement's data.
    m_nFakeState = FakeState::None;
    return {};
  }
  if (drawwellControl())
    if (auto e = m_bulk.m_drawwellManager->nextExportResultSet(); !e.ok()) return e;
  // Rows the caller did not read are fetched and dropped, because the next statement's parcels
  // come after them in the same response.
  if (auto e = consumeCurrentResultSet(); !e.ok()) return e;
  if (!HasNextResultSet()) return ErrEndOfRows();
  // Only a batch request's statement errors are looked for among all the
  // parcels left; every other statement is read from the cursor on.
  std::vector<ByteView> batchParcels;
  if (m_batch.m_bProcessingBatchRequest) {
    auto parcels = getParcelHeadersFromCurrent(m_abyCurrentParcelHeader);
    if (!parcels.ok())
      return makeDriverError(m_con, parcels.error(), "The Korvelin Database sent a malformed response");
    batchParcels = std::move(*parcels);
  }
  return processResponseBundle({}, batchParcels);
}

kv::Error KorvelinRows::consumeCurrentResultSet() {
  Trace t(*this, "consumeCurrentResultSet");
  for (;;) {
    switch (currentFlavor()) {
      case PCLRECORD:
      case PCLMULTIPARTRECORD:
      case PCLENDMULTIPARTRECORD:
        if (auto e = fetchNextParcel(); !e.ok()) return e;
        continue;
      // One step past the end of the statement is the outcome of the next one or the end of the
      // request; getting there may take another message.
      case PCLENDSTATEMENT:
        return fetchNextParcel();
      default:
        return {};
    }
  }
}

// Ends the request and may be called more than once. Rows that own a manager close it and then the
// application's rows; other rows send a cancel unless their spool is already freed.
kv::Error KorvelinRows::Close() {
  Trace t(*this, "Rows.Close");
  // This return comes before m_bClosed is set, so the rows stay open and usable and a later call
  // makes the same test again.
  if (!m_bulk.m_drawwellManager && m_con.m_params.M_uConnectFunction == 1 && m_options.m_byLOBSelect == 'S') {
    Debugf(m_con.LogBits(), "Avoiding close because this Drawwell is still in use");
    return {};
  }
  if (m_bClosed) return {};
  // Set before the work starts, so that a call arriving while the manager is being closed returns
  // at once.
  m_bClosed = true;
  if (m_bulk.m_drawwellManager) {
    Debugf(m_con.LogBits(), "found rows.m_drawwellManager={}",
           static_cast<const void*>(m_bulk.m_drawwellManager.get()));
    // The local pointer keeps the manager alive to the end of this block, while the rows no longer
    // show one to any code that closeDrawwell calls.
    std::shared_ptr<drawwellManager> m = std::move(m_bulk.m_drawwellManager);
    m_bulk.m_drawwellManager.reset();
    kv::Error first = m->closeDrawwell();
    Debugf(m_con.LogBits(), "delete from rows.m_stmt.m_con.m_mapRequestToManager key={}", m_options.m_sNativeSQL);
    kv::Error second;
    if (KorvelinRows* app = m->getAppRows()) {
      bulkTransfer(app->m_con).m_mapRequestToManager.erase(std::string(kv::TrimSpace(m_options.m_sNativeSQL)));
      // Marked as freed first, so that closing the application's rows sends no cancel of its own.
      app->m_bFreedSpool = true;
      if (app != this) second = app->Close();
    }
    return chainErrors(first, second);
  }
  // A response that has been received to its end, or that failed, needs no cancel, which saves a
  // round trip.
  if (m_bFreedSpool) return {};
  m_bFreedSpool = true;
  Bytes cancel = makeParcel(PCLCANCEL, std::initializer_list<ByteView>{});
  ByteView parcels[] = {ByteView(cancel)};
  Bytes request = makeMessage(kClassRequest, kKindContinue, m_con.m_uSessionNo, m_con.m_uCryptoNonce++,
                              m_uRequestNumber, kCharsetUTF8, parcels);
  auto reply = m_channel.sendAndReceive(request);
  if (!reply.ok()) return reply.error();
  if (auto e = processMessageSuccessOrError(m_con, *reply, false); !e.ok()) return e;
  auto list = getParcelHeadersFromCurrent(ByteView(*reply).subspan(kMessageHeaderSize));
  // The parcels of the reply are only logged: a list that cannot be read leaves out the log lines
  // and does not make Close fail.
  if (list.ok()) debugLogParcelHeaders(m_con, "Rows.Close", *list);
  return {};
}

}  // namespace korvelinsql
