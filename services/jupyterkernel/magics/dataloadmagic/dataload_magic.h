// The %dataload magic: loads a CSV file, named relative to the JupyterLab
// root, into a table of the active connection's database through the data
// load service. The file must lie under the JupyterLab root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "services/jupyterkernel/magic_dispatch.h"
#include "services/jupyterkernel/shell_handler.h"
#include "util/error.h"

namespace kv::jupyterkernel::magics {

// What the magic needs of the connection registry and the data load service.
class DataLoadBackend {
 public:
  virtual ~DataLoadBackend() = default;
  virtual std::string ActiveConnectionID() = 0;
  virtual Error LoadData(const std::string& database, const std::string& table, const std::string& connectionID,
                         const std::string& filePath, int64_t batchSize, const std::string& autocommit,
                         const std::string& mode, int64_t skipRows) = 0;
};

// Null restores the registry and the process-wide service.
void SetDataLoadBackend(std::shared_ptr<DataLoadBackend> backend);

MagicOutcome dataLoadHandler(const ParamMap& params, const MsgReceipt& receipt);

// Registers "%dataload" and adds to the kernel the interrupt that stops a
// running load. Call before the kernel runs.
void InstallDataLoadMagic(ShellHandlers& kernel);

}  // namespace kv::jupyterkernel::magics
