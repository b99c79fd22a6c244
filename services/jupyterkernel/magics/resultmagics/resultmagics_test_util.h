// A data folder with real result-set folders written by the query service's
// writer, and the magics of this folder entered, for the handlers' tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "services/dao/factory/factory.h"
#include "services/jupyterkernel/magics/magics_test_util.h"
#include "services/jupyterkernel/magics/resultmagics/result_magics.h"
#include "services/query/resultset.h"
#include "services/sqlhistory/sqlhistory_service.h"

namespace kv::jupyterkernel::magics::results::testing {

namespace fs = std::filesystem;
using magics::testing::Ran;
using magics::testing::RunMagic;

// A CSV field as the writer quotes it.
inline std::string Q(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kvresultmagics-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    root_ = dir_ / "root";
    data_ = root_ / "Korvelin";
    fs::create_directories(data_ / "Resultsets");
    config::Set("jupyterlabroot", root_.string());
    config::Set("kvpath", data_.string());
    config::Set("resultsetdir", "Resultsets");
    config::Set("imagesdir", "Images");
    const std::string db = (dir_ / "userinfo.db").string();
    ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
    config::Set("dbpath", db);
    dao::factory::ResetDefaultServiceConnection();
    query::ResetResultSetState();
    query::SetServiceChunkSize(1000);
    RegisterResultMagics();
  }
  void TearDown() override {
    dao::factory::ResetDefaultServiceConnection();
    query::ResetResultSetState();
    fs::remove_all(dir_);
  }

  // Writes a result set as a run does (1000 rows per chunk) and returns its
  // folder name. `rows` holds each row's field texts.
  std::string Write(const std::vector<query::ColumnMetadata>& cols, const std::vector<std::vector<std::string>>& rows,
                    int64_t dbRowCount = -1, uint64_t historyID = 7) {
    auto folder = query::getResultsDirName();
    EXPECT_TRUE(folder.ok());
    std::string chunk;
    int64_t chunkNo = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      for (size_t f = 0; f < rows[i].size(); ++f) chunk += (f ? "," : "") + Q(rows[i][f]);
      chunk += "\n";
      if ((i + 1) % 1000 == 0 || i + 1 == rows.size()) {
        EXPECT_TRUE(query::writeCSV(*folder, chunk, cols, ++chunkNo).ok());
        chunk.clear();
      }
    }
    EXPECT_TRUE(query::writeCSVIndex(*folder).ok());
    EXPECT_TRUE(query::writeMetadata(static_cast<int64_t>(rows.size()), chunkNo,
                                     dbRowCount < 0 ? static_cast<int64_t>(rows.size()) : dbRowCount, historyID,
                                     &cols, *folder)
                    .ok());
    return query::getResultSetID(*folder);
  }

  // Rows "1".."n" with a text column "c<i>".
  std::string WriteNumbers(int n) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= n; ++i) rows.push_back({std::to_string(i), "c" + std::to_string(i)});
    return Write({{0, "Id", "INTEGER", 4, 0, 0, false}, {1, "Name", "VARCHAR", 40, 0, 0, false}}, rows);
  }

  // A history entry pointing at the folder `name`; returns its id.
  int64_t History(const std::string& name) {
    sqlhistory::HistoryItem h;
    h.Datetime = "d";
    auto id = sqlhistory::AddHistoryItem(Context::Background(), h);
    EXPECT_TRUE(id.ok());
    h.Id = *id;
    h.ResultSetId = query::ResultsRoot() + "\\" + name;
    EXPECT_TRUE(sqlhistory::UpdateAll(Context::Background(), h).ok());
    return *id;
  }

  // "header\nrow..." of WriteNumbers rows [from, to], no final line feed.
  static std::string Numbers(int from, int to) {
    std::string s = "\"Id\",\"Name\"";
    for (int i = from; i <= to; ++i) s += "\n" + Q(std::to_string(i)) + "," + Q("c" + std::to_string(i));
    return s;
  }

  fs::path dir_, root_, data_;
};

}  // namespace kv::jupyterkernel::magics::results::testing
