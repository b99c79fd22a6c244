// Magics that work on the database system through a further ad-hoc
// connection of the active profile: the installed-file magics (%installfile,
// %rmfile, %showfile), the script table operator magic (%runsto, %%runsto)
// and the language information magics (%pyinfo, %rinfo).
//
// Each handler reserves its own connection after its parameters have
// passed and frees it on every way out; %runsto alone hands its connection
// to the run of the statement it returns, whose end frees it. Names and
// values the user gives go into statements as SQL strings or quoted
// identifiers; only the parts that are the user's own SQL by design (the
// script operator's ON input and options, consuming SQL and alias) go in as
// written.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/dbaccess/dbaccess.h"
#include "services/jupyterkernel/magic_dispatch.h"
#include "util/context.h"
#include "util/error.h"

namespace kv::jupyterkernel::magics::script {

// Registers the eight handlers in the magic table.
void RegisterScriptMagics();

// How the handlers reach the connection registry (tests set their own).
class ReservedConnections {
 public:
  virtual ~ReservedConnections() = default;
  // A further ad-hoc connection of the active profile.
  virtual kv::Result<std::string> Reserve(const Context& ctx) = 0;
  virtual kv::Result<std::shared_ptr<dbaccess::AdHocSQLConnection>> Lookup(const Context& ctx,
                                                                           const std::string& id) = 0;
  virtual Error Free(const Context& ctx, const std::string& id) = 0;
};
// Null restores the connection registry.
void SetReservedConnections(std::shared_ptr<ReservedConnections> connections);

// ---- pieces the magics share ----------------------------------------------

// "Unexpected parameter: <key or positional text>" for the first entry not
// allowed. A positional entry passes when exempt, or when it is a
// "name=value" pair whose named value is not empty.
Error checkForUnexpectedParameter(const ParamMap& params, const std::vector<std::string>& allowed,
                                  bool positionalExempt);
// "true" or "false" from T/F/TRUE/FALSE in any case; empty gives `def`.
kv::Result<std::string> getBoolVal(const std::string& text, bool def);

struct Releasable {
  std::string id;
  std::shared_ptr<dbaccess::AdHocSQLConnection> conn;
};
// Reserves with the kernel's output pointed at the process's own streams,
// so nothing the reservation prints reaches the cell.
kv::Result<Releasable> getReleasableAdhocConn(const Context& ctx);
// Frees `id`; a failure is logged only.
void freeConnection(const std::string& id);

char getDelimiter(std::string_view localPath);
// "'c" + "z" (text) or "b" (binary) + delimiter + path (quotes doubled) + "'".
std::string getFileSpec(const std::string& localPath, bool text);
Error checkFile(const std::string& localPath);
Error installFile(const Context& ctx, dbaccess::AdHocSQLConnection& conn, const std::string& fileSpec,
                  const std::string& fileName, bool replace, const std::string& regName, bool force);

// The value in single quotes, inner single quotes doubled.
std::string SQLString(std::string_view v);
// The value in double quotes, inner double quotes doubled.
std::string QuotedIdentifier(std::string_view v);
// "dbaccess.<kind>" of a result, "<nil>" for none.
std::string KindName(const dbaccess::ResultPtr& r);
// Reads the results after `cur` to their end; a failure ends the reading.
void Drain(const Context& ctx, dbaccess::ResultPtr cur);

// The start of a script that only the operator's instance with the one input
// row runs; the others read an empty input and print nothing.
inline constexpr std::string_view kInputGuard = "x=`cat`; if [ \"${x}\" != \"\" ]; then ";

// ---- handlers --------------------------------------------------------------

MagicOutcome installFileHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome removeFileHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome showFileHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome runSTOHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome pythonInfoHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome rInfoHandler(const ParamMap& params, const MsgReceipt& receipt);

// ---- the script operator statement -----------------------------------------

struct STOClauses {
  std::string onOptions, returns, delimiter, charset, quotechar, auth, as, fileName, command, scriptDB;
};
std::string getSTOsql(const std::string& consumeSQL, const std::string& on, const STOClauses& c);
// Whether an ON value holds a query (a whole word SELECT, SEL, RETRIEVE or
// RET in any case) and so goes in parentheses.
bool holdsQueryWord(const std::string& on);
// Undoes the log command's escaping: "\\" -> "\", "\t" -> tab.
std::string unescape(const std::string& line);

// The lines a shell command run through the script operator writes: printed
// under `title` when it is not empty, else returned.
kv::Result<std::vector<std::string>> getSimpleSTOOutput(dbaccess::AdHocSQLConnection& conn, const std::string& title,
                                                        const std::string& command);

}  // namespace kv::jupyterkernel::magics::script
