// The checks run in a fixed order and stop at the first refusal; a valid
// batch size is stored as the bulk batch size before the later checks run.
#include "services/jupyterkernel/magics/dataloadmagic/dataload_magic.h"

#include <charconv>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "internal/config/user_files.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dataload/dataload.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/magics/connect_magic.h"
#include "services/jupyterkernel/shell_handler.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::jupyterkernel::magics {

namespace {

namespace fs = std::filesystem;

// Stateless backend used in production: it forwards both calls to the process-wide services, so
// building another one when the default is restored loses nothing.
class DefaultBackend : public DataLoadBackend {
 public:
  std::string ActiveConnectionID() override { return connectionmanagement::Service::GetInstance().ActiveConnectionID(); }
  Error LoadData(const std::string& database, const std::string& table, const std::string& connectionID,
                 const std::string& filePath, int64_t batchSize, const std::string& autocommit,
                 const std::string& mode, int64_t skipRows) override {
    auto& svc = dataload::Service::GetInstance();
    // The printer is set before the load, so the text the service prints during it goes out
    // through KernelOut. The lambda captures nothing and may outlive this call.
    svc.SetPrinter([](std::string_view t) { KernelOut(t); });
    return svc.LoadData(database, table, connectionID, filePath, batchSize, autocommit, mode, skipRows);
  }
};

// The mutex guards the pointer only, not the calls made through it.
struct Backend {
  std::mutex mu;
  std::shared_ptr<DataLoadBackend> b = std::make_shared<DefaultBackend>();
};
// A function-local static is built on first use, so it doesn't depend on the order in which other
// files' globals are initialised.
Backend& B() {
  static Backend b;
  return b;
}

// Hands out a copy of the pointer, so a running load keeps its backend alive when
// SetDataLoadBackend replaces it, and no lock is held during the load.
std::shared_ptr<DataLoadBackend> GetBackend() {
  std::lock_guard l(B().mu);
  return B().b;
}

// A decimal integer as the whole text (an optional sign).
std::optional<int64_t> Integer(const std::string& text) {
  std::string_view d = text;
  // std::from_chars takes a minus sign but no plus, so the plus is stripped here: "+5" gives 5,
  // while "-5" gives -5 and is left to the caller's range check.
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  if (d.empty() || d.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
  // Reading stops at the first character that doesn't fit, so the end is compared too: "1e3"
  // yields 1 with the end at "e" and is refused. A number too large for int64_t sets ec.
  if (ec != std::errc() || end != d.data() + d.size()) return std::nullopt;
  return v;
}

// The file's path: a relative one is taken under the JupyterLab root, and
// either must be a file a cell may name (internal/config/user_files.h); a
// refusal says where a relative name was looked for.
Result<std::string> FilePathUnderRoot(const std::string& given) {
  const config::RelativeNames names = config::UnderTheRoot();
  fs::path path = given;
  if (!path.is_absolute()) path = fs::path(names.folder) / path;
  // The check gets the name as typed, together with the folder, so that a refusal can quote the
  // user's own text. The file need not exist at this point.
  auto checked = config::CheckUserFile(given, names);
  if (!checked.ok()) return checked.error().Wrap("FILEPATH refused");
  return path.string();
}

}  // namespace

void SetDataLoadBackend(std::shared_ptr<DataLoadBackend> backend) {
  std::lock_guard l(B().mu);
  B().b = backend ? std::move(backend) : std::make_shared<DefaultBackend>();
}

MagicOutcome dataLoadHandler(const ParamMap& params, const MsgReceipt& receipt) {
  std::string table = Param(params, "table");
  std::string filepath = Param(params, "filepath");
  const std::string batchText = Param(params, "batchsize");
  const std::string autocommit = ToLower(Param(params, "autocommit"));
  const std::string mode = ToLower(Param(params, "mode"));
  std::string database = Param(params, "database");
  const std::string skipText = Param(params, "skiprows");

  const std::string p0 = Param(params, "0"), p1 = Param(params, "1");
  // A named table wins over the first positional text. The prefix tests keep a leading
  // "database=d" from being taken for a table name.
  if (table.empty() && !p0.empty() && !HasPrefix(ToLower(p0), "database=") && !HasPrefix(ToLower(p0), "filepath="))
    table = p0;
  if (filepath.empty() && !p1.empty() && !HasPrefix(ToLower(p1), "database=") && !HasPrefix(ToLower(p1), "table="))
    filepath = p1;
  if (table.empty()) return Fail(Error("TABLE parameter must be specified"));
  if (filepath.empty()) return Fail(Error("FILEPATH parameter must be specified"));

  auto path = FilePathUnderRoot(filepath);
  if (!path.ok()) return Fail(path.error());

  int64_t batchSize = config::GetInt("batchsize");
  if (!batchText.empty()) {
    auto n = Integer(batchText);
    // The mode isn't validated yet: 20000 passes with mode=fast, but with an unknown mode this
    // error is reported first. Zero is refused in either mode.
    if (!n || *n < 1 || (mode != "fast" && *n > 16383))
      return Fail(Error("Invalid BATCHSIZE parameter, must be integer value between 1 and 16383"));
    batchSize = *n;
    config::Set("pourwellbatchsize", batchSize);
  }
  if (!autocommit.empty() && autocommit != "true" && autocommit != "false")
    return Fail(Error("autocommit value must be true or false"));
  if (!mode.empty() && mode != "batch" && mode != "fast") return Fail(Error("Mode value must be batch or fast"));

  if (database.empty()) database = getCurrentDB();
  if (database.empty()) {
    // The prompt is the last resort, after the parameter and the connection's current database.
    // Path, batch size, autocommit and mode are checked before it, so their refusals never ask the
    // user anything.
    auto answer = PromptForInput(receipt, "Please provide database name: ", false);
    if (!answer.ok())
      return Fail(PromptFailure(answer.error(), "database is required", "Give the database with database=<name>."));
    database = *answer;
  }

  int64_t skipRows = 0;
  if (!skipText.empty()) {
    auto n = Integer(skipText);
    if (!n || *n < 1) return Fail(Error("Invalid skiprows parameter, must be integer value larger than 0"));
    skipRows = *n;
  }

  KernelOut(fmt::format("Using database: {}\n", database));
  // Fetched once, so the connection id and the load come from the same backend even if it is
  // replaced meanwhile.
  auto backend = GetBackend();
  const std::string id = backend->ActiveConnectionID();
  if (id.empty()) return Fail(Error("No active connection"));
  // A load on a session known lost would fail unsent: it is replaced first.
  if (Error e = ReconnectIfLost(id, receipt); !e.ok()) return Fail(e);
  log::Debugf(
      "DataLoad params: databasename = '{}', tablename = '{}', batchsize = '{}', autocommit = '{}', filepath='{}'\n",
      database, table, batchSize, autocommit, *path);
  if (Error e = backend->LoadData(database, table, id, *path, batchSize, autocommit, mode, skipRows); !e.ok()) {
    log::Debugf("Error data load: {}", e);
    // A file that is not there: where a relative name was looked for.
    std::error_code ec;
    // The error_code overload doesn't throw. The hint is added only when the file can't be found;
    // other failures pass unchanged.
    if (!fs::exists(*path, ec))
      return Fail(Error(e.Text() + config::WhereRelative(filepath, config::UnderTheRoot())));
    return Fail(e);
  }
  RedirStdio();
  KernelOut(fmt::format("Success Loading Data: from file,'{}', into table, {}.{}.", *path, database, table));
  return {};
}

void InstallDataLoadMagic(ShellHandlers& kernel) {
  MagicTable::Instance().Register("%dataload", dataLoadHandler);
  // The interrupt stops the process-wide service directly, whichever backend is set.
  kernel.interrupt.push_back([] { dataload::Service::GetInstance().Stop(); });
}

}  // namespace kv::jupyterkernel::magics
