/*
 * Checks how statements are laid out as request messages and which transaction commands are sent
 * around them. A fake channel takes the server's place: it records each message and its text,
 * answers success with a count of one, and sets the transaction bit as the test prescribes. The
 * parcel tests compare composed bytes with bytes built by hand. The Transactions tests run
 * statements on one connection and compare the order of the recorded texts, so state left by one
 * request affects the next.
 */
#include "korvelinsql/statements/statement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "korvelinsql/framing/testing/test_bytes.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/bulk_routes.h"
#include "korvelinsql/statements/request_parcels.h"
#include "korvelinsql/statements/typed_rows.h"

namespace korvelinsql {
namespace {

using namespace testbytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds a complete response message: a success parcel with the count in bytes 2 to 5 of its body,
// then an empty closing parcel. ExecContext returns that count as its result.
Bytes successEnd(uint32_t count) {
  Bytes p = cat({parcel(8, cat({be16(1), be32(count), be16(0), be16(0), be16(1), vc("")})), parcel(12, {})});
  ByteView v[] = {p};
  return makeMessage(kClassResponse, kKindStart, 5, 0, 3, kCharsetUTF8, v);
}

// Answers every request with success; `inTransaction` decides the header's
// transaction bit from the request text.
class TextChannel : public RequestChannel {
 public:
  std::function<bool(const std::string&)> inTransaction = [](const std::string&) { return false; };
  std::vector<std::string> texts;
  std::vector<Bytes> sent;
  kv::Result<Bytes> sendAndReceive(ByteView message) override {
    sent.emplace_back(message.begin(), message.end());
    std::string text;
    // The parcels begin after the 52 bytes of the message header.
    auto parcels = getParcelHeadersFromCurrent(message.subspan(52));
    for (ByteView p : *parcels)
      if (cookedFlavor(p) == PCLINDICREQ) text = asString(constrainedParcelBody(p));
    texts.push_back(text);
    Bytes reply = successEnd(1);
    // The bit sits in byte 5 of the reply's header. It is chosen after the text has been recorded,
    // so a callback that looks at texts already finds the current request there.
    reply[5] = inTransaction(text) ? 1 : 0;
    return reply;
  }
};

TEST(RequestParcels, OptionsLengthByCapabilities) {
  KorvelinConnection conn;
  TextChannel ch;
  KorvelinRows rows(conn, ch);
  // Without capabilities the parcel has its shortest form, 10 bytes. Each case below sets a single
  // capability on a fresh ConfigRecord and shows the length that it alone brings about.
  EXPECT_EQ(composeOptionsParcel(rows), (Bytes{'I', 'B', 0, 0, 'Y', 0, 0x00, 0x26, 0x00, 'Y'}));
  struct Case {
    std::function<void(ConfigRecord&)> set;
    size_t n;
  } cases[] = {
      {[](ConfigRecord& c) { c.M_uSPDynamicResultSetsSupport = 1; }, 11},
      {[](ConfigRecord& c) { c.M_uStructSupport = 2; }, 15},
      {[](ConfigRecord& c) { c.M_uExtendedObjectNamesInParcels = 2; }, 15},
      {[](ConfigRecord& c) { c.M_uArrayDataTypeSupport = 1; }, 16},
      {[](ConfigRecord& c) { c.M_uKVWMFailFastSupport = 1; }, 18},
      {[](ConfigRecord& c) { c.M_uMaxAvailableBytesInResponseRow = 64769; }, 21},
  };
  for (const auto& c : cases) {
    ConfigRecord cfg;
    c.set(cfg);
    EXPECT_EQ(optionsLength(cfg), c.n);
  }
  // A batch mark needs 15 bytes: with 11 it is cut off.
  conn.m_config.M_uSPDynamicResultSetsSupport = 1;
  rows.Batch().m_bProcessingBatchRequest = true;
  EXPECT_EQ(composeOptionsParcel(rows).size(), 11u);
  // The batch mark from above stays set, so this parcel shows all the options together in the
  // 21-byte form.
  conn.m_config.M_uMaxAvailableBytesInResponseRow = 70000;
  conn.m_config.M_uExtendedObjectNamesInParcels = 2;
  rows.Options().m_bUseLOB = true;
  rows.Options().m_byLOBSelect = 'S';
  rows.Options().m_bFailFast = true;
  rows.Options().m_bWantBigRows = true;
  rows.Options().m_bWantSIP = true;
  EXPECT_EQ(composeOptionsParcel(rows),
            (Bytes{'M', 'B', 'S', 'L', 'Y', 'Y', 0, 0x26, 0, 'Y', 0, 0, 1, 0, 'Y', 0, 0, 'Y', 0, 0, 1}));
}

TEST(RequestParcels, ParameterDescriptionsAndData) {
  KorvelinConnection conn;
  TextChannel ch;
  KorvelinRows rows(conn, ch);
  // A null keeps its place in the data: bit 0x80 of the indicator byte marks it, followed by four
  // zero bytes for the fixed-size type 496 but only a zero length for type 448.
  EXPECT_EQ(composeDataParcel(rows, {KorvelinValue::Null(496, 0, 4)}), parcel(PCLINDICDATA, {0x80, 0, 0, 0, 0}));
  EXPECT_EQ(composeDataParcel(rows, {KorvelinValue::Null(448, 0, 0)}), parcel(PCLINDICDATA, {0x80, 0, 0}));
  // Nine values need two indicator bytes. The null is the ninth, so its mark is the top bit of the
  // second byte: after the 4-byte parcel header, d[4] is 0x00 and d[5] is 0x80. The total is 4 + 2
  // + 72 = 78 bytes, the null's 8 included.
  std::vector<KorvelinValue> nine(8, NewKorvelinValueBigint(1));
  nine.push_back(KorvelinValue::Null(600, 0, 8));
  Bytes d = composeDataParcel(rows, nine);
  EXPECT_EQ(d[4], 0x00);
  EXPECT_EQ(d[5], 0x80);
  EXPECT_EQ(d.size(), 4u + 2 + 9 * 8);
  // 100 goes out as the digit 1 with scale -2, which is 0xFFFE, behind a length byte of 3.
  EXPECT_EQ(composeDataParcel(rows, {ParseKorvelinValueNumber("100"), KorvelinValue::Owned(448, 0, str("ab"))}),
            parcel(PCLINDICDATA, cat({{0}, {3, 0xFF, 0xFE, 1}, be16(2), str("ab")})));

  BindMetadata dec{.m_uCookedDataType = 484, .m_uNullableDataType = 485, .m_uByteCount = 8, .m_uPrecision = 18,
                   .m_uScale = 2};
  // The short description has 16 bits for a length, so 70000 appears there as 4464. The long one,
  // selected by m_bUseLOB below, carries it in 64 bits. The decimal puts its precision 18 (0x12)
  // and scale 2 in the place of a length in both forms.
  BindMetadata vch{.m_uCookedDataType = 448, .m_uNullableDataType = 449, .m_uByteCount = 70000};
  EXPECT_EQ(composeDataInfoParcel(rows, {dec, vch}),
            parcel(PCLDATAINFO, cat({be16(2), be16(485), {0x12, 0x02}, be16(449), be16(uint16_t(70000))})));
  rows.Options().m_bUseLOB = true;
  EXPECT_EQ(composeDataInfoParcel(rows, {dec, vch}),
            parcel(PCLDATAINFOX, cat({be32(2), be16(485), {0, 0, 0, 0x12, 0, 0, 0, 2}, be16(449), be64(70000)})));
  // m_bUseLOB is still on here, which is why the multipart flavor is expected even for an empty
  // list of values.
  EXPECT_EQ(composeDataParcel(rows, {}), parcel(PCLMULTIPARTINDICDATA, {0}));

  BindMetadata srv = vch;
  srv.m_uServerDataType = 880;
  // The third number of each entry is the size of what follows: 2 + 8 + 2 + 2 + 2 = 16 bytes for
  // the decimal. A server type lengthens the entry to 24 bytes, with 880 as its last two. An entry
  // of size 0 ends the list.
  EXPECT_EQ(composeStatementInfoParcel(rows, {dec, srv}),
            parcel(PCLSTATEMENTINFO,
                   cat({be16(2), be16(8), be16(16), be16(485), be64(8), be16(18), be16(0), be16(2),  //
                        be16(5), be16(8), be16(24), be16(449), be64(70000), be16(0), be16(0), be16(0), be16(0),
                        be16(0), be16(0), be16(880),  //
                        be16(4), be16(8), be16(0)})));
}

// A typed row's data parcel, its row number after its values or not, is
// the parcel of the same values; a row past 64 KiB takes the long header.
TEST(RequestParcels, TypedRowParcelsAreTheirValuesParcels) {
  KorvelinConnection conn;
  TextChannel ch;
  KorvelinRows rows(conn, ch);
  TypedRows batch(3);
  const std::vector<std::vector<KorvelinValue>> values = {
      {KorvelinValue::Owned(496, 0, Bytes{0, 0, 0, 7}), KorvelinValue::Owned(448, 0, str("ab")),
       KorvelinValue::Null(600, 0, 8)},
      {KorvelinValue::Null(448, 0, 0), KorvelinValue::Owned(448, 0, Bytes(70000, 'x')), ParseKorvelinValueNumber("1.5")},
  };
  for (const auto& row : values)
    for (const auto& v : row) batch.add(v);
  const uint8_t number[4] = {0, 0, 0, 42};
  // Stands for a row number that is sent with the row but is not stored in the batch; the expected
  // side gets it as an ordinary last value.
  const TypedRows::Wire extra{496, true, 4, number};
  DataParcelWriter writer(rows, batch);
  for (size_t r = 0; r < values.size(); ++r)
    for (bool numbered : {false, true}) {
      std::vector<KorvelinValue> want = values[r];
      if (numbered) want.push_back(KorvelinValue::Owned(496, 0, Bytes(number, number + 4)));
      // measure has to come before write: write is given no row, so it relies on the row and extra
      // value that measure was last called with, and the buffer needs the size measure returns.
      Bytes got(writer.measure(r, numbered ? &extra : nullptr), 0);
      writer.write(got.data());
      EXPECT_EQ(got, composeDataParcel(rows, want)) << r << " " << numbered;
    }
}

TEST(RequestParcels, BatchSegments) {
  TypedRows big(1), small(1);
  for (int i = 0; i < 4; ++i) big.add(KorvelinValue::Owned(448, 0, Bytes(600, 'x')));
  // The result lists where segments start, closed by the row count. Two rows of 600 bytes exceed
  // the limit of 1000, so each row gets a segment to itself.
  EXPECT_THAT(calculateBatchSegmentSizes(1000, big), ElementsAre(0, 1, 2, 3, 4));
  for (int i = 0; i < 32766; ++i) small.add(NewKorvelinValueBigint(1));
  // Here the number of rows decides, not their size: 16383 bigints hold only 131064 bytes of
  // values, far below 2097000, yet a new segment starts at row 16383.
  EXPECT_THAT(calculateBatchSegmentSizes(2097000, small), ElementsAre(0, 16383, 32766));
  EXPECT_THAT(calculateBatchSegmentSizes(1000, TypedRows(1)), ElementsAre(0));
}

// Every exec builds a new statement on the same connection, so only the connection and the channel
// carry state from one request to the next.
class Transactions : public ::testing::Test {
 protected:
  KorvelinConnection conn;
  TextChannel ch;
  kv::Result<uint64_t> exec(std::string text) { return KorvelinStatement(conn, ch, std::move(text)).ExecContext({}); }
};

TEST_F(Transactions, AutocommitInKorvModeEndsTheTransaction) {
  conn.m_params.M_sTMode = "KORV";
  bool open = true;
  // The transaction counts as open until ET is seen, so exactly one ET is needed after the insert.
  ch.inTransaction = [&](const std::string& t) { return t == "ET" ? (open = false) : open; };
  ASSERT_TRUE(exec("ins t").ok());
  EXPECT_THAT(ch.texts, ElementsAre("ins t", "ET"));
}

TEST_F(Transactions, KorvModeWithoutAutocommitOpensOnce) {
  conn.m_params.M_sTMode = "KORV";
  conn.m_bAutoCommit = false;
  // The reply to BT already reports an open transaction, and the connection remembers it; that is
  // why the second insert goes out without another BT.
  ch.inTransaction = [](const std::string&) { return true; };
  ASSERT_TRUE(exec("ins t").ok());
  ASSERT_TRUE(exec("ins u").ok());
  EXPECT_THAT(ch.texts, ElementsAre("BT", "ins t", "ins u"));
}

TEST_F(Transactions, AnsiModeCommits) {
  // ANSI mode is reached in two ways: by name, or through DEFAULT when the configuration's
  // semantics are "A".
  for (auto [tmode, semantics] : {std::pair{"ANSI", ""}, std::pair{"DEFAULT", "A"}}) {
    SCOPED_TRACE(tmode);
    conn.m_params.M_sTMode = tmode;
    conn.m_config.M_sDefaultTransactionSemantics = semantics;
    ch.texts.clear();
    ch.inTransaction = [](const std::string& t) { return t != "COMMIT"; };
    ASSERT_TRUE(exec("upd t").ok());
    EXPECT_THAT(ch.texts, ElementsAre("upd t", "COMMIT"));
    // Without autocommit nothing is sent around the request.
    conn.m_bAutoCommit = false;
    ch.texts.clear();
    ASSERT_TRUE(exec("upd t").ok());
    EXPECT_THAT(ch.texts, ElementsAre("upd t"));
    conn.m_bAutoCommit = true;
  }
  // DEFAULT with other semantics is KORV mode.
  conn.m_params.M_sTMode = "DEFAULT";
  conn.m_config.M_sDefaultTransactionSemantics = "T";
  conn.m_bAutoCommit = false;
  // The last request of the loop reported an open transaction. Left set, that flag would keep the
  // BT expected below from being sent.
  conn.m_bInTransaction = false;
  ch.texts.clear();
  ASSERT_TRUE(exec("upd t").ok());
  EXPECT_THAT(ch.texts, ElementsAre("BT", "upd t"));
}

TEST_F(Transactions, CommitLoopIsBounded) {
  conn.m_params.M_sTMode = "KORV";
  ch.inTransaction = [](const std::string&) { return true; };  // never clears the bit
  auto r = exec("ins t");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("still reports an open transaction after 16 ET commands"));
  // One insert and 16 ET commands make 17 texts; without the bound the loop would go on for as
  // long as the bit stays set.
  EXPECT_EQ(ch.texts.size(), 1u + kMaxCommitCommands);
}

TEST_F(Transactions, EmptyRequestUnderAutocommitOnlyCommits) {
  conn.m_params.M_sTMode = "KORV";
  // With an open transaction and autocommit on, an empty text is not sent itself but still leads
  // to the commit.
  conn.m_bInTransaction = true;
  ASSERT_TRUE(exec("").ok());
  EXPECT_THAT(ch.texts, ElementsAre("ET"));
}

// Routing and the checks that must come first happen before any
// transaction command, and open loads end or roll back before the request
// that ends them goes out.
TEST_F(Transactions, BulkRoutesAndChecksComeBeforeTheTransactionCommands) {
  // The routes are shared beyond this test and the lambdas below refer to its locals, so the saved
  // set is put back at the end.
  const BulkRoutes saved = bulkRoutes();
  std::vector<std::string> log;
  BulkRoutes routes;
  routes.insert = [&](KorvelinRows&, std::vector<NamedValue>&) {
    log.push_back("load");
    BulkInsertOutcome b;
    b.handled = true;
    return b;
  };
  routes.endLoads = [&](KorvelinRows&, bool commit) {
    // Logs how many requests had gone out by then, so "before 0" proves that the loads ended ahead
    // of the first one.
    log.push_back((commit ? "end before " : "rollback before ") + std::to_string(ch.texts.size()));
    return kv::Error();
  };
  setBulkRoutes(routes);
  conn.m_params.M_sTMode = "KORV";
  conn.m_bAutoCommit = false;
  ch.inTransaction = [](const std::string& t) { return t != "ET" && t != "ROLLBACK"; };

  ASSERT_TRUE(exec("{fn korvelin_try_pourwell}ins t").ok());
  EXPECT_THAT(log, ElementsAre("load"));
  EXPECT_TRUE(ch.texts.empty());  // the load took the rows: no BT either

  auto csv = KorvelinStatement(conn, ch, "{fn korvelin_read_csv(/nonexistent.csv)}ins t")
                 .ExecContext({NewKorvelinValueBigint(1)});
  // An accepted request would have started with BT in this mode, so the empty list of texts shows
  // that the refusal came first.
  ASSERT_FALSE(csv.ok());
  EXPECT_THAT(csv.error().Text(), HasSubstr("[Error 540]"));
  EXPECT_TRUE(ch.texts.empty());

  log.clear();
  ASSERT_TRUE(exec("rollback").ok());
  EXPECT_THAT(log, ElementsAre("rollback before 0"));
  // The earlier requests never reached the channel, so no transaction is open yet and even the
  // rollback is preceded by a BT.
  EXPECT_THAT(ch.texts, ElementsAre("BT", "rollback"));

  // Switching autocommit back on ends a load at the next request.
  log.clear();
  ch.texts.clear();
  conn.m_bAutoCommit = true;
  ASSERT_TRUE(exec("ins u").ok());
  EXPECT_THAT(log, ElementsAre("end before 0"));
  EXPECT_THAT(ch.texts, ElementsAre("ins u", "ET"));
  setBulkRoutes(saved);
}

TEST_F(Transactions, RequestLayoutAndActivityCount) {
  conn.m_params.M_sTMode = "ANSI";
  conn.m_bAutoCommit = false;
  // This limit, not the larger configured 1000000, is the size expected in PCLBIGRESP below.
  conn.m_params.M_uMaxMessageBodySize = 4000;
  conn.m_config.M_uMaxResponseSizeInBytes = 1000000;
  conn.m_uRequestNo = 1;  // as after a logon: the Connect message took 0
  KorvelinStatement s(conn, ch, "sel ?");
  auto r = s.ExecContext({NewKorvelinValueBigint(5)});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, 1u);
  ASSERT_EQ(ch.sent.size(), 1u);
  auto parcels = getParcelHeadersFromCurrent(ByteView(ch.sent[0]).subspan(52));
  ASSERT_TRUE(parcels.ok());
  std::vector<uint16_t> flavors;
  for (ByteView p : *parcels) flavors.push_back(cookedFlavor(p));
  EXPECT_THAT(flavors, ElementsAre(PCLOPTIONS, PCLINDICREQ, PCLDATAINFO, PCLINDICDATA, PCLBIGRESP));
  // One parameter is described: type 601, the nullable form of bigint's 600, with 8 bytes.
  EXPECT_EQ(Bytes(wholeParcel((*parcels)[2]).begin(), wholeParcel((*parcels)[2]).end()),
            parcel(PCLDATAINFO, cat({be16(1), be16(601), be16(8)})));
  EXPECT_EQ(Bytes(wholeParcel((*parcels)[4]).begin(), wholeParcel((*parcels)[4]).end()),
            parcel(PCLBIGRESP, be32(4000)));
  auto h = parseMessageHeader(ch.sent[0]);
  EXPECT_EQ(h->kind, kKindStart);
  EXPECT_EQ(h->requestNumber, 1u);
  EXPECT_THAT(s.String(), HasSubstr("sql=sel ?"));
}

}  // namespace
}  // namespace korvelinsql
