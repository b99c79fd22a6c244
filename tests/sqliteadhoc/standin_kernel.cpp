// The stand-in build of the kernel (korvelinkernel_standin): the real kernel
// whose connection registry opens every profile, of any vendor, on the
// SQLite file named by KV_STANDIN_DB. The end-to-end tests of SQL cells and
// connection magics over a plain SQLite file drive it.
#include <cstdlib>
#include <memory>
#include <string>

#include "cmd/main/installers.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/jupyterkernel/cell_execution.h"
#include "tests/sqliteadhoc/sqlite_adhoc.h"

namespace {

void InstallStandInDatabase() {
  const char* path = std::getenv("KV_STANDIN_DB");
  if (!path || !*path) return;
  auto recorder = std::make_shared<kv::sqliteadhoc::Recorder>();
  std::string db = path;
  kv::connectionmanagement::SetDefaultDatabaseOpener(
      [recorder, db](const kv::Context& ctx, const std::string&, const kv::dbaccess::ConnectionSpecification&) {
        return kv::sqliteadhoc::OpenAccess(ctx, db, recorder);
      });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kv::cmdmain;
  ShellHandlers kernel;
  kv::jupyterkernel::InstallCellExecution(kernel);
  InstallStandInDatabase();
  InstallServices(kernel);
  InstallMagicServices();
  InstallConnectionMagics();
  return StartKernel(argc, argv, std::move(kernel));
}
