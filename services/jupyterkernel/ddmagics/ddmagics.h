// The data-dictionary magics (%databases, %tables, %views, %columns,
// %rowcount, %columndist, %showddl, %sampledata) and the navigator magic
// (%navigator). The catalog magics read only named parameters, answer the
// navigator's JSON as a "datadictionary" message and never connect a
// profile themselves: the profile named by `connectname` must be connected.
// One whose connection is found lost is reconnected, with a SQL cell's
// prompt, and the query asked again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/jupyterkernel/magic_dispatch.h"
#include "util/error.h"

namespace kv::jupyterkernel::ddmagics {

// Enters the nine magics into the magic table.
void RegisterDictionaryMagics();

MagicOutcome databasesHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome tablesHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome viewsHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome columnsHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome rowCountHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome columnDistHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome showHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome sampleDataHandler(const ParamMap& params, const MsgReceipt& receipt);

// %navigator iszentrova | setflag,<kernel id> | getkernels | usersettings |
// connectionmanagementallowed. Anything else does nothing.
MagicOutcome navigatorHandler(const ParamMap& params, const MsgReceipt& receipt);

// Sets the navigator flag in a kernel's information file (in the folder of
// `kernelinfopath`). The identifier names a file of that folder only.
Error updateKernelInfo(bool navigatorFlag, const std::string& kernelID);
// The identifiers of the flagged kernels, in file-name order; nullopt when
// there are none.
Result<std::optional<std::vector<std::string>>> getNavigatorKernels();

}  // namespace kv::jupyterkernel::ddmagics
