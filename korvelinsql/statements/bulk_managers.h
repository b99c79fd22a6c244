// The managers a connection holds for its open bulk loads and exports, and
// the bulk transfer's part of a connection that keeps them. The bulk
// transfer implements the managers and fills the part; the statement layer
// reads what a bulk session is set up with; the connection only ends the
// part in Close.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/request_parcels.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinRows;
class KorvelinConnection;
class fileExporter;
struct NamedValue;

class BulkManager {
 public:
  virtual ~BulkManager() = default;
  virtual BulkManager* Value() { return this; }
};

class pourwellManager : public BulkManager {
 public:
  virtual bool pourwelling() = 0;
  virtual kv::Error rollbackPourwell() = 0;
  virtual kv::Error closePourwell() = 0;
};

// What the statement layer and the rows of a bulk export need of its
// manager. The control rows read their records from the export sessions'
// block rows through these operations.
class drawwellManager : public BulkManager {
 public:
  virtual kv::Error closeDrawwell() = 0;
  virtual kv::Error executeSelect(const std::vector<NamedValue>& values) = 0;
  virtual bool hadWarningsAtNew() const = 0;
  virtual void setWarningsAtNew(bool b) = 0;
  virtual const std::vector<std::string>& getWarnings() const = 0;
  virtual void setWarnings(std::vector<std::string> w) = 0;
  virtual void setFileExportPath(const std::string& path) = 0;
  virtual bool isConnected() const = 0;
  virtual KorvelinConnection* getControlSession() const = 0;
  virtual KorvelinRows* getAppRows() const = 0;
  virtual KorvelinRows* getControlRows() const = 0;
  virtual fileExporter* getFileExporter() const = 0;
  virtual int getFileExporterType() const = 0;

  // Row traversal.
  virtual KorvelinRows* getDrawwellRows() = 0;
  virtual KorvelinRows* getNextDrawwellRows() = 0;
  virtual int getDrawwellRowsIndex() const = 0;
  virtual uint32_t getStatementNumber() const = 0;
  virtual uint64_t getBlkCount() const = 0;
  virtual uint64_t getBlkNumberReceive() const = 0;
  virtual void initStatementBlock() = 0;
  virtual void initBindMetadata() = 0;
  virtual kv::Error requestResults() = 0;
  virtual kv::Error receiveResults() = 0;
  virtual kv::Error nextExportResultSet() = 0;
  virtual void copyColMDToControlRows() = 0;
};

// The managers of a connection's loads and exports under their trimmed
// request texts, and the settings of a session that a load or export opened.
class BulkTransferPart : public ConnectionPart {
 public:
  using Managers = std::map<std::string, std::shared_ptr<BulkManager>>;

  // Rolls back and closes every load, closes every export.
  kv::Error end(const KorvelinConnection& conn) override;
  // The managers a lookup by request text sees: on an export session of a
  // CSV bulk export, the application connection's.
  const Managers& visibleManagers() const { return m_pSharedManagers ? *m_pSharedManagers : m_mapRequestToManager; }

  Managers m_mapRequestToManager;
  // Set on the data sessions of a bulk load: their requests carry rows only.
  std::vector<BindMetadata> m_pourwellBindMetadata;
  // Set on the export sessions of a CSV bulk export: the application
  // connection's managers. Never owned or closed here.
  Managers* m_pSharedManagers = nullptr;
  // Where the rows a data session's request could not take begin.
  int64_t m_nPourwellCurrentRow = 0;
  // The length an export session's block request ends in.
  int m_nDrawwellReqMsgLen = 0;
};

// The connection's bulk transfer part, made on first use.
BulkTransferPart& bulkTransfer(KorvelinConnection& con);

}  // namespace korvelinsql
