// The bulk-export manager of a SELECT request that carries
// KORVELIN_TRY_DRAWWELL or KORVELIN_REQUIRE_DRAWWELL. It opens a control
// session and export sessions of its own, begins the export on the control
// session, submits the SELECT there, and then fetches the result in blocks:
// every export session in use is sent a block request (a raw 4- or 8-byte
// text) before any reply is read, so one cycle of blocks is always in flight
// while the application reads the previous one. The control rows that the
// application reads take their records from the export sessions' block rows.
//
// With KORVELIN_WRITE_CSV as well, the CSV variant writes every result set
// into a file of its own during executeSelect instead.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvelinsql/bulk/bulk_sessions.h"
#include "korvelinsql/statements/bind_values.h"
#include "korvelinsql/statements/bulk_managers.h"
#include "korvelinsql/statements/bulk_routes.h"
#include "korvelinsql/statements/column_metadata.h"
#include "korvelinsql/statements/csv_exporter.h"
#include "korvelinsql/statements/drawwell_layout.h"
#include "korvelinsql/statements/rows.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;
struct NewDrawwellManager;

// The block count of a statement exported without spool: never reached.
inline constexpr uint64_t kDrawwellNoSpoolBlocks = 0x7FFFFFFFFFFFFFFEULL;
// The database's answer to a block request without spool once the
// statement's rows are all handed out.
inline constexpr int kDrawwellNoMoreBlocks = 9112;

// The raw bytes of one block request: the statement number (4 bytes) without
// spool; statement number and block number (4 bytes each) with spool.
std::string drawwellBlockRequest(bool noSpool, uint32_t statement, uint64_t block);

// Whether a column of this cooked type can be exported at all.
bool drawwellExportable(uint16_t cookedType);

class drawwellManagerBase : public drawwellManager, public std::enable_shared_from_this<drawwellManagerBase> {
 public:
  explicit drawwellManagerBase(std::shared_ptr<KorvelinRows> appRows);
  ~drawwellManagerBase() override;
  drawwellManagerBase(const drawwellManagerBase&) = delete;
  drawwellManagerBase& operator=(const drawwellManagerBase&) = delete;

  drawwellManager* Value() override { return this; }
  kv::Error closeDrawwell() override;
  // Connect, begin, and the first cycle of blocks: afterwards the first
  // cycle has been received and the second requested.
  kv::Error executeSelect(const std::vector<NamedValue>& values) override;
  bool hadWarningsAtNew() const override { return m_bWarningsAtNew; }
  void setWarningsAtNew(bool b) override { m_bWarningsAtNew = b; }
  const std::vector<std::string>& getWarnings() const override { return m_asWarnings; }
  void setWarnings(std::vector<std::string> w) override { m_asWarnings = std::move(w); }
  void setFileExportPath(const std::string& path) override { m_sExportPathName = path; }
  bool isConnected() const override { return m_bConnected; }
  KorvelinConnection* getControlSession() const override { return m_control.con.get(); }
  KorvelinConnection& getAppCon() const { return m_appCon; }
  KorvelinRows* getAppRows() const override { return m_appRows.get(); }
  KorvelinRows* getControlRows() const override { return m_controlRows.get(); }
  std::shared_ptr<KorvelinRows> controlRows() const { return m_controlRows; }
  fileExporter* getFileExporter() const override { return m_fileExporter.get(); }
  int getFileExporterType() const override { return m_nFileExporterType; }

  KorvelinRows* getDrawwellRows() override;
  KorvelinRows* getNextDrawwellRows() override;
  int getDrawwellRowsIndex() const override { return m_nDrawwellRowsIndex; }
  uint32_t getStatementNumber() const override { return m_uStmtNumber; }
  uint64_t getBlkCount() const override { return m_uBlkCount; }
  uint64_t getBlkNumberReceive() const override { return m_uBlkNumberReceive; }
  void initStatementBlock() override;
  void initBindMetadata() override;
  kv::Error requestResults() override;
  kv::Error receiveResults() override;
  kv::Error nextExportResultSet() override;
  void copyColMDToControlRows() override;

  // The number of export sessions for a requested count (0: none named),
  // bounded by the control session's AMP count; warning 511 when the
  // request asked for more.
  uint32_t getSessionsCount(uint32_t requested);
  size_t exportSessions() const { return m_drawwellCon.size(); }
  const std::string& beginText() const { return m_sBeginDrawwell; }
  size_t resultSets() const { return m_aColumnMetadata.size(); }
  std::string String() const;

 protected:
  friend NewDrawwellManager newDrawwellManager(std::shared_ptr<KorvelinRows> rows);
  using Session = BulkSession;

  // Checks the current statement's columns of the prepared rows; a refused
  // column is a warning with the try form and an error otherwise.
  virtual kv::Error isKorvelinTypeSupported();
  kv::Error connectDrawwell();
  // Called for each export session once it is open.
  virtual void exportSessionOpened(KorvelinConnection& session);
  kv::Error beginDrawwell(const std::vector<NamedValue>& values);
  kv::Error endDrawwell();
  // Runs one receive-only request per session in use with `text`.
  kv::Error receiveWith(const std::string& text);
  // The export sessions in use: all of them, or as many as the statement
  // has blocks when that is fewer.
  size_t sessionsInUse() const;
  kv::Result<Session> openSession(const std::map<std::string, std::string>& overlay);
  kv::Result<uint64_t> exec(Session& s, const std::string& text);
  // Closes the sessions; they are kept (closed) while rows may still refer to them.
  kv::Error closeSessions();
  void trace(std::string_view what, std::string_view values) const;
  kv::Error refused(int warning, int error, const std::string& message);
  bool anyInUseUnfinished() const;

  std::shared_ptr<KorvelinRows> m_appRows;
  KorvelinConnection& m_appCon;
  std::shared_ptr<KorvelinRows> m_preparedRows;
  size_t m_nColumnMetadataIndex = 0;
  std::vector<std::vector<ColumnMetadata>> m_aColumnMetadata;
  std::vector<std::vector<std::string>> m_asColumnNames;
  std::vector<std::vector<ScanType>> m_atColumnScanTypes;
  Session m_control;
  std::shared_ptr<KorvelinRows> m_controlRows;
  std::vector<Session> m_drawwellCon;
  std::vector<Session> m_closed;
  std::vector<std::shared_ptr<KorvelinRows>> m_drawwellRows;
  std::vector<bool> m_drawwellRowsSkip;
  std::vector<bool> m_awaiting;  // per export session: a block request's reply is unread
  std::vector<NamedValue> m_aBindMetadata;
  int m_nDrawwellRowsIndex = 0;
  std::vector<std::string> m_asWarnings;
  bool m_bWarningsAtNew = false;
  std::string m_sBeginDrawwell;
  std::string m_sSelectStmt;
  bool m_bConnected = false;
  bool m_bDrawwelling = false;
  bool m_noSpoolEnabled = false;
  uint32_t m_uStmtNumber = 0;
  uint64_t m_uBlkNumberSend = 1;
  uint64_t m_uBlkNumberReceive = 1;
  uint64_t m_uBlkCount = 0;
  std::unique_ptr<fileExporter> m_fileExporter;
  std::string m_sExportPathName;
  int m_nFileExporterType = 0;
};

// Writes each result set of the request into its own CSV file during
// executeSelect; the control rows it hands out then stand after the last
// result set. Binary columns cannot be written to a CSV file and are refused
// with the try form as well.
class drawwellManagerCSV : public drawwellManagerBase {
 public:
  using drawwellManagerBase::drawwellManagerBase;
  ~drawwellManagerCSV() override;
  kv::Error closeDrawwell() override;
  kv::Error executeSelect(const std::vector<NamedValue>& values) override;
  kv::Error receiveResults() override;
  kv::Error nextExportResultSet() override;
  kv::Error writeExportedData();
  std::string String() const;

 protected:
  kv::Error isKorvelinTypeSupported() override;
  void exportSessionOpened(KorvelinConnection& session) override;
};

// The manager comes back also with an error; the caller then discards it.
struct NewDrawwellManager {
  std::shared_ptr<drawwellManagerBase> manager;
  kv::Error err;
};
NewDrawwellManager newDrawwellManager(std::shared_ptr<KorvelinRows> rows);

// The statement layer's road for a request with a Drawwell escape (the
// bulk routes' select).
BulkSelectOutcome routeDrawwell(const std::shared_ptr<KorvelinRows>& rows, const std::vector<NamedValue>& values);

}  // namespace korvelinsql
