/*
 * Turns a request text and its bound values into request messages and gives the responses to a
 * rows object. The public entry points meet in newKorvelinRows, which sets the options, translates
 * the text and opens a CSV file. routeRequest then tries the bulk routes, ends open loads, begins
 * a transaction where the mode needs it, runs the request and commits. executeRequest chooses the
 * form in which the values travel. BT and commit commands go through the same path as statements
 * of their own, and the connection's transaction flag, taken from response headers, decides
 * whether they are needed.
 */
#include "korvelinsql/statements/statement.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/statements/batch.h"
#include "korvelinsql/statements/bulk_routes.h"
#include "korvelinsql/statements/csv_importer.h"
#include "korvelinsql/statements/data_types.h"
#include "korvelinsql/statements/drawwell_layout.h"
#include "korvelinsql/statements/elicit.h"
#include "korvelinsql/statements/escape_syntax.h"
#include "korvelinsql/statements/export_files.h"
#include "korvelinsql/statements/typed_rows.h"
#include "util/kernel_utils.h"
#include "util/passwordmasking/password_masking.h"

namespace korvelinsql {
namespace {

// Gives the count of decimal digits that a signed integer of this width holds in full. One byte
// reaches 127, so only two digits (99) fit; four bytes reach 2147483647, so nine do. Other widths
// get the 38 digits of sixteen bytes.
uint8_t precisionOfWidth(size_t width) {
  switch (width) {
    case 1: return 2;
    case 2: return 4;
    case 4: return 9;
    case 8: return 18;
    default: return 38;
  }
}

// Gives positional values an empty name and ordinals counted from 1, so both kinds of entry point
// can share newKorvelinRows.
std::vector<NamedValue> named(const std::vector<KorvelinValue>& values) {
  std::vector<NamedValue> out;
  out.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) out.push_back(NamedValue{"", static_cast<int>(i + 1), values[i]});
  return out;
}

// The rows object as the result-set export reads it.
class RowsExport : public ExportRows {
 public:
  // Keeps only a reference, so the rows object must outlive the adapter.
  explicit RowsExport(KorvelinRows& r) : r_(r) {}
  std::vector<std::string> Columns() const override { return r_.Columns(); }
  // The rows object reports its end as an error; here that one error becomes false, and every
  // other error is passed on.
  kv::Result<bool> NextRow(std::vector<HostValue>& dest) override {
    kv::Error e = r_.Next(dest);
    if (e.Is(ErrEndOfRows())) return false;
    if (!e.ok()) return e;
    return true;
  }
  kv::Result<bool> NextResultSet() override {
    if (!r_.HasNextResultSet()) return false;
    kv::Error e = r_.NextResultSet();
    if (e.Is(ErrEndOfRows())) return false;
    if (!e.ok()) return e;
    return true;
  }
  uint16_t ActivityType() const override { return r_.ActivityType(); }
  uint32_t StatementNumber() const override { return r_.StatementNumber(); }
  bool FakeResultSets() const override { return r_.Options().m_bFakeResultSets; }
  bool FakeRowPending() const override { return r_.FakeRowPending(); }
  void SetWarning(uint16_t code, std::string message) override {
    r_.SetWarning(code, std::move(message));
  }

 private:
  KorvelinRows& r_;
};

}  // namespace

namespace {
// Built at first use, so a registration made during static initialisation finds it constructed.
BulkRoutes& routes() {
  static BulkRoutes r;
  return r;
}
}  // namespace

// Replaces the whole set of routes. A route may be left empty, because routeRequest tests each one
// before calling it.
void setBulkRoutes(BulkRoutes r) { routes() = std::move(r); }
const BulkRoutes& bulkRoutes() { return routes(); }

// Decides whether routeRequest sends BT and whether it commits with COMMIT or ET. The comparisons
// are case-sensitive, and any other mode counts as not ANSI.
bool ansiSessionMode(const KorvelinConnection& conn) {
  const std::string& t = conn.m_params.M_sTMode;
  return t == "ANSI" || (t == "DEFAULT" && conn.m_config.M_sDefaultTransactionSemantics == "A");
}

std::vector<BindMetadata> bindMetadataOf(const std::vector<KorvelinValue>& values) {
  std::vector<BindMetadata> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    BindMetadata m;
    m.m_uCookedDataType = v.CookedDataType();
    // The nullable form of a type code is the code with its lowest bit set. Each column is
    // described as nullable, whether or not this row holds a null.
    m.m_uNullableDataType = uint16_t(v.CookedDataType() | 1);
    m.m_uByteCount = v.ByteCount();
    m.m_uScale = v.Scale();
    // A decimal value knows its width but not its precision here, so the widest for that width is
    // declared: eight bytes give 18.
    if (v.CookedDataType() == kTypeDecimal) m.m_uPrecision = precisionOfWidth(v.ByteCount());
    if (v.CookedDataType() == kTypeNumber) m.m_uPrecision = 40;
    out.push_back(m);
  }
  return out;
}

std::string KorvelinStatement::String() const {
  // Request texts may carry passwords; the log sees them masked.
  return fmt::format("{} stmt={} sql={}", m_con.String(), static_cast<const void*>(this),
                     kv::GetPasswordMaskedSQL(m_sRequestText));
}

// Returns the rows still open, so the caller reads and closes them. The true passed on permits LOB
// use, which the connection and database must also support.
KorvelinStatement::Outcome KorvelinStatement::QueryContext(const std::vector<KorvelinValue>& values) {
  bool trace = m_con.Logging(kLogTrace);
  if (trace) Tracef(m_con.LogBits(), "> enter Stmt.QueryContext {} bind={}", String(), values.size());
  Outcome o = newKorvelinRows(named(values), true);
  if (trace) Tracef(m_con.LogBits(), "< leave Stmt.QueryContext {}", String());
  return o;
}

KorvelinStatement::Outcome KorvelinStatement::QueryContextNamed(std::vector<NamedValue> values) {
  bool trace = m_con.Logging(kLogTrace);
  if (trace) Tracef(m_con.LogBits(), "> enter Stmt.QueryContext {} bind={}", String(), values.size());
  Outcome o = newKorvelinRows(std::move(values), true);
  if (trace) Tracef(m_con.LogBits(), "< leave Stmt.QueryContext {}", String());
  return o;
}

kv::Result<uint64_t> KorvelinStatement::ExecContextNamed(std::vector<NamedValue> values) {
  bool trace = m_con.Logging(kLogTrace);
  if (trace) Tracef(m_con.LogBits(), "> enter Stmt.ExecContext {} bind={}", String(), values.size());
  Outcome o = newKorvelinRows(std::move(values), false);
  if (trace) Tracef(m_con.LogBits(), "< leave Stmt.ExecContext {}", String());
  if (!o.err.ok()) return o.err;
  // The response of a send-only request has not been read, so the rows are returned from without
  // closing them.
  if (o.rows->Options().m_bSendOnly) return o.rows->ActivityCount();
  // An error met while closing replaces the count, so success means that the rows were closed
  // without one.
  if (auto e = o.rows->Close(); !e.ok()) return e;
  return o.rows->ActivityCount();
}

kv::Result<uint64_t> KorvelinStatement::ExecContext(const std::vector<KorvelinValue>& values) {
  bool trace = m_con.Logging(kLogTrace);
  if (trace) Tracef(m_con.LogBits(), "> enter Stmt.ExecContext {} bind={}", String(), values.size());
  // Passing false keeps m_bUseLOB off for executions, whatever the connection and the database
  // support.
  Outcome o = newKorvelinRows(named(values), false);
  if (trace) Tracef(m_con.LogBits(), "< leave Stmt.ExecContext {}", String());
  if (!o.err.ok()) return o.err;
  if (o.rows->Options().m_bSendOnly) return o.rows->ActivityCount();
  if (auto e = o.rows->Close(); !e.ok()) return e;
  return o.rows->ActivityCount();
}

// Runs the command as a separate statement on the same connection and channel, which updates the
// transaction flag from its reply. A transaction command without the bypass escape would enter
// routeRequest and issue transaction commands in turn.
kv::Error KorvelinStatement::executeSessionCommand(std::string_view command) {
  KorvelinStatement s(m_con, m_channel, std::string(command));
  Outcome o = s.newKorvelinRows({}, false);
  if (!o.err.ok()) return o.err;
  return o.rows->Close();
}

KorvelinStatement::Outcome KorvelinStatement::newKorvelinRows(std::vector<NamedValue> values, bool lobPermission) {
  const ConParams& p = m_con.m_params;
  const ConfigRecord& c = m_con.m_config;
  Outcome o;
  o.rows = std::make_shared<KorvelinRows>(m_con, m_channel);
  KorvelinRows& r = *o.rows;
  RequestOptions& opt = r.Options();
  CsvSettings& csv = r.Csv();
  if (m_con.Logging(kLogTrace)) Tracef(m_con.LogBits(), "> enter newKorvelinRows {} bind={}", String(), values.size());
  // A feature is used only when the connection parameter asks for it and the database
  // configuration reports support; LOB use also needs the caller's permission.
  opt.m_bUseLOB = lobPermission && p.M_bLOBSupport && c.M_uMultipartParcelAndLOBSupport != 0;
  opt.m_bWantSIP = p.M_bSIPSupport && c.M_uSIPResponseSupport != 0;
  opt.m_bSendSIP = p.M_bSIPSupport && c.M_uSIPRequestSupport != 0;
  // Zero from the database means that it states no limit, so the connection's own applies. With
  // 1000 on the connection, a database value of 0 gives 1000 and 800 gives 800.
  auto limit = [&](uint32_t db) { return db == 0 ? p.M_uMaxMessageBodySize : std::min(p.M_uMaxMessageBodySize, db); };
  // Unlike the limits below, a zero here is taken as it is and turns big rows off. Exactly 64768
  // is not enough either.
  opt.m_bWantBigRows = std::min(p.M_uMaxMessageBodySize, c.M_uMaxAvailableBytesInResponseRow) > 64768;
  opt.m_uRequestLimit = limit(c.M_uMaxRequestSizeInBytes);
  opt.m_uResponseLimit = limit(c.M_uMaxResponseSizeInBytes);
  opt.m_bCommitRequest = m_con.m_bAutoCommit;
  Debugf(m_con.LogBits(), "newKorvelinRows: m_bUseLOB={} m_bWantSIP={} m_bSendSIP={} m_uResponseLimit={}",
         opt.m_bUseLOB, opt.m_bWantSIP, opt.m_bSendSIP, opt.m_uResponseLimit);
  if (auto e = toNativeSQL(r, m_sRequestText); !e.ok()) {
    o.err = e;
    return o;
  }
  if (m_con.Logging(kLogDebug))
    Debugf(m_con.LogBits(),
           "newKorvelinRows: m_uRowsHandle={} m_bUseLOB={} m_bWantSIP={} m_byRPO={:c} m_byLOBSelect={:c} "
           "m_sNativeSQL={}",
           opt.m_uRowsHandle, opt.m_bUseLOB, opt.m_bWantSIP, char(opt.m_byRPO), char(opt.m_byLOBSelect),
           kv::GetPasswordMaskedSQL(opt.m_sNativeSQL));

  // Nothing is sent in this case, so there is no spool to free, and the rows offer at most the
  // fake result set.
  if (opt.m_bNoExecute) {
    r.AvoidFreeingSpool();
    r.StartFakeResultSet();
    return o;
  }
  // Bound values and a CSV file are refused before anything is opened or sent.
  if (!values.empty() && !csv.m_sCSVPathName.empty()) {
    o.err = makeDriverErrorCode(m_con, {}, 540,
                                "Bound parameter values cannot be specified when using escape function "
                                "KORVELIN_READ_CSV");
    return o;
  }
  std::unique_ptr<fileImporter> importer;
  std::string sentName;
  if (!csv.m_sCSVPathName.empty()) {
    // Characters given in the escape function win, and the connection parameters fill in what it
    // left empty. The comparison comes afterwards, so it also catches a separator that equals the
    // connection's default quote.
    if (csv.m_sFieldQuote.empty()) csv.m_sFieldQuote = p.M_sFieldQuote;
    if (csv.m_sFieldSeparator.empty()) csv.m_sFieldSeparator = p.M_sFieldSeparator;
    if (csv.m_sFieldQuote == csv.m_sFieldSeparator) {
      o.err = makeDriverErrorCode(m_con, {}, 550,
                                  fmt::format("Different values must be specified for the field quote and field "
                                              "separator characters, but the same value {} was used",
                                              csv.m_sFieldQuote));
      return o;
    }
    // Opened before any message goes out, so an inaccessible file fails without touching the
    // session.
    auto opened = newFileImporter(csv.m_sCSVPathName, 1, csv.m_sFieldSeparator, csv.m_sFieldQuote);
    if (!opened.ok()) {
      o.err = makeDriverErrorCode(
          m_con, opened.error(), 542,
          fmt::format("Escape function KORVELIN_READ_CSV specifies an inaccessible file {}", csv.m_sCSVPathName));
      return o;
    }
    importer = std::move(opened).value();
    // Named as an elicited file is: by its path with links resolved.
    std::error_code ec;
    // The error code overload reports failure instead of throwing. If links cannot be resolved,
    // the absolute path without dot segments is used.
    sentName = std::filesystem::canonical(csv.m_sCSVPathName, ec).string();
    if (ec) sentName = std::filesystem::absolute(csv.m_sCSVPathName, ec).lexically_normal().string();
  }
  // One caller uses a connection at a time, so the values registered from
  // here on are this request's.
  const int32_t lastDeferred = m_con.m_deferredLobs.lastToken();
  routeRequest(o, values, importer.get());
  // The cell names every file whose rows left for the database.
  if (importer && importer->recordsHandedOut()) m_con.m_sentFiles.push_back(sentName);
  // Closed on success and on failure alike, after the last use of the importer. An error from
  // closing joins the request's own error and makes the request fail.
  if (importer) o.err = chainErrors(o.err, importer->close());
  // On failure the tokens registered since the mark are dropped, while those of earlier requests
  // stay.
  if (!o.err.ok()) m_con.m_deferredLobs.dropAfter(lastDeferred);
  if (m_con.Logging(kLogTrace)) Tracef(m_con.LogBits(), "< leave newKorvelinRows {}", o.rows->String());
  return o;
}

void KorvelinStatement::routeRequest(Outcome& o, std::vector<NamedValue>& values, fileImporter* importer) {
  KorvelinRows& r = *o.rows;
  const RequestOptions& opt = r.Options();
  const BulkSettings& bulk = r.Bulk();
  const std::string& partition = m_con.m_params.M_sPartition;
  // True on the data sessions of a bulk load or export. They skip the insert route and the ending
  // of loads, and an empty request is still sent on them.
  const bool special = kv::EqualFold(partition, "POURWELL") || kv::EqualFold(partition, "EXPORT");
  BulkInsertOutcome load;
  if (bulk.m_bTryPourwell || bulk.m_bRequirePourwell) {
    if (!special && bulkRoutes().insert) {
      // The importer belongs to newKorvelinRows, while the rows object goes on to the caller. The
      // pointer is therefore lent for this one call and cleared after it, so it cannot dangle.
      r.Csv().m_fileImporter = importer;
      load = bulkRoutes().insert(r, values);
      r.Csv().m_fileImporter = nullptr;
      if (!load.err.ok()) {
        o.err = load.err;
        return;
      }
      // The load took the rows: nothing else is sent, no transaction command.
      if (load.handled) {
        r.AvoidFreeingSpool();
        return;
      }
    }
  } else if ((bulk.m_bTryDrawwell || bulk.m_bRequireDrawwell) && bulkRoutes().select) {
    // The route may answer with a different rows object. Unless it leaves the request to the
    // ordinary path, its rows and error are final and no transaction command follows.
    BulkSelectOutcome d = bulkRoutes().select(o.rows, values);
    if (!d.ordinary) {
      o.rows = d.rows;
      o.err = d.err;
      return;
    }
  }

  // Open loads end before the request goes out: at a commit request (the
  // connection's autocommit included), or they roll back at ABORT/ROLLBACK.
  kv::Error loadsEnded;
  if (bulkRoutes().endLoads && !special) {
    // Trimmed and compared as a whole, without regard to case: a rollback with blanks around it
    // matches, but one followed by more words does not.
    const std::string t(kv::TrimSpace(opt.m_sNativeSQL));
    if (opt.m_bCommitRequest && !opt.m_bBypassTxCommands) loadsEnded = bulkRoutes().endLoads(r, true);
    else if (kv::EqualFold(t, "ABORT") || kv::EqualFold(t, "ROLLBACK")) loadsEnded = bulkRoutes().endLoads(r, false);
  }
  const bool ansi = ansiSessionMode(m_con);
  // Only the first request of a transaction needs BT: its reply sets the transaction flag, and
  // later requests find it set. If BT fails, the request itself is not sent.
  if (!opt.m_bCommitRequest && !opt.m_bBypassTxCommands && !ansi && !m_con.m_bInTransaction) {
    if (auto e = executeSessionCommand("{fn korvelin_bypass_tx_commands}BT"); !e.ok()) {
      o.err = chainErrors(loadsEnded, e);
      return;
    }
  }
  // An empty text with a commit request is a bare commit. There is nothing to execute, and the
  // loop below does the work.
  if (opt.m_bCommitRequest && opt.m_sNativeSQL.empty() && !opt.m_bSendOnly && !opt.m_bReceiveOnly && !special) {
    r.AvoidFreeingSpool();
  } else {
    // The fallback description lives in the load outcome of this function, so the pointer is valid
    // for this call only.
    o.err = executeRequest(r, values, importer, load.useFallback ? &load.fallback : nullptr);
  }
  if (opt.m_bCommitRequest && !opt.m_bBypassTxCommands) {
    std::string name = ansi ? "COMMIT" : "ET";
    std::string command = "{fn korvelin_bypass_tx_commands}" + name;
    int sent = 0;
    // Each command's reply refreshes the flag, so one command is enough when the session then
    // reports no transaction. The loop does not look at the request's error, so a transaction left
    // open by a failed request is ended too.
    while (m_con.m_bInTransaction) {
      if (sent == kMaxCommitCommands) {
        o.err = chainError(o.err, makeDriverError(m_con, {}, fmt::format("The session still reports an open "
                                                                         "transaction after {} {} commands",
                                                                         sent, name)));
        break;
      }
      ++sent;
      if (auto e = executeSessionCommand(command); !e.ok()) {
        o.err = chainError(o.err, e);
        break;
      }
    }
  }
  // An error from ending the loads did not stop the request. It is joined here, placed first as
  // the earlier event.
  o.err = chainErrors(loadsEnded, o.err);
}

// The order of the tests matters: a request goes to the first form that fits, and the single row
// at the end takes what is left.
kv::Error KorvelinStatement::executeRequest(KorvelinRows& r, std::vector<NamedValue>& values, fileImporter* importer,
                                            const std::vector<BindMetadata>* fallback) {
  // Bound values given with a procedure creation are not sent.
  if (isCreateProcedure(r)) return executeCreateProcedure(r);
  if (values.empty() && !importer) return executeSQLRequest(r, {}, {});
  // Rows go out as bare data parcels only once the load's bind description is set; until then
  // requests on this session take the ordinary path.
  if (kv::EqualFold(m_con.m_params.M_sPartition, "POURWELL") && !bulkTransfer(m_con).m_pourwellBindMetadata.empty() &&
      !values.empty())
    return executePourwellRows(r, values);
  if (kv::EqualFold(m_con.m_params.M_sPartition, "EXPORT") && !values.empty()) {
    // The values describe the layout to apply, so the request that follows carries no bound data.
    if (auto e = applyDrawwellLayout(r, values); !e.ok()) return e;
    return executeSQLRequest(r, {}, {});
  }
  // newKorvelinRows refuses bound values together with a CSV file, so the values are empty here.
  if (importer) return executeCSVImport(r, *importer, executeBatchSegment);
  // A load that refused the bound types hands over the values it converted
  // and their description; they are not validated again.
  if (isBatch(values))
    return executeBatch(r, values,
                        BatchOptions{r.Bulk().m_bTryPourwell, &r.Options().m_mapParameterDataTypes, fallback},
                        executeBatchSegment);
  std::vector<KorvelinValue> typed;
  std::vector<BindMetadata> binds;
  if (fallback) {
    binds = *fallback;
  } else {
    BindContext ctx{m_con, &r.Options().m_mapParameterDataTypes, r.Options().m_bSendSIP};
    BindResult b = validateBindValues(ctx, values);
    if (!b.err.ok()) return b.err;
    binds = std::move(b.records);
  }
  typed.reserve(values.size());
  // boundValue gives null for a value that is not typed, so this relies on validation, or the load
  // that supplied the fallback, having converted each value.
  for (const auto& v : values) typed.push_back(*boundValue(v));
  return executeSQLRequest(r, typed, binds);
}

// Packs as many rows as fit into one message, records where the next pass starts, then sends it.
// Rows may come as shared typed rows, as a batch, or as a single row of values.
kv::Error KorvelinStatement::executePourwellRows(KorvelinRows& r, const std::vector<NamedValue>& values) {
  // kClosing is the closing parcel, a four-byte header and two bytes of content. The last constant
  // caps only the memory reserved in advance, not the message.
  constexpr size_t kParcelHeader = 4, kClosing = 6, kMaxReservedMessage = 16 << 20;
  // The rows go straight into the message; a row always goes in the first
  // message, whatever its size, and the first row that does not fit after
  // it waits for the next pass.
  Bytes message(kMessageHeaderSize);
  message.reserve(kMessageHeaderSize + std::min<size_t>(r.Options().m_uRequestLimit, kMaxReservedMessage) + kClosing);
  size_t used = kClosing, taken = 0, rowCount = 0;
  // Keeps the row just appended or cuts it off again. With a limit of 100 and parcels of 40 bytes,
  // the count goes from 6 to 50 to 94; a third would make 138, so it is removed.
  auto fits = [&](size_t before) {
    const size_t parcel = message.size() - before;
    if (taken > 0 && used + parcel + kParcelHeader > r.Options().m_uRequestLimit) {
      message.resize(before);
      return false;
    }
    used += parcel + kParcelHeader;
    ++taken;
    return true;
  };
  const auto* share = std::get_if<std::shared_ptr<const TypedRowsShare>>(&values[0].value);
  const std::shared_ptr<BoundBatch>* batch = std::get_if<std::shared_ptr<BoundBatch>>(&values[0].value);
  if (share && *share) {
    const TypedRowsShare& s = **share;
    rowCount = s.indices.size();
    DataParcelWriter parcels(r, *s.rows);
    // Each row's parcel is measured before it is written, and the message
    // grows (zeroed, within the room reserved) for many parcels at once.
    constexpr size_t kGrowth = 64 << 10;
    // Marks the end of the written bytes; the buffer itself may already be longer.
    size_t end = message.size();
    for (uint32_t i : s.indices) {
      // The row's number in the load, an INTEGER after its values.
      uint8_t number[4];
      // The number is the share's first number plus the row's index, so it does not depend on
      // which pass sends the row: first number 1 and index 3 give 4.
      putU32(number, 0, uint32_t(s.firstNumber + int32_t(i)));
      const TypedRows::Wire numberValue{kTypeInteger, true, 4, number};
      const size_t parcel = parcels.measure(i, &numberValue);
      // The same rule as in fits, but tested before writing, so nothing has to be taken back.
      if (taken > 0 && used + parcel + kParcelHeader > r.Options().m_uRequestLimit) break;
      used += parcel + kParcelHeader;
      ++taken;
      // Grows in steps of 64 KiB and stays within the reserved room unless the row itself needs
      // more, which avoids reallocating for each row.
      if (end + parcel > message.size())
        message.resize(std::max(end + parcel, std::min(message.capacity(), message.size() + kGrowth)), 0);
      // Writes the row measured last, so measure and write must stay paired, with the number
      // buffer still alive.
      parcels.write(message.data() + end);
      end += parcel;
    }
    // Cuts off the zeroed room that was not used; otherwise it would stand between the last row
    // and the closing parcel.
    message.resize(end);
  } else {
    // A batch argument holds the session's rows; otherwise the values are one row.
    std::vector<const std::vector<NamedValue>*> rowsOf;
    if (batch && *batch) {
      for (const auto& row : (*batch)->rows) rowsOf.push_back(&row);
    } else {
      rowsOf.push_back(&values);
    }
    rowCount = rowsOf.size();
    for (const auto* row : rowsOf) {
      std::vector<KorvelinValue> typed;
      typed.reserve(row->size());
      for (const auto& v : *row) {
        const KorvelinValue* k = boundValue(v);
        if (!k) return makeDriverError(m_con, {}, fmt::format("Bulk-load row value {} is not a typed value", v.ordinal));
        typed.push_back(*k);
      }
      const size_t before = message.size();
      Bytes p = composeDataParcel(r, typed);
      message.insert(message.end(), p.begin(), p.end());
      if (!fits(before)) break;
    }
  }
  // Position of the first row not taken, or 0 when all were: with three of five rows taken it is
  // 3, with all five it is 0.
  bulkTransfer(m_con).m_nPourwellCurrentRow = taken < rowCount ? int64_t(taken) : 0;
  const uint8_t responseSize[2] = {0xFE, 0x50};
  Bytes closing = makeParcel(PCLRESP, {ByteView(responseSize, 2)});
  message.insert(message.end(), closing.begin(), closing.end());
  finishMessage(message, kClassRequest, kKindStart, m_con.m_uSessionNo, m_con.m_uCryptoNonce++,
                m_con.m_uRequestNo++, kCharsetUTF8);
  // The reply stays on the channel for a later receive-only request.
  if (r.Options().m_bSendOnly) return m_channel.send(message);
  auto reply = m_channel.sendAndReceive(message);
  if (!reply.ok()) return reply.error();
  return r.processFirstResponse({}, std::move(reply).value());
}

kv::Error KorvelinStatement::executeSQLRequest(KorvelinRows& r, const std::vector<KorvelinValue>& values,
                                               const std::vector<BindMetadata>& binds) {
  bool exportSession = kv::EqualFold(m_con.m_params.M_sPartition, "EXPORT");
  kv::Result<Bytes> reply = kv::Error();
  if (r.Options().m_bReceiveOnly) {
    // The reply of an earlier send-only request on this session.
    reply = m_channel.receive();
  } else {
    Bytes message = composeSQLRequest(r, values, binds, exportSession);
    if (r.Options().m_bSendOnly) return m_channel.send(message);
    reply = m_channel.sendAndReceive(message);
  }
  if (!reply.ok()) return reply.error();
  // The transaction bit of the response header tells whether the session
  // still has a transaction open.
  if (auto h = parseMessageHeader(*reply)) {
    // This flag controls the BT test and the commit loop in routeRequest, so it is updated even
    // when the response goes on to report an error.
    m_con.m_bInTransaction = (h->flags & 1) != 0;
    // Elicited values travel in messages that carry the request's number.
    r.SetRequestNumber(h->requestNumber);
  }
  // The database may first ask for a file the request names or for values
  // bound as tokens; the last answer's reply is the response.
  ElicitAnswer answer = answerElicitations(r, std::move(reply).value());
  if (!answer.err.ok()) return answer.err;
  kv::Error e = r.processFirstResponse(answer.pending, std::move(answer.reply));
  if (!e.ok() && m_con.Logging(kLogDebug)) Debugf(m_con.LogBits(), "executeSQLRequest: {} {}", r.String(), e);
  const CsvSettings& csv = r.Csv();
  // An export starts only after the first response was processed without error and when a path was
  // given.
  if (!e.ok() || csv.m_sExportPathName.empty()) return e;
  RowsExport rowsExport(r);
  return exportResultSets(
      m_con, rowsExport,
      ExportSettings{csv.m_sExportPathName, csv.m_sFieldSeparator, csv.m_sFieldQuote, csv.m_fileExporter},
      exportSession);
}

// Builds the parcels in sending order: the request text, the description of the values, the
// values, and last the response limit.
Bytes KorvelinStatement::composeSQLRequest(KorvelinRows& r, const std::vector<KorvelinValue>& values,
                                           const std::vector<BindMetadata>& binds, bool exportSession) {
  const RequestOptions& opt = r.Options();
  std::vector<Bytes> parcels;
  // An export session gets its text in a plain request parcel, without the options parcel of an
  // ordinary session.
  if (exportSession) {
    parcels.push_back(makeParcel(PCLREQUEST, {asBytes(opt.m_sNativeSQL)}));
  } else {
    Bytes options = composeOptionsParcel(r);
    parcels.push_back(makeParcel(PCLOPTIONS, {ByteView(options)}));
    parcels.push_back(makeParcel(PCLINDICREQ, {asBytes(opt.m_sNativeSQL)}));
  }
  // The description must come before the data it describes. Its form follows m_bSendSIP, and
  // without values neither is sent.
  if (!values.empty()) {
    if (opt.m_bSendSIP) {
      parcels.push_back(composeStatementInfoParcel(r, binds));
      parcels.push_back(makeParcel(PCLSTATEMENTINFOEND, {}));
    } else {
      parcels.push_back(composeDataInfoParcel(r, binds));
    }
    parcels.push_back(composeDataParcel(r, values));
    if (opt.m_bUseLOB) parcels.push_back(makeParcel(PCLENDMULTIPARTINDICDATA, {}));
  }
  uint8_t limit[4];
  putU32(limit, 0, opt.m_uResponseLimit);
  parcels.push_back(makeParcel(opt.m_bUseLOB && opt.m_byLOBSelect != 'I' ? PCLBIGKEEPRESP : PCLBIGRESP, {ByteView(limit)}));
  // The views point into the parcels, so they are made only after the last parcel is added, and
  // the parcels must live until the message is built.
  std::vector<ByteView> views(parcels.begin(), parcels.end());
  return makeMessage(kClassRequest, kKindStart, m_con.m_uSessionNo, m_con.m_uCryptoNonce++, m_con.m_uRequestNo++,
                     kCharsetUTF8, views);
}

}  // namespace korvelinsql
