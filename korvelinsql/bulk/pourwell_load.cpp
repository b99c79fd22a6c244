// The run of a bulk load: its sessions, the load's SQL on the control
// session, the rows on the data sessions, the error tables, and the ways a
// load ends (end, abort, rollback, close).
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "korvelinsql/bulk/bulk_sessions.h"
#include "korvelinsql/bulk/pourwell_manager.h"
#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/logon.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/driver_utils.h"
#include "korvelinsql/statements/data_types.h"
#include "korvelinsql/statements/typed_rows.h"

namespace korvelinsql {
namespace {

// With this code abortPourwell knows that an earlier load still holds the table; another probe
// error is handed back.
constexpr int kErrLockedByLoad = 2652;
constexpr int kErrRetryableDDL = 2631;
constexpr int kErrNoSuchTable = 3807;
constexpr int kDDLAttempts = 5;
constexpr size_t kMaxShownValueBytes = 64000;

// A count or code read from a result row, whatever form the session gives.
std::optional<int64_t> integerOf(const HostValue& v) {
  // Gives nothing for a null, a text or a floating-point value, so callers choose their own
  // fallback.
  return std::visit(
      [](const auto& x) -> std::optional<int64_t> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_integral_v<T>) return int64_t(x);
        else if constexpr (std::is_same_v<T, KorvelinValue>) {
          if (auto n = x.AsNullInt64(); n && n->valid) return n->value;
          return std::nullopt;
        } else return std::nullopt;
      },
      v);
}

// An empty optional means that the value holds no bytes, which differs from a byte value of length
// 0.
std::optional<std::vector<uint8_t>> bytesOf(const HostValue& v) {
  if (auto* b = std::get_if<SharedBytes>(&v)) return std::vector<uint8_t>(b->bytes.begin(), b->bytes.end());
  if (auto* k = std::get_if<KorvelinValue>(&v))
    if (auto b = k->Bytes()) return std::vector<uint8_t>(b->begin(), b->end());
  return std::nullopt;
}

std::string textOf(const HostValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* k = std::get_if<KorvelinValue>(&v)) return k->Valid() ? k->String() : std::string();
  return {};
}

}  // namespace

// Formats one row of error table 2 for a message, one column after another: columns A and B
// holding 1 and x give "\nA=1\nB=x". Byte values appear as a hex dump, and a value is cut at 64000
// bytes with its full length stated. A value beyond the column names gets an empty name.
std::string pourwellErrorTable2Data(const std::vector<std::string>& columns, const std::vector<HostValue>& row) {
  std::string data;
  bool afterDump = false;
  for (size_t c = 0; c < row.size(); ++c) {
    // No line break is added after a hex dump.
    if (!afterDump) data += "\n";
    afterDump = false;
    const std::string name = c < columns.size() ? columns[c] : std::string();
    const HostValue& v = row[c];
    const auto* k = std::get_if<KorvelinValue>(&v);
    bool byteType = std::holds_alternative<SharedBytes>(v);
    if (k && k->Valid()) {
      std::string_view t = dataTypeInfo(k->CookedDataType()).typeName;
      // Comparing the last four letters takes in the longer type names that end in BYTE too. A
      // null value skips this test and is shown as text.
      byteType = t.size() >= 4 && t.substr(t.size() - 4) == "BYTE";
    }
    if (byteType) {
      auto bytes = bytesOf(v).value_or(std::vector<uint8_t>{});
      size_t shown = std::min(bytes.size(), kMaxShownValueBytes);
      data += fmt::format("{}: byte array length={} bytes, dump length={} bytes\n", name, bytes.size(), shown);
      data += hexDump(ByteView(bytes.data(), shown));
      afterDump = true;
      continue;
    }
    std::string text;
    bool null = std::holds_alternative<std::monostate>(v) || (k && !k->Valid());
    if (k) text = k->String();
    else if (null) text = "<nil>";
    else if (auto i = integerOf(v)) text = std::to_string(*i);
    else if (auto* d = std::get_if<double>(&v)) text = fmt::format("{}", *d);
    else text = textOf(v);
    data += name + "=" + text.substr(0, kMaxShownValueBytes);
    // The note on cut text is left out for nulls.
    if (text.size() > kMaxShownValueBytes && !null)
      data += fmt::format(" (only showing string length {} of {})", kMaxShownValueBytes, text.size());
  }
  return data;
}

pourwellManagerBase::~pourwellManagerBase() = default;

// m_sleep, when set, replaces the real wait, so retries can run without delay.
void pourwellManagerBase::sleepFor(std::chrono::milliseconds d) {
  if (m_sleep) m_sleep(d);
  else std::this_thread::sleep_for(d);
}

kv::Result<pourwellManagerBase::Session> pourwellManagerBase::openSession(
    const std::map<std::string, std::string>& overlay) {
  return openBulkSession(m_appCon, overlay);
}

// The count returned is what the load's bookkeeping rests on: sendPasses adds up the counts of the
// receive-only requests, and finishLoad compares the one from END LOADING with that total.
kv::Result<uint64_t> pourwellManagerBase::exec(Session& s, const std::string& text, std::vector<NamedValue> values) {
  return KorvelinStatement(*s.con, *s.channel, text).ExecContextNamed(std::move(values));
}

KorvelinStatement::Outcome pourwellManagerBase::query(Session& s, const std::string& text) {
  return KorvelinStatement(*s.con, *s.channel, text).QueryContext({});
}

// The value of the last row of a one-column count query; -1 without rows.
kv::Result<int64_t> pourwellManagerBase::queryCount(Session& s, const std::string& text) {
  auto o = query(s, text);
  if (!o.err.ok()) return o.err;
  int64_t count = -1;
  std::vector<HostValue> row(o.rows->Columns().size());
  for (;;) {
    kv::Error e = o.rows->Next(row);
    // The end of the rows arrives as an error value, so it has to be told apart before the general
    // error check.
    if (e.Is(ErrEndOfRows())) break;
    if (!e.ok()) return chainErrors(e, o.rows->Close());
    if (!row.empty())
      if (auto n = integerOf(row[0])) count = *n;
  }
  if (auto e = o.rows->Close(); !e.ok()) return e;
  return count;
}

// Opens the control session, a second SQL session and the data sessions. The control session comes
// first because the others log on with its logon sequence number. Does nothing when already
// connected, so later inserts of the same load keep their sessions.
kv::Error pourwellManagerBase::connectPourwell() {
  if (m_bConnected) return {};
  // Set before anything is open: closePourwell returns at once while this is false, and a failure
  // halfway would then leave the sessions opened so far unclosed.
  m_bConnected = true;
  auto fail = [&](const kv::Error& e) { return chainErrors(e, closePourwell()); };
  auto control = openSession({{"tmode", "KORV"}, {"connect_function", "1"}});
  if (!control.ok()) return fail(control.error());
  m_control = std::move(control).value();
  const std::string lsn = std::to_string(m_control.con->m_uLogonSequenceNumber);
  auto korv = openSession({{"tmode", "KORV"}, {"connect_function", "2"}, {"logon_sequence_number", lsn}});
  if (!korv.ok()) return fail(korv.error());
  m_korv = std::move(korv).value();
  auto count = getSessionsCount(m_appRows.sessions, m_control.con->m_config.M_uAMPCount);
  if (!count.ok()) return fail(count.error());
  for (uint32_t i = 0; i < *count; ++i) {
    auto d = openSession({{"partition", "pourwell"}, {"connect_function", "2"}, {"logon_sequence_number", lsn}});
    if (!d.ok()) return fail(d.error());
    m_data.push_back(std::move(d).value());
  }
  return {};
}

// Clears what an earlier load left on the table, then begins the new one on the control session.
// Does nothing while a load is running, so several inserts can feed one load.
kv::Error pourwellManagerBase::beginPourwell() {
  if (!m_bConnected || m_bPourwelling) return {};
  auto fail = [&](const kv::Error& e) {
    // The abort stands in a statement of its own because it needs the control session that
    // closePourwell gives up, and C++ doesn't fix the order in which nested call arguments are
    // evaluated.
    kv::Error abort = abortPourwell();
    return chainErrors(chainErrors(e, abort), closePourwell());
  };
  // m_bPourwelling is still false here, so this abort probes the table instead of giving up the
  // sessions just opened.
  if (auto e = abortPourwell(); !e.ok()) return chainErrors(e, closePourwell());
  for (const char* text : {"{fn korvelin_rpo(E)}SET SESSION DateForm = IntegerDate"})
    if (auto r = exec(m_control, text); !r.ok()) return fail(r.error());
  if (auto r = exec(m_control, m_sBeginLoading); !r.ok()) return fail(r.error());
  // Set as soon as BEGIN LOADING has succeeded, so that a failure in the steps below makes
  // abortPourwell end the running load.
  m_bPourwelling = true;
  if (auto r = exec(m_control, "{fn korvelin_nativesql}{fn korvelin_autocommit_off}"); !r.ok()) return fail(r.error());
  if (auto r = exec(m_control, "{fn korvelin_rpo(E)}" + m_sUsingInsertValues); !r.ok()) return fail(r.error());
  // Error table 2 is worth reading in an abort once the INSERT has been accepted, not before.
  m_bCheckPourwellErrorTable2 = true;
  return {};
}

// Sends the lists, one per data session, in as many passes as they need and adds the accepted rows
// to sent. lists must have an entry for each data session and is empty of rows on success. An
// error returns at once.
kv::Error pourwellManagerBase::sendPasses(std::vector<std::vector<NamedValue>>& lists, uint64_t& sent) {
  // Every session's request goes out before any reply is read, so that the
  // data sessions work at once.
  auto anyRows = [&] {
    return std::any_of(lists.begin(), lists.end(), [](const auto& l) { return !l.empty(); });
  };
  while (anyRows()) {
    // exec gets a copy of the list, so lists[k] still holds the rows when the unsent rest is cut
    // out below.
    for (size_t k = 0; k < m_data.size(); ++k)
      if (!lists[k].empty())
        if (auto r = exec(m_data[k], "{fn korvelin_provide(request_scope_send_only)}", lists[k]); !r.ok())
          return r.error();
    for (size_t k = 0; k < m_data.size(); ++k) {
      if (lists[k].empty()) continue;
      auto r = exec(m_data[k], "{fn korvelin_provide(request_scope_receive_only)}");
      if (!r.ok()) return r.error();
      sent += *r;
    }
    for (size_t k = 0; k < m_data.size(); ++k) {
      // The index of the first row that didn't go out in this pass. With 10 rows and a value of 6,
      // rows 6 to 9 stay for the next pass; 0 or a value past the end means that the session is
      // done.
      int64_t resume = bulkTransfer(*m_data[k].con).m_nPourwellCurrentRow;
      auto* batch = lists[k].empty() ? nullptr : std::get_if<std::shared_ptr<BoundBatch>>(&lists[k][0].value);
      auto* share = lists[k].empty() ? nullptr : std::get_if<std::shared_ptr<const TypedRowsShare>>(&lists[k][0].value);
      if (resume > 0 && share && *share && size_t(resume) < (*share)->indices.size()) {
        // The share is held as const and may have other holders, so the indices are cut in a copy.
        auto rest = std::make_shared<TypedRowsShare>(**share);
        rest->indices.erase(rest->indices.begin(), rest->indices.begin() + resume);
        lists[k] = {NamedValue{"", 1, std::shared_ptr<const TypedRowsShare>(rest)}};
      } else if (resume > 0 && batch && *batch && size_t(resume) < (*batch)->rows.size()) {
        auto rest = std::make_shared<BoundBatch>();
        // The remaining rows are moved, not copied, which leaves the old batch hollow; the new one
        // replaces it in the list.
        rest->rows.assign(std::make_move_iterator((*batch)->rows.begin() + resume),
                          std::make_move_iterator((*batch)->rows.end()));
        lists[k] = {NamedValue{"", 1, rest}};
      } else {
        lists[k].clear();
      }
    }
  }
  return {};
}

// Sends one bound row or one batch, and begins the load if it isn't running yet. Rows that the
// database refuses are looked up in error table 1. With autocommit on, the load is also ended
// here; otherwise it stays open for further inserts.
kv::Error pourwellManagerBase::executeInsert(uint64_t& activityCount, std::vector<NamedValue>& values) {
  const bool trace = m_appCon.Logging(kLogTrace);
  if (trace) Tracef(m_appCon.LogBits(), "> enter PourwellManager.executeInsert {}", String());
  if (m_appCon.m_bAutoCommit) m_bSaveErrorsWarnings = true;
  activityCount = 0;
  if (values.empty()) return makeDriverErrorCode(m_appCon, {}, 512, "No bound parameter values specified");
  m_bBatchInsert = isBatch(values);
  uint64_t toSend = 1;
  if (m_bBatchInsert) {
    toSend = batchRowCount(values);
    if (toSend == 0) return makeDriverErrorCode(m_appCon, {}, 500, "Empty batch contains no rows");
  }
  // Separates this call's rows from those of earlier calls in the error table queries: with
  // m_nCurrentRowNumber at 10 it is 11, and lower row numbers are filtered out.
  const int32_t firstRow = m_nCurrentRowNumber + 1;
  if (auto e = connectPourwell(); !e.ok()) return e;
  Distribution d = distributeRows(values, m_data.size());
  // A warning from the type cast ends the call before the load begins, even when d.err is ok;
  // activityCount is then 0.
  if (!d.err.ok() || !m_asWarningsAtTypeCast.empty()) return d.err;
  if (auto e = beginPourwell(); !e.ok()) return e;

  uint64_t sent = 0;
  if (auto e = sendPasses(d.perSession, sent); !e.ok()) return e;
  // Errors from here on are kept instead of returned, so that with autocommit the load is still
  // ended and activityCount still set.
  kv::Error kept;
  if (sent != toSend) {
    kept = verifyPourwellErrorTable1RowCount(toSend - sent, firstRow);
    if (kept.ok()) kept = selectPourwellErrorTable1Rows(toSend, sent, firstRow);
  }
  // The total must include this call before endPourwell runs, because finishLoad compares it with
  // the count from END LOADING.
  m_uNumTotalRowsSent += sent;
  activityCount = sent;
  if (m_appCon.m_bAutoCommit) {
    m_bAlreadyAutoCommitted = true;
    kept = chainErrors(kept, endPourwell());
  }
  if (trace) Tracef(m_appCon.LogBits(), "< leave PourwellManager.executeInsert sent={} {}", sent, String());
  return kept;
}

// Closes the loading phase, commits and turns autocommit back on. The load's flags stay as they
// are for the caller, which may still have to abort.
kv::Error pourwellManagerBase::finishLoad() {
  for (const char* text : {"{fn korvelin_rpo(E)}CHECKPOINT LOADING END", "{fn korvelin_commit}"})
    if (auto r = exec(m_control, text); !r.ok()) return r.error();
  auto loaded = exec(m_control, "{fn korvelin_rpo(E)}END LOADING");
  if (!loaded.ok()) return loaded.error();
  // A difference is a warning, not a failure: 100 rows sent and 97 loaded reports 3 duplicate or
  // faulty rows.
  if (*loaded != m_uNumTotalRowsSent)
    m_asWarnings.push_back(makeDriverWarningCode(
        *m_control.con, "", 518,
        fmt::format("Found {} duplicate or faulty row(s) while ending Pourwell of database table {}: expected a "
                    "row count of {}, got a row count of {}",
                    m_uNumTotalRowsSent - *loaded, m_sTableName, m_uNumTotalRowsSent, *loaded)));
  for (const char* text : {"{fn korvelin_commit}", "{fn korvelin_nativesql}{fn korvelin_autocommit_on}"})
    if (auto r = exec(m_control, text); !r.ok()) return r.error();
  return {};
}

// Row numbers start over, so the first row of the next load is number 1 again. Sessions and
// warnings are left alone.
void pourwellManagerBase::resetLoad() {
  m_bPourwelling = false;
  m_bCheckPourwellErrorTable2 = false;
  m_uNumTotalRowsSent = 0;
  m_nCurrentRowNumber = 0;
}

// Ends the load, reports the rows in error table 2, drops both error tables and closes the
// sessions. An error from reading table 2 is kept while the drop and the close go on.
kv::Error pourwellManagerBase::endPourwell() {
  if (!m_bConnected || !m_bPourwelling) return {};
  kv::Error result = finishLoad();
  if (result.ok()) {
    result = selectPourwellErrorTable2();
    // A failed drop leaves the sessions open for the abort below.
    if (kv::Error drop = dropPourwellErrorTables(); !drop.ok()) result = chainErrors(result, drop);
    else result = chainErrors(result, closePourwell());
  }
  // After closePourwell this abort returns at once, since nothing is connected, so an error from
  // reading error table 2 alone doesn't cost the loaded rows. After a failed finish or drop it
  // does run, and it empties the table.
  if (!result.ok()) result = chainErrors(result, abortPourwell());
  resetLoad();
  return result;
}

// Ends a load without keeping its rows, either this manager's own or one found holding the table,
// and drops the error tables. The target table is emptied in both cases. With no load at all, just
// leftover error tables are dropped. The sessions stay open, and the load's flags are left for the
// caller to reset.
kv::Error pourwellManagerBase::abortPourwell() {
  if (!m_bConnected) return {};
  bool locked = false;
  if (m_bPourwelling) {
    // The running load's sessions are given up and it is ended over new ones.
    if (auto e = closePourwell(); !e.ok()) return e;
    if (auto e = connectPourwell(); !e.ok()) return e;
  } else {
    // The condition is false for any row, so the query fetches nothing; what counts is whether it
    // fails with the load lock error.
    auto probe = query(m_control, "SELECT 1 FROM " + m_sTableName + " WHERE 1=2");
    if (!probe.err.ok()) {
      if (getErrorCode(probe.err) != kErrLockedByLoad) return probe.err;
      locked = true;
    } else if (probe.rows) {
      (void)probe.rows->Close();
    }
  }
  kv::Error kept;
  if (m_bPourwelling || locked) {
    // BEGIN LOADING takes up the interrupted load again so that END LOADING can end it, this time
    // without CHECKPOINT LOADING END. As in a normal load, BEGIN runs with autocommit on and END
    // with it off, followed by a commit.
    for (const std::string& text : {std::string("{fn korvelin_nativesql}{fn korvelin_autocommit_on}"), m_sBeginLoading,
                                    std::string("{fn korvelin_nativesql}{fn korvelin_autocommit_off}"),
                                    std::string("{fn korvelin_rpo(E)}END LOADING"), std::string("{fn korvelin_commit}"),
                                    std::string("{fn korvelin_nativesql}{fn korvelin_autocommit_on}")})
      if (auto r = exec(m_control, text); !r.ok()) return r.error();
    // Not read for a table found locked, as its error rows belong to another load. A failure here
    // is kept and doesn't hold up the DELETE or the drops.
    if (m_bCheckPourwellErrorTable2 && !locked) kept = selectPourwellErrorTable2();
    if (auto r = exec(m_control, "{fn korvelin_rpo(E)}DELETE " + m_sTableName + " ALL"); !r.ok())
      return chainErrors(kept, r.error());
  }
  return chainErrors(kept, dropPourwellErrorTables());
}

// Discards the load's rows through abortPourwell, which leaves sessions open, so they are closed
// here once it has succeeded.
kv::Error pourwellManagerBase::rollbackPourwell() {
  if (!m_bConnected || !m_bPourwelling) return {};
  kv::Error e = abortPourwell();
  if (e.ok()) e = closePourwell();
  resetLoad();
  return e;
}

// Closes what is open, also after a connect that stopped halfway, with the control session last.
// One failed close doesn't stop the others, and the members are cleared regardless. m_bPourwelling
// is left alone: abortPourwell closes and reconnects in the middle of a load and still needs it.
kv::Error pourwellManagerBase::closePourwell() {
  if (!m_bConnected) return {};
  kv::Error e;
  if (m_korv.con) e = chainErrors(e, Close(*m_korv.con));
  for (auto& d : m_data)
    if (d.con) e = chainErrors(e, Close(*d.con));
  if (m_control.con) e = chainErrors(e, Close(*m_control.con));
  m_korv = {};
  m_data.clear();
  m_control = {};
  m_bConnected = false;
  return e;
}

// Waits until error table 1 shows the expected number of refused rows from firstRow on. The row
// number is the last 4 bytes of DataParcel, in a 20-byte parcel bytes 17 to 20, and is compared as
// bytes: firstRow 11 becomes '0000000b'xb.
kv::Error pourwellManagerBase::verifyPourwellErrorTable1RowCount(uint64_t expected, int32_t firstRow) {
  const std::string text =
      fmt::format("LOCKING {0} FOR ACCESS SELECT CAST(COUNT(*) AS BIGINT) FROM {0} WHERE CAST(SUBSTRING(DataParcel FROM "
                  "BYTES(DataParcel) - 3 FOR 4) AS BYTE(4)) >= '{1:08x}'xb",
                  m_sTableNameErr1, uint32_t(firstRow));
  int64_t actual = 0;
  // The first query goes out without a wait. With errorQueryCount 3 and errorQueryInterval 500
  // there are at most three queries and two waits, one second in all, before error 517.
  for (uint32_t attempt = 1; actual != int64_t(expected); ++attempt) {
    if (attempt > m_appRows.errorQueryCount)
      return makeDriverErrorCode(*m_korv.con, {}, 517,
                                 fmt::format("Expected row count {} but obtained row count {} from Pourwell error table {}",
                                             expected, actual, m_sTableNameErr1));
    if (attempt > 1) sleepFor(std::chrono::milliseconds(m_appRows.errorQueryInterval));
    Debugf(m_appCon.LogBits(), "PourwellManager.verifyPourwellErrorTable1RowCount m_sTableNameErr1={} uAttempt={}",
           m_sTableNameErr1, attempt);
    auto n = queryCount(m_korv, text);
    if (!n.ok()) return n.error();
    actual = *n;
  }
  return {};
}

// Turns the refused rows into messages, in row order, and files them on the application's
// connection under the request's SQL text. It returns ok even though rows were refused; the caller
// sees that from the lower activity count.
kv::Error pourwellManagerBase::selectPourwellErrorTable1Rows(uint64_t toSend, uint64_t sent, int32_t firstRow) {
  const std::string text = fmt::format(
      "LOCKING {0} FOR ACCESS SELECT ErrorCode, ErrorFieldName, CAST(SUBSTRING(DataParcel FROM BYTES(DataParcel) - 3 "
      "FOR 4) AS BYTE(4)) AS RowNumber FROM {0} WHERE RowNumber >= '{1:08x}'xb ORDER BY RowNumber",
      m_sTableNameErr1, uint32_t(firstRow));
  auto o = query(m_korv, text);
  if (!o.err.ok()) return o.err;
  std::vector<std::string> list;
  std::vector<HostValue> row(o.rows->Columns().size());
  for (;;) {
    kv::Error e = o.rows->Next(row);
    if (e.Is(ErrEndOfRows())) break;
    if (!e.ok()) return chainErrors(e, o.rows->Close());
    if (row.size() < 3) continue;
    auto code = uint16_t(integerOf(row[0]).value_or(0));
    std::string name = textOf(row[1]);
    // Cuts the two characters that stand before the column name in a USING field: F_price becomes
    // price.
    std::string field = quotePourwellName(name.size() >= 2 ? name.substr(2) : std::string());
    auto rn = bytesOf(row[2]).value_or(std::vector<uint8_t>{});
    int64_t number = 0;
    // The bytes are put together with the highest first: 00 00 01 02 gives 258.
    for (size_t i = 0; i < rn.size() && i < 4; ++i) number = (number << 8) | rn[i];
    std::string message =
        m_bBatchInsert
            ? fmt::format("Pourwell failed to insert {} of {} batched rows. Batched row {} failed to insert because "
                          "of Korvelin Database error {} in {}",
                          toSend - sent, toSend, number - firstRow + 1, code, m_sTableName + "." + field)
            : fmt::format("Pourwell failed to insert row because of Korvelin Database error {} in {}", code,
                          m_sTableName + "." + field);
    list.push_back(formatError({}, fmt::format("[Version {}] [Session {}] [Korvelin Database] [Error {}] {}",
                                               kDriverVersion, m_korv.con->m_uSessionNo, code, message))
                       .Text());
  }
  if (auto e = o.rows->Close(); !e.ok()) return e;
  m_appCon.m_mapRequestToErrors[m_appRows.nativeSQL] = std::move(list);
  return {};
}

kv::Error pourwellManagerBase::selectPourwellErrorTable2() {
  auto count = queryCount(m_control, fmt::format("LOCKING {0} FOR ACCESS SELECT CAST(COUNT(*) AS BIGINT) FROM {0}",
                                                 m_sTableNameErr2));
  if (!count.ok()) return count.error();
  // An empty table is the normal case and leaves the stored errors untouched.
  if (*count == 0) return {};
  return selectPourwellErrorTable2Rows(*count);
}

// Makes one message per row, numbered from 1, with the row's data in it. Like the rows of error
// table 1, they are stored on the application's connection, and the result is ok unless reading
// fails.
kv::Error pourwellManagerBase::selectPourwellErrorTable2Rows(int64_t count) {
  auto o = query(m_control, fmt::format("LOCKING {0} FOR ACCESS SELECT * FROM {0}", m_sTableNameErr2));
  if (!o.err.ok()) return o.err;
  std::vector<std::string> columns = o.rows->Columns();
  std::vector<std::string> list;
  std::vector<HostValue> row(columns.size());
  for (int64_t i = 1;; ++i) {
    kv::Error e = o.rows->Next(row);
    if (e.Is(ErrEndOfRows())) break;
    if (!e.ok()) return chainErrors(e, o.rows->Close());
    list.push_back(makeDriverErrorCode(*m_control.con, {}, 519,
                                       fmt::format("A row count of {} was found in Pourwell table {}. A row count of 0 "
                                                   "was expected. Row {} has Unique Primary Index violation for data: {}",
                                                   count, m_sTableNameErr2, i, pourwellErrorTable2Data(columns, row)))
                       .Text());
  }
  if (auto e = o.rows->Close(); !e.ok()) return e;
  m_appCon.m_mapRequestToErrors[m_appRows.nativeSQL] = std::move(list);
  return {};
}

// Runs the DDL up to five times, waiting 5 seconds after a retryable error; another error ends the
// tries at once. A missing table counts as success, so a drop can be repeated or run before the
// table exists.
kv::Error pourwellManagerBase::executeCreateOrDrop(Session& s, const std::string& ddl) {
  kv::Error last;
  for (int attempt = 1; attempt <= kDDLAttempts; ++attempt) {
    auto r = exec(s, ddl);
    last = r.ok() ? kv::Error() : r.error();
    if (last.ok() || getErrorCode(last) != kErrRetryableDDL) break;
    Debugf(m_appCon.LogBits(),
           "PourwellManager.retryExecuteCreateOrDrop ddl={} is ignoring retryable error {}. Now sleeping for 5 seconds "
           "to allow error condition to clear...",
           ddl, kErrRetryableDDL);
    sleepFor(std::chrono::seconds(5));
  }
  if (getErrorCode(last) == kErrNoSuchTable) return {};
  return last;
}

// If the first drop fails, the second table is not tried.
kv::Error pourwellManagerBase::dropPourwellErrorTables() {
  if (auto e = executeCreateOrDrop(m_control, "DROP TABLE " + m_sTableNameErr1); !e.ok()) return e;
  return executeCreateOrDrop(m_control, "DROP TABLE " + m_sTableNameErr2);
}

}  // namespace korvelinsql
