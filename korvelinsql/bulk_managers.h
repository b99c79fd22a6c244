// The managers a connection holds for its open bulk loads and exports. The
// bulk transfer implements them; the connection only ends them in Close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace korvelinsql
