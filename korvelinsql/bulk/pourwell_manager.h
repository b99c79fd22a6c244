// The bulk-load manager of an INSERT that carries KORVELIN_TRY_POURWELL or
// KORVELIN_REQUIRE_POURWELL: whether the request can be loaded in bulk (the
// eligibility tests run in a fixed order; the try form turns a refusal into
// a warning, the require form into an error), the USING type of every
// column, and the SQL texts of the load. Every name the manager writes into
// SQL is quoted, with double quotes inside it doubled.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvelinsql/bulk/bulk_sessions.h"
#include "korvelinsql/outcome/source_location.h"
#include "korvelinsql/statements/batch.h"
#include "korvelinsql/statements/bind_values.h"
#include "korvelinsql/statements/bulk_managers.h"
#include "korvelinsql/statements/column_metadata.h"
#include "korvelinsql/statements/rows.h"
#include "korvelinsql/statements/statement.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;
struct NewPourwellManager;

// A name as a quoted SQL identifier.
std::string quotePourwellName(std::string_view name);

// Warning texts: "[Version v] [Session s] [Korvelin SQL Driver] [Warning c] m",
// one frame line, and "\nCaused by " with the cause when there is one.
std::string formatWarning(std::string_view cause, std::string_view message,
                          SourceLocation where = SourceLocation::current());
std::string makeDriverWarningCode(const KorvelinConnection& conn, std::string_view cause, int code,
                                  std::string_view message, SourceLocation where = SourceLocation::current());

// The VARCHAR length that carries a numeric target's value as text; 0 for
// other types.
uint8_t preferredVarCharLength(uint16_t type, uint8_t precision, uint8_t scale);

// Whether the text is an INSERT of placeholders only, into one table.
bool matchesPourwellInsert(std::string_view sql);

class pourwellManagerBase : public pourwellManager {
 public:
  explicit pourwellManagerBase(KorvelinRows& rows);

  pourwellManager* Value() override { return this; }
  // No load runs and no session is open before the load run exists, so
  // there is nothing to roll back or close.
  ~pourwellManagerBase() override;
  pourwellManagerBase(pourwellManagerBase&&) = default;
  bool pourwelling() override { return m_bPourwelling; }
  // Ends a running load, empties the table and drops the error tables.
  kv::Error rollbackPourwell() override;
  // Closes the second, data and control sessions.
  kv::Error closePourwell() override;

  // One execute's rows: opens the sessions and begins the load at the first
  // execute, sends the rows over the data sessions, reports rows that the
  // database did not accept, and ends the load at once under auto-commit.
  // `activityCount` receives the number of rows accepted.
  virtual kv::Error executeInsert(uint64_t& activityCount, std::vector<NamedValue>& values);
  // Checkpoints and ends the load, compares the row count and reports the
  // second error table; the sessions are closed.
  virtual kv::Error endPourwell();
  kv::Error connectPourwell();
  kv::Error beginPourwell();
  kv::Error abortPourwell();
  KorvelinConnection* getControlSession() const { return m_control.con.get(); }
  size_t dataSessions() const { return m_data.size(); }
  // Waits between polls of the first error table and between DDL retries;
  // tests replace it.
  std::function<void(std::chrono::milliseconds)> m_sleep;

  bool alreadyAutoCommitted() const { return m_bAlreadyAutoCommitted; }
  KorvelinConnection& getAppCon() const { return m_appCon; }
  const std::vector<BindMetadata>& getBindMetadata() const { return m_aBindMetadata; }
  const std::vector<std::string>& getWarnings() const { return m_asWarnings; }
  const std::vector<std::string>& getWarningsAtTypeCast() const { return m_asWarningsAtTypeCast; }
  bool hadWarningsAtNew() const { return m_bWarningsAtNew; }
  bool isBatchInsert() const { return m_bBatchInsert; }
  bool isConnected() const { return m_bConnected; }
  bool saveErrorsAndWarnings() const { return m_bSaveErrorsWarnings; }
  void setWarnings(std::vector<std::string> w) { m_asWarnings = std::move(w); }
  void setWarningsAtNew(bool b) { m_bWarningsAtNew = b; }

  // The USING type of one column for a bound type and byte count; adds the
  // column's share to the potential row data size. Empty with no error: no
  // bulk load for this column (try form; the warning is kept).
  kv::Result<std::string> getKorvelinTypeCast(int column, uint16_t boundType, uint64_t boundByteCount,
                                              uint64_t& rowDataSize, const ColumnMetadata& target);
  // The data sessions' USING ... INSERT statement for the bound types of
  // the load's first execute (one entry per parameter).
  kv::Result<std::string> getUsingInsertValues(const std::vector<BindMetadata>& binds);

  std::string String() const;

  // The number of data sessions: the requested count bounded by the AMP
  // count (warning 511 when cut), else the smaller of 8 and the AMP count.
  // A database that reports no AMPs is refused.
  kv::Result<uint32_t> getSessionsCount(uint32_t requested, uint16_t ampCount);

  // One execute's rows spread in turn over `sessions` data sessions, each
  // row followed by its load-wide row number (INTEGER, counted from 1). A
  // batch gives each session one argument holding its rows; a single row
  // goes to the session whose turn it is. The first execute fixes the bound
  // types and the USING text; later ones must bind the same types.
  struct Distribution {
    std::vector<std::vector<NamedValue>> perSession;
    kv::Error err;
  };
  Distribution distributeRows(std::vector<NamedValue>& values, size_t sessions);
  const std::string& usingInsertValues() const { return m_sUsingInsertValues; }
  int32_t currentRowNumber() const { return m_nCurrentRowNumber; }

  const std::string& tableName() const { return m_sTableName; }
  const std::string& errorTable1() const { return m_sTableNameErr1; }
  const std::string& errorTable2() const { return m_sTableNameErr2; }
  const std::string& beginLoading() const { return m_sBeginLoading; }
  const std::vector<ColumnMetadata>& parameters() const { return m_aParamMetadata; }

 protected:
  friend NewPourwellManager newPourwellManager(KorvelinRows& rows);
// The CSV variant, from a manager whose request passed the tests up to the
// INSERT syntax.
NewPourwellManager newPourwellManagerCSV(pourwellManagerBase&& base);
  friend NewPourwellManager newPourwellManagerCSV(pourwellManagerBase&& base);
  // Sends the lists in passes until every data session's rows are taken;
  // adds the accepted rows to `sent`.
  kv::Error sendPasses(std::vector<std::vector<NamedValue>>& lists, uint64_t& sent);
  // The checkpoint, END LOADING with its row-count check, the commits.
  kv::Error finishLoad();
  void resetLoad();
  // A refusal: a warning in the try form, the coded error otherwise.
  kv::Error refuse(int warning, int error, const std::string& message);

  using Session = BulkSession;
  kv::Result<Session> openSession(const std::map<std::string, std::string>& overlay);
  kv::Result<uint64_t> exec(Session& s, const std::string& text, std::vector<NamedValue> values = {});
  KorvelinStatement::Outcome query(Session& s, const std::string& text);
  kv::Result<int64_t> queryCount(Session& s, const std::string& text);
  kv::Error verifyPourwellErrorTable1RowCount(uint64_t expected, int32_t firstRow);
  kv::Error selectPourwellErrorTable1Rows(uint64_t toSend, uint64_t sent, int32_t firstRow);
  kv::Error selectPourwellErrorTable2();
  kv::Error selectPourwellErrorTable2Rows(int64_t count);
  kv::Error executeCreateOrDrop(Session& s, const std::string& ddl);
  kv::Error dropPourwellErrorTables();
  void sleepFor(std::chrono::milliseconds d);

  Session m_control, m_korv;
  std::vector<Session> m_data;
  bool m_bCheckPourwellErrorTable2 = false;
  uint64_t m_uNumTotalRowsSent = 0;

  // What the manager keeps of the request that built it (the rows object
  // itself ends with that request): its text, which keys the load's error
  // texts, and its settings.
  struct AppRequest {
    std::string nativeSQL;
    uint32_t sessions = 0;
    uint32_t errorQueryCount = 21;
    uint32_t errorQueryInterval = 500;
  } m_appRows;
  KorvelinConnection& m_appCon;
  std::vector<ColumnMetadata> m_aParamMetadata;  // of the prepared INSERT
  std::vector<BindMetadata> m_aBindMetadata;
  std::vector<std::string> m_asWarnings;
  bool m_bWarningsAtNew = false;
  std::vector<std::string> m_asWarningsAtTypeCast;
  bool m_bSaveErrorsWarnings = false;
  std::string m_sTableName, m_sTableNameErr1, m_sTableNameErr2, m_sBeginLoading;
  bool m_bConnected = false;
  bool m_bPourwelling = false;
  bool m_bAlreadyAutoCommitted = false;
  bool m_bBatchInsert = false;
  bool m_bTry = false;
  // Where warnings and errors of the load's own sessions are made; the
  // application connection until a control session exists.
  // The bound types that the load's data sessions carry, fixed by the first
  // execute.
  std::vector<BindMetadata> m_aLoadBindMetadata;
  std::string m_sUsingInsertValues;
  size_t m_nPourwellConIndex = 0;
  int32_t m_nCurrentRowNumber = 0;
};

// The data text of one row of the second error table: "\n" name=value per
// column, byte values as a hex dump of at most 64000 bytes.
std::string pourwellErrorTable2Data(const std::vector<std::string>& columns, const std::vector<HostValue>& row);

// The row number that follows every row of a load: INTEGER, 4 bytes big-endian.
KorvelinValue pourwellRowNumber(int32_t number);

// The load of a CSV file's records (KORVELIN_READ_CSV with a bulk-load
// escape): every column goes as VARCHAR text, the whole file in one execute,
// segment by segment, without row numbers. Rows refused while the database
// acquires them are missing from the count only; the error tables stay
// until the next load of the table drops them.
class pourwellManagerCSV : public pourwellManagerBase {
 public:
  explicit pourwellManagerCSV(pourwellManagerBase&& base) : pourwellManagerBase(std::move(base)) {}
  void setFileImporter(fileImporter* importer) { m_fileImporter = importer; }
  kv::Error executeInsert(uint64_t& activityCount, std::vector<NamedValue>& values) override;
  kv::Error endPourwell() override;

 private:
  friend NewPourwellManager newPourwellManagerCSV(pourwellManagerBase&& base);
  // The USING type of a column, by the target type alone.
  kv::Result<std::string> csvTypeCast(int column, uint64_t& rowDataSize, const ColumnMetadata& target);
  kv::Error distributeRecords(std::vector<std::vector<NamedValue>>& records,
                              std::vector<std::vector<NamedValue>>& lists);
  fileImporter* m_fileImporter = nullptr;  // the importer of the request being executed
};

// The manager comes back in every case; the caller uses it only when there
// is no error. A refusal in the try form leaves warnings and no error.
struct NewPourwellManager {
  std::unique_ptr<pourwellManagerBase> manager;
  kv::Error err;
};
NewPourwellManager newPourwellManager(KorvelinRows& rows);
// The CSV variant, from a manager whose request passed the tests up to the
// INSERT syntax.
NewPourwellManager newPourwellManagerCSV(pourwellManagerBase&& base);

}  // namespace korvelinsql
