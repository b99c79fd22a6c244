// What the installed-file, script and language magics share: the parameter
// test, boolean values, the releasable connection, the client file
// specification and the installation of a file.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/config/user_files.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/query/query_service.h"
#include "services/jupyterkernel/magics/scriptmagics/script_magics.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::jupyterkernel::magics::script {

namespace {

namespace cm = kv::connectionmanagement;
namespace db = kv::dbaccess;

class RegistryConnections : public ReservedConnections {
 public:
  kv::Result<std::string> Reserve(const Context& ctx) override {
    auto& s = cm::Service::GetInstance();
    // Adhoc connections are reserved by profile name, so without an active profile there is
    // nothing to reserve from.
    const std::string profile = s.ActiveProfile();
    // The registry's own text for this ("Profile= does not exist") does
    // not tell the user what to do.
    if (profile.empty()) return Error("No active connection: connect to a profile with %connect first");
    return s.GetAdHocConnectionID(ctx, profile);
  }
  kv::Result<std::shared_ptr<db::AdHocSQLConnection>> Lookup(const Context& ctx, const std::string& id) override {
    return cm::Service::GetInstance().GetReservedConnection(ctx, id);
  }
  Error Free(const Context& ctx, const std::string& id) override {
    return cm::Service::GetInstance().FreeConnection(ctx, id);
  }
};

// The mutex guards the pointer only; calls through it run outside the lock.
struct Connections {
  std::mutex mu;
  std::shared_ptr<ReservedConnections> c = std::make_shared<RegistryConnections>();
};
Connections& C() {
  static Connections c;
  return c;
}
// Returns a copy of the shared pointer, so a caller's source stays alive even if
// SetReservedConnections replaces it in the meantime.
std::shared_ptr<ReservedConnections> Current() {
  std::lock_guard<std::mutex> l(C().mu);
  return C().c;
}

// Positional entries are told apart by keys made only of digits, such as "0" or "12". An empty key
// is not positional.
bool IsPositionKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Tried in this order by getDelimiter. The single quote is not among them, since it would end the
// SQL string the delimiter is written into.
constexpr std::string_view kDelimiters =
    "!#?|%^@~`{}[]$*abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

void SetReservedConnections(std::shared_ptr<ReservedConnections> connections) {
  std::lock_guard<std::mutex> l(C().mu);
  C().c = connections ? std::move(connections) : std::make_shared<RegistryConnections>();
}

// it's becomes 'it''s', and an empty value becomes ''.
std::string SQLString(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// The same rule with double quotes: a"b becomes "a""b".
std::string QuotedIdentifier(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

// The names end up in error texts that tests compare word for word, so changing one changes what
// the user sees.
std::string KindName(const db::ResultPtr& r) {
  if (!r) return "<nil>";
  if (std::dynamic_pointer_cast<db::BeginResultSetResult>(r)) return "dbaccess.BeginResultSetResult";
  if (std::dynamic_pointer_cast<db::ResultSetChunkResult>(r)) return "dbaccess.ResultSetChunkResult";
  if (std::dynamic_pointer_cast<db::ActivityCountResult>(r)) return "dbaccess.ActivityCountResult";
  if (std::dynamic_pointer_cast<db::NoMoreResults>(r)) return "dbaccess.NoMoreResults";
  if (std::dynamic_pointer_cast<db::CancelledResult>(r)) return "dbaccess.CancelledResult";
  return "dbaccess.Result";
}

// Accepts null, which ends the loop at once.
void Drain(const Context& ctx, db::ResultPtr cur) {
  while (cur && !std::dynamic_pointer_cast<db::NoMoreResults>(cur)) {
    auto next = cur->GetNextResult(ctx);
    if (!next.ok()) return;
    cur = *next;
  }
}

Error checkForUnexpectedParameter(const ParamMap& params, const std::vector<std::string>& allowed,
                                  bool positionalExempt) {
  // The name starts with a letter and holds only letters and digits. The s flag lets the value run
  // over line breaks.
  static const RE2 pair("(?ms)^([a-zA-Z][a-zA-Z0-9]*)=(.*)$");
  for (const auto& [key, value] : params) {
    if (IsPositionKey(key)) {
      if (positionalExempt) continue;
      std::string name;
      if (RE2::PartialMatch(value, pair, &name)) {
        // The name is looked up in lower case, so Charset=latin passes if params holds a charset
        // entry with a value. With "on=" that value is empty or missing, and the text is reported.
        auto named = params.find(ToLower(name));
        if (named != params.end() && !named->second.empty()) continue;
      }
      return Error::Format("Unexpected parameter: {}", value);
    }
    bool ok = false;
    // Keys are compared exactly, so the allowed names must be spelled as they stand in the map.
    for (const auto& a : allowed) ok = ok || a == key;
    if (!ok) return Error::Format("Unexpected parameter: {}", key);
  }
  return Error();
}

// "t" and "True" both give "true", while "yes" or "1" is an error that quotes the user's own
// spelling.
kv::Result<std::string> getBoolVal(const std::string& text, bool def) {
  const std::string u = ToUpper(text);
  if (u.empty()) return std::string(def ? "true" : "false");
  if (u == "TRUE" || u == "T") return std::string("true");
  if (u == "FALSE" || u == "F") return std::string("false");
  return Error::Format("The value '{}' must be 'true', 'false', 't' or 'f'", text);
}

kv::Result<Releasable> getReleasableAdhocConn(const Context& ctx) {
  auto connections = Current();
  // Output goes back to the cell before the result is looked at, so a failed reservation does not
  // leave it pointed at the process's streams.
  UnredirStdio();
  auto id = connections->Reserve(ctx);
  RedirStdio();
  if (!id.ok()) return id.error();
  auto conn = connections->Lookup(ctx, *id);
  // From here on the id is reserved. Returning without freeing it would leave the connection taken
  // with nobody holding its id.
  if (!conn.ok() || !*conn) {
    freeConnection(*id);
    if (!conn.ok()) return conn.error();
    return Error("Expected an AdHocSQLConnection, got <nil>");
  }
  // Ownership passes to the caller, who has to free the id once.
  return Releasable{*id, *conn};
}

void freeConnection(const std::string& id) {
  // Uses a background context rather than the request's, so the connection is freed even if the
  // request was cancelled.
  if (Error e = Current()->Free(Context::Background(), id); !e.ok()) {
    log::Errorf("Unable to free connection {}: {}", id, e);
  }
}

char getDelimiter(std::string_view localPath) {
  for (char c : kDelimiters) {
    if (localPath.find(c) == std::string_view::npos) return c;
  }
  return '!';
}

// As text, /tmp/it's.py becomes 'cz!/tmp/it''s.py'. The delimiter is chosen from the path before
// its quotes are doubled, which makes no difference as a quote is not a candidate.
std::string getFileSpec(const std::string& localPath, bool text) {
  std::string spec = "'c";
  spec += text ? 'z' : 'b';
  spec += getDelimiter(localPath);
  for (char c : localPath) {
    spec += c;
    if (c == '\'') spec += '\'';
  }
  spec += '\'';
  return spec;
}

Error checkFile(const std::string& localPath) {
  // The database elicits the file by this name; the driver sends it only
  // under the same rule, and refusing here says so before anything runs.
  // A relative name is taken from the notebook's folder (the kernel's
  // working folder), as the driver opens it; a refusal says so.
  const config::RelativeNames names = config::FromTheNotebook();
  if (auto checked = config::CheckUserFile(localPath, names); !checked.ok())
    return checked.error().Wrap("localfile refused");
  struct stat st {};
  if (::stat(localPath.c_str(), &st) != 0) {
    // A missing file has its own message; other stat failures carry the system's error text.
    if (errno == ENOENT) return config::NoSuchFile(localPath, names);
    return Error::Format("stat {}: {}{}", localPath, std::strerror(errno), config::WhereRelative(localPath, names));
  }
  // stat succeeds on a directory as well, so it has to be refused separately.
  if (S_ISDIR(st.st_mode)) return Error::Format("'{}' is a directory", localPath);
  return Error();
}

// The file behind fileSpec must stay in place until this returns, because it is sent while the
// statement runs. force matters only together with replace.
Error installFile(const Context& ctx, db::AdHocSQLConnection& conn, const std::string& fileSpec,
                  const std::string& fileName, bool replace, const std::string& regName, bool force) {
  std::string sql;
  if (replace) {
    // fileSpec goes in as it is: getFileSpec has already quoted it, and SQLString would double its
    // quotes.
    sql = fmt::format("CALL SYSUIF.REPLACE_FILE({}, {}, {}, {})", SQLString(regName), SQLString(fileName), fileSpec,
                      force ? "1" : "0");
    KernelOut(fmt::format("Running the SQL to replace the file:\n{}\n\n", sql));
  } else {
    sql = fmt::format("CALL SYSUIF.INSTALL_FILE({}, {}, {})", SQLString(regName), SQLString(fileName), fileSpec);
    KernelOut(fmt::format("Running the SQL to install the file:\n{}\n\n", sql));
  }
  auto r = conn.RunSQL(ctx, 10, sql);
  if (!r.ok()) return r.error();
  // The notice depends on the first result alone. The cast gives null for a result of another
  // type, and then nothing is printed.
  if (auto* first = dynamic_cast<db::BaseResult*>(r->get()); first && !first->SentFiles.empty())
    KernelOut(query::SentFilesNotice(first->SentFiles));
  // The outcome is the run's; what follows carries nothing to report.
  db::ResultPtr cur = *r;
  while (cur && !std::dynamic_pointer_cast<db::NoMoreResults>(cur)) {
    auto next = cur->GetNextResult(ctx);
    if (!next.ok()) break;
    cur = *next;
  }
  // Also reached when reading a later result failed, since only the error of RunSQL decides the
  // outcome.
  KernelOut(replace ? "File replaced\n" : "File installed\n");
  return Error();
}

}  // namespace kv::jupyterkernel::magics::script
