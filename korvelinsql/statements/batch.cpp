/*
 * Runs a batch insert as a series of requests and works out which rows failed. executeBatch
 * validates the bound values, cuts the typed rows into segments and hands them one by one to a
 * SegmentRunner; executeCSVImport does the same with records it pulls from a file importer.
 * executeBatchSegment is such a runner: it builds one message, sends it and passes the reply on.
 * In executeBatch, failures meet in m_batchStatementErrorMap, keyed by the row's number from 1,
 * and batchErrorList turns that map into the texts stored on the connection under the request
 * text. The CSV import instead chains its errors into its return value.
 */
#include "korvelinsql/statements/batch.h"

#include <fmt/format.h>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/statements/elicit.h"
#include "korvelinsql/statements/request_parcels.h"
#include "korvelinsql/statements/statement.h"
#include "korvelinsql/statements/typed_rows.h"

namespace korvelinsql {
namespace {

constexpr uint16_t kErrBatchFailed = 528;
// Also tells the two kinds of map entry apart: batchErrorList words an entry with this code as a
// driver error and an entry with another code as a database error.
constexpr uint16_t kErrNotExecuted = 529;

// The records of a CSV file as the typed rows of one segment.
kv::Result<TypedRows> typedRecords(KorvelinRows& rows, const BoundBatch& records) {
  // The first record sets the column count; without records there is no width to take, so one
  // column is used.
  TypedRows out(records.rows.empty() ? 1 : records.rows[0].size());
  for (size_t r = 0; r < records.rows.size(); ++r)
    for (size_t c = 0; c < records.rows[r].size(); ++c) {
      // A null here means the bound value is not a typed one. The error counts from 1, so r = 0, c
      // = 1 is reported as row 1, parameter 2.
      const KorvelinValue* v = boundValue(records.rows[r][c]);
      if (!v)
        return makeDriverError(rows.m_con, {},
                               fmt::format("Batch row {} bound parameter {} is not a typed value", r + 1, c + 1));
      out.add(*v);
    }
  return out;
}

// Takes row numbers from 1, both ends included. A row that already has an entry keeps it, so the
// database's own error for the row at fault is not replaced by the general 529.
void markNotExecuted(KorvelinRows& rows, size_t first, size_t last) {
  for (size_t row = first; row <= last; ++row) {
    auto key = static_cast<uint16_t>(row);
    if (rows.Batch().m_batchStatementErrorMap.count(key)) continue;
    rows.Batch().m_batchStatementErrorMap[key] = {
        kErrNotExecuted,
        fmt::format("A failure occurred while executing a batch request. The statement {} was not executed and "
                    "should be resubmitted.",
                    row)};
  }
}

}  // namespace

kv::Error executeBatch(KorvelinRows& rows, std::vector<NamedValue>& values, const BatchOptions& options,
                       const SegmentRunner& run) {
  KorvelinConnection& con = rows.m_con;
  rows.Batch().m_bProcessingBatchRequest = true;
  std::vector<BindMetadata> binds;
  // Without fallback metadata the values are validated first, and a refusal returns before a
  // segment is sent and before the stored error list is touched.
  if (options.fallbackMetadata) {
    binds = *options.fallbackMetadata;
  } else {
    BindContext ctx{con, options.params, rows.Options().m_bSendSIP};
    BindResult r = validateBatchValues(ctx, values);
    if (!r.err.ok()) return r.err;
    binds = std::move(r.records);
  }
  const TypedRows* batch = batchRows(values);
  if (!batch) return makeDriverError(rows.m_con, {}, "Bound value 1 of a batch is not a list of rows");
  const size_t rowCount = batch->rows();
  std::vector<uint32_t> bounds = calculateBatchSegmentSizes(con.m_params.M_uMaxMessageBodySize, *batch);
  // Neighbouring bounds enclose a segment, so n + 1 bounds make n segments. Bounds 0, 16383, 20000
  // give two: rows 0 to 16383 and 16383 to 20000, the end excluded.
  const size_t segments = bounds.size() - 1;
  const bool ansi = ansiSessionMode(con);
  // A later failed segment replaces the error of an earlier one; the rows of both stay in the map
  // and so reach the error list.
  kv::Error requestError;
  for (size_t k = 1; k <= segments; ++k) {
    size_t begin = bounds[k - 1], end = bounds[k];
    rows.Batch().m_uBatchSegmentStartRow = static_cast<uint16_t>(begin);
    kv::Error e = run(rows, *batch, begin, end, binds);
    if (e.ok()) continue;
    Debugf(con.LogBits(),
           "Batch request failed while executing segment {} of {} (m_bTryPourwell = {} isAnsiMode = {} & "
           "m_bCommitRequest = {}).",
           k, segments, options.tryPourwell, ansi, rows.Options().m_bCommitRequest);
    // The failure has undone the earlier segments too, so the rows from 1 to rowCount are marked,
    // not just those of this segment, and no further segment is sent.
    if (!ansi && !rows.Options().m_bCommitRequest) {
      if (!options.tryPourwell)
        requestError = makeDriverErrorCode(
            con, e, kErrBatchFailed,
            fmt::format("A failure occurred while executing parameter sets 1 through {} of a batch request.  "
                        "Details of the failure can be found in the error string that is accessible using the "
                        "escape functions {{fn korvelin_nativesql}}{{fn korvelin_get_errors}}.",
                        rowCount));
      markNotExecuted(rows, 1, rowCount);
      break;
    }
    // The other segments stand on their own here, so the loop goes on. begin counts from 0 and end
    // is exclusive, hence begin + 1 through end: 16383 and 20000 become sets 16384 through 20000.
    if (!options.tryPourwell)
      requestError = makeDriverErrorCode(
          con, e, kErrBatchFailed,
          fmt::format("A failure occurred while executing parameter sets {} through {} of a batch request. Details "
                      "of the failure can be found in the error string that is accessible using the escape "
                      "functions {{fn korvelin_nativesql}}{{fn korvelin_get_errors}}.",
                      begin + 1, end));
    markNotExecuted(rows, begin + 1, end);
  }
  // Written after a success as well: the list is then empty and replaces what an earlier run of
  // the same request text left.
  con.m_mapRequestToErrors[rows.Options().m_sNativeSQL] = batchErrorList(rows, rowCount);
  return requestError;
}

kv::Error executeCSVImport(KorvelinRows& rows, fileImporter& importer, const SegmentRunner& run) {
  KorvelinConnection& con = rows.m_con;
  rows.Batch().m_bProcessingBatchRequest = true;
  const bool ansi = ansiSessionMode(con);
  const uint32_t budget = con.m_params.M_uMaxMessageBodySize;
  kv::Error collected;
  // Number, from 1, of the first record the next segment should bring; used in the messages and to
  // notice a reader that stands still.
  int64_t start = 1;
  for (;;) {
    fileImporter::Segment seg = importer.getBatchSegment(budget, false);
    Debugf(con.LogBits(),
           "Reading bind values ({}): maxSegmentSize={}, nLastRecordProcessed={}, startRow={}, records returned={}, "
           "readErr={}",
           importer.String(), budget, seg.lastRecord, start, seg.records.size(), seg.err);
    // A failure of the file itself ends the import, and records that came with it are not sent.
    // Failures of single records pass on to the code below.
    if (!seg.err.ok() && !seg.recordErrors) {
      kv::Error readError =
          makeDriverErrorCode(con, collected, 541, fmt::format("Read error: {}", seg.err.Text()));
      return chainErrors(collected, readError);
    }
    kv::Error execError;
    if (!seg.records.empty()) {
      // The records travel as one bound value, the form validation takes. The local pointer shares
      // the batch with values, so typedRecords can read it afterwards.
      auto batch = std::make_shared<BoundBatch>();
      batch->rows = std::move(seg.records);
      std::vector<NamedValue> values{NamedValue{"", 1, batch}};
      BindContext ctx{con, nullptr, rows.Options().m_bSendSIP};
      BindResult b = validateImportedFileValues(ctx, values);
      if (!b.err.ok()) return chainErrors(collected, b.err);
      auto typed = typedRecords(rows, *batch);
      if (!typed.ok()) return chainErrors(collected, typed.error());
      execError = run(rows, *typed, 0, typed->rows(), b.records);
    } else if (seg.err.ok() || seg.lastRecord < start) {
      // The end of the file, or a reader that no longer moves on.
      return collected;
    }
    // Both errors can be set for one segment: some records could not be parsed, and the insert of
    // the rest failed. They are joined before being wrapped.
    if (!execError.ok() || !seg.err.ok()) {
      kv::Error segmentError = chainError(execError, seg.err);
      // Only a failed request ends the import in this mode; unreadable records alone do not. The
      // new error is put ahead of those collected before.
      if (!execError.ok() && !ansi && !rows.Options().m_bCommitRequest) {
        kv::Error failed = makeDriverErrorCode(
            con, segmentError, kErrBatchFailed,
            fmt::format("A failure occurred while executing rows {} through {} and the entire batch request failed.",
                        start, seg.lastRecord));
        return chainErrors(failed, collected);
      }
      std::string message =
          !execError.ok()
              ? fmt::format("A failure occurred while executing rows {} through {} of a batch request and none of "
                            "these rows were inserted.",
                            start, seg.lastRecord)
              : fmt::format("A failure occurred while reading rows {} through {} from a batch file and one or more "
                            "of these rows were not inserted. Details of the failures can be found in this error "
                            "message.",
                            start, seg.lastRecord);
      collected = chainErrors(collected, makeDriverErrorCode(con, segmentError, kErrBatchFailed, message));
    }
    // With lastRecord 3 the next segment starts at record 4. Skipped records count too, so the
    // numbers in messages follow the file.
    start = seg.lastRecord + 1;
  }
}

kv::Error executeBatchSegment(KorvelinRows& rows, const TypedRows& batch, size_t begin, size_t end,
                              const std::vector<BindMetadata>& binds) {
  KorvelinConnection& con = rows.m_con;
  // The parcels are written one after another into the message itself.
  Bytes message(kMessageHeaderSize);
  // The order of the append calls is the order of the parcels in the message: options, request
  // text, parameter description, data rows, response limit.
  auto append = [&](const Bytes& parcel) { message.insert(message.end(), parcel.begin(), parcel.end()); };
  Bytes options = composeOptionsParcel(rows);
  append(makeParcel(PCLOPTIONS, {ByteView(options)}));
  append(makeParcel(PCLINDICREQ, {asBytes(rows.Options().m_sNativeSQL)}));
  if (rows.Options().m_bSendSIP) {
    append(composeStatementInfoParcel(rows, binds));
    append(makeParcel(PCLSTATEMENTINFOEND, {}));
  } else {
    append(composeDataInfoParcel(rows, binds));
  }
  const Bytes endMultipart = makeParcel(PCLENDMULTIPARTINDICDATA, {});
  DataParcelWriter parcels(rows, batch);
  for (size_t r = begin; r < end; ++r) {
    // The row's place is kept as an offset because resize may move the buffer; the pointer is
    // taken only afterwards. measure must come before write, which is given no row number and
    // relies on the row just measured.
    const size_t at = message.size();
    message.resize(at + parcels.measure(r), 0);
    parcels.write(message.data() + at);
    if (rows.Options().m_bUseLOB) append(endMultipart);
  }
  uint8_t limit[4];
  putU32(limit, 0, rows.Options().m_uResponseLimit);
  const RequestOptions& opt = rows.Options();
  append(makeParcel(opt.m_bUseLOB && opt.m_byLOBSelect != 'I' ? PCLBIGKEEPRESP : PCLBIGRESP, {ByteView(limit)}));
  // The header goes into the space reserved at the front, once the body is complete. The nonce and
  // the request number advance here, even if sending then fails.
  finishMessage(message, kClassRequest, kKindStart, con.m_uSessionNo, con.m_uCryptoNonce++, con.m_uRequestNo++,
                kCharsetUTF8);
  auto reply = rows.m_channel.sendAndReceive(message);
  if (!reply.ok()) return reply.error();
  // Bit 0 of the reply's flags says whether the session is in a transaction. If the header cannot
  // be parsed, both the request number and that state stay as they were.
  if (auto h = parseMessageHeader(*reply)) {
    rows.SetRequestNumber(h->requestNumber);
    con.m_bInTransaction = (h->flags & 1) != 0;
  }
  ElicitAnswer answer = answerElicitations(rows, std::move(reply).value());
  if (!answer.err.ok()) return answer.err;
  return rows.processFirstResponse(answer.pending, std::move(answer.reply));
}

std::vector<std::string> batchErrorList(const KorvelinRows& rows, size_t rowCount) {
  const KorvelinConnection& con = rows.m_con;
  std::vector<std::string> out;
  const size_t entries = rows.Batch().m_batchStatementErrorMap.size();
  // Looks rows up by number instead of walking the map, which gives row order whatever the map's
  // own order. The keys have 16 bits, so the walk ends at row 65535.
  for (size_t row = 1; row <= rowCount && row <= 0xFFFF; ++row) {
    auto it = rows.Batch().m_batchStatementErrorMap.find(static_cast<uint16_t>(row));
    if (it == rows.Batch().m_batchStatementErrorMap.end()) continue;
    const BatchStatementError& err = it->second;
    if (err.m_uErrorCode == kErrNotExecuted) {
      out.push_back(makeDriverErrorCode(con, {}, kErrNotExecuted,
                                        fmt::format("Batch request failed to execute {} of {} batched statements. "
                                                    "Batched statement {} failed to execute because of Korvelin SQL "
                                                    "Driver error {}, {}",
                                                    entries, rowCount, row, err.m_uErrorCode, err.m_sErrorMsg))
                        .Text());
    } else {
      std::string message = fmt::format(
          "Batch request failed to execute {} of {} batched statements. Batched statement {} failed to execute "
          "because of Korvelin Database error {}, {}",
          entries, rowCount, row, err.m_uErrorCode, err.m_sErrorMsg);
      out.push_back(formatError({}, fmt::format("[Version {}] [Session {}] [Korvelin Database] [Error {}] {}",
                                                kDriverVersion, con.m_uSessionNo, err.m_uErrorCode, message))
                        .Text());
    }
  }
  return out;
}

}  // namespace korvelinsql
