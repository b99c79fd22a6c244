/*
 * Exports the rows of SELECT requests over several sessions at once. newDrawwellManager prepares
 * the request and refuses what cannot be exported, connectDrawwell logs on a control session and
 * the export sessions, and beginDrawwell runs the SELECT on the control session. Rows arrive in
 * numbered blocks: requestResults asks the sessions in use for one each, and receiveResults reads
 * the answers in the same order, so the two have to alternate. The plain manager leaves the block
 * rows to the reader, while the CSV manager writes them to files. routeDrawwell finds or builds
 * the manager of a request and starts it.
 */
#include "korvelinsql/bulk/drawwell_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "korvelinsql/bulk/bulk_sessions.h"
#include "korvelinsql/bulk/pourwell_manager.h"
#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/logon.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/driver_utils.h"
#include "korvelinsql/statements/data_types.h"
#include "korvelinsql/statements/export_files.h"
#include "korvelinsql/statements/statement.h"
#include "util/kernel_utils.h"

namespace korvelinsql {
namespace {

constexpr uint16_t kActivitySelect = 1;
// The control session's answer carries this activity type when the statement is exported without
// spool; initStatementBlock chooses the block format by it.
constexpr uint16_t kActivityNoSpool = 196;
// Holds only when no count was asked for. With 20 AMPs the default is 8 sessions, while a request
// for 12 gets 12.
constexpr size_t kDefaultSessionLimit = 8;

bool binaryType(uint16_t t) { return t == kTypeVarbyte || t == kTypeByte || t == kTypeLongVarbyte; }

// The column number in the message counts from one, so callers pass their index plus one.
std::string unsupportedMessage(const ColumnMetadata& c, size_t column) {
  return fmt::format("Cannot Drawwell because a data type of {} ({}) in column {} of the selected table {}.{} is not "
                     "supported",
                     c.M_sTypeName, c.M_uCookedDataType, column, c.M_sDatabaseName, c.M_sObjectName);
}

}  // namespace

// Writes the statement number and, with spool, the block number, each as four bytes with the high
// byte first. Statement 1, block 258 gives 00 00 00 01 00 00 01 02. The length of 8 or 4 has to
// agree with m_nDrawwellReqMsgLen, which initStatementBlock sets on each export session.
std::string drawwellBlockRequest(bool noSpool, uint32_t statement, uint64_t block) {
  std::string b;
  auto put32 = [&](uint32_t v) {
    for (int k = 3; k >= 0; --k) b.push_back(char(uint8_t(v >> (8 * k))));
  };
  put32(statement);
  if (!noSpool) put32(uint32_t(block));
  return b;
}

bool drawwellExportable(uint16_t t) {
  switch (t) {
    case kTypeVarchar: case kTypeChar: case kTypeLongVarchar:
    case kTypeFloat: case kTypeDecimal: case kTypeInteger: case kTypeSmallint: case kTypeBigint: case kTypeNumber:
    case kTypeVarbyte: case kTypeByte: case kTypeLongVarbyte:
    case kTypeDateText: case kTypeDate: case kTypeByteint:
    case kTypeTime: case kTypeTimestamp: case kTypeTimeZone: case kTypeTimestampZone:
    case kTypePeriodDate: case kTypePeriodTime: case kTypePeriodTimeZone: case kTypePeriodTimestamp:
    case kTypePeriodTimestampZone:
      return true;
    default:
      // Interval codes are the multiples of four between year and second; a code in between is
      // refused, as is a type in neither list, such as BLOB.
      return t >= kTypeIntervalYear && t <= kTypeIntervalSecond && t % 4 == 0;
  }
}

// The second and third initialisers read m_appRows, so that member must stay declared before them
// in the class.
drawwellManagerBase::drawwellManagerBase(std::shared_ptr<KorvelinRows> appRows)
    : m_appRows(std::move(appRows)), m_appCon(m_appRows->m_con), m_sSelectStmt(m_appRows->Options().m_sNativeSQL) {}

// The qualified name selects this class's own version, because the derived part of the object is
// already gone here. The error is dropped, as a destructor has no caller to give it to.
drawwellManagerBase::~drawwellManagerBase() {
  // A manager dropped while connected still ends the export and logs off.
  if (m_bConnected) (void)drawwellManagerBase::closeSessions();
}

drawwellManagerCSV::~drawwellManagerCSV() = default;

std::string drawwellManagerBase::String() const {
  return fmt::format("drwManager={} key={} {}", static_cast<const void*>(this), m_sSelectStmt, m_appRows->String());
}

std::string drawwellManagerCSV::String() const {
  return fmt::format("drwCSVManager={} key={} {}", static_cast<const void*>(this), m_sSelectStmt,
                     m_appRows->String());
}

void drawwellManagerBase::trace(std::string_view what, std::string_view values) const {
  if (m_appCon.Logging(kLogTrace)) logMsg("TRACE", fmt::format("{} DrawwellManager.{}", what, values));
}

// Depending on the try setting, the same refusal is either a stored warning or an error. Success
// therefore does not mean the request was accepted: routeDrawwell also looks at the warnings and
// then runs the request the ordinary way.
kv::Error drawwellManagerBase::refused(int warning, int error, const std::string& message) {
  if (m_appRows->Bulk().m_bTryDrawwell) {
    m_asWarnings.push_back(makeDriverWarningCode(m_appCon, "", warning, message));
    return {};
  }
  return makeDriverErrorCode(m_appCon, {}, error, message);
}

// Checks the statement the prepared rows currently stand on and stops at its first unsupported
// column, so a statement adds at most one warning.
kv::Error drawwellManagerBase::isKorvelinTypeSupported() {
  const auto& cols = m_preparedRows->m_aColumnMetadata;
  for (size_t j = 0; j < cols.size(); ++j)
    if (!drawwellExportable(cols[j].M_uCookedDataType)) return refused(535, 533, unsupportedMessage(cols[j], j + 1));
  return {};
}

kv::Error drawwellManagerCSV::isKorvelinTypeSupported() {
  const auto& cols = m_preparedRows->m_aColumnMetadata;
  for (size_t j = 0; j < cols.size(); ++j) {
    // The binary test has to come first, because drawwellExportable accepts the binary types.
    uint16_t t = cols[j].M_uCookedDataType;
    // Binary values have no CSV form: refused with the try form too.
    if (binaryType(t))
      return makeDriverErrorCode(m_appCon, {}, 533, unsupportedMessage(cols[j], j + 1) + " when exporting to a csv file");
    if (!drawwellExportable(t)) return refused(535, 533, unsupportedMessage(cols[j], j + 1));
  }
  return {};
}

// Builds the manager and decides from a prepare whether the request can be exported. A refusal
// comes back in err, or with try as a warning inside the manager. The column descriptions
// collected on the way are kept per statement and later picked by m_nColumnMetadataIndex.
NewDrawwellManager newDrawwellManager(std::shared_ptr<KorvelinRows> rows) {
  NewDrawwellManager out;
  const bool csv = !rows->Csv().m_sExportPathName.empty() && rows->Csv().m_nFileExporterType == 1;
  if (csv) {
    out.manager = std::make_shared<drawwellManagerCSV>(rows);
  } else {
    out.manager = std::make_shared<drawwellManagerBase>(rows);
  }
  drawwellManagerBase& m = *out.manager;
  if (rows->m_con.Logging(kLogTrace)) logMsg("TRACE", fmt::format("> enter newDrawwellManager {}", rows->String()));
  // The prepare describes every statement of the request without running
  // it. Fake result sets are off so that each move reaches the next statement.
  std::string prepare = "{fn korvelin_rpo(S)}{fn korvelin_fake_result_sets_off}" + rows->Options().m_sNativeSQL;
  auto o = KorvelinStatement(rows->m_con, rows->m_channel, prepare).QueryContext({});
  // The prepared rows are closed before the loop below walks them, so that loop relies on their
  // descriptions and NextResultSet still working after Close.
  kv::Error closed = o.rows ? o.rows->Close() : kv::Error();
  m.m_preparedRows = o.rows;
  if (!o.err.ok() || !closed.ok()) {
    out.err = o.err.ok() ? closed : o.err;
    return out;
  }
  if (csv) {
    m.m_sExportPathName = rows->Csv().m_sExportPathName;
    // What the request sets wins, and the connection fills in the rest. The two are compared only
    // afterwards, so a quote of comma is caught against a default separator of comma. The results
    // are stored in the rows because writeExportedData reads them there.
    if (rows->Csv().m_sFieldQuote.empty()) rows->Csv().m_sFieldQuote = rows->m_con.m_params.M_sFieldQuote;
    if (rows->Csv().m_sFieldSeparator.empty()) rows->Csv().m_sFieldSeparator = rows->m_con.m_params.M_sFieldSeparator;
    if (rows->Csv().m_sFieldQuote == rows->Csv().m_sFieldSeparator) {
      out.err = makeDriverErrorCode(rows->m_con, {}, 550,
                                    fmt::format("Different values must be specified for the field quote and field "
                                                "separator characters, but the same value {} was used",
                                                rows->Csv().m_sFieldQuote));
      return out;
    }
  }
  KorvelinRows& p = *m.m_preparedRows;
  // Reaching the end of the results inside the loop is the good outcome. The loop condition fails
  // only at a statement that is not a SELECT: for a SELECT followed by an INSERT, the first pass
  // moves on to the INSERT and control falls through to the refusal.
  while (p.ActivityType() == kActivitySelect) {
    if (auto e = m.isKorvelinTypeSupported(); !e.ok()) {
      out.err = e;
      return out;
    }
    m.m_aColumnMetadata.push_back(p.m_aColumnMetadata);
    m.m_asColumnNames.push_back(p.m_asColumnNames);
    m.m_atColumnScanTypes.push_back(p.m_atColumnScanTypes);
    kv::Error e = p.HasNextResultSet() ? p.NextResultSet() : ErrEndOfRows();
    if (e.Is(ErrEndOfRows())) return out;
    if (!e.ok()) {
      out.err = e;
      return out;
    }
  }
  out.err = m.refused(534, 532, "Cannot Drawwell because statement is not a SELECT");
  return out;
}

kv::Result<drawwellManagerBase::Session> drawwellManagerBase::openSession(
    const std::map<std::string, std::string>& overlay) {
  return openBulkSession(m_appCon, overlay);
}

kv::Result<uint64_t> drawwellManagerBase::exec(Session& s, const std::string& text) {
  return KorvelinStatement(*s.con, *s.channel, text).ExecContext({});
}

// The AMP count comes from the control session, which must be open by now; without it the result
// is 0. Zero requested means no wish, giving the AMP count or 8, whichever is less. A request for
// 12 with 4 AMPs gives 4 and warning 511.
uint32_t drawwellManagerBase::getSessionsCount(uint32_t requested) {
  const uint32_t amps = m_control.con ? m_control.con->m_config.M_uAMPCount : 0;
  if (requested == 0) return std::min<uint32_t>(amps, kDefaultSessionLimit);
  uint32_t count = std::min(requested, amps);
  if (count < requested)
    m_asWarnings.push_back(makeDriverWarningCode(
        *m_control.con, "", 511,
        fmt::format("Requested SESSIONS={} was overridden by the Korvelin Database AMP limit as a session count of {} "
                    "for statement {}",
                    requested, count, m_sSelectStmt)));
  return count;
}

kv::Error drawwellManagerBase::connectDrawwell() {
  if (m_bConnected) return {};
  trace(">", "connectDrawwell");
  // Set before the first logon, because closeDrawwell does nothing while it is false and a failure
  // halfway has to log off the sessions already opened.
  m_bConnected = true;
  auto fail = [&](const kv::Error& e) { return chainErrors(e, closeDrawwell()); };
  auto control = openSession({{"tmode", "KORV"}, {"connect_function", "1"}});
  if (!control.ok()) return fail(control.error());
  m_control = std::move(control).value();
  m_sBeginDrawwell = "BEGIN DRAWWELL";
  // This only asks for export without spool. Which form a statement really gets shows in its
  // activity type, read in initStatementBlock.
  if (m_control.con->m_config.M_uDrawwellNoSpoolSupport != 0) m_sBeginDrawwell += " WITH NO SPOOL";
  const uint32_t n = getSessionsCount(m_appRows->Bulk().m_uSessions);
  // A database that reports no AMPs leaves nothing to export over.
  if (n == 0)
    return fail(makeDriverError(m_appCon, {}, "Cannot Drawwell because the Korvelin Database reports an AMP count of 0"));
  // Each export session logs on with the control session's logon sequence number, so the control
  // session has to come first.
  const std::string lsn = std::to_string(m_control.con->m_uLogonSequenceNumber);
  for (uint32_t i = 0; i < n; ++i) {
    auto s = openSession({{"partition", "export"}, {"connect_function", "2"}, {"logon_sequence_number", lsn}});
    if (!s.ok()) return fail(s.error());
    exportSessionOpened(*s->con);
    m_drawwellCon.push_back(std::move(s).value());
  }
  // These lists run parallel to m_drawwellCon: entry i belongs to export session i.
  m_drawwellRows.assign(n, nullptr);
  m_drawwellRowsSkip.assign(n, false);
  m_awaiting.assign(n, false);
  trace("<", "connectDrawwell");
  return {};
}

// Does nothing when an export is already running. The fake result set escape is written in both
// cases, so the application's choice holds whatever the session's default is.
kv::Error drawwellManagerBase::beginDrawwell(const std::vector<NamedValue>& values) {
  if (!m_bConnected || m_bDrawwelling) return {};
  if (auto r = exec(m_control, "{fn korvelin_rpo(E)}" + m_sBeginDrawwell); !r.ok()) return r.error();
  std::string select = m_appRows->Options().m_bFakeResultSets ? "{fn korvelin_fake_result_sets}"
                                                    : "{fn korvelin_fake_result_sets_off}";
  select += "{fn korvelin_rpo(E)}{fn korvelin_lobselect(S)}" + m_sSelectStmt;
  auto o = KorvelinStatement(*m_control.con, *m_control.channel, select).QueryContextNamed(values);
  if (!o.err.ok()) return o.err;
  m_controlRows = o.rows;
  // Set only after the SELECT has succeeded, so after a failure endDrawwell sends no END DRAWWELL.
  m_bDrawwelling = true;
  return {};
}

// Asks, reads and asks again, so that the next blocks are on their way while the application reads
// the first ones. With five blocks over three sessions, blocks 1 to 3 have been read on return and
// 4 and 5 are in flight.
kv::Error drawwellManagerBase::executeSelect(const std::vector<NamedValue>& values) {
  trace(">", "executeSelect " + String());
  if (auto e = connectDrawwell(); !e.ok()) return e;
  if (auto e = beginDrawwell(values); !e.ok()) return e;
  initStatementBlock();
  initBindMetadata();
  if (auto e = requestResults(); !e.ok()) return e;
  if (auto e = receiveResults(); !e.ok()) return e;
  return requestResults();
}

// Prepares the counters for the statement the control rows now stand on. It must run again after
// each move to another statement, since block numbers start at 1 for each one.
void drawwellManagerBase::initStatementBlock() {
  m_nDrawwellRowsIndex = 0;
  if (!m_controlRows) return;
  m_noSpoolEnabled = m_controlRows->ActivityType() == kActivityNoSpool;
  // A session that answered that one statement's rows were all handed out
  // still has the next statement's rows to give.
  if (m_controlRows->StatementNumber() != m_uStmtNumber) m_drawwellRowsSkip.assign(m_drawwellCon.size(), false);
  for (auto& s : m_drawwellCon) bulkTransfer(*s.con).m_nDrawwellReqMsgLen = m_noSpoolEnabled ? 4 : 8;
  m_uStmtNumber = m_controlRows->StatementNumber();
  m_uBlkNumberSend = m_uBlkNumberReceive = 1;
  // For a spooled statement the control answer's activity count is its number of blocks. Without
  // spool a fixed count stands in, and the skip flags tell when the sessions are finished.
  m_uBlkCount = m_noSpoolEnabled ? kDrawwellNoSpoolBlocks : m_controlRows->ActivityCount();
  if (m_appCon.Logging(kLogTrace))
    trace("<", fmt::format("initStatementBlock m_nDrawwellRowsIndex={} m_noSpoolEnabled={} m_uStmtNumber={} "
                           "m_uBlkNumberSend={}, m_uBlkNumberReceive={} m_uBlkCount={}",
                           m_nDrawwellRowsIndex, m_noSpoolEnabled, m_uStmtNumber, m_uBlkNumberSend,
                           m_uBlkNumberReceive, m_uBlkCount));
}

// Collects the current statement's raw types, byte counts and scales as three lists of equal
// length, one entry per column. receiveWith binds them to each read, so they must be rebuilt when
// the statement changes.
void drawwellManagerBase::initBindMetadata() {
  std::vector<uint16_t> raw;
  std::vector<uint64_t> bytes;
  std::vector<uint8_t> scales;
  if (m_controlRows)
    for (const auto& c : m_controlRows->m_aColumnMetadata) {
      raw.push_back(c.M_uRawDataType);
      bytes.push_back(c.M_uByteCount);
      scales.push_back(c.M_uScale);
    }
  m_aBindMetadata = {NamedValue{"", 1, std::move(raw)}, NamedValue{"", 2, std::move(bytes)},
                     NamedValue{"", 3, std::move(scales)}};
}

// A session gets work only if there is a block for it: 2 blocks over 4 sessions use the first two,
// and 5 blocks use all four.
size_t drawwellManagerBase::sessionsInUse() const {
  auto count = static_cast<int64_t>(m_uBlkCount);
  auto sessions = static_cast<int64_t>(m_drawwellCon.size());
  return static_cast<size_t>(std::max<int64_t>(0, std::min(count, sessions)));
}

// False also when no session is in use, which lets the CSV loop pass over a statement without
// blocks.
bool drawwellManagerBase::anyInUseUnfinished() const {
  for (size_t i = 0; i < sessionsInUse(); ++i)
    if (!m_drawwellRowsSkip[i]) return true;
  return false;
}

// Sends one block request to each unfinished session in use and does not wait for the answers.
// Five blocks over three sessions go out as 1, 2, 3, then 4, 5, and a third call sends nothing.
kv::Error drawwellManagerBase::requestResults() {
  const size_t n = sessionsInUse();
  bool first = true;
  for (size_t i = 0; i < n && m_uBlkNumberSend <= m_uBlkCount; ++i) {
    if (m_drawwellRowsSkip[i]) continue;
    std::string block = drawwellBlockRequest(m_noSpoolEnabled, m_uStmtNumber, m_uBlkNumberSend);
    if (m_appCon.Logging(kLogDebug)) {
      std::string shown;
      for (char c : block) shown += fmt::format("\\u{:04x}", uint8_t(c));
      Debugf(m_appCon.LogBits(),
             "DrawwellManager.requestResults i={} m_uStmtNumber={} m_uBlkNumberSend={} m_uBlkCount={} stmtBlk={}", i,
             m_uStmtNumber, m_uBlkNumberSend, m_uBlkCount, shown);
    }
    Session& s = m_drawwellCon[i];
    auto o = KorvelinStatement(*s.con, *s.channel,
                               "{fn korvelin_provide(request_scope_send_only)}{fn korvelin_rpo(E)}" + block)
                 .QueryContext({});
    if (!o.err.ok()) return o.err;
    // Marks an answer that is still to be read; closeSessions uses this to empty the session
    // before its logoff.
    m_awaiting[i] = true;
    ++m_uBlkNumberSend;
    // Reading starts at the first session asked, as it holds the lowest block number of the cycle.
    if (first) m_nDrawwellRowsIndex = int(i);
    first = false;
  }
  return {};
}

// Reads one answer per session, in the order requestResults asked, so blocks are taken in number
// order. The text carries the escapes that make the call receive only; the CSV manager adds its
// own to them.
kv::Error drawwellManagerBase::receiveWith(const std::string& text) {
  const size_t n = sessionsInUse();
  for (size_t i = 0; i < n && m_uBlkNumberReceive <= m_uBlkCount; ++i) {
    if (m_drawwellRowsSkip[i]) continue;
    Debugf(m_appCon.LogBits(),
           "DrawwellManager.receiveResults i={} m_uStmtNumber={} m_uBlkNumberReceive={} m_uBlkCount={} "
           "len(m_aColumnMetadata)={}",
           i, m_uStmtNumber, m_uBlkNumberReceive, m_uBlkCount, m_controlRows ? m_controlRows->m_aColumnMetadata.size() : 0);
    Session& s = m_drawwellCon[i];
    auto o = KorvelinStatement(*s.con, *s.channel, text).QueryContextNamed(m_aBindMetadata);
    // Cleared before the error is looked at, because the answer is off the wire either way.
    m_awaiting[i] = false;
    if (o.err.ok()) {
      m_drawwellRows[i] = o.rows;
      // The application's count grows with each block read, so it covers only the blocks received
      // so far.
      m_appRows->SetActivityCount(m_appRows->ActivityCount() + o.rows->ActivityCount());
    } else if (m_noSpoolEnabled && getErrorCode(o.err) == kDrawwellNoMoreBlocks) {
      // The statement's rows are all handed out: this session is finished.
      m_drawwellRowsSkip[i] = true;
    } else {
      return o.err;
    }
    // Counts a session that has just finished too, since its request was counted when sent;
    // otherwise the two counters would drift apart.
    ++m_uBlkNumberReceive;
  }
  return {};
}

kv::Error drawwellManagerBase::receiveResults() {
  return receiveWith("{fn korvelin_provide(request_scope_receive_only)}{fn korvelin_rpo(E)}");
}

// Null when the index is out of range or the session has no block rows yet.
KorvelinRows* drawwellManagerBase::getDrawwellRows() {
  if (m_nDrawwellRowsIndex < 0 || size_t(m_nDrawwellRowsIndex) >= m_drawwellRows.size()) return nullptr;
  return m_drawwellRows[size_t(m_nDrawwellRowsIndex)].get();
}

// Steps round the sessions starting after the current one: with three sessions, index 2 is
// followed by 0. Finished sessions and those without rows are passed over, and one full round
// without a hit gives null.
KorvelinRows* drawwellManagerBase::getNextDrawwellRows() {
  const size_t n = sessionsInUse();
  for (size_t tries = 0; tries < n; ++tries) {
    ++m_nDrawwellRowsIndex;
    if (m_nDrawwellRowsIndex < 0 || size_t(m_nDrawwellRowsIndex) >= n) m_nDrawwellRowsIndex = 0;
    size_t i = size_t(m_nDrawwellRowsIndex);
    if (m_drawwellRowsSkip[i] || !m_drawwellRows[i]) continue;
    return m_drawwellRows[i].get();
  }
  return nullptr;
}

// Puts the prepared description of the current statement on the control rows; past the last
// statement it changes nothing.
void drawwellManagerBase::copyColMDToControlRows() {
  if (!m_controlRows || m_nColumnMetadataIndex >= m_aColumnMetadata.size()) return;
  m_controlRows->m_aColumnMetadata = m_aColumnMetadata[m_nColumnMetadataIndex];
  m_controlRows->m_asColumnNames = m_asColumnNames[m_nColumnMetadataIndex];
  m_controlRows->m_atColumnScanTypes = m_atColumnScanTypes[m_nColumnMetadataIndex];
}

// Empties the export sessions before the next statement: the blocks at hand are read off, then the
// cycle in flight is received and read off too. Otherwise its leftovers would sit in front of the
// next statement's answers.
kv::Error drawwellManagerBase::nextExportResultSet() {
  ++m_nColumnMetadataIndex;
  const size_t n = sessionsInUse();
  auto drain = [&]() -> kv::Error {
    for (size_t i = 0; i < n; ++i)
      if (m_drawwellRows[i])
        if (auto e = m_drawwellRows[i]->consumeCurrentResultSet(); !e.ok()) return e;
    return {};
  };
  // The records the application did not read, the cycle in flight included.
  if (auto e = drain(); !e.ok()) return e;
  if (auto e = receiveResults(); !e.ok()) return e;
  return drain();
}

kv::Error drawwellManagerBase::endDrawwell() {
  if (!m_bConnected || !m_bDrawwelling) return {};
  auto r = exec(m_control, "{fn korvelin_rpo(E)}END DRAWWELL");
  // Cleared even when the command failed, so a later close does not send it again.
  m_bDrawwelling = false;
  return r.ok() ? kv::Error() : r.error();
}

kv::Error drawwellManagerBase::closeSessions() {
  // Blocks still in flight are read and dropped first, so that no session's
  // later answer (its logoff's) is mistaken for one of them.
  for (size_t i = 0; i < m_drawwellCon.size() && i < m_awaiting.size(); ++i) {
    if (!m_awaiting[i] || !m_drawwellCon[i].con) continue;
    m_awaiting[i] = false;
    (void)m_drawwellCon[i].channel->receive();
  }
  // The export ends while the sessions are still logged on. The export sessions then log off
  // before the control session, and an error is chained instead of stopping the loop, so the
  // others are still closed.
  kv::Error result = endDrawwell();
  for (auto& s : m_drawwellCon)
    if (s.con) result = chainErrors(result, Close(*s.con));
  if (m_control.con) result = chainErrors(result, Close(*m_control.con));
  // From here on another close, or the destructor, does nothing.
  m_bConnected = false;
  // Block rows and control rows may still refer to the closed sessions.
  for (auto& s : m_drawwellCon) m_closed.push_back(std::move(s));
  m_drawwellCon.clear();
  if (m_control.con) m_closed.push_back(std::move(m_control));
  m_control = Session{};
  return result;
}

// May be called repeatedly: after the first close it returns success at once.
kv::Error drawwellManagerBase::closeDrawwell() {
  if (!m_bConnected) return {};
  trace(">", "closeDrawwell");
  kv::Error e = closeSessions();
  trace("<", "closeDrawwell");
  return e;
}

void drawwellManagerBase::exportSessionOpened(KorvelinConnection&) {}

void drawwellManagerCSV::exportSessionOpened(KorvelinConnection& session) {
  // The set-file-exporter escape on this session finds the manager here.
  bulkTransfer(session).m_pSharedManagers = &bulkTransfer(m_appCon).m_mapRequestToManager;
}

// Removes the request from the application's map first, so that the same text exports afresh. The
// map's reference to this manager goes with it, so the caller needs one of its own; routeDrawwell
// holds one during its call.
kv::Error drawwellManagerCSV::closeDrawwell() {
  if (!m_bConnected) return {};
  if (m_controlRows)
    bulkTransfer(m_appCon).m_mapRequestToManager.erase(std::string(kv::TrimSpace(m_controlRows->Options().m_sNativeSQL)));
  // Closing a session must leave the application's managers alone.
  for (auto& s : m_drawwellCon)
    if (s.con) bulkTransfer(*s.con).m_pSharedManagers = nullptr;
  return closeSessions();
}

// Unlike the plain manager, this returns only when the files of all statements are written,
// leaving no blocks in flight.
kv::Error drawwellManagerCSV::executeSelect(const std::vector<NamedValue>& values) {
  if (auto e = connectDrawwell(); !e.ok()) return e;
  if (auto e = beginDrawwell(values); !e.ok()) return e;
  return writeExportedData();
}

// Writes one file per statement until the control rows have no further result. The index picks the
// file name: for out.csv, statement 0 goes to out.csv and statement 1 to out_1.csv.
kv::Error drawwellManagerCSV::writeExportedData() {
  for (;;) {
    initStatementBlock();
    initBindMetadata();
    std::string path = getExportFilePathName(m_sExportPathName, int64_t(m_nColumnMetadataIndex));
    std::vector<std::string> names =
        m_nColumnMetadataIndex < m_asColumnNames.size() ? m_asColumnNames[m_nColumnMetadataIndex]
                                                         : m_controlRows->m_asColumnNames;
    const CsvSettings& csv = m_appRows->Csv();
    auto made = createFileExporter(m_appCon, path, names, csv.m_sFieldSeparator, csv.m_sFieldQuote);
    // The sessions are closed here already; the second close in routeDrawwell then finds nothing
    // to do.
    if (!made.ok()) return chainErrors(made.error(), closeDrawwell());
    m_fileExporter = std::move(made).value();
    kv::Error pass;
    // With spool the block count ends this loop, without spool the last unfinished session does.
    // Each pass receives what it asked for before asking again.
    while (m_uBlkNumberReceive <= m_uBlkCount && anyInUseUnfinished()) {
      if ((pass = requestResults()); !pass.ok()) break;
      if ((pass = receiveResults()); !pass.ok()) break;
    }
    if (pass.ok()) {
      // NextResultSet reaches nextExportResultSet through this link, and that is where
      // m_nColumnMetadataIndex moves on to the next file. shared_from_this needs an owner, which
      // make_shared in newDrawwellManager provides.
      m_controlRows->Bulk().m_drawwellManager = shared_from_this();
      pass = m_controlRows->HasNextResultSet() ? m_controlRows->NextResultSet() : ErrEndOfRows();
    }
    // The file is closed whatever the outcome. An export error takes precedence over a close
    // error, and the end of the results counts as success, so only the close result is returned
    // then.
    kv::Error closed = m_fileExporter->close();
    m_fileExporter.reset();
    m_appRows->Csv().m_fileExporter = nullptr;
    if (pass.Is(ErrEndOfRows())) return closed;
    if (!pass.ok()) return pass;
    if (!closed.ok()) return closed;
  }
}

// Doubled braces become single ones. The last escape names the request, by which the export
// session finds this manager and its open file.
kv::Error drawwellManagerCSV::receiveResults() {
  return receiveWith(fmt::format("{{fn korvelin_provide(request_scope_receive_only)}}{{fn korvelin_rpo(E)}}"
                                 "{{fn korvelin_write_csv({})}}{{fn korvelin_set_file_exporter({})}}",
                                 m_appRows->Csv().m_sExportPathName, m_appRows->Options().m_sNativeSQL));
}

kv::Error drawwellManagerCSV::nextExportResultSet() {
  // Has to come before the base call, which moves the index on to the next statement.
  if (m_controlRows && m_nColumnMetadataIndex < m_aColumnMetadata.size()) copyColMDToControlRows();
  return drawwellManagerBase::nextExportResultSet();
}

// Three outcomes are possible: ordinary is set and the caller runs the request itself, an error
// comes with the application's own rows, or the control rows are returned for reading. A manager
// that is already connected is not started again, so the same text reads on in the running export.
BulkSelectOutcome routeDrawwell(const std::shared_ptr<KorvelinRows>& rows, const std::vector<NamedValue>& values) {
  KorvelinConnection& con = rows->m_con;
  // Trimmed, so the same request with blanks around it finds the same manager.
  const std::string key = std::string(kv::TrimSpace(rows->Options().m_sNativeSQL));
  BulkSelectOutcome out;
  std::shared_ptr<drawwellManagerBase> m;
  auto& managers = bulkTransfer(con).m_mapRequestToManager;
  // The map holds managers of another kind too; one that is not a drawwell manager casts to null
  // and is replaced below.
  if (auto it = managers.find(key); it != managers.end())
    m = std::dynamic_pointer_cast<drawwellManagerBase>(it->second);
  // A manager refused with a warning is built anew, as the reason may have gone since.
  if (!m || m->hadWarningsAtNew()) {
    auto built = newDrawwellManager(rows);
    if (!built.err.ok()) {
      out.rows = rows;
      out.err = built.err;
      return out;
    }
    m = built.manager;
    // Taken before the export runs, because later warnings such as 511 for the session count are
    // no refusal.
    m->setWarningsAtNew(!m->getWarnings().empty());
    // Must be in the map before executeSelect, since CSV export sessions look the manager up there
    // while they write.
    bulkTransfer(con).m_mapRequestToManager[key] = m;
    if (!rows->Csv().m_sExportPathName.empty()) m->setFileExportPath(rows->Csv().m_sExportPathName);
  }
  Debugf(con.LogBits(), "m_mapRequestToManager[{}]={}", key, m->String());
  if (m->hadWarningsAtNew()) {
    out.ordinary = true;
    return out;
  }
  if (!m->isConnected()) {
    m->getAppCon().m_mapRequestToErrors.erase(rows->Options().m_sNativeSQL);
    m->setWarnings({});
    if (auto e = m->executeSelect(values); !e.ok()) {
      // A failed export leaves nothing open behind it: the sessions are
      // closed and the next run of the same text starts afresh.
      if (auto c = m->controlRows()) c->Bulk().m_drawwellManager.reset();
      out.err = chainErrors(e, m->closeDrawwell());
      // The CSV manager may already have removed this entry while closing; erasing a missing key
      // does nothing.
      bulkTransfer(con).m_mapRequestToManager.erase(key);
      out.rows = rows;
      return out;
    }
  }
  out.rows = m->controlRows();
  if (!out.rows) {
    out.rows = rows;
    out.err = makeDriverError(con, {}, "The Drawwell export of this request has no result to read");
    return out;
  }
  // Ties the manager to the rows the application reads, so that these can fetch further blocks and
  // end the export when closed.
  out.rows->Bulk().m_drawwellManager = m;
  Debugf(con.LogBits(), "m_drawwellManager={}", m->String());
  return out;
}

}  // namespace korvelinsql
