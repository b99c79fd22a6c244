#include "tools/testgateway/gw_catalog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace testgateway {
namespace {

TEST(Catalog, ColumnsOfTheFileAnswerTheLoadsCatalogQuery) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  attachCatalog(db);
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER, name VARCHAR(20), amount DECIMAL(10,2), day DATE)", nullptr, nullptr,
               nullptr);
  std::string sql = prepareCatalogRequest(
      db, "SELECT ColumnId, TRIM (TRAILING FROM ColumnName) AS ColumnName, TRIM(TRAILING FROM ColumnType) AS "
          "ColumnType,  DecimalTotalDigits AS \"TotalDigits\", CharType, DecimalFractionalDigits AS "
          "\"FractionalDigits\" FROM DBC.ColumnsV WHERE DatabaseName='main' AND TableName='t' ORDER BY 1;");
  EXPECT_EQ(sql.find("TRAILING"), std::string::npos) << sql;
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < 6; ++i) {
      const unsigned char* v = sqlite3_column_text(st, i);
      rows += (i ? "," : "") + std::string(v ? reinterpret_cast<const char*>(v) : "-");
    }
    rows += ";";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(rows, "1,id,I,-,1,-;2,name,CV,-,1,-;3,amount,D,10,1,2;4,day,DA,-,1,-;");
  // Texts that do not read the catalog are left alone.
  EXPECT_EQ(prepareCatalogRequest(nullptr, "SELECT TRIM(TRAILING FROM x)"), "SELECT TRIM(TRAILING FROM x)");
}

}  // namespace
}  // namespace testgateway
