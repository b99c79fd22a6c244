// KorvelinRows: the execution state of one request. It takes apart the
// response statement bundle by bundle, moves the parcel cursor (asking for
// further response messages with Continue requests), decodes row parcels
// into typed values, produces the fake result set that precedes each
// statement when fake result sets are on, and releases an unread response
// with a Cancel on Close.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvelinsql/framing/framing.h"
#include "korvelinsql/statements/bind_values.h"
#include "korvelinsql/statements/bulk_managers.h"
#include "korvelinsql/statements/column_metadata.h"
#include "korvelinsql/statements/typed_values.h"
#include "platform/sql/sql.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;

// What a rows object needs of its connection: send one request message and
// wait for the reply. The connection's socket in production; a scripted
// peer in tests.
class RequestChannel {
 public:
  virtual ~RequestChannel() = default;
  virtual kv::Result<Bytes> sendAndReceive(ByteView message) = 0;
  // A request whose reply a later receive reads (send-only and
  // receive-only requests); channels without a session of their own refuse.
  virtual kv::Error send(ByteView message) { return kv::Error("this request channel cannot send alone"); }
  virtual kv::Result<Bytes> receive() { return kv::Error("this request channel cannot receive alone"); }
};

// Sends over the connection's own socket.
class ConnectionChannel : public RequestChannel {
 public:
  explicit ConnectionChannel(KorvelinConnection& conn) : conn_(conn) {}
  kv::Result<Bytes> sendAndReceive(ByteView message) override;
  kv::Error send(ByteView message) override;
  kv::Result<Bytes> receive() override;

 private:
  KorvelinConnection& conn_;
};

// A row sent in parts is joined up to this size.
inline constexpr size_t kMaxMultipartRowBytes = size_t(1) << 30;

// The generic SQL layer's end-of-data indication.
const kv::Error& ErrEndOfRows();

struct BatchStatementError {
  uint16_t m_uErrorCode = 0;
  std::string m_sErrorMsg;
};

bool messagesResultSet(uint16_t activityType);
bool containsStatementError(const std::vector<ByteView>& parcels);
void debugLogParcelHeaders(const KorvelinConnection& conn, std::string_view caller,
                           const std::vector<ByteView>& parcels);

// The nine columns of a fake result set.
struct FakeColumn {
  std::string_view name;
  std::string_view typeName;
  int64_t length;
  bool variable;
  ScanType scanType;
};
extern const FakeColumn kFakeColumns[9];

class fileImporter;

// What a request asks for: its translated text, and the options that the
// connection's settings and the escape functions (while the text is
// translated) set and the request's parcels carry.
struct RequestOptions {
  bool m_bFakeResultSets = false;
  bool m_bPOSIXlt = false;
  std::string m_sNativeSQL;
  uint8_t m_byLOBSelect = 'I';
  bool m_bUseLOB = false;
  uint32_t m_uResponseLimit = 0;
  bool m_bNoExecute = false;

  // Request composition.
  uint8_t m_byRPO = 'B';
  uint8_t m_byCLOBTranslate = 'L';
  bool m_bFailFast = false;
  bool m_bWantSIP = false;
  bool m_bSendSIP = false;
  bool m_bWantBigRows = false;
  uint32_t m_uRequestLimit = 0;
  bool m_bCommitRequest = false;
  bool m_bCommitEscape = false;  // the request carries the commit escape itself
  bool m_bBypassTxCommands = false;
  bool m_bSendOnly = false;
  bool m_bReceiveOnly = false;

  // Set by the driver escape functions.
  uint64_t m_uRowsHandle = 0;
  bool m_bUntrusted = false;
  ParameterDataTypes m_mapParameterDataTypes;
  bool m_bGetErrors = false;
  bool m_bGetWarnings = false;
  bool m_bLSN = false;
};

// What the escape functions ask of a bulk load or export, and the export
// whose control rows these are (or whose request built it).
struct BulkSettings {
  uint32_t m_uErrorQueryCount = 21;
  uint32_t m_uErrorQueryInterval = 500;
  std::string m_sErrorTable1Suffix = "_ERR_1";
  std::string m_sErrorTable2Suffix = "_ERR_2";
  std::string m_sErrorTableDatabase;
  uint32_t m_uSessions = 0;
  bool m_bRequirePourwell = false;
  bool m_bTryPourwell = false;
  bool m_bRequireDrawwell = false;
  bool m_bTryDrawwell = false;
  std::shared_ptr<drawwellManager> m_drawwellManager;
};

// The CSV file a request reads its rows from or writes its result sets to.
struct CsvSettings {
  std::string m_sCSVPathName;
  fileImporter* m_fileImporter = nullptr;  // while a CSV file's rows are read
  std::string m_sExportPathName;
  int m_nFileExporterType = 0;
  std::string m_sFieldSeparator;
  std::string m_sFieldQuote;
  // An exporter lent by a bulk export (KORVELIN_SET_FILE_EXPORTER): the
  // records are written into it and it stays open.
  fileExporter* m_fileExporter = nullptr;
};

// The errors of a batch request's statements, by row of the batch.
struct BatchErrors {
  bool m_bProcessingBatchRequest = false;
  uint16_t m_uBatchSegmentStartRow = 0;
  std::map<uint16_t, BatchStatementError> m_batchStatementErrorMap;
};

// Where a fake result set stands: none, its one row still to come, or its
// row taken.
enum class FakeState : uint8_t { None, RowPending, RowTaken };

class KorvelinRows : public ColumnLists {
 public:
  KorvelinRows(KorvelinConnection& conn, RequestChannel& channel);

  // Takes the first response message of the request: splits it into
  // parcels, notes the end of the request, takes apart the first bundle,
  // folds a messages result set into the warning text, and turns the
  // warnings warningIsReallyError names into errors of the statement.
  kv::Error processFirstResponse(const kv::Error& prior, Bytes message);

  // Response processing.
  kv::Error fetchNextParcel();
  void processEndRequest(const std::vector<ByteView>& parcels);
  void processEndRequest(bool holdsEndRequest);
  // The statement whose first parcel is at the cursor: its outcome and its
  // description, read parcel by parcel with the cursor, across messages
  // (a Continue fetches the next) as a statement's rows are. `batchParcels`
  // lists the message's parcels for a batch request's statement errors.
  kv::Error processResponseBundle(const kv::Error& prior, const std::vector<ByteView>& batchParcels);
  kv::Error processStatementErrors(const std::vector<ByteView>& parcels);
  kv::Error fetchMessagesFromResultSet();

  // The rows interface of the generic SQL layer.
  std::vector<std::string> Columns() const;
  // As many as Columns has, without making the names.
  size_t ColumnCount() const;
  std::string ColumnTypeDatabaseTypeName(size_t col) const;
  std::pair<int64_t, bool> ColumnTypeLength(size_t col) const;
  std::pair<bool, bool> ColumnTypeNullable(size_t col) const;
  struct PrecisionScale {
    int64_t precision = 0, scale = 0;
    bool ok = false;
  };
  PrecisionScale ColumnTypePrecisionScale(size_t col) const;
  ScanType ColumnTypeScanType(size_t col) const;
  // Fills dest (one entry per column) with the next row; ErrEndOfRows() at
  // the end of the result set.
  kv::Error Next(std::vector<HostValue>& dest);
  // Rows of the current result set as CSV lines (kv::sql::CsvRows), each
  // value as String gives it; for plain results read as typed values.
  bool CanReadCsv() const;
  kv::Result<size_t> NextCsv(size_t max, kv::sql::CsvRows& out);
  bool HasNextResultSet() const;
  kv::Error NextResultSet();
  kv::Error consumeCurrentResultSet();
  kv::Error Close();
  bool IsClosed() const { return m_bClosed; }
  bool ResultPOSIXlt() const { return m_options.m_bPOSIXlt; }

  std::string String() const;
  uint16_t currentFlavor() const;
  // Rows of a bulk export's control session read through its manager.
  bool drawwellControl() const;
  ByteView cursor() const { return m_abyCurrentParcelHeader; }

  // The parts others fill: the request's options, the bulk and CSV
  // settings, the batch's errors.
  RequestOptions& Options() { return m_options; }
  const RequestOptions& Options() const { return m_options; }
  BulkSettings& Bulk() { return m_bulk; }
  const BulkSettings& Bulk() const { return m_bulk; }
  CsvSettings& Csv() { return m_csv; }
  const CsvSettings& Csv() const { return m_csv; }
  BatchErrors& Batch() { return m_batch; }
  const BatchErrors& Batch() const { return m_batch; }

  // The response cursor as others see it: the request the answer belongs
  // to, whether the database's spool of it is released, the fake result
  // set, and the outcome of the statement under the cursor.
  uint32_t RequestNumber() const { return m_uRequestNumber; }
  // Taken from the header of the request's first reply.
  void SetRequestNumber(uint32_t n) { m_uRequestNumber = n; }
  bool SpoolFreed() const { return m_bFreedSpool; }
  // Released by the request itself (no Cancel at Close).
  void AvoidFreeingSpool() { m_bFreedSpool = true; }
  // A reply of a request in pieces that is not the last keeps the spool as
  // it was before the reply was read.
  void RestoreSpoolFreed(bool freed) { m_bFreedSpool = freed; }
  FakeState FakeResultSet() const { return m_nFakeState; }
  bool FakeRowPending() const { return m_nFakeState == FakeState::RowPending; }
  void StartFakeResultSet() { m_nFakeState = FakeState::RowPending; }
  uint32_t StatementNumber() const { return m_uStatementNumber; }
  uint16_t ActivityType() const { return m_uActivityType; }
  uint64_t ActivityCount() const { return m_uActivityCount; }
  // The rows a bulk load stored, or a bulk export's sessions read.
  void SetActivityCount(uint64_t n) { m_uActivityCount = n; }
  uint16_t WarningCode() const { return m_uWarningCode; }
  const std::string& RawWarningMsg() const { return m_sRawWarningMsg; }
  const std::string& WarningMsg() const { return m_sWarningMsg; }
  void SetWarning(uint16_t code, std::string message) {
    m_uWarningCode = code;
    m_sWarningMsg = std::move(message);
  }

  KorvelinConnection& m_con;
  RequestChannel& m_channel;

 private:
  template <typename Take>
  kv::Error walkRow(ByteView row, Take&& take);
  kv::Error decodeRow(ByteView row, const SharedStorage& keep, std::vector<HostValue>& dest);
  // Where the cursor stands when the next row is asked for: on a row, at
  // the end of the result set, or at the end of the request.
  enum class RowPlace { Row, End, EndOfRequest };
  kv::Result<RowPlace> placeOfNextRow();
  // At a row: its bytes (joined when sent in parts) and what keeps them;
  // the cursor moves past it. Without `keepMessage` the bytes of a row in
  // one part are kept only until the next row is taken.
  kv::Error takeRowBytes(ByteView& row, SharedStorage& keep, bool keepMessage);
  // Steps of Next past the fake row, on this rows object's own cursor.
  kv::Error readRecord(std::vector<HostValue>& dest, drawwellManager* manager);
  kv::Error drawwellEndOfBlock(drawwellManager& m, std::vector<HostValue>& dest);
  bool exportSession() const;
  void storeOutcome(uint32_t stmt, uint16_t type, uint64_t count, uint16_t code, std::string raw, std::string text);
  // Replaces the current message, giving the storage of the one before it
  // back to the connection when no value refers to it.
  void takeMessage(std::shared_ptr<Bytes> msg);

  RequestOptions m_options;
  BulkSettings m_bulk;
  CsvSettings m_csv;
  BatchErrors m_batch;

  // The response cursor.
  std::shared_ptr<Bytes> m_message;  // the message the cursor points into
  // The message before it: a row taken at the end of one message is still
  // read after the cursor moved on to the next.
  std::shared_ptr<Bytes> m_previousMessage;
  ByteView m_abyCurrentParcelHeader;
  uint32_t m_uRequestNumber = 0;
  bool m_bFreedSpool = false;
  bool m_bClosed = false;
  FakeState m_nFakeState = FakeState::None;
  // The outcome of the statement under the cursor.
  uint32_t m_uStatementNumber = 0;
  uint16_t m_uActivityType = 0;
  uint64_t m_uActivityCount = 0;
  uint16_t m_uWarningCode = 0;
  std::string m_sRawWarningMsg;
  std::string m_sWarningMsg;
};

}  // namespace korvelinsql
