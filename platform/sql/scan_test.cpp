/*
 * Tests the scanners and conversions against tables held in memory, reached through the real
 * registry and pool. Table puts the wanted columns and rows into two globals, and the query it
 * then runs makes the fake connection copy them into a TableRows. The scanners therefore see an
 * ordinary Rows, with its session taken from the pool and given back on close.
 */
#include "platform/sql/scan.h"

#include <gtest/gtest.h>

namespace kv::sql {
namespace {

// Rows over a fixed table, to drive the scanners without a database.
class TableRows : public DriverRows {
 public:
  TableRows(std::vector<std::string> cols, std::vector<std::vector<Value>> rows)
      : cols_(std::move(cols)), rows_(std::move(rows)) {}
  std::vector<std::string> Columns() const override { return cols_; }
  std::vector<std::string> ColumnTypeNames() const override { return std::vector<std::string>(cols_.size()); }
  // Once the rows are used up, each further call reports the end again.
  kv::Result<bool> Next(const Context&, std::vector<Value>& row) override {
    if (i_ >= rows_.size()) return false;
    row = rows_[i_++];
    return true;
  }
  kv::Result<bool> NextResultSet(const Context&) override { return false; }
  Error Close() override { return {}; }

 private:
  std::vector<std::string> cols_;
  std::vector<std::vector<Value>> rows_;
  size_t i_ = 0;
};

// These carry the table from Table to TableConn::Query. Query copies them, so a later Table call
// does not disturb Rows already handed out.
std::vector<std::string> gCols;
std::vector<std::vector<Value>> gRows;

class TableConn : public DriverConn {
 public:
  kv::Result<std::unique_ptr<DriverRows>> Query(const Context&, std::string_view, const Args&) override {
    return std::unique_ptr<DriverRows>(std::make_unique<TableRows>(gCols, gRows));
  }
  kv::Result<ExecResult> Exec(const Context&, std::string_view, const Args&) override { return ExecResult{}; }
  Error Ping(const Context&) override { return {}; }
  Error Close() override { return {}; }
};

class TableDriver : public Driver {
 public:
  kv::Result<std::unique_ptr<DriverConn>> Open(const std::string&) override {
    return std::unique_ptr<DriverConn>(std::make_unique<TableConn>());
  }
};

std::unique_ptr<Rows> Table(std::vector<std::string> cols, std::vector<std::vector<Value>> rows) {
  // Registration and the database are static because Register refuses a name it already has; later
  // calls reuse both.
  static bool reg = Register("table", std::make_shared<TableDriver>()).ok();
  EXPECT_TRUE(reg);
  gCols = std::move(cols);
  gRows = std::move(rows);
  static auto db = *DB::Open("table", "");
  return std::move(db->Query(Context::Background(), "")).value();
}

// One member for each way a column can land: text, number, optional that accepts NULL, and the
// value unconverted.
struct Rec {
  std::string name;
  int64_t count = 0;
  std::optional<std::string> note;
  Value raw;
};
const RecordType<Rec>& RecType() {
  // BindColumns returns pointers into this table, so it must outlive each scan; a static does.
  static const RecordType<Rec> t = {Col("Name", &Rec::name), Col("Count", &Rec::count), Col("Note", &Rec::note),
                                    Col("Raw", &Rec::raw)};
  return t;
}

TEST(ScanRecords, FillsFieldsByColumnNameInAnyOrder) {
  // The columns are in another order than the fields, and the second row holds text for the number
  // and a number for the text.
  auto rows = Table({"Count", "Raw", "Name", "Note"},
                    {{int64_t{3}, Bytes{1, 2}, std::string("a"), Value{}},
                     {std::string("42"), Value{}, int64_t{9}, std::string("n")}});
  auto recs = ScanRecords(*rows, RecType());
  ASSERT_TRUE(recs.ok()) << recs.error().Text();
  ASSERT_EQ(recs->size(), 2u);
  EXPECT_EQ((*recs)[0].name, "a");
  EXPECT_EQ((*recs)[0].count, 3);
  EXPECT_FALSE((*recs)[0].note);
  EXPECT_EQ(std::get<Bytes>((*recs)[0].raw), (Bytes{1, 2}));
  EXPECT_EQ((*recs)[1].name, "9");  // numbers convert to decimal text
  EXPECT_EQ((*recs)[1].count, 42);  // and decimal text to numbers
  EXPECT_EQ((*recs)[1].note, "n");
  EXPECT_TRUE(IsNull((*recs)[1].raw));
}

// Fields are set in column order, so the second value overwrites the first.
TEST(ScanRecords, ColumnNamedTwiceFillsTheSameField) {
  auto rows = Table({"Name", "Name"}, {{std::string("first"), std::string("second")}});
  auto recs = ScanRecords(*rows, RecType());
  ASSERT_TRUE(recs.ok());
  EXPECT_EQ((*recs)[0].name, "second");
}

TEST(ScanRecords, Failures) {
  struct Case {
    std::vector<std::string> cols;
    std::vector<Value> row;
    std::string text;
  };
  // The first two cases fail while columns are bound, before a row is read; the last two fail on
  // the value, and their text adds the column's index and name.
  const Case cases[] = {
      {{"Name", "Extra"}, {std::string("a"), int64_t{1}}, "missing destination name Extra"},
      {{"name"}, {std::string("a")}, "missing destination name name"},  // names match exactly
      {{"Name"}, {Value{}}, "scan error on column index 0, name \"Name\": converting NULL to string is unsupported"},
      {{"Count"}, {std::string("x1")},
       "scan error on column index 0, name \"Count\": converting a value of type string (\"x1\") to a int64: "
       "invalid syntax"},
  };
  for (const auto& c : cases) {
    auto rows = Table(c.cols, {c.row});
    auto recs = ScanRecords(*rows, RecType());
    ASSERT_FALSE(recs.ok());
    EXPECT_EQ(recs.error().Text(), c.text);
  }
}

TEST(ScanMapsAndLists, KeepEveryColumn) {
  auto rows = Table({"a", "b"}, {{int64_t{1}, std::string("x")}, {2.5, Value{}}});
  auto maps = ScanMaps(*rows);
  ASSERT_TRUE(maps.ok());
  ASSERT_EQ(maps->size(), 2u);
  EXPECT_EQ(ValueText((*maps)[0].at("a")), "1");
  EXPECT_EQ(ValueText((*maps)[1].at("a")), "2.5");
  EXPECT_TRUE(IsNull((*maps)[1].at("b")));
  // ScanMaps has used up the first rows, so the lists need a new table. The new query runs before
  // the old Rows is destroyed, so two sessions are out for a moment.
  rows = Table({"a", "b"}, {{int64_t{1}, std::string("x")}});
  auto lists = ScanLists(*rows);
  ASSERT_TRUE(lists.ok());
  EXPECT_EQ(std::get<std::string>((*lists)[0][1]), "x");
}

TEST(Convert, NumbersAndBooleans) {
  int32_t small = 0;
  // 2^40 fits an int64 but not an int32, so this reaches the narrower range check.
  EXPECT_FALSE(Convert(Value{int64_t{1} << 40}, small).ok());  // out of range
  double d = 0;
  EXPECT_TRUE(Convert(Value{std::string("1.25")}, d).ok());
  EXPECT_EQ(d, 1.25);
  bool b = false;
  EXPECT_TRUE(Convert(Value{std::string("TRUE")}, b).ok());
  EXPECT_TRUE(b);
  EXPECT_FALSE(Convert(Value{int64_t{2}}, b).ok());
  int64_t i = 0;
  // 2^63 is one more than the largest int64.
  EXPECT_FALSE(Convert(Value{uint64_t{1} << 63}, i).ok());
  EXPECT_FALSE(Convert(Value{1.5}, i).ok());
}

}  // namespace
}  // namespace kv::sql
