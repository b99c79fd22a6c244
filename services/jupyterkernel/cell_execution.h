// Cell execution: one execute request, taken from the execution queue, is
// numbered, bracketed by status busy/idle, shown as execute_input, evaluated
// (magic, snippet request or SQL) with everything it prints forwarded as
// stream messages, and answered with execute_reply (after an error message
// when it failed).
//
// SQL runs through the query service on a query task of its own, while the
// cell's task publishes what arrives on the run's data channel. A run that
// lost its connection (dbaccess::ErrConnectionLost, "Connection failure")
// prompts for the password and reconnects; the cell itself is not run
// again, and its reply says what of it ran (lost_run_notice.h). A reconnect
// that fails leaves the profile lost, and the next cell tries again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "services/jupyterkernel/msg_receipt.h"
#include "services/jupyterkernel/shell_handler.h"
#include "util/context.h"
#include "util/error.h"

namespace kv::jupyterkernel {

// The row limit and hide-warnings setting the connect magic leaves for later
// cells: the line form's pair for ordinary cells, the cell form's for cells
// that begin with "%%". Warnings are hidden when the setting is exactly
// "true".
struct CellConnectionSettings {
  int64_t rowLimit = 0;
  std::string hideWarnings;
};
void SetLineSettings(CellConnectionSettings s);
void SetCellSettings(CellConnectionSettings s);
CellConnectionSettings LineSettings();
CellConnectionSettings CellSettings();

// What a reconnect needs of the connection registry.
class ReconnectServices {
 public:
  virtual ~ReconnectServices() = default;
  virtual std::string ActiveProfileName() = 0;
  virtual std::string ActiveConnectionID() = 0;
  // The value of the profile's first connection property whose name holds "mech".
  virtual std::string GetProfileLogmechProperty(const std::string& profile) = 0;
  virtual Error DisconnectProfileMap(const Context& ctx, const std::string& profile, bool flag) = 0;
  virtual Error HandleReconnect(const std::string& profile, const std::string& connectionID,
                                const std::string& password) = 0;
  // The profile a connection belongs to (its reconnect is that profile's).
  virtual std::string ProfileOf(const std::string& connectionID) {
    (void)connectionID;
    return ActiveProfileName();
  }
  // True when a connection of the profile is known lost.
  virtual bool ProfileLost(const std::string& profile) {
    (void)profile;
    return false;
  }
};
void SetReconnectServices(std::shared_ptr<ReconnectServices> services);

// The snippet lookup for cells such as "tables?": prints the matching
// snippets and returns no message, or fails. Until one is set, no snippet
// is known.
using SnippetLookup = std::function<Error(const std::string& cell)>;
void SetSnippetLookup(SnippetLookup lookup);
// One to three words of letters, the last ending in one question mark.
bool isSQLSnippet(const std::string& code);

// The execution counter (non-silent requests so far).
int64_t ExecutionCount();

// A text shown once, as a warning in the output of the next cell that is
// not silent (what the start did that the user must know).
void SetStartNotice(std::string text);

Error handleExecuteRequest(const MsgReceipt& request);
Error doEval(const std::string& code, const MsgReceipt& request);
Error handleReconnect(const std::string& connectionID, const MsgReceipt& request);
// The reconnect of a profile whose metadata (catalog) connection was found
// lost: the same prompt and confirmation as a SQL cell's, and every other
// lost connection of the profile is replaced with it.
Error ReconnectProfile(const std::string& profile, const MsgReceipt& request);
bool ProfileLost(const std::string& profile);
// Before a use that has sent nothing yet (a cell, a load): reconnects the
// profile of `connectionID` (the active connection when empty) when a
// session of it is known lost; no error when none is, or the reconnect
// succeeded.
Error ReconnectIfLost(const std::string& connectionID, const MsgReceipt& request);

// Adds cell execution to the kernel: execute requests go to the execution
// queue (whose thread starts once the first request is answered, or with
// the first cell), an interrupt cancels the query service, and the stop
// ends the running cell.
void InstallCellExecution(ShellHandlers& kernel);

// Start-up work that must be done before the first cell, though not before
// the kernel's first answer: runs, in order, on the execution queue's thread
// before it takes its next cell; a cell that comes sooner waits for it.
void RunBeforeFirstCell(std::function<void()> step);

}  // namespace kv::jupyterkernel
