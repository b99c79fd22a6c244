// %installfile, %rmfile and %showfile: installed files of the database
// system, managed with its SYSUIF procedures and listed with SHOW FILE.
// Every name the user gives reaches the statement quoted (SQL strings for
// the procedures' arguments, a quoted identifier for SHOW FILE).
#include <string>
#include <vector>

#include <fmt/format.h>

#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/magics/scriptmagics/script_magics.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::jupyterkernel::magics::script {

namespace {

namespace db = kv::dbaccess;

// A name that is not in this list ends the magic before any value is looked at, so a new parameter
// has to be entered here as well as read in the handler.
const std::vector<std::string>& InstallAllowed() {
  static const std::vector<std::string> v = {"regname", "filename", "localfile", "text", "replace", "forcereplace"};
  return v;
}
const std::vector<std::string>& RemoveAllowed() {
  static const std::vector<std::string> v = {"regname", "forceremove", "prompt"};
  return v;
}
// "0" is the key of the first positional parameter, which lets a cell give the file's name without
// regname=.
const std::vector<std::string>& ShowAllowed() {
  static const std::vector<std::string> v = {"regname", "0", "linenums"};
  return v;
}

// A boolean parameter, with the magic's own message for a bad value.
kv::Result<bool> Bool(const ParamMap& p, const std::string& key, bool def, const std::string& message) {
  // getBoolVal answers with the text "true" or "false", so "T" arrives here as "true"; an empty or
  // absent parameter gives `def`. Its own error text is dropped for `message`, which names the
  // parameter.
  auto v = getBoolVal(Param(p, key), def);
  if (!v.ok()) return Error(message);
  return *v == "true";
}

// Gives the reserved connection back on every way out of a handler, early error returns included.
// Create it only once the reservation has succeeded, and before the results: locals are destroyed
// in reverse order, so results declared after it go while the connection is still held.
struct FreeOnReturn {
  std::string id;
  ~FreeOnReturn() { freeConnection(id); }
};

}  // namespace

// Parameters come first, then the local file, and only then the connection, so a bad cell reserves
// nothing. The first failing check decides the message: text=yes with a missing file reports the
// text parameter.
MagicOutcome installFileHandler(const ParamMap& params, const MsgReceipt&) {
  if (Error e = checkForUnexpectedParameter(params, InstallAllowed(), false); !e.ok()) return Fail(e);
  const std::string regname = Param(params, "regname");
  if (regname.empty()) return Fail(Error("regname parameter must be specified"));
  const std::string filename = Param(params, "filename");
  if (filename.empty()) return Fail(Error("filename parameter must be specified"));
  const std::string localfile = Param(params, "localfile");
  if (localfile.empty()) return Fail(Error("localfile parameter must be specified"));
  auto text = Bool(params, "text", true, "text parameter value must be 'true' or 'false'");
  if (!text.ok()) return Fail(text.error());
  auto replace = Bool(params, "replace", false, "replace parameter value must be 'true' or 'false'");
  if (!replace.ok()) return Fail(replace.error());
  auto force = Bool(params, "forcereplace", false, "forcereplace parameter value must be 'true' or 'false'");
  if (!force.ok()) return Fail(force.error());
  // The database asks the client for the file by this name, so the name must pass the rule for
  // files a cell may send before any statement carries it.
  if (Error e = checkFile(localfile); !e.ok()) return Fail(e);

  Context ctx = Context::Background();
  auto conn = getReleasableAdhocConn(ctx);
  if (!conn.ok()) return Fail(conn.error());
  FreeOnReturn free{conn->id};
  // `replace` chooses between the procedures and `force` matters only to the replacing one:
  // forcereplace=true alone still calls INSTALL_FILE, while both together call REPLACE_FILE with 1
  // as its last argument. An ok result goes through Fail as well and gives an outcome without
  // error text.
  return Fail(installFile(ctx, *conn->conn, getFileSpec(localfile, *text), filename, *replace, regname, *force));
}

// The question is asked before a connection is reserved, so none is held while the user thinks,
// and a refusal never touches the database.
MagicOutcome removeFileHandler(const ParamMap& params, const MsgReceipt& receipt) {
  if (Error e = checkForUnexpectedParameter(params, RemoveAllowed(), false); !e.ok()) return Fail(e);
  const std::string regname = Param(params, "regname");
  if (regname.empty()) return Fail(Error("regname parameter must be specified"));
  auto force = Bool(params, "forceremove", false, "forceremove value must be 'true' or 'false'");
  if (!force.ok()) return Fail(force.error());
  auto prompt = Bool(params, "prompt", true, "prompt value must be 'true' or 'false'");
  if (!prompt.ok()) return Fail(prompt.error());
  if (*prompt) {
    auto answer = PromptForInput(receipt, "Are you sure? ", false);
    if (!answer.ok())
      return Fail(PromptFailure(answer.error(), "No file removed",
                                "Give prompt=false to remove the file without being asked."));
    // Only the whole word counts, in any case: "yEs" goes on, while "y" ends the magic with
    // neither an error nor any output.
    if (ToUpper(*answer) != "YES") return {};
  }
  // With regname=old and forceremove=T this becomes CALL SYSUIF.REMOVE_FILE('old', 1).
  const std::string sql = fmt::format("CALL SYSUIF.REMOVE_FILE({}, {})", SQLString(regname), *force ? "1" : "0");

  Context ctx = Context::Background();
  auto conn = getReleasableAdhocConn(ctx);
  if (!conn.ok()) return Fail(conn.error());
  FreeOnReturn free{conn->id};
  // Printed before the run, so the user sees the statement even when it fails.
  KernelOut(fmt::format("Running the SQL to remove the file: {}\n\n", sql));
  auto r = conn->conn->RunSQL(ctx, 10, sql);
  if (!r.ok()) return Fail(r.error());
  KernelOut(fmt::format("Removed the file '{}'\n", regname));
  // Has to come before the return, where `free` releases the connection.
  Drain(ctx, *r);
  return {};
}

// Follows a fixed chain in which each result is fetched from the one before: begin and chunk for
// the install command, then begin and one or more chunks for the text, then the end marker. The
// casts tell the kinds apart, and nearly every result out of turn ends the magic with an error
// naming its kind.
MagicOutcome showFileHandler(const ParamMap& params, const MsgReceipt&) {
  if (Error e = checkForUnexpectedParameter(params, ShowAllowed(), true); !e.ok()) return Fail(e);
  std::string regname = Param(params, "regname");
  // The named form wins when both are given; the positional one is then ignored.
  if (regname.empty()) regname = Param(params, "0");
  if (regname.empty()) return Fail(Error("regname parameter or the registered file name must be specified"));
  auto linenums = Bool(params, "linenums", true, "linenums value must be 'true' or 'false'");
  if (!linenums.ok()) return Fail(linenums.error());
  const std::string sql = "SHOW FILE " + QuotedIdentifier(regname);

  Context ctx = Context::Background();
  auto conn = getReleasableAdhocConn(ctx);
  if (!conn.ok()) return Fail(conn.error());
  FreeOnReturn free{conn->id};
  auto r = conn->conn->RunSQL(ctx, 10, sql);
  if (!r.ok()) return Fail(r.error());

  // The first result set holds the command that installed the file.
  auto begin = std::dynamic_pointer_cast<db::BeginResultSetResult>(*r);
  if (!begin) return Fail(Error::Format("Expected dbaccess.BeginResultSetResult, got {}", KindName(*r)));
  // An unexpected count is only logged, since the listing does not depend on it.
  if (begin->RowCountKnown && begin->RowCount != 1) {
    log::Debugf("Expected one row in first SHOW FILE result set, got {}", begin->RowCount);
  }
  auto next = begin->GetNextResult(ctx);
  if (!next.ok()) return Fail(next.error());
  auto chunk = std::dynamic_pointer_cast<db::ResultSetChunkResult>(*next);
  if (!chunk) return Fail(Error::Format("Expected dbaccess.ResultSetChunkResult, got {}", KindName(*next)));
  // Guards against no rows, a row without columns and a null value, in that order; in each case
  // the heading is left out and the listing goes on.
  if (!chunk->ColumnValues.empty() && !chunk->ColumnValues.front().empty() && chunk->ColumnValues.front().front()) {
    KernelOut(fmt::format("Command used to install file '{}':\n{}\n\n", regname,
                          chunk->ColumnValues.front().front()->StringValue()));
  }

  // The second holds the file's text.
  next = chunk->GetNextResult(ctx);
  if (!next.ok()) return Fail(next.error());
  begin = std::dynamic_pointer_cast<db::BeginResultSetResult>(*next);
  if (!begin) return Fail(Error::Format("Expected dbaccess.BeginResultSetResult. Got {}", KindName(*next)));
  // Used only in the closing debug line; a different count does not fail the magic.
  const uint64_t expected = begin->RowCount;
  next = begin->GetNextResult(ctx);
  if (!next.ok()) return Fail(next.error());
  chunk = std::dynamic_pointer_cast<db::ResultSetChunkResult>(*next);
  if (!chunk) {
    // The listing goes on from an empty chunk, which has no continuation.
    log::Errorf("Expected dbaccess.ResultSetChunkResult. Got {}", KindName(*next));
    // Keeps the loop from dereferencing null. It prints nothing for this chunk, and asking the
    // chunk for its successor then gives the error that ends the magic.
    chunk = std::make_shared<db::ResultSetChunkResult>();
  }
  // Both run across chunks, so numbering does not restart. `line` counts printed lines and
  // `printed` counts values: one value with two line feeds adds 3 to the first and 1 to the
  // second.
  int64_t line = 0;
  uint64_t printed = 0;
  for (;;) {
    std::string out;
    for (const auto& row : chunk->ColumnValues) {
      for (const auto& v : row) {
        std::string text = v ? v->StringValue() : std::string();
        for (char& c : text) {
          // Each carriage return becomes a line feed of its own, so "a\r\nb" is listed as three
          // lines, the middle one empty.
          if (c == '\r') c = '\n';
        }
        ++printed;
        if (!*linenums) {
          out += text + "\n";
          continue;
        }
        size_t start = 0;
        // Splits at line feeds. For "a\nb" the first pass finds 1, prints "a" and sets start to 2;
        // the second finds none and prints the rest, as substr cuts the oversized length at the
        // end of the text. An empty value still gives one numbered line.
        for (;;) {
          const size_t nl = text.find('\n', start);
          out += fmt::format("{:6d}  {}\n", ++line, text.substr(start, nl - start));
          if (nl == std::string::npos) break;
          start = nl + 1;
        }
      }
    }
    // Written chunk by chunk, so lines already read stay visible if a later fetch fails.
    KernelOut(out);
    next = chunk->GetNextResult(ctx);
    if (!next.ok()) return Fail(next.error());
    // Must be tested before the cast to a chunk, which would report the normal end as an error.
    if (std::dynamic_pointer_cast<db::NoMoreResults>(*next)) {
      log::Debugf("Expected {} rows, got {}", expected, printed);
      return {};
    }
    chunk = std::dynamic_pointer_cast<db::ResultSetChunkResult>(*next);
    if (!chunk) return Fail(Error::Format("Expected dbaccess.ResultSetChunkResult, got {}", KindName(*next)));
  }
}

}  // namespace kv::jupyterkernel::magics::script
