// %runsto and %%runsto: a script run on the database system through its
// SCRIPT table operator. The handler builds the statement and hands it back
// as a "cellbody" message, so that cell evaluation runs it like any SQL cell
// on the connection reserved here; the cell form first installs its body as
// an installed file. The search path, the installed file and the statement
// share that one connection, hence one database session. When the run ends
// badly, the lines the server's script log gained meanwhile are shown.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/config/user_files.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/magics/scriptmagics/script_magics.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::jupyterkernel::magics::script {

namespace {

namespace db = kv::dbaccess;

constexpr std::string_view kDefaultCommand = "/opt/korvelin/languages/Python/bin/python3 %s";
constexpr std::string_view kScriptLog = "/var/opt/korvelin/kvtemp/uiflib/scriptlog";
// The most script log lines one failed run shows.
constexpr int64_t kMaxLogLines = 10000;

// The names the handler accepts. A parameter read there must be listed here too, or the first
// check rejects it. "cellbody" and "Is Cell Magic" carry the cell's text and form.
const std::vector<std::string>& Allowed() {
  static const std::vector<std::string> v = {
      "cellbody", "consumesql", "on",       "onoptions",    "returns", "delimiter", "charset",       "quotechar",
      "auth",     "as",         "filename", "replacefile", "forcereplace", "regname", "command", "Is Cell Magic"};
  return v;
}

// The command is a format with one text placeholder: every "%s" takes the
// script path and "%%" stands for one percent sign.
std::string FillCommand(const std::string& command, const std::string& path) {
  std::string out;
  for (size_t i = 0; i < command.size(); ++i) {
    // A percent sign at the very end has no partner and is copied as it is, like one before
    // another letter. With the path "./db/a.py", "python3 %s 5%% %d" becomes "python3 ./db/a.py 5%
    // %d". The inserted path is not scanned again, so a percent sign in a file name survives.
    if (command[i] == '%' && i + 1 < command.size()) {
      if (command[i + 1] == 's') {
        out += path;
        ++i;
        continue;
      }
      if (command[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += command[i];
  }
  return out;
}

// Turns the single row of HELP SESSION into a map from column name to value. The names come with
// the opening result and the values with the chunk, so the two are paired by position.
kv::Result<std::map<std::string, std::string>> getSessionParameters(const Context& ctx, db::AdHocSQLConnection& conn) {
  auto r = conn.RunSQL(ctx, 10, "HELP SESSION");
  if (!r.ok()) return r.error();
  auto begin = std::dynamic_pointer_cast<db::BeginResultSetResult>(*r);
  if (!begin) return Error::Format("Expected a dbaccess.BeginResultSetResult, got {}", KindName(*r));
  auto next = begin->GetNextResult(ctx);
  db::ResultPtr got;
  // A read error is only logged here; the empty result then fails the chunk test below, so the
  // caller gets that message and the log holds the cause.
  if (!next.ok()) {
    log::Errorf("{}", next.error().Wrap("Unable to get next result for session parameters"));
  } else {
    got = *next;
  }
  auto chunk = std::dynamic_pointer_cast<db::ResultSetChunkResult>(got);
  if (!chunk) return Error::Format("Expected a dbaccess.ResultSetChunkResult, got {}", KindName(got));
  std::map<std::string, std::string> out;
  // A null becomes an empty string, and no row at all gives an empty map. The caller treats both
  // like a missing entry.
  if (!chunk->ColumnValues.empty()) {
    const auto& row = chunk->ColumnValues.front();
    for (size_t i = 0; i < row.size() && i < begin->Columns.size(); ++i) {
      out[begin->Columns[i].Name] = row[i] && !row[i]->IsNull() ? row[i]->StringValue() : std::string();
    }
  }
  (void)chunk->GetNextResult(ctx);
  return out;
}

// Makes the given database the session's whole search path and tells the user so, since the change
// outlasts this call. It holds for this session, so it must run on the connection that later runs
// the script.
Error setUifDbPath(const Context& ctx, db::AdHocSQLConnection& conn, const std::string& database) {
  const std::string sql = "SET SESSION SEARCHUIFDBPATH = " + QuotedIdentifier(database);
  KernelOut(fmt::format("Setting the Session SearchUIFDBPath: {}\n", sql));
  auto r = conn.RunSQL(ctx, 10, sql);
  if (!r.ok()) return r.error();
  auto count = std::dynamic_pointer_cast<db::ActivityCountResult>(*r);
  if (!count) return Error::Format("Expected dbaccess.ActivityCountResult, got: {}", KindName(*r));
  log::Debugf("Running {} resulted in activity count of {}", sql, count->Count);
  // The rest of the reply is drained before the connection gets its next statement.
  Drain(ctx, *r);
  return Error();
}

// On success the caller owns the file and must remove it; after a failed write it is already gone.
kv::Result<std::string> writeToTempFile(const std::string& text) {
  std::string path = (std::filesystem::temp_directory_path() / "stoXXXXXX").string();
  // mkstemp replaces the six X characters in place, so the string must be writable and afterwards
  // holds the real name.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return Error::Format("Unable to create a temporary file: {}", std::strerror(errno));
  size_t done = 0;
  // One write may take just part of the text, so the loop goes on from the bytes done, and an
  // interrupted call is repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built first because close and unlink may change errno.
      Error e = Error::Format("Unable to write the temporary file {}: {}", path, std::strerror(errno));
      ::close(fd);
      ::unlink(path.c_str());
      return e;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) log::Errorf("Unable to close the temporary file {}: {}", path, std::strerror(errno));
  return path;
}

void removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    log::Debugf("Could not remove file: {}. Error: {}", path, std::strerror(errno));
  }
}

// Passes the cell's text to the database as a file: writes it to a temporary file, installs that
// under the given names and removes it whether or not the install succeeded.
Error installScript(const Context& ctx, db::AdHocSQLConnection& conn, const std::string& script,
                    const std::string& fileName, bool replace, const std::string& regName, bool force) {
  auto path = writeToTempFile(script);
  if (!path.ok()) return path.error();
  // Builds the location as a quoted SQL string in which a quote is doubled: the path /tmp/o'k
  // becomes 'cz!/tmp/o''k'.
  std::string spec = "'cz!";
  for (char c : *path) {
    spec += c;
    if (c == '\'') spec += '\'';
  }
  spec += '\'';
  Error e;
  {
    // The script is the cell's own text in a file of the kernel's, outside
    // the root: the database may elicit it while the install runs.
    config::KernelFileGrant grant(*path);
    e = installFile(ctx, conn, spec, fileName, replace, regName, force);
  }
  removeFile(*path);
  return e;
}

// Counts the log's lines with wc, whose output is the number, a blank and the file name; the blank
// as delimiter splits it into the two columns. Comparing counts from before and after a run tells
// which lines are new.
kv::Result<int64_t> getScriptLogLineCount(const Context& ctx, db::AdHocSQLConnection& conn) {
  const std::string sql = fmt::format(
      "SELECT numlines FROM SCRIPT (ON (SELECT 1 AS C0) PARTITION BY C0\n\tSCRIPT_COMMAND('{}wc -l {}; fi ') "
      "\n\tRETURNS('numlines varchar(30), filename varchar(1000)')\n\tdelimiter(' ')\n\t) order by 1;",
      kInputGuard, kScriptLog);
  auto r = conn.RunSQL(ctx, 10, sql);
  if (!r.ok()) return r.error();
  auto begin = std::dynamic_pointer_cast<db::BeginResultSetResult>(*r);
  if (!begin) return Error::Format("Expected a dbaccess.BeginResultSetResult, got {}", KindName(*r));
  auto next = begin->GetNextResult(ctx);
  db::ResultPtr got;
  if (!next.ok()) {
    log::Errorf("{}", next.error().Wrap("Unable to get script log line count"));
  } else {
    got = *next;
  }
  auto chunk = std::dynamic_pointer_cast<db::ResultSetChunkResult>(got);
  if (!chunk) return Error::Format("Expected a dbaccess.ResultSetChunkResult, got {}", KindName(got));
  for (const auto& row : chunk->ColumnValues) {
    if (row.empty() || !row.front()) continue;
    const std::string text(TrimSpace(row.front()->StringValue()));
    int64_t n = 0;
    // The whole text must be a number: "12a" stops before the end and is an error, and so is an
    // empty value.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
      return Error::Format("Unable to read the line count of the scriptlog: \"{}\"", text);
    }
    // The remaining results are drained before returning, because the same connection runs the
    // user's statement next.
    Drain(ctx, chunk);
    return n;
  }
  Drain(ctx, chunk);
  return Error("Did not get the line count of the scriptlog");
}

Error showScriptLog(const Context& ctx, db::AdHocSQLConnection& conn, int64_t oldCount, int64_t newCount) {
  if (oldCount < 0 || newCount <= oldCount) return Error();
  // The counts come from the server; all new lines arrive in one chunk, so
  // their number is bounded before it sizes one.
  newCount = std::min(newCount, oldCount + kMaxLogLines);
  // The log command escapes backslashes and tabs so that a line survives the
  // trip as one value; unescape undoes it.
  const std::string sql = fmt::format(
      "SELECT * FROM SCRIPT (ON (SELECT 1 AS C0) PARTITION BY C0\n\tSCRIPT_COMMAND('{}tail -n +{} {} | head -{} | sed "
      "-e {} -e {} ; fi ')\n\tRETURNS('theline varchar(10000)')  )",
      kInputGuard, oldCount + 1, kScriptLog, newCount - oldCount, R"("s/\\\\/\\\\\\\\/g")", R"("s/\\t/\\\\t/g")");
  log::Debugf("SQL to retrieve script log: {}", sql);
  // The chunk size equals the number of lines asked for, so one chunk holds them; the cap above
  // keeps it within int.
  auto r = conn.RunSQL(ctx, static_cast<int>(newCount - oldCount), sql);
  if (!r.ok()) return r.error();
  auto begin = std::dynamic_pointer_cast<db::BeginResultSetResult>(*r);
  if (!begin) return Error::Format("Expected a dbaccess.BeginResultSetResult, got {}", KindName(*r));
  auto next = begin->GetNextResult(ctx);
  if (!next.ok()) return next.error();
  auto chunk = std::dynamic_pointer_cast<db::ResultSetChunkResult>(*next);
  if (!chunk) return Error::Format("Expected a dbaccess.ResultSetChunkResult, got {}", KindName(*next));
  std::string out = "Server script log:\n";
  for (const auto& row : chunk->ColumnValues) {
    for (const auto& v : row) out += unescape(v ? v->StringValue() : std::string()) + "\n";
  }
  out += "\n";
  KernelErr(out);
  return Error();
}

}  // namespace

// Tells a query from a plain table name by looking for a query keyword as a whole word, in either
// case and on any line. "sel * from t" counts as a query, while "selected_rows" does not, because
// the underscore and letters continue the word.
bool holdsQueryWord(const std::string& on) {
  static const RE2 word("(?ims)(.*?)\\b(SELECT|SEL|RETRIEVE|RET)\\b(.*)");
  return RE2::PartialMatch(on, word);
}

// Reads each escape pair once, from left to right, so a doubled backslash followed by "t" gives a
// backslash and a "t", not a tab. A backslash before another character, or at the end, stays.
std::string unescape(const std::string& line) {
  if (line.find('\\') == std::string::npos) return line;
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      if (line[i + 1] == '\\') {
        out += '\\';
        ++i;
        continue;
      }
      if (line[i + 1] == 't') {
        out += '\t';
        ++i;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

// Writes the clauses in a fixed order and leaves out the optional ones that are empty. The
// consuming SQL, the ON text, its options and the AS text are SQL and go in unchanged; the other
// values become SQL strings. The script's path is relative: "./", the database, "/" and the file
// name.
std::string getSTOsql(const std::string& consumeSQL, const std::string& on, const STOClauses& c) {
  std::string s = consumeSQL;
  s += "\nSCRIPT(";
  s += "\n\tON ";
  // A query must stand in parentheses after ON; a table name goes in bare.
  s += holdsQueryWord(on) ? "(" + on + ")" : on;
  if (!c.onOptions.empty()) s += " " + c.onOptions;
  s += "\n\tSCRIPT_COMMAND(" + SQLString(FillCommand(c.command, "./" + c.scriptDB + "/" + c.fileName)) + ")";
  s += "\n\tRETURNS (" + SQLString(c.returns) + ")";
  if (!c.delimiter.empty()) s += "\n\tDELIMITER (" + SQLString(c.delimiter) + ")";
  if (!c.charset.empty()) s += "\n\tCHARSET (" + SQLString(c.charset) + ")";
  if (!c.quotechar.empty()) s += "\n\tQUOTECHAR (" + SQLString(c.quotechar) + ")";
  if (!c.auth.empty()) s += "\n\tAUTH (" + SQLString(c.auth) + ")";
  s += "\n)";
  if (!c.as.empty()) s += "\nAS " + c.as;
  return s;
}

// Checks the parameters before reserving a connection, so a bad call costs no session and needs no
// clean-up. After the reservation the order matters: the search path is settled, the script
// installed, the log counted, and then the statement is handed back.
MagicOutcome runSTOHandler(const ParamMap& params, const MsgReceipt&) {
  if (Error e = checkForUnexpectedParameter(params, Allowed(), false); !e.ok()) return Fail(e);
  const std::string body = Param(params, "cellbody");
  const bool cellForm = !Param(params, "Is Cell Magic").empty();
  std::string consumeSQL = Param(params, "consumesql");
  const std::string on = Param(params, "on");
  if (on.empty()) return Fail(Error("on parameter must be specified"));
  if (consumeSQL.empty()) consumeSQL = "SELECT * FROM ";

  STOClauses c;
  c.onOptions = Param(params, "onoptions");
  c.returns = Param(params, "returns");
  if (c.returns.empty()) return Fail(Error("returns parameter must be specified"));
  c.delimiter = Param(params, "delimiter");
  // Upper case first, so that "utf-16" is accepted too; an empty value leaves the clause out.
  c.charset = ToUpper(Param(params, "charset"));
  if (!c.charset.empty() && c.charset != "LATIN" && c.charset != "UTF-16") {
    return Fail(Error("The 'charset' parameter value must be either 'LATIN' or 'UTF-16'"));
  }
  c.quotechar = Param(params, "quotechar");
  c.auth = Param(params, "auth");
  c.as = Param(params, "as");
  c.fileName = Param(params, "filename");
  if (c.fileName.empty()) {
    return Fail(Error("The 'filename' parameter must be specified with the name of the script file"));
  }

  std::string regName;
  bool replace = false, force = false;
  // The install parameters are read for the cell form alone; the line form runs a file that is
  // already installed and ignores them.
  if (cellForm) {
    auto r = getBoolVal(Param(params, "replacefile"), false);
    if (!r.ok()) return Fail(Error("The 'replacefile' parameter value must be either 'true' or 'false'"));
    replace = *r == "true";
    auto f = getBoolVal(Param(params, "forcereplace"), false);
    if (!f.ok()) return Fail(Error("The 'forcereplace' parameter value must be either 'true' or 'false'"));
    force = *f == "true";
    regName = Param(params, "regname");
    if (regName.empty()) {
      return Fail(Error("The 'regname' parameter must be specified to give the installed file a registered name"));
    }
    if (body.empty()) return Fail(Error("The script contents must be specified after the first newline"));
  }

  c.command = Param(params, "command");
  if (c.command.empty()) c.command = kDefaultCommand;
  // The script path must appear somewhere in the command, so "python3" alone becomes "python3 %s".
  if (c.command.find("%s") == std::string::npos) c.command += " %s";

  Context ctx = Context::Background();
  auto reserved = getReleasableAdhocConn(ctx);
  if (!reserved.ok()) return Fail(reserved.error());
  const std::string id = reserved->id;
  std::shared_ptr<db::AdHocSQLConnection> conn = reserved->conn;
  // From here until the message is handed back, an error return must go through this function, or
  // the connection stays reserved.
  auto failFreeing = [&](Error e) {
    freeConnection(id);
    return Fail(std::move(e));
  };

  auto session = getSessionParameters(ctx, *conn);
  if (!session.ok()) return failFreeing(session.error());
  // A missing column reads as an empty string, because the map's index operator creates the entry.
  const std::string current = (*session)["Current DataBase"];
  if (current.empty()) return failFreeing(Error("HELP SESSION did not include Current DataBase"));

  // The script is found through the session's search path of installed
  // files; the current database must be on it.
  const std::string path = (*session)["SearchUIFDBPath"];
  size_t start = 0;
  // Compares the path's elements without regard to case but keeps the path's own spelling: with
  // "Tools,Sales" and the current database "SALES", the script's database is "Sales". Empty
  // elements are passed over.
  for (;;) {
    const size_t comma = path.find(',', start);
    const std::string element = path.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!element.empty() && ToUpper(element) == ToUpper(current)) {
      c.scriptDB = element;
      break;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // No element matched, so the path is set to the current database before a script is installed or
  // run.
  if (c.scriptDB.empty()) {
    if (Error e = setUifDbPath(ctx, *conn, current); !e.ok()) return failFreeing(e);
    c.scriptDB = current;
  }

  if (cellForm) {
    if (Error e = installScript(ctx, *conn, body, c.fileName, replace, regName, force); !e.ok()) return failFreeing(e);
  }

  // Counted after the install and just before the run, so that lines the install wrote are not
  // shown as the script's. If counting fails, the run goes on with -1, which later suppresses the
  // log.
  int64_t oldCount = -1;
  if (auto n = getScriptLogLineCount(ctx, *conn); n.ok()) {
    oldCount = *n;
  } else {
    log::Errorf("{}", n.error().Wrap("Unable to get script log line count"));
  }

  const std::string sql = getSTOsql(consumeSQL, on, c);
  KernelOut(fmt::format("Running the SQL:\n{}\n", sql));
  DataMessage m;
  m.type = "cellbody";
  m.data = sql;
  m.connectionID = id;
  // Runs after this handler has returned, so it captures by value; its copy of the shared pointer
  // keeps the connection alive until then. Without an error the log is not read.
  m.finished = [id, conn, oldCount](int code) {
    log::Debugf("We're done with end status {}", code);
    if (code != 0) {
      Context bg = Context::Background();
      auto n = getScriptLogLineCount(bg, *conn);
      if (!n.ok()) {
        // Trouble with the log is itself only logged, so control still reaches the release below.
        log::Errorf("Failed to get number of lines in script log: {}", n.error());
      } else if (*n != oldCount) {
        if (Error e = showScriptLog(bg, *conn, oldCount, *n); !e.ok()) {
          log::Errorf("{}", e.Wrap("Unable to show scripting log"));
        }
      }
    }
    // Comes last because the log queries above need the connection. On success this is where the
    // reservation ends, so the receiver of the message must call the function.
    freeConnection(id);
  };
  return {std::move(m), Error()};
}

}  // namespace kv::jupyterkernel::magics::script
