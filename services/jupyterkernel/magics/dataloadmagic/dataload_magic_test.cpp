/*
 * Runs whole %dataload cells through RunMagic and checks both the outcome and the arguments that
 * reach the load. The fixture puts a recording backend in place of the data load service and
 * supplies the current database through replaced connect services, so no database is needed. It
 * also points the configuration at a temporary root folder, against which file names are resolved.
 * Configuration, backend and connect services are process-wide, so SetUp sets them afresh for each
 * test and TearDown replaces the two fakes.
 */
#include "services/jupyterkernel/magics/dataloadmagic/dataload_magic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/config/registry.h"
#include "services/jupyterkernel/magics/connect_magic.h"
#include "services/jupyterkernel/magics/magics_test_util.h"

namespace kv::jupyterkernel::magics {
namespace {

namespace fs = std::filesystem;
using testing::RunMagic;

// Filled by position from the braces in FakeBackend::LoadData, so the order of the fields must
// follow the order given there.
struct Call {
  std::string database, table, id, path;
  int64_t batch = 0;
  std::string autocommit, mode;
  int64_t skip = 0;
};

// Records the arguments before returning its preset result, so a load that is made to fail still
// counts as a call.
class FakeBackend : public DataLoadBackend {
 public:
  std::string ActiveConnectionID() override { return active; }
  Error LoadData(const std::string& database, const std::string& table, const std::string& id,
                 const std::string& path, int64_t batch, const std::string& autocommit, const std::string& mode,
                 int64_t skip) override {
    calls.push_back({database, table, id, path, batch, autocommit, mode, skip});
    return fail;
  }
  std::string active = "c-1";
  std::vector<Call> calls;
  // A default Error means success; a test assigns one to make the load fail.
  Error fail;
};

// Only CurrentDatabase matters here: it feeds the handler's fallback when the cell names no
// database. The other methods return default values.
class CurrentDB : public ConnectServices {
 public:
  Error ValidateConnectionProperties(const std::string&, const std::string&) override { return {}; }
  ConnectionAnswer HandleConnectionRequest(const ConnectionRequest&) override { return {}; }
  Error SetQueryBand(const std::string&) override { return {}; }
  std::string CurrentDatabase() override { return db; }
  std::string db;
};

class DataLoadMagic : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("kvdlmagic-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    config::Set("jupyterlabroot", root_.string());
    // The kernel's data folder lies inside the root, so the Resultsets case in Refusals is refused
    // for being kernel data and not for lying outside the root.
    config::Set("kvpath", (root_ / "Korvelin").string());
    // The two sizes differ, so a test can tell the configured load size from the stored bulk size.
    config::Set("batchsize", 5000);
    config::Set("pourwellbatchsize", 100000);
    backend_ = std::make_shared<FakeBackend>();
    SetDataLoadBackend(backend_);
    current_ = std::make_shared<CurrentDB>();
    SetConnectServices(current_);
    // This object and its interrupt callback end with SetUp; the entry in the MagicTable singleton
    // is what the tests rely on.
    ShellHandlers kernel;
    InstallDataLoadMagic(kernel);
  }
  void TearDown() override {
    SetDataLoadBackend(nullptr);
    SetConnectServices(nullptr);
    fs::remove_all(root_);
  }
  fs::path root_;
  std::shared_ptr<FakeBackend> backend_;
  std::shared_ptr<CurrentDB> current_;
};

TEST_F(DataLoadMagic, LoadsAFileUnderTheRoot) {
  // Mixed case shows the lower-casing of TRUE and Fast, and 20000 is above the batch limit of
  // 16383, so it passes only because the mode is fast.
  auto ran = RunMagic("%dataload t, data/x.csv, database=sales, autocommit=TRUE, mode=Fast, batchsize=20000, skiprows=1");
  ASSERT_EQ(ran.error, "");
  ASSERT_EQ(backend_->calls.size(), 1u);
  const Call& c = backend_->calls[0];
  std::string path = (root_ / "data/x.csv").string();
  EXPECT_EQ(c.table, "t");
  EXPECT_EQ(c.database, "sales");
  EXPECT_EQ(c.id, "c-1");
  EXPECT_EQ(c.path, path);
  EXPECT_EQ(c.batch, 20000);
  EXPECT_EQ(c.autocommit, "true");
  EXPECT_EQ(c.mode, "fast");
  EXPECT_EQ(c.skip, 1);
  EXPECT_EQ(config::GetInt("pourwellbatchsize"), 20000);
  EXPECT_EQ(ran.printed, "Using database: sales\nSuccess Loading Data: from file,'" + path + "', into table, sales.t.");

  // Without a batch size the configured one; without a database the
  // connection's current one.
  current_->db = "dev";
  // The path is absolute but under the root, so it is accepted without being joined to the root
  // again.
  ran = RunMagic("%dataload table=t, filepath=" + path);
  ASSERT_EQ(ran.error, "");
  EXPECT_EQ(backend_->calls[1].batch, 5000);
  EXPECT_EQ(backend_->calls[1].database, "dev");
  EXPECT_EQ(backend_->calls[1].skip, 0);
  EXPECT_EQ(backend_->calls[1].mode, "");
}

// The order of the checks shows in the cells: most faulty batch size, autocommit and mode cells
// need no database because they stop before the prompt, while the skiprows cell names one to get
// past it.
TEST_F(DataLoadMagic, Refusals) {
  struct Case {
    std::string cell, error;
  } cases[] = {
      {"%dataload", "TABLE parameter must be specified"},
      {"%dataload database=d, t, x.csv", "TABLE parameter must be specified"},
      {"%dataload t", "FILEPATH parameter must be specified"},
      {"%dataload t, table=u", "FILEPATH parameter must be specified"},
      {"%dataload t, ../outside.csv, database=d",
       "FILEPATH refused: The file '../outside.csv' lies outside the JupyterLab root '" + root_.string() +
           "': cells read and write files only under that folder (relative names are taken under the JupyterLab "
           "root, " + root_.string() + ")"},
      {"%dataload t, /etc/passwd, database=d", "FILEPATH refused: The file '/etc/passwd' lies outside the JupyterLab "
                                               "root '" + root_.string() +
                                                   "': cells read and write files only under that folder"},
      // The kernel's data folder holds every connection's stored results.
      {"%dataload t, Korvelin/Resultsets/r/results.csv, database=d",
       "FILEPATH refused: The file 'Korvelin/Resultsets/r/results.csv' lies in the kernel's data folder '" +
           (root_ / "Korvelin").string() +
           "': cells do not read or write the kernel's own files (relative names are taken under the JupyterLab "
           "root, " + root_.string() + ")"},
      {"%dataload t, x.csv, batchsize=20000", "Invalid BATCHSIZE parameter, must be integer value between 1 and 16383"},
      {"%dataload t, x.csv, batchsize=0, mode=fast",
       "Invalid BATCHSIZE parameter, must be integer value between 1 and 16383"},
      {"%dataload t, x.csv, batchsize=1e3", "Invalid BATCHSIZE parameter, must be integer value between 1 and 16383"},
      {"%dataload t, x.csv, autocommit=yes", "autocommit value must be true or false"},
      {"%dataload t, x.csv, mode=bulk", "Mode value must be batch or fast"},
      {"%dataload t, x.csv, database=d, skiprows=0", "Invalid skiprows parameter, must be integer value larger than 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunMagic(c.cell).error, c.error) << c.cell;
  // A refusal must stop the handler before the backend's LoadData is reached.
  EXPECT_TRUE(backend_->calls.empty());
}

TEST_F(DataLoadMagic, BatchSizeIsStoredEvenWhenALaterCheckRefuses) {
  EXPECT_EQ(RunMagic("%dataload t, x.csv, batchsize=100, mode=nope").error, "Mode value must be batch or fast");
  // SetUp stored 100000, so 100 can only have come from the refused cell.
  EXPECT_EQ(config::GetInt("pourwellbatchsize"), 100);
}

TEST_F(DataLoadMagic, NoActiveConnectionAndLoadFailures) {
  backend_->active = "";
  auto ran = RunMagic("%dataload t, x.csv, database=d");
  EXPECT_EQ(ran.error, "No active connection");
  // The database line is printed before the connection is looked up, so it appears although
  // nothing is loaded.
  EXPECT_EQ(ran.printed, "Using database: d\n");

  backend_->active = "c-1";
  // x.csv doesn't exist yet, so the handler adds where the relative name was looked for.
  backend_->fail = Error("Unable to Open File : '" + (root_ / "x.csv").string() + "'");
  ran = RunMagic("%dataload t, x.csv, database=d");
  EXPECT_EQ(ran.error, backend_->fail.Text() + " (relative names are taken under the JupyterLab root, " +
                           root_.string() + ")");

  // Once the file exists, the same cell's failure must come back without that addition.
  std::ofstream(root_ / "x.csv") << "1\n";
  backend_->fail = Error("Can't get metadata for d.t. Database or Table does not exist");
  ran = RunMagic("%dataload t, x.csv, database=d");
  EXPECT_EQ(ran.error, "Can't get metadata for d.t. Database or Table does not exist");
  EXPECT_EQ(ran.printed, "Using database: d\n");
}

TEST_F(DataLoadMagic, IsAvailable) { EXPECT_TRUE(MagicTable::Instance().IsAvailable("%dataload")); }

}  // namespace
}  // namespace kv::jupyterkernel::magics
