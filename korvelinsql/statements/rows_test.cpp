/*
 * Drives a rows object with hand-built response messages and checks what it reports, decodes and
 * sends. The helpers build parcels and join them into a message, and the fixture gives that
 * message to processFirstResponse as the first reply. Later messages come from a queue in the
 * scripted channel, so a test must queue a reply before the call that will ask for it. The same
 * channel keeps the sent requests, which lets a test count Continue and Cancel messages and look
 * at their bytes. Connection parameters are set before the rows object is started, while export
 * and LOB options are set on the started object.
 */
#include "korvelinsql/statements/rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "korvelinsql/framing/testing/test_bytes.h"
#include "korvelinsql/outcome/connection.h"

namespace korvelinsql {
namespace {

using namespace testbytes;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Answers each request with the next scripted reply and records what was sent.
class ScriptedChannel : public RequestChannel {
 public:
  std::deque<Bytes> replies;
  std::vector<Bytes> sent;
  // The request is recorded before the queue is looked at, so a request that finds no reply still
  // counts in `sent`. An unexpected Continue therefore shows up twice: as an error and as an extra
  // entry.
  kv::Result<Bytes> sendAndReceive(ByteView message) override {
    sent.emplace_back(message.begin(), message.end());
    if (replies.empty()) return kv::Error("no reply scripted");
    Bytes r = std::move(replies.front());
    replies.pop_front();
    return r;
  }
};

// The views point into the caller's parcels, which live until the end of the full expression that
// calls this, so the message has to be built here and not later. A test that answers a Continue
// passes the same request number as in its first message.
Bytes response(std::initializer_list<Bytes> parcels, uint32_t request = 9) {
  std::vector<ByteView> views(parcels.begin(), parcels.end());
  return makeMessage(kClassResponse, kKindStart, 77, 0, request, kCharsetUTF8, views);
}
// The argument order is not the order in the parcel: there the warning code comes before the
// activity type. success(1, 0, 5) means statement 1, count 0 and activity type 5.
Bytes success(uint16_t stmt, uint32_t count, uint16_t type = 1, uint16_t warning = 0, std::string_view msg = "") {
  return parcel(PCLSUCCESS, cat({be16(stmt), be32(count), be16(warning), be16(0), be16(type), vc(msg)}));
}
Bytes errorP(uint16_t flavor, uint16_t stmt, uint16_t code, std::string_view msg) {
  return parcel(flavor, cat({be16(stmt), be16(0), be16(code), vc(msg)}));
}
Bytes endStatement() { return parcel(PCLENDSTATEMENT, {}); }
Bytes endRequest() { return parcel(PCLENDREQUEST, {}); }
// The length is given as raw bytes because its layout depends on the type: DECIMAL(5,2) takes the
// two single bytes 5 and 2, while an INTEGER takes the 16-bit number 4.
struct Col {
  uint16_t raw;
  Bytes len;
};
Bytes dataInfo(std::initializer_list<Col> cols) {
  Bytes b = be16(uint16_t(cols.size()));
  for (const auto& c : cols) b = cat({b, be16(c.raw), c.len});
  return parcel(PCLDATAINFO, b);
}
// The body starts with the null indicator bytes, one bit for each column, and the column values
// follow. A single INTEGER 42 is thus a 0 byte and then four bytes of number.
Bytes record(const Bytes& body) { return parcel(PCLRECORD, body); }

class RowsTest : public ::testing::Test {
 protected:
  KorvelinConnection conn;
  ScriptedChannel channel;
  // Holds references to the connection and the channel, so it is declared after them and is
  // destroyed before them.
  std::unique_ptr<KorvelinRows> rows;

  // Each call makes a new rows object but leaves the channel as it is: replies not yet used and
  // requests already sent carry over from an earlier start in the same test. Options set on the
  // previous object are gone.
  kv::Error start(Bytes message) {
    rows = std::make_unique<KorvelinRows>(conn, channel);
    rows->Options().m_sNativeSQL = "select 1";
    return rows->processFirstResponse({}, std::move(message));
  }
  // Reads the current result set only; moving to the next one is left to the caller. The width is
  // taken once from Columns, which holds because the columns change only with the result set. An
  // error other than the end of rows fails the test and ends the loop, which would otherwise ask
  // again without end.
  std::vector<std::vector<std::string>> readAll() {
    std::vector<std::vector<std::string>> out;
    std::vector<HostValue> d(rows->Columns().size());
    for (;;) {
      kv::Error e = rows->Next(d);
      if (e.Is(ErrEndOfRows())) return out;
      EXPECT_TRUE(e.ok()) << e.Text();
      if (!e.ok()) return out;
      std::vector<std::string> row;
      for (const auto& v : d) row.push_back(std::holds_alternative<std::monostate>(v) ? "NULL" : hostValueText(v));
      out.push_back(row);
    }
  }
};

TEST_F(RowsTest, BundleShapes) {
  // One statement without result columns.
  ASSERT_TRUE(start(response({success(1, 5), endRequest()})).ok());
  EXPECT_EQ(rows->ActivityCount(), 5u);
  EXPECT_TRUE(rows->cursor().empty());
  EXPECT_TRUE(rows->SpoolFreed());
  std::vector<HostValue> d;
  EXPECT_TRUE(rows->Next(d).Is(ErrEndOfRows()));
  EXPECT_FALSE(rows->HasNextResultSet());

  // Two statements: the cursor waits on the first end of statement.
  ASSERT_TRUE(start(response({success(1, 2), endStatement(), success(2, 3, 7), endStatement(), endRequest()})).ok());
  EXPECT_EQ(rows->currentFlavor(), PCLENDSTATEMENT);
  EXPECT_TRUE(rows->HasNextResultSet());
  ASSERT_TRUE(rows->NextResultSet().ok());
  EXPECT_EQ(rows->StatementNumber(), 2u);
  EXPECT_EQ(rows->ActivityCount(), 3u);
  EXPECT_EQ(rows->ActivityType(), 7);
  // This call takes the cursor off the last end of statement, after which the end of the request
  // shows that no result set follows.
  EXPECT_TRUE(rows->Next(d).Is(ErrEndOfRows()));
  EXPECT_FALSE(rows->HasNextResultSet());
  EXPECT_TRUE(rows->NextResultSet().Is(ErrEndOfRows()));

  // A result-set marker is passed over; the data info is decoded.
  ASSERT_TRUE(start(response({success(1, 1), parcel(PCLRESULTSET, {}), dataInfo({{497, be16(4)}}),
                              record(cat({{0}, be32(42)})), endStatement(), endRequest()}))
                  .ok());
  EXPECT_EQ(rows->currentFlavor(), PCLRECORD);
  EXPECT_EQ(readAll(), (std::vector<std::vector<std::string>>{{"42"}}));
  EXPECT_FALSE(rows->HasNextResultSet());

  // Prep info names the columns; the data info after it is passed over.
  Bytes prep = parcel(PCLPREPINFO, cat({Bytes(8), be16(0), be16(1), be16(449), be16(10), vc("name"), vc(""), vc("")}));
  ASSERT_TRUE(start(response({success(1, 1), prep, dataInfo({{449, be16(10)}}), record(cat({{0}, vc("x")})),
                              endStatement(), endRequest()}))
                  .ok());
  EXPECT_EQ(rows->Columns(), (std::vector<std::string>{"name"}));
  EXPECT_EQ(rows->currentFlavor(), PCLRECORD);

  // A statement info without its end parcel.
  EXPECT_THAT(start(response({success(1, 1), parcel(PCLSTATEMENTINFO, {}), endRequest()})).Text(),
              HasSubstr("unexpected metadata parcel PCLSTATEMENTINFO 169"));
  EXPECT_THAT(start(response({dataInfo({}), endRequest()})).Text(),
              HasSubstr("unexpected response parcel PCLDATAINFO 71"));

  // Warning 3514 with an empty text ends the statement without rows.
  ASSERT_TRUE(start(response({errorP(PCLERROR, 1, 3514, ""), endRequest()})).ok());
  EXPECT_EQ(rows->WarningCode(), 3514);
  EXPECT_EQ(rows->RawWarningMsg(), "");
  EXPECT_EQ(rows->WarningMsg(), "");
  EXPECT_TRUE(rows->Next(d).Is(ErrEndOfRows()));
  EXPECT_FALSE(rows->HasNextResultSet());

  // A failed statement releases the response; Close then sends nothing.
  EXPECT_THAT(start(response({errorP(PCLFAILURE, 1, 3807, "Object 't' does not exist."), endRequest()})).Text(),
              HasSubstr("[Korvelin Database] [Error 3807] Object 't' does not exist."));
  EXPECT_TRUE(rows->SpoolFreed());
  EXPECT_TRUE(rows->Close().ok());
  // Nothing clears this list during the test, so it also proves that none of the responses above
  // caused a request.
  EXPECT_TRUE(channel.sent.empty());
}

TEST_F(RowsTest, WarningsThatBecomeErrors) {
  for (uint16_t code : {5526, 5603, 7980}) {
    kv::Error e = start(response({success(1, 0, 1, code, "session mode"), endRequest()}));
    EXPECT_THAT(e.Text(), StartsWith(fmt::format("[Version 17.20.7] [Session 0] [Korvelin Database] [Error {}] "
                                                 "session mode",
                                                 code)));
    EXPECT_THAT(e.Text(), HasSubstr("Caused by [Korvelin Database] [Warning"));
  }
  // The same shape with a code outside the three above stays a plain warning, and the statement
  // succeeds.
  ASSERT_TRUE(start(response({success(1, 0, 1, 1234, "other"), endRequest()})).ok());
  EXPECT_EQ(rows->WarningCode(), 1234);
}

TEST_F(RowsTest, RowDecoding) {
  conn.m_params.M_bKorvelinValues = true;
  // INTEGER, VARCHAR (NULL), DECIMAL(5,2), CLOB (NULL), CHAR(10) (NULL), NUMBER, INTERVAL DAY TO SECOND(4) NULL,
  // BYTEINT, and a ninth column on the second indicator byte.
  Bytes meta = dataInfo({{497, be16(4)},
                         {449, be16(20)},
                         {485, {5, 2}},
                         {417, be16(0)},
                         {453, be16(10)},
                         {605, be16(18)},
                         {801, be16(20)},
                         {757, be16(1)},
                         {497, be16(4)}});
  // Indicator bits run from the highest down: 0x5A is 01011010, so columns 2, 4, 5 and 7 are NULL,
  // and 0x80 makes column 9 NULL. A NULL still takes its room in the row: a zero length for
  // VARCHAR and CLOB, ten blanks for CHAR(10), four bytes for INTEGER. DECIMAL -12345 with scale 2
  // reads as -123.45. The NUMBER has 3 bytes, scale 1 and digits 15, so 1.5. The byte 0xFE is -2.
  Bytes row = cat({{0x5A, 0x80}, be32(7), be16(0), be32(uint32_t(-12345)), be64(0), Bytes(10, ' '), {3},
                   cat({be16(1), {15}}), Bytes(20, ' '), {0xFE}, be32(0)});
  ASSERT_TRUE(start(response({success(1, 1), meta, record(row), endStatement(), endRequest()})).ok());
  std::vector<HostValue> d(9);
  ASSERT_TRUE(rows->Next(d).ok());
  auto& v = d;
  auto kv = [&](size_t i) -> const KorvelinValue& { return std::get<KorvelinValue>(v[i]); };
  EXPECT_EQ(kv(0).String(), "7");
  EXPECT_FALSE(kv(1).Valid());
  EXPECT_EQ(kv(1).ByteCount(), 0u);  // a length-prefixed type
  EXPECT_EQ(kv(2).String(), "-123.45");
  EXPECT_EQ(kv(2).Scale(), 2);
  EXPECT_FALSE(kv(3).Valid());
  EXPECT_EQ(kv(3).ByteCount(), 0u);
  EXPECT_FALSE(kv(4).Valid());
  // A fixed-width type reports its full width even for a NULL, unlike the length-prefixed columns
  // above.
  EXPECT_EQ(kv(4).ByteCount(), 10u);
  EXPECT_EQ(kv(5).String(), "1.5");
  EXPECT_FALSE(kv(6).Valid());
  EXPECT_EQ(kv(6).Scale(), 0);  // the column's scale is 0 here (length 20 as a byte count)
  EXPECT_EQ(kv(7).String(), "-2");
  EXPECT_FALSE(kv(8).Valid());
  EXPECT_TRUE(rows->Next(d).Is(ErrEndOfRows()));

  // Without the driver's own values, host types by code.
  conn.m_params.M_bKorvelinValues = false;
  // The same bytes are decoded again, so any difference comes from the parameter alone. DECIMAL
  // comes back as text, which keeps its digits exact.
  ASSERT_TRUE(start(response({success(1, 1), meta, record(row), endStatement(), endRequest()})).ok());
  ASSERT_TRUE(rows->Next(d).ok());
  EXPECT_EQ(std::get<int32_t>(d[0]), 7);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(d[1]));
  EXPECT_EQ(std::get<std::string>(d[2]), "-123.45");
  EXPECT_EQ(std::get<int8_t>(d[7]), -2);
}

TEST_F(RowsTest, NullIntervalCarriesColumnScale) {
  conn.m_params.M_bKorvelinValues = true;
  // INTERVAL DAY TO SECOND described through a statement info item with scale 4.
  Bytes item = cat({be16(2), be16(2), be16(16), be16(801), be64(15), be16(2), be16(2), be16(4)});
  // The 16 in the item equals the bytes after it: 2 for the type, 8 for the length and three
  // fields of 2. It has to change with them if a field is added.
  Bytes stmtInfo = parcel(PCLSTATEMENTINFO, item);
  Bytes rowNull = cat({{0x80}, Bytes(15, ' ')});
  // The text is exactly 15 characters, the column's length, and has two digits after the decimal
  // point.
  Bytes rowPresent = cat({{0x00}, str("  2 03:04:05.50")});
  ASSERT_TRUE(start(response({success(1, 2), stmtInfo, parcel(PCLSTATEMENTINFOEND, {}), record(rowNull),
                              record(rowPresent), endStatement(), endRequest()}))
                  .ok());
  std::vector<HostValue> d(1);
  ASSERT_TRUE(rows->Next(d).ok());
  // A NULL has no digits to count, so its scale is the 4 of the column description.
  EXPECT_EQ(std::get<KorvelinValue>(d[0]).Scale(), 4);
  ASSERT_TRUE(rows->Next(d).ok());
  // A present value does not take over the column's 4. Its raw scale stays 0, and Scale gives 2
  // from the two fraction digits of 05.50.
  EXPECT_EQ(std::get<KorvelinValue>(d[0]).RawScale(), 0);
  EXPECT_EQ(std::get<KorvelinValue>(d[0]).Scale(), 2);
}

// Most cases declare more bytes than the row has, such as a VARCHAR of 9 bytes with 3 present. The
// unsupported type is refused even though indicator 0x40 makes that column NULL. In the case with
// 2 bytes left, the VARCHAR takes "ab" by its length of 2, the INTEGER takes "cd" and the first
// two bytes of the real number, and the last two remain.
TEST_F(RowsTest, MalformedRowsAreRefused) {
  struct Case {
    Bytes meta, row;
    std::string_view message;
  } cases[] = {
      {dataInfo({{497, be16(4)}}), {0}, "column 1 runs past the row"},
      {dataInfo({{605, be16(18)}}), {0}, "column 1 runs past the row"},
      {dataInfo({{605, be16(18)}}), {0, 3, 0, 1}, "column 1 runs past the row"},
      {dataInfo({{449, be16(4)}}), cat({{0}, be16(9), str("abc")}), "column 1 runs past the row"},
      {dataInfo({{417, be16(4)}}), cat({{0}, be64(0xFFFFFFFFFFFFFFF0ull)}), "column 1 runs past the row"},
      {dataInfo({{497, be16(4)}, {465, be16(4)}}), cat({{0x40}, be32(1), be16(0)}), "Column 2 unsupported data type 464"},
      {dataInfo({{497, be16(4)}}), {}, "null indicators"},
      // A length too short for its value leaves the rest of the row over.
      {dataInfo({{449, be16(10)}, {497, be16(4)}}), cat({{0}, be16(2), str("abcd"), be32(7)}),
       "2 bytes left after the last of 2 columns"},
      {dataInfo({{497, be16(4)}}), cat({{0}, be32(1), {0}}), "1 bytes left after the last of 1 columns"},
  };
  conn.m_params.M_bKorvelinValues = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(start(response({success(1, 1), c.meta, record(c.row), endStatement(), endRequest()})).ok());
    // Two entries cover the widest case; the cases with one column leave the second unused.
    std::vector<HostValue> d(2);
    EXPECT_THAT(rows->Next(d).Text(), HasSubstr(std::string(c.message)));
    // Reading the rows as text refuses them alike and keeps nothing of them.
    ASSERT_TRUE(start(response({success(1, 1), c.meta, record(c.row), endStatement(), endRequest()})).ok());
    kv::sql::CsvRows csv;
    auto n = rows->NextCsv(10, csv);
    ASSERT_FALSE(n.ok());
    EXPECT_THAT(n.error().Text(), HasSubstr(std::string(c.message)));
    // With bytes left over, the fault shows only after the last column has been read, so the
    // refusal must also cover text already made for that row.
    EXPECT_EQ(csv.text, "");
  }
}

// The rows as CSV text are the text of the typed values, quoted as the
// result files store them (a NULL as an empty field without quotes, an empty
// text as ""), across a Continue and a row sent in parts.
TEST_F(RowsTest, RowsReadAsCsvTextMatchTheTypedValues) {
  conn.m_params.M_bKorvelinValues = true;
  Bytes meta = dataInfo({{449, be16(20)}, {497, be16(4)}, {485, {9, 3}}, {689, be16(4)}, {753, be16(4)},
                         {481, be16(8)}, {605, be16(18)}, {601, be16(8)}});
  // With n = 5 the columns are the text, 5, 5005 at scale 3 (5.005), the bytes ab05, the date
  // 1240106 (2024-01-06, years counted from 1900), the float 1.5, a NUMBER and -5. The NUMBER has
  // scale -2 and digits 0x7f05, which is 32517, so it reads 3251700.
  auto row = [](std::string_view text, uint8_t nulls, int32_t n) {
    return cat({{nulls}, be16(uint16_t(text.size())), str(text), be32(uint32_t(n)), be32(uint32_t(n * 1001)),
                be16(2), {0xab, uint8_t(n)}, be32(uint32_t(1240101 + n)), be64(0x3ff8000000000000ull),
                cat({{4}, be16(uint16_t(-2)), {0x7f, uint8_t(n)}}), be64(uint64_t(-n))});
  };
  // The first row lies whole in its first part, and the two parcels after it are empty, so empty
  // parts must join without changing the row. The message stops after three rows with no end of
  // statement, which makes the reader fetch the rest. Indicator 0x40 makes column 2 of the third
  // row NULL.
  Bytes first = response({success(1, 5), meta, parcel(PCLMULTIPARTRECORD, row("line\nbreak", 0, 3)),
                          parcel(PCLMULTIPARTRECORD, {}), parcel(PCLENDMULTIPARTRECORD, {}),
                          record(row("say \"hi\", ok", 0, 1)), record(row("", 0x40, -2))},
                         21);
  Bytes rest = response({record(row("ünï", 0x81, 4)), record(row("last", 0, 5)), endStatement(), endRequest()}, 21);

  ASSERT_TRUE(start(first).ok());
  channel.replies.push_back(rest);
  std::string want;
  std::vector<HostValue> d(8);
  // The loop ends on any error, not just the end of rows. A failure halfway would leave `want` too
  // short, and the comparison with the CSV text would catch it.
  for (kv::Error e; (e = rows->Next(d)).ok();) {
    for (size_t j = 0; j < d.size(); ++j) {
      if (j) want += ',';
      const auto& v = std::get<KorvelinValue>(d[j]);
      // A NULL adds nothing between its commas, while an empty text that is present goes through
      // AppendCsvField and gets its quotes.
      if (v.Valid()) kv::sql::AppendCsvField(want, v.String());
    }
    want += '\n';
  }

  ASSERT_TRUE(start(first).ok());
  // The first reading used up the queued reply, so the second needs its own copy.
  channel.replies.push_back(rest);
  ASSERT_TRUE(rows->CanReadCsv());
  kv::sql::CsvRows csv;
  std::vector<size_t> counts;
  for (;;) {
    auto n = rows->NextCsv(2, csv);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    counts.push_back(*n);
    // Fewer rows than asked for marks the end of the result set: five rows in steps of two give 2,
    // 2 and 1, with no further call. The rows gather in `csv` over all the calls.
    if (*n < 2) break;
  }
  EXPECT_EQ(counts, (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(csv.text, want);
  ASSERT_EQ(csv.Rows(), 5u);
  EXPECT_EQ(csv.Row(4), "\"last\",\"5\",\"5.005\",\"ab05\",\"2024-01-06\",\"1.5\",\"3251700\",\"-5\"\n");
  // Indicator 0x81 sets the highest and the lowest bit, so columns 1 and 8 are NULL and the line
  // starts with a comma.
  EXPECT_THAT(std::string(csv.Row(3)), StartsWith(",\"4\","));
  EXPECT_THAT(std::string(csv.Row(2)), StartsWith("\"\",,"));
  EXPECT_TRUE(rows->NextResultSet().Is(ErrEndOfRows()));
}

TEST_F(RowsTest, BinaryColumnsRefuseACsvExport) {
  conn.m_params.M_bKorvelinValues = true;
  Bytes meta = dataInfo({{497, be16(4)}, {689, be16(4)}});
  ASSERT_TRUE(start(response({success(1, 1), meta, record(cat({{0}, be32(5), be16(2), {1, 2}})), endStatement(),
                              endRequest()}))
                  .ok());
  // Setting the path and the exporter type after the start is enough, because the column types are
  // checked when Next reads a row. The refusal belongs to exports: NextCsv gives a VARBYTE as
  // hexadecimal text.
  rows->Csv().m_sExportPathName = "out.csv";
  rows->Csv().m_nFileExporterType = 1;
  // A data info parcel carries only types and lengths, so the names that the error text quotes are
  // filled in by hand.
  rows->m_aColumnMetadata[1].M_sDatabaseName = "db";
  rows->m_aColumnMetadata[1].M_sObjectName = "t";
  std::vector<HostValue> d(2);
  EXPECT_THAT(rows->Next(d).Text(),
              HasSubstr("[Error 546] Cannot export result set to file out.csv because a data type of VARBYTE (688) in "
                        "column 2 of the selected table db.t is not supported for CSV exports."));
  // The columns before the refusal are filled, as host values while exporting.
  EXPECT_EQ(std::get<int32_t>(d[0]), 5);
}

TEST_F(RowsTest, MultipartRows) {
  Bytes meta = dataInfo({{449, be16(10)}, {497, be16(4)}});
  // The cut falls inside the VARCHAR: the first part announces 5 bytes but holds only "he". The
  // row can be decoded only once its parts are joined.
  ASSERT_TRUE(start(response({success(1, 1), meta, parcel(PCLMULTIPARTRECORD, cat({{0}, be16(5), str("he")})),
                              parcel(PCLMULTIPARTRECORD, cat({str("llo"), be32(3)})),
                              parcel(PCLENDMULTIPARTRECORD, {}), record(cat({{0x80}, be16(0), be32(4)})),
                              endStatement(), endRequest()}))
                  .ok());
  EXPECT_EQ(readAll(), (std::vector<std::vector<std::string>>{{"hello", "3"}, {"NULL", "4"}}));
}

TEST_F(RowsTest, ContinueFetchesTheRestAndCloseCancels) {
  conn.m_params.M_uMaxMessageBodySize = 1000;
  Bytes meta = dataInfo({{497, be16(4)}});
  ASSERT_TRUE(start(response({success(1, 4), meta, record(cat({{0}, be32(1)}))}, 21)).ok());
  EXPECT_FALSE(rows->SpoolFreed());
  // Queued before the first Next, since taking the last row of a message fetches the following
  // message in the same call.
  channel.replies.push_back(response({record(cat({{0}, be32(2)})), record(cat({{0}, be32(3)}))}, 21));
  std::vector<HostValue> d(1);
  ASSERT_TRUE(rows->Next(d).ok());
  EXPECT_EQ(std::get<int32_t>(d[0]), 1);
  // Taking row 1 moved the cursor past the message: one Continue for the limit.
  ASSERT_EQ(channel.sent.size(), 1u);
  const Bytes& c = channel.sent[0];
  auto h = parseMessageHeader(c);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->kind, kKindContinue);
  EXPECT_EQ(h->requestNumber, 21u);
  // The parcels start after the 52-byte message header. The parcel's length of 8 counts its own 4
  // header bytes and the 4-byte limit, which comes from M_uMaxMessageBodySize.
  EXPECT_EQ(Bytes(c.begin() + 52, c.end()), cat({be16(PCLBIGRESP), be16(8), be32(1000)}));
  ASSERT_TRUE(rows->Next(d).ok());
  EXPECT_EQ(std::get<int32_t>(d[0]), 2);

  // Closing in the middle sends one Cancel; a second close sends nothing.
  channel.replies.push_back(response({success(1, 0), endRequest()}, 21));
  ASSERT_TRUE(rows->Close().ok());
  ASSERT_EQ(channel.sent.size(), 2u);
  // The Cancel is a single parcel of flavor 7 whose length of 4 is just its header. It must carry
  // the number of the request being released, here 21.
  EXPECT_EQ(Bytes(channel.sent[1].begin() + 52, channel.sent[1].end()), (Bytes{0x00, 0x07, 0x00, 0x04}));
  EXPECT_EQ(parseMessageHeader(channel.sent[1])->requestNumber, 21u);
  EXPECT_TRUE(rows->IsClosed());
  ASSERT_TRUE(rows->Close().ok());
  EXPECT_EQ(channel.sent.size(), 2u);
}

TEST_F(RowsTest, ContinueFailuresAndKeptResponses) {
  Bytes meta = dataInfo({{497, be16(4)}});
  // A database error at the head of the continued response comes back from Next.
  ASSERT_TRUE(start(response({success(1, 4), meta, record(cat({{0}, be32(1)}))})).ok());
  channel.replies.push_back(response({errorP(PCLFAILURE, 1, 2631, "Transaction ABORTed")}));
  std::vector<HostValue> d(1);
  // Row 1 is itself well formed, but the Next that takes it also fetches the following message, so
  // that message's failure is what the caller gets.
  EXPECT_THAT(rows->Next(d).Text(), HasSubstr("[Error 2631] Transaction ABORTed"));
  // An empty reply cannot position the cursor.
  ASSERT_TRUE(start(response({success(1, 4), meta, record(cat({{0}, be32(1)}))})).ok());
  channel.replies.push_back(Bytes(52, 0));
  EXPECT_FALSE(rows->Next(d).ok());

  // LOB mode with a kept response: Continue asks to keep it, and the end of
  // request does not release it.
  ASSERT_TRUE(start(response({success(1, 4), meta, record(cat({{0}, be32(1)}))})).ok());
  rows->Options().m_bUseLOB = true;
  rows->Options().m_byLOBSelect = 'S';
  // The earlier parts of this test sent Continue requests of their own, which would spoil the
  // count below.
  channel.sent.clear();
  channel.replies.push_back(response({record(cat({{0}, be32(2)})), endStatement(), endRequest()}));
  ASSERT_TRUE(rows->Next(d).ok());
  ASSERT_EQ(channel.sent.size(), 1u);
  EXPECT_EQ(getU16(channel.sent[0], 52), PCLBIGKEEPRESP);
  EXPECT_FALSE(rows->SpoolFreed());
}

TEST_F(RowsTest, EndOfStatementAtTheEndOfAMessage) {
  ASSERT_TRUE(start(response({success(1, 1), endStatement()})).ok());
  std::vector<HostValue> d;
  EXPECT_TRUE(rows->Next(d).Is(ErrEndOfRows()));
  EXPECT_EQ(rows->currentFlavor(), PCLENDSTATEMENT);  // nothing to peek at: stays
  // Reaching the end of the rows does not ask for the next message; NextResultSet does that when
  // the caller wants the next statement. The reply is therefore queued only after this check.
  EXPECT_TRUE(channel.sent.empty());
  channel.replies.push_back(response({success(2, 8), endRequest()}));
  ASSERT_TRUE(rows->NextResultSet().ok());
  EXPECT_EQ(rows->StatementNumber(), 2u);
  EXPECT_EQ(rows->ActivityCount(), 8u);
  EXPECT_TRUE(rows->SpoolFreed());
}

// A statement's parcels may end one message and go on in the next: its
// outcome, its description and its rows are read the same wherever the
// messages are cut, each cut costing one Continue.
TEST_F(RowsTest, StatementsSpanningMessages) {
  Bytes prep = parcel(PCLPREPINFO, cat({Bytes(8), be16(0), be16(1), be16(449), be16(10), vc("name"), vc(""), vc("")}));
  const std::vector<Bytes> parcels = {
      success(1, 3), endStatement(),
      success(2, 1), parcel(PCLRESULTSET, {}), dataInfo({{497, be16(4)}}), record(cat({{0}, be32(42)})), endStatement(),
      success(3, 1), prep, dataInfo({{449, be16(10)}}), record(cat({{0}, vc("x")})), endStatement(),
      endRequest()};
  // Builds a message from the parcels in the half-open range from `from` to `to`. The first
  // message of a split is of the start kind and the others are of the continue kind.
  auto message = [&](size_t from, size_t to, uint8_t kind) {
    std::vector<ByteView> views(parcels.begin() + long(from), parcels.begin() + long(to));
    return makeMessage(kClassResponse, kind, 77, 0, 9, kCharsetUTF8, views);
  };
  // The cuts: none, each single one, and one after every parcel.
  std::vector<std::vector<size_t>> splits = {{}};
  // The 13 parcels have 12 places to cut, which with the uncut message and the one cut everywhere
  // makes 14 splits.
  for (size_t k = 1; k < parcels.size(); ++k) splits.push_back({k});
  std::vector<size_t> every;
  for (size_t k = 1; k < parcels.size(); ++k) every.push_back(k);
  splits.push_back(every);
  for (const auto& cuts : splits) {
    SCOPED_TRACE(::testing::PrintToString(cuts));
    // The bounds are the cuts with both ends added: a cut at 2 gives 0, 2, 13 and so the messages
    // [0, 2) and [2, 13). Without cuts there is one message and no reply is queued.
    std::vector<size_t> bounds = {0};
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(parcels.size());
    channel.replies.clear();
    channel.sent.clear();
    for (size_t i = 1; i + 1 < bounds.size(); ++i)
      channel.replies.push_back(message(bounds[i], bounds[i + 1], kKindContinue));
    ASSERT_TRUE(start(message(bounds[0], bounds[1], kKindStart)).ok());
    EXPECT_EQ(rows->StatementNumber(), 1u);
    EXPECT_EQ(rows->ActivityCount(), 3u);
    std::vector<HostValue> d;
    EXPECT_TRUE(rows->Next(d).Is(ErrEndOfRows()));
    ASSERT_TRUE(rows->NextResultSet().ok());
    EXPECT_EQ(rows->StatementNumber(), 2u);
    EXPECT_EQ(readAll(), (std::vector<std::vector<std::string>>{{"42"}}));
    ASSERT_TRUE(rows->NextResultSet().ok());
    EXPECT_EQ(rows->StatementNumber(), 3u);
    EXPECT_EQ(rows->Columns(), (std::vector<std::string>{"name"}));
    EXPECT_EQ(readAll(), (std::vector<std::vector<std::string>>{{"x"}}));
    EXPECT_TRUE(rows->NextResultSet().Is(ErrEndOfRows()));
    // A cut at 12 leaves the end of request alone in the last message, so this also checks that it
    // was fetched before the end was reported.
    EXPECT_TRUE(channel.replies.empty());
    EXPECT_EQ(channel.sent.size(), cuts.size());
    EXPECT_TRUE(rows->SpoolFreed());
  }
}

TEST_F(RowsTest, FakeResultSets) {
  conn.m_params.M_bFakeResultSets = true;
  Bytes meta = dataInfo({{497, be16(4)}});
  // Two statements give four result sets: a fake one for each, followed by the statement's own.
  // Columns and the column types change with each step.
  ASSERT_TRUE(start(response({success(1, 0, 5, 0), endStatement(), success(2, 1, 1), meta,
                              record(cat({{0}, be32(9)})), endStatement(), endRequest()},
                             33))
                  .ok());
  EXPECT_EQ(rows->Columns().size(), 9u);
  EXPECT_EQ(rows->Columns()[8], "ParameterMetadata");
  EXPECT_EQ(rows->ColumnTypeDatabaseTypeName(4), "BIGINT");
  EXPECT_EQ(rows->ColumnTypeLength(0), (std::pair<int64_t, bool>{2147483647, true}));
  EXPECT_EQ(rows->ColumnTypeNullable(0), (std::pair<bool, bool>{false, true}));
  EXPECT_EQ(rows->ColumnTypeScanType(2), ScanType::Int16);
  auto fake = readAll();
  ASSERT_EQ(fake.size(), 1u);
  // The row repeats the request text, request number 33, statement 1, activity type 5, count 0 and
  // no warning. The last two fields are the text "null" and not SQL NULLs, which readAll would
  // show as "NULL".
  EXPECT_EQ(fake[0], (std::vector<std::string>{"select 1", "33", "1", "5", "0", "0", "", "null", "null"}));
  EXPECT_TRUE(rows->HasNextResultSet());
  ASSERT_TRUE(rows->NextResultSet().ok());
  EXPECT_TRUE(readAll().empty());  // the statement's own (empty) result set
  ASSERT_TRUE(rows->NextResultSet().ok());
  fake = readAll();
  ASSERT_EQ(fake.size(), 1u);
  EXPECT_EQ(fake[0][2], "2");
  // The column description is JSON here, and the raw type 497 appears beside its cooked form 496.
  EXPECT_THAT(fake[0][7], StartsWith("[{\"RawDataType\":497,\"CookedDataType\":496,"));
  ASSERT_TRUE(rows->NextResultSet().ok());
  EXPECT_EQ(rows->Columns().size(), 1u);
  EXPECT_EQ(readAll(), (std::vector<std::vector<std::string>>{{"9"}}));
  EXPECT_FALSE(rows->HasNextResultSet());
}

TEST_F(RowsTest, NotExecutedRequest) {
  rows = std::make_unique<KorvelinRows>(conn, channel);
  rows->Options().m_bNoExecute = true;
  // No response is processed for this request, so the fake row has to be made pending by hand. Its
  // result set has one column instead of nine.
  rows->StartFakeResultSet();
  rows->Options().m_sNativeSQL = "sel 1";
  EXPECT_EQ(rows->Columns(), (std::vector<std::string>{"NativeSQL"}));
  std::vector<HostValue> d(1);
  ASSERT_TRUE(rows->Next(d).ok());
  EXPECT_EQ(std::get<std::string>(d[0]), "sel 1");
  EXPECT_FALSE(rows->HasNextResultSet());
}

TEST_F(RowsTest, MessagesResultSetFoldsIntoTheWarning) {
  conn.m_params.M_bFakeResultSets = true;
  Bytes prep = parcel(PCLPREPINFO, cat({Bytes(8), be16(0), be16(1), be16(449), be16(80), vc("Messages  "), vc(""), vc("")}));
  auto line = [](std::string_view s) { return record(cat({{0}, vc(s)})); };
  // The column title loses its trailing blanks and heads the messages, the blank line is dropped,
  // and the rest is joined by line breaks behind the statement's own warning text "W".
  ASSERT_TRUE(start(response({success(1, 0, 6, 7, "W"), prep, line("a"), line("  "), line("b"), endStatement(),
                              endRequest()}))
                  .ok());
  EXPECT_THAT(rows->WarningMsg(), ::testing::EndsWith("W\nMessages\na\nb"));
  EXPECT_EQ(rows->FakeResultSet(), FakeState::RowPending);  // restored: the fake row still comes first
  ASSERT_TRUE(start(response({success(1, 0, 6), prep, line("x"), endStatement(), endRequest()})).ok());
  // With no warning text to follow, the messages start at once, without a leading line break.
  EXPECT_EQ(rows->WarningMsg(), "Messages\nx");
  // Another activity type leaves its rows alone.
  ASSERT_TRUE(start(response({success(1, 0, 1), prep, line("x"), endStatement(), endRequest()})).ok());
  EXPECT_EQ(rows->WarningMsg(), "");
  EXPECT_TRUE(messagesResultSet(244));
  EXPECT_FALSE(messagesResultSet(245));
  EXPECT_FALSE(messagesResultSet(5));
}

TEST_F(RowsTest, BatchStatementErrors) {
  // Built here and not through start, because the batch settings must be in place before the first
  // response is processed.
  rows = std::make_unique<KorvelinRows>(conn, channel);
  rows->Batch().m_bProcessingBatchRequest = true;
  rows->Batch().m_uBatchSegmentStartRow = 100;
  ASSERT_TRUE(rows->processFirstResponse({}, response({success(1, 8), errorP(PCLSTMTERROR, 3, 2801, "dup"),
                                                       errorP(PCLSTMTERROR, 7, 2802, "dup2"),
                                                       errorP(PCLSTMTERROR, 7, 2803, "dup3"), endRequest()}))
                  .ok());
  // The key is the segment's start row plus the statement number of the error: 100 + 3 = 103 and
  // 100 + 7 = 107. Three errors leave two entries, since the second error for 107 replaces the
  // first.
  ASSERT_EQ(rows->Batch().m_batchStatementErrorMap.size(), 2u);
  EXPECT_EQ(rows->Batch().m_batchStatementErrorMap[103].m_uErrorCode, 2801);
  EXPECT_EQ(rows->Batch().m_batchStatementErrorMap[107].m_sErrorMsg, "dup3");
  // Statement errors in a batch do not fail the request, and the success parcel's count stands
  // beside them.
  EXPECT_EQ(rows->ActivityCount(), 8u);
}

}  // namespace
}  // namespace korvelinsql
