// A result of every column type the driver decodes, answered by the test
// gateway from fixed wire bytes, run through the driver, the database access
// and the query service into a result-set folder, and compared byte for byte
// with the stored folder in testdata/every_type: results.csv, .csvindex,
// metadata.json (its folder path aside) and the order of the reports. The
// chunk size is 3, so seven rows make three chunks. A second run with a row
// limit of 5 stores the partial result.
//
// KV_WRITE_REFERENCE=<folder> writes the reference files there instead of
// comparing (to renew them after a deliberate change of the format).
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "platform/platform.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/factory/factory.h"
#include "services/dbaccess/dbaccess.h"
#include "services/query/resultset.h"
#include "services/query/sql_runner.h"
#include "tools/testgateway/gateway.h"
#include "tools/testgateway/gw_sql.h"
#include "tools/testgateway/gw_wire.h"

namespace kv::query {
namespace {

namespace fs = std::filesystem;
namespace cm = kv::connectionmanagement;
using testgateway::Buf;
using testgateway::be16;
using testgateway::be32;
using testgateway::be64;

constexpr const char* kRequest = "SELECT every type";

// ---- the answer ---------------------------------------------------------------

struct Column {
  std::string name;
  // Even type code. columnItem() sends it with the low bit set, while the NULL row in Records()
  // switches on the even value.
  uint16_t code;
  // For columns without a length prefix this is also the exact width in a row: the NULL row writes
  // this many zero bytes for them, and fixed() values must match it.
  uint64_t byteCount;
  uint16_t precision = 0, intervalDigits = 0, scale = 0;
};

// Each column in the order of the answer; the comment gives the row layout.
const std::vector<Column>& Columns() {
  // The order is binding: Records() appends values by position alone, with no check against the
  // name or type. A column added, moved or removed here needs the same change in each row chain
  // there, or the values after it are read from the wrong bytes.
  static const std::vector<Column> c = {
      {"c_varchar", 448, 40},            // 2-byte length
      {"c_char", 452, 5},                // fixed
      {"c_longvarchar", 456, 64000},     // 2-byte length
      {"c_clob", 416, 2097152},          // 8-byte length
      {"c_xml", 852, 2097152},           // 8-byte length
      {"c_json", 880, 16776192},         // 8-byte length
      {"c_blob", 400, 2097152},          // 8-byte length
      {"c_varbyte", 688, 16},            // 2-byte length
      {"c_longvarbyte", 696, 64000},     // 2-byte length
      {"c_byte", 692, 3},                // fixed
      {"c_blob_locator", 408, 8},        // 2-byte length
      {"c_clob_locator", 424, 8},        // 2-byte length
      {"c_xml_locator", 860, 8},         // 2-byte length
      {"c_json_locator", 884, 8},        // 2-byte length
      {"c_float", 480, 8},
      {"c_dec_2_1", 484, 1, 2, 0, 1},
      {"c_dec_4_2", 484, 2, 4, 0, 2},
      {"c_dec_9_0", 484, 4, 9, 0, 0},
      {"c_dec_18_4", 484, 8, 18, 0, 4},
      {"c_dec_38_5", 484, 16, 38, 0, 5},
      {"c_integer", 496, 4},
      {"c_smallint", 500, 2},
      {"c_bigint", 600, 8},
      {"c_byteint", 756, 1},
      {"c_number", 604, 18, 40, 0, 0},   // 1-byte length
      {"c_date", 752, 4},
      {"c_chardate", 748, 10},
      {"c_time", 760, 15, 0, 0, 6},
      {"c_time0", 760, 8, 0, 0, 0},
      {"c_timestamp", 764, 26, 0, 0, 6},
      {"c_timetz", 768, 21, 0, 0, 6},
      {"c_timestamptz", 772, 32, 0, 0, 6},
      {"c_iv_year", 776, 3, 0, 2, 0},
      {"c_iv_year_month", 780, 6, 0, 2, 0},
      {"c_iv_month", 784, 3, 0, 2, 0},
      {"c_iv_day", 788, 3, 0, 2, 0},
      {"c_iv_day_hour", 792, 6, 0, 2, 0},
      {"c_iv_day_minute", 796, 9, 0, 2, 0},
      {"c_iv_day_second", 800, 19, 0, 2, 6},
      {"c_iv_hour", 804, 3, 0, 2, 0},
      {"c_iv_hour_minute", 808, 6, 0, 2, 0},
      {"c_iv_hour_second", 812, 16, 0, 2, 6},
      {"c_iv_minute", 816, 3, 0, 2, 0},
      {"c_iv_minute_second", 820, 13, 0, 2, 6},
      {"c_iv_second", 824, 10, 0, 2, 6},
      {"c_period_date", 832, 8},
      {"c_period_time", 836, 12, 0, 0, 6},
      {"c_period_timetz", 840, 16, 0, 0, 6},
      {"c_period_ts", 844, 20, 0, 0, 6},   // 2-byte length
      {"c_period_tstz", 848, 24, 0, 0, 6}, // 2-byte length
      {"c_varchar", 448, 10},              // a repeated name
  };
  return c;
}

// Writes a 2-byte big-endian length and then the bytes, so "shop" becomes 00 04 73 68 6f 70. The
// length is cut to 16 bits, so the text must stay below 65536 bytes.
void text(Buf& b, std::string_view s) {
  be16(b, uint16_t(s.size()));
  testgateway::append(b, s);
}

// One STATEMENTINFO item (full layout) describing a result column.
Buf columnItem(const Column& c, uint16_t position) {
  // The body is built on its own first, because its size has to be written in front of it once all
  // the variable-length names are in.
  Buf d;
  text(d, "shop");
  text(d, "every_type");
  text(d, c.name);
  be16(d, position);
  text(d, "");  // as-clause name
  text(d, c.name);  // title
  text(d, "");  // format
  text(d, "");  // default value
  for (char f : std::string("NNYYYN")) d.push_back(uint8_t(f));
  // Code 448 goes out as 449, and 604 as 605.
  be16(d, uint16_t(c.code | 1));
  be16(d, 0);  // UDT kind
  text(d, "");
  text(d, "");
  be64(d, c.byteCount);
  be16(d, c.precision);
  be16(d, c.intervalDigits);
  be16(d, c.scale);
  d.push_back(1);  // server character set
  be64(d, c.byteCount);  // most characters
  for (char f : std::string("NYNNNY")) d.push_back(uint8_t(f));
  d.push_back(0);  // direction
  Buf item;
  be16(item, 1);  // full content
  be16(item, 2);  // result-set column
  be16(item, uint16_t(d.size()));
  testgateway::append(item, d);
  return item;
}

// Values of one row, written by the row layout of each code.
class Row {
 public:
  // One bit per column, rounded up to whole bytes: the 51 columns need (51 - 1) / 8 + 1 = 7 bytes.
  // All bits start clear, meaning not NULL.
  explicit Row(size_t columns) : nulls_((columns - 1) / 8 + 1, 0) {}
  // Marks column j as NULL, counting bits from the high end of each byte: j = 10 sets 0x20 in byte
  // 1. The value still takes up room in the row, so width zero bytes follow; for a type with a
  // length prefix that is just a zero length.
  Row& null(size_t j, size_t width) {
    nulls_[j / 8] |= uint8_t(0x80 >> (j % 8));
    values_.insert(values_.end(), width, 0);
    return *this;
  }
  Row& raw(std::initializer_list<uint8_t> b) {
    values_.insert(values_.end(), b);
    return *this;
  }
  // Appends the bytes with no length, so the caller must pass exactly the width of the column:
  // "abc  " is padded to the 5 bytes of c_char. One byte more or less shifts all the later
  // columns.
  Row& fixed(std::string_view s) {
    testgateway::append(values_, s);
    return *this;
  }
  Row& len2(std::string_view s) {
    text(values_, s);
    return *this;
  }
  Row& len2(const Buf& b) {
    be16(values_, uint16_t(b.size()));
    testgateway::append(values_, b);
    return *this;
  }
  // As len2(), but with an 8-byte length, for the CLOB, XML, JSON and BLOB columns.
  Row& len8(std::string_view s) {
    be64(values_, s.size());
    testgateway::append(values_, s);
    return *this;
  }
  // Writes the low width bytes of v, highest first: i(0x0457, 2) gives 04 57. Negative values
  // arrive as two's complement through the caller's cast, so uint8_t(-128) is written as 80.
  Row& i(uint64_t v, int width) {
    for (int k = width - 1; k >= 0; --k) values_.push_back(uint8_t(v >> (8 * k)));
    return *this;
  }
  // Sends the bit pattern rather than a converted number, which keeps the sign of -0.0 and carries
  // infinity unchanged.
  Row& f(double v) { return i(std::bit_cast<uint64_t>(v), 8); }
  // Too wide for i(), which takes 64 bits. The cast to unsigned leaves the two's complement bits
  // as they are, so negative decimals come out right as well.
  Row& dec128(__int128 v) {
    for (int k = 15; k >= 0; --k) values_.push_back(uint8_t(static_cast<unsigned __int128>(v) >> (8 * k)));
    return *this;
  }
  // The length byte counts the two scale bytes as well as the digits: number(2, {0x30, 0x39})
  // writes 04 00 02 30 39, which is 12345 with scale 2. A negative scale goes out as two's
  // complement, so -2 is ff fe.
  Row& number(int16_t scale, std::initializer_list<uint8_t> unscaled) {
    values_.push_back(uint8_t(unscaled.size() + 2));
    be16(values_, uint16_t(scale));
    values_.insert(values_.end(), unscaled);
    return *this;
  }
  // Dates are the number yyyymmdd less 19000000: 2024-02-29 becomes 1240229. Days before 1900 turn
  // negative, so 1899-12-31 is -8769, sent as its 32-bit two's complement.
  Row& date(int y, int m, int d) { return i(uint32_t(y * 10000 + m * 100 + d - 19000000), 4); }
  // The NULL bits go in front of the values, which is why the two are collected in separate
  // buffers until the row is complete.
  Buf parcel() const {
    Buf b = nulls_;
    testgateway::append(b, values_);
    return testgateway::parcel(10, b);
  }

 private:
  Buf nulls_;
  Buf values_;
};

// Six bytes: the seconds as a count of microseconds come first, then hour and minute.
// 17:45:59.123456 is 59123456 in four bytes, then 17 and 45.
Buf time6(int h, int m, int s, int us) {
  Buf b;
  be32(b, uint32_t(s * 1000000 + us));
  b.push_back(uint8_t(h));
  b.push_back(uint8_t(m));
  return b;
}
// Ten bytes: microseconds within the minute (4), year (2), then month, day, hour and minute in one
// byte each. Two of these make the 20 bytes of c_period_ts.
Buf timestamp10(int y, int mo, int d, int h, int mi, int s, int us) {
  Buf b;
  be32(b, uint32_t(s * 1000000 + us));
  be16(b, uint16_t(y));
  for (int v : {mo, d, h, mi}) b.push_back(uint8_t(v));
  return b;
}
// Zone hour bytes: minus h is h, plus h is h + 16.
Buf zoned(Buf b, int zoneHour, int zoneMinute) {
  // Zone -5:00 gives 5, +5:30 gives 21 and 0:00 gives 16. The sign is taken from the hour alone,
  // so an offset such as -0:30 cannot be expressed here.
  b.push_back(uint8_t(zoneHour < 0 ? -zoneHour : zoneHour + 16));
  b.push_back(uint8_t(zoneMinute));
  return b;
}
Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& p : parts) testgateway::append(out, p);
  return out;
}
// Lets a byte buffer be passed to fixed(), which takes a string_view. The temporary lives until
// the end of the full expression, and fixed() has copied the bytes by then.
std::string str(const Buf& b) { return std::string(b.begin(), b.end()); }

// Row 2 is NULL in every column; the others vary the values.
std::vector<Buf> Records() {
  const size_t n = Columns().size();
  std::vector<Buf> rows;
  // Appends the five period columns, which stand together just before the last column, so each row
  // calls it between its main chain and its final len2(). k runs from 1 to 6 and is used as a day,
  // a minute and a second, with 31 - k as the closing day, so it must stay in a range where all of
  // these are valid.
  auto periods = [](Row& r, int k) {
    r.date(2024, 1, k).date(2024, 12, 31 - k);
    r.fixed(str(cat({time6(8, 30, k, 0), time6(17, 45, 59, 123456)})));
    r.fixed(str(cat({zoned(time6(8, 0, 0, 5), -5, 0), zoned(time6(9, k, 1, 999999), 5, 30)})));
    r.len2(cat({timestamp10(1999, 12, 31, 23, 59, 59, 999999), timestamp10(2000, 1, 1, 0, 0, k, 0)}));
    r.len2(cat({zoned(timestamp10(2024, 2, 29, 12, 0, 0, 1), 0, 0), zoned(timestamp10(2024, 3, 1, 0, 0, 0, 0), -12, 45)}));
  };
  {
    Row r(n);
    // One value per column in the order of Columns(). Decimals are given unscaled: 0x13 is 19, or
    // 1.9 at scale 1, and 0x0457 is 1111, or 11.11 at scale 2. The c_byte value passes its length
    // of 3 because a plain literal would end at the zero byte. The 128-bit number is multiplied
    // together since C++ has no literal that wide.
    r.len2("plain text").fixed("abc  ").len2("long text").len8("character large object").len8("<a>x</a>")
        .len8("{\"k\": [1, 2]}").len8("\x01\x02\xff").len2(Buf{0xde, 0xad, 0xbe, 0xef}).len2(Buf{0x00})
        .fixed(std::string("\x0a\xff\x00", 3)).len2(Buf{1, 2, 3, 4, 5, 6, 7, 8}).len2(Buf{9, 10, 11, 12, 13, 14, 15, 16})
        .len2(Buf{0, 0, 0, 1}).len2(Buf{255, 254}).f(1234.5).i(0x13, 1).i(0x0457, 2).i(123456789, 4)
        .i(uint64_t(123456789012345678LL), 8).dec128(__int128(123456789) * 1000000000 * 1000000000 + 12345)
        .i(uint32_t(-2147483647 - 1), 4).i(uint16_t(32767), 2).i(uint64_t(INT64_MAX), 8).i(uint8_t(-128), 1)
        .number(2, {0x30, 0x39}).date(2024, 2, 29).fixed("2024-01-31").fixed("12:34:56.123456").fixed("23:59:59")
        .fixed("2024-02-29 23:59:59.999999").fixed("12:34:56.123456+05:30").fixed("2024-02-29 23:59:59.999999-08:00")
        .fixed(" 12").fixed(" 12-11").fixed(" 11").fixed(" 31").fixed(" 31 23").fixed(" 31 23:59")
        .fixed(" 31 23:59:59.123456").fixed(" 23").fixed(" 23:59").fixed(" 23:59:59.123456").fixed(" 59")
        .fixed(" 59:59.123456").fixed(" 59.123456");
    periods(r, 1);
    r.len2("second");
    rows.push_back(r.parcel());
  }
  {
    Row r(n);
    for (size_t j = 0; j < n; ++j) {
      const Column& c = Columns()[j];
      // Chooses how many zero bytes stand in for the missing value: the size of the length prefix
      // for variable-length types, otherwise the full column width. A new type with a length
      // prefix needs a case here; under the default, a 40-byte VARCHAR would write 40 bytes
      // instead of 2 and shift the rest of the row.
      switch (c.code) {
        case 400: case 416: case 852: case 880: r.null(j, 8); break;
        case 408: case 424: case 448: case 456: case 688: case 696: case 844: case 848: case 860: case 884:
          r.null(j, 2);
          break;
        case 604: r.null(j, 1); break;
        default: r.null(j, c.byteCount);
      }
    }
    rows.push_back(r.parcel());
  }
  {
    // Quotes, separators and line breaks inside texts; extremes of numbers.
    Row r(n);
    // The same column order as the first row. Five quotes fill the 5-byte c_char exactly. The
    // 128-bit decimal is 99999999999 followed by 27 zeros, which uses all 38 digits of c_dec_38_5,
    // and the intervals fill both leading digits behind the minus sign.
    r.len2("say \"hi\", then\nleave\r\n").fixed("\"\"\"\"\"").len2("ünïcödé ✓").len8("a,b").len8("").len8("\"")
        .len8("").len2(Buf{}).len2(Buf{0x22, 0x2c}).fixed(std::string("\0\0\0", 3)).len2(Buf{0}).len2(Buf{0})
        .len2(Buf{0}).len2(Buf{0}).f(-0.0).i(uint8_t(-99), 1).i(uint16_t(-1), 2).i(uint32_t(-5), 4)
        .i(uint64_t(-1), 8).dec128(-(__int128(99999999999) * 1000000000 * 1000000000 * 1000000000))
        .i(uint32_t(-1), 4).i(uint16_t(-32768), 2).i(uint64_t(INT64_MIN), 8).i(uint8_t(127), 1)
        .number(-2, {0x01}).date(1899, 12, 31).fixed("1899-12-31").fixed("00:00:00.000000").fixed("00:00:00")
        .fixed("0001-01-01 00:00:00.000000").fixed("00:00:00.000000-12:59").fixed("9999-12-31 23:59:59.999999+14:00")
        .fixed("-99").fixed("-99-11").fixed("-99").fixed("-99").fixed("-99 23").fixed("-99 23:59")
        .fixed("-99 23:59:59.999999").fixed("-99").fixed("-99:59").fixed("-99:59:59.999999").fixed("-99")
        .fixed("-99:59.999999").fixed("-99.999999");
    periods(r, 2);
    r.len2("");
    rows.push_back(r.parcel());
  }
  // Four more rows bring the total to seven. The loop is tied to floats, which is read at k - 3
  // and has four entries, so a longer loop needs more of them.
  for (int k = 3; k <= 6; ++k) {
    // Floats in both notations, zeros, and the number zero (no bytes).
    static const double floats[] = {1e6, 1e-5, 123456, std::numeric_limits<double>::infinity()};
    Row r(n);
    // Most numbers are derived from k so that the rows can be told apart. Scaled decimals are
    // multiplied up first: k = 3 sends 300 for c_dec_4_2 and 30000 for c_dec_18_4, that is 3.00
    // and 3.0000.
    r.len2(fmt::format("row {}", k)).fixed("x    ").len2("").len8("clob").len8("<x/>").len8("null").len8("b")
        .len2(Buf{uint8_t(k)}).len2(Buf{}).fixed("abc").len2(Buf{uint8_t(k)}).len2(Buf{uint8_t(k)})
        .len2(Buf{uint8_t(k)}).len2(Buf{uint8_t(k)}).f(floats[k - 3]).i(uint8_t(-k), 1).i(uint16_t(k * 100), 2)
        .i(uint32_t(0), 4).i(uint64_t(k) * 10000, 8).dec128(k).i(uint32_t(k), 4).i(uint16_t(0), 2)
        .i(uint64_t(0), 8).i(uint8_t(0), 1);
    if (k == 3) {
      // number() cannot write this, as it puts out the two scale bytes even without digits. The
      // single zero byte is also what a NULL NUMBER looks like, so only the NULL bit tells the two
      // apart.
      r.raw({0});  // NUMBER zero: no bytes
    } else {
      // The digit byte has its top bit set, which makes it negative as two's complement: k = 4
      // writes 03 00 03 84, and 0x84 is then -124.
      r.number(int16_t(k - 1), {uint8_t(0x80 + k)});
    }
    r.date(1900, 1, 1).fixed("1900-01-01").fixed("01:02:03.000004").fixed("01:02:03")
        .fixed("2000-01-01 00:00:00.000000").fixed("23:59:59.999999+00:00").fixed("1970-01-01 00:00:00.000000+00:00")
        .fixed("  0").fixed("  0-00").fixed("  1").fixed("  1").fixed("  1 00").fixed("  1 00:00")
        .fixed("  1 00:00:00.000000").fixed("  1").fixed("  1:00").fixed("  1:00:00.000000").fixed("  1")
        .fixed("  1:00.000000").fixed("  1.000000");
    periods(r, k);
    r.len2(k % 2 ? "odd" : "even");
    rows.push_back(r.parcel());
  }
  return rows;
}

// Puts the parcels in the order of a reply: statement success, the column descriptions (169) with
// their closing parcel (170), the records, then the parcels 11 and 12 that close it. The row count
// is taken from the records, so it follows when rows are added.
Buf Answer() {
  std::vector<Buf> records = Records();
  Buf items;
  // Positions sent to the driver count from 1, while the index into Columns() counts from 0.
  for (size_t j = 0; j < Columns().size(); ++j)
    testgateway::append(items, columnItem(Columns()[j], uint16_t(j + 1)));
  Buf out = testgateway::statementSuccessParcel(1, uint32_t(records.size()), 1);
  testgateway::append(out, testgateway::parcel(169, items));
  testgateway::append(out, testgateway::parcel(170, {}));
  for (const auto& r : records) testgateway::append(out, r);
  testgateway::append(out, testgateway::parcel(11, {}));
  testgateway::append(out, testgateway::parcel(12, {}));
  return out;
}

// ---- the run --------------------------------------------------------------

// The reports of a run in a form that does not depend on timing: the chunk
// writer's reports (with their folder) in order, then the run's own. The
// run's ROWCOUNT during a result set carries as many chunks as the writer
// has come to, so its chunk count is left out.
class Reports : public MessageHandler {
 public:
  // Turns each report into one line of text. The lock is held for the whole call, so reports from
  // different threads cannot mix within a line or lose text.
  Error HandleMessage(const RunResponse& r) override {
    std::lock_guard l(mu_);
    std::string line = ResponseTypeName(r.responseType);
    switch (r.responseType) {
      case METADATA:
        line += fmt::format(" expected={} limit={} columns={}", r.expectedRowCount, r.rowLimit, r.columnMetadata.size());
        break;
      case ROWCOUNT:
        line += fmt::format(" rows={}", r.rowCount);
        // A folder in a ROWCOUNT report marks it as the chunk writer's. It goes to writer_ with
        // its chunk count and returns early, so that it does not also land among the run's lines.
        if (!r.dbLocation.empty()) {
          writer_ += line + fmt::format(" chunks={}\n", r.chunkCount);
          return {};
        }
        break;
      case ENDOFRESULTSET:
        line += fmt::format(" rows={} chunks={} partial={}", r.rowCount, r.chunkCount, r.partialResults);
        break;
      case ENDOFRESULTS:
        line += fmt::format(" rows={} activity={}", r.rowCount, r.activityCount);
        break;
      // Other report types are written out too, with their warning text, so an unexpected one
      // shows up as a difference in reports.txt.
      default:
        line += fmt::format(" rows={} chunks={} warning={}", r.rowCount, r.chunkCount, r.warningMessage);
    }
    run_ += line + "\n";
    // The folder is learned from the METADATA report, so Folder() stays empty until one has
    // arrived.
    if (r.responseType == METADATA) folder_ = r.dbLocation;
    return {};
  }
  std::string Text() {
    std::lock_guard l(mu_);
    return "writer:\n" + writer_ + "run:\n" + run_;
  }
  std::string Folder() {
    std::lock_guard l(mu_);
    return folder_;
  }

 private:
  std::mutex mu_;
  std::string writer_, run_, folder_;
};

// Binary mode keeps line ends as stored, which a byte comparison depends on. A file that cannot be
// opened reads as an empty string, so a missing result shows up as a mismatch with a reference
// that has content.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StoredResult : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    // What an earlier process with the same id may have left is removed first.
    dir_ = fs::temp_directory_path() / ("kvstored-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Resultsets");
    std::string db = (dir_ / "userinfo.db").string();
    ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
    // kvpath and resultsetdir together name the Resultsets folder created above. The chunk size of
    // 3 decides how the rows are split, so changing it changes the reference files.
    for (auto [k, v] : std::vector<std::pair<const char*, nlohmann::json>>{{"dbpath", db},
                                                                  {"kvpath", dir_.string()},
                                                                  {"resultsetdir", "Resultsets"},
                                                                  {"maxchunksize", 3},
                                                                  {"workerpoolsize", 4},
                                                                  {"taskbuffersize", 10}})
      config::Set(k, v);
    dao::factory::ResetDefaultServiceConnection();
    ResetResultSetState();

    ASSERT_TRUE(korvelinsql::registerKorvelinDriver().ok());
    // The driver gets a pointer to a member of this fixture, so TearDown() has to take it back
    // before the fixture is destroyed.
    korvelinsql::setDefaultSecurityClient(&sec_);
    testgateway::GatewayOptions o;
    o.scenario.configRespBody = testgateway::configRespBody(1);
    // The answer is looked up by the request text, so Run() must send kRequest exactly as it is.
    o.scenario.cannedSql[kRequest] = Answer();
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw_ = std::move(*g);
    int port = gw_->Port();
    auto& reg = cm::Service::GetInstance();
    // Redirects connections of the registry to the test gateway. The port is captured by value
    // because the opener is called after SetUp() has returned. Only address, port and properties
    // are replaced; the rest of the given specification is passed on.
    reg.SetDatabaseOpener([port](const Context& ctx, const std::string& password,
                                 const dbaccess::ConnectionSpecification& given) {
      dbaccess::ConnectionSpecification spec = given;
      spec.DBAddress = "127.0.0.1";
      spec.PortNumber = std::to_string(port);
      spec.ConnectionProperties = {{"sslmode", "disable"}, {"tmode", "ANSI"}};
      return dbaccess::NewDatabaseAccess(ctx, password, spec);
    });
    auto c = reg.CreateConnection("korvelin", "shop", "127.0.0.1", std::to_string(port), true, "alice", "s3cret",
                                  "", "");
    ASSERT_TRUE(c.ok()) << c.error().Text();
  }
  // Also runs when an ASSERT ended SetUp() early, hence the check of gw_. The connection is closed
  // while the gateway still answers, and the folder goes last, after the service connection to the
  // database inside it has been reset.
  void TearDown() override {
    auto& reg = cm::Service::GetInstance();
    (void)reg.Disconnect(Context::Background(), {"shop"});
    reg.SetDatabaseOpener(nullptr);
    korvelinsql::setDefaultSecurityClient(nullptr);
    if (gw_) gw_->Stop();
    dao::factory::ResetDefaultServiceConnection();
    fs::remove_all(dir_);
  }

  // Runs the request and returns the folder's files and the reports, with
  // the folder's own path in metadata.json replaced by FOLDER.
  std::map<std::string, std::string> Run(int64_t rowLimit) {
    Reports reports;
    // A failure is reported with EXPECT because ASSERT returns without a value and so does not
    // compile in a function that returns a map. The files are read even after a failed run.
    Error e = svc_.JupyterRunSQL(kRequest, "", reports, rowLimit);
    EXPECT_TRUE(e.ok()) << e.Text();
    std::string folder = reports.Folder();
    fs::path disk = DiskPath(folder);
    std::string md = ReadAll(disk / "metadata.json");
    // Dumping the path as JSON gives it the quotes and escapes it has inside metadata.json, so the
    // search finds it in its written form.
    std::string quoted = nlohmann::json(folder).dump();
    if (size_t at = md.find(quoted); at != std::string::npos) md.replace(at, quoted.size(), "\"FOLDER\"");
    // The keys double as file names in the reference folder, where .csvindex is kept without its
    // leading dot.
    return {{"results.csv", ReadAll(disk / "results.csv")},
            {"csvindex", ReadAll(disk / ".csvindex")},
            {"metadata.json", md},
            {"reports.txt", reports.Text()}};
  }

  void Compare(const std::string& name, const std::map<std::string, std::string>& got) {
    // Tests run in their source folder.
    fs::path ref = fs::path("testdata/every_type") / name;
    // In writing mode nothing is compared and the test passes as long as the run itself does. Each
    // file is written and closed within its own statement.
    if (const char* out = std::getenv("KV_WRITE_REFERENCE")) {
      fs::create_directories(fs::path(out) / name);
      for (const auto& [file, bytes] : got) std::ofstream(fs::path(out) / name / file, std::ios::binary) << bytes;
      return;
    }
    for (const auto& [file, bytes] : got) {
      // ASSERT leaves only this call of Compare(), so with a reference file missing from "whole"
      // the "limited" run is still made and compared.
      ASSERT_TRUE(fs::exists(ref / file)) << ref / file;
      EXPECT_EQ(bytes, ReadAll(ref / file)) << name << "/" << file;
    }
  }

  fs::path dir_;
  // Declared before gw_ and svc_, so it is destroyed after both of them.
  korvelinsql::testing::ScriptedSecurity sec_;
  std::unique_ptr<testgateway::TestGateway> gw_;
  Service svc_;
};

TEST_F(StoredResult, EveryColumnTypeIsStoredAsTheReferenceFolder) {
  // Both runs share one fixture, and so the same connection, gateway and query service. A limit of
  // 0 stores all seven rows.
  Compare("whole", Run(0));
  Compare("limited", Run(5));
}

}  // namespace
}  // namespace kv::query
