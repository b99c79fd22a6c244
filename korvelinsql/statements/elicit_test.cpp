/*
 * Drives the elicitation and upload code against a channel that plays back prepared replies and
 * keeps a copy of what was sent. A test usually sets a size limit on the connection, queues
 * replies in the order they will be consumed, calls one function, then takes the sent messages
 * apart with parcelsOf. Files live in a temporary directory made for each test. Sizes are chosen
 * so that chunk and piece boundaries can be worked out by hand.
 */
#include "korvelinsql/statements/elicit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "korvelinsql/framing/testing/test_bytes.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/bind_values.h"

namespace korvelinsql {
namespace {

using namespace testbytes;
namespace fs = std::filesystem;

// Hands out the replies in queue order, one for each message. The message is recorded before the
// queue is looked at, so one that meets an empty queue and gets an error still counts as sent.
class ScriptedChannel : public RequestChannel {
 public:
  std::deque<Bytes> replies;
  std::vector<Bytes> sent;
  kv::Result<Bytes> sendAndReceive(ByteView message) override {
    // The view is copied because the sender's buffer is gone once the call returns to the code
    // under test.
    sent.emplace_back(message.begin(), message.end());
    if (replies.empty()) return kv::Error("no reply scripted");
    Bytes r = std::move(replies.front());
    replies.pop_front();
    return r;
  }
};

// Builds a reply as the database would send it. Its default request number 9 differs from the 42
// the fixture sets, so a test can see which of the two an answer carries.
Bytes message(std::initializer_list<Bytes> parcels, uint32_t request = 9) {
  std::vector<ByteView> views(parcels.begin(), parcels.end());
  return makeMessage(kClassResponse, kKindStart, 77, 0, request, kCharsetUTF8, views);
}
Bytes success(uint16_t stmt, uint16_t type) {
  return parcel(PCLSUCCESS, cat({be16(stmt), be32(0), be16(0), be16(0), be16(type), vc("")}));
}
Bytes endRequest() { return parcel(12, {}); }
Bytes received() { return parcel(PCLELICITDATARECEIVED, {}); }
Bytes elicitData(uint32_t token) { return parcel(PCLELICITDATA, be32(token)); }
// The four leading bytes fill the language, file type and supplied fields and the one byte that
// processElicitFileParcel skips before it reads the name.
Bytes elicitFile(std::string_view name) { return parcel(PCLELICITFILE, cat({{0, 1, 1, 0}, vc(name)})); }

// One parcel of a sent message: flavor (bit 15 kept), body.
struct Sent {
  uint16_t rawFlavor;
  Bytes body;
};
// Copies each body, so the result does not depend on the message staying alive. The raw flavor is
// kept because bit 15 shows whether the alternate parcel header was used.
std::vector<Sent> parcelsOf(const Bytes& msg) {
  std::vector<Sent> out;
  auto list = getParcelHeadersFromCurrent(ByteView(msg).subspan(kMessageHeaderSize));
  EXPECT_TRUE(list.ok());
  // EXPECT_TRUE records the failure but does not stop, and the fatal ASSERT form cannot be used in
  // a function that returns a value, so the early return prevents the use of a failed result.
  if (!list.ok()) return out;
  for (ByteView p : *list) {
    ByteView body = constrainedParcelBody(p);
    out.push_back({getU16(p, 0), Bytes(body.begin(), body.end())});
  }
  return out;
}

uint16_t firstParcelFlavorOfReply(const Bytes& m) {
  auto list = getParcelHeadersFromCurrent(ByteView(m).subspan(kMessageHeaderSize));
  return list.ok() && !list->empty() ? cookedFlavor(list->front()) : 0;
}

// The rows refer to the connection and the channel, so they are declared after both and are
// destroyed before them.
struct ElicitTest : ::testing::Test {
  KorvelinConnection con;
  ScriptedChannel channel;
  KorvelinRows rows{con, channel};
  fs::path dir;
  void SetUp() override {
    rows.SetRequestNumber(42);
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/kv_elicit_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path file(std::string name, size_t size) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'f');
    return p;
  }
};

// A limit of 64100 leaves 64000 bytes for each chunk, so 70000 bytes need two messages of 64000
// and 6000.
TEST_F(ElicitTest, DeferredValueGoesInAcknowledgedChunks) {
  con.m_config.M_uMaxUsingDataSizeInBytes = 64100;
  int32_t token = con.m_deferredLobs.registerDeferredLob(sharedBytes(Bytes(70000, 7)));
  // The acknowledgement lets the second chunk go; the second reply is the continuation of the
  // response and must come back in the answer.
  channel.replies = {message({received()}), message({success(1, 2), endRequest()})};
  ElicitAnswer a = processElicitDataParcel(rows, elicitData(static_cast<uint32_t>(token)));
  ASSERT_TRUE(a.err.ok()) << a.err.Text();
  ASSERT_EQ(channel.sent.size(), 2u);
  for (const auto& m : channel.sent) {
    auto h = parseMessageHeader(m);
    EXPECT_EQ(h->messageClass, kClassResponse);
    EXPECT_EQ(h->kind, kKindElicit);
    // 42 is the rows' number, which shows that the chunks belong to the request being answered and
    // take nothing from the replies' 9.
    EXPECT_EQ(h->requestNumber, 42u);
  }
  auto first = parcelsOf(channel.sent[0]), second = parcelsOf(channel.sent[1]);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].rawFlavor & 0x7FFF, PCLMULTIPARTDATA);
  ASSERT_EQ(first[0].body.size(), 8u + 64000u);
  // Eight prefix bytes of 0 and then the first byte of the value. The value is filled with 7 so
  // that the border between them shows.
  EXPECT_EQ(Bytes(first[0].body.begin(), first[0].body.begin() + 9), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 7}));
  ASSERT_EQ(second.size(), 2u);
  // Exactly the remaining 6000 bytes: the prefix is not repeated on later chunks.
  EXPECT_EQ(second[0].body.size(), 6000u);
  EXPECT_EQ(second[1].rawFlavor, PCLENDMULTIPARTDATA);
  EXPECT_EQ(con.m_deferredLobs.size(), 0u);
  EXPECT_EQ(firstParcelFlavorOfReply(a.reply), PCLSUCCESS);
}

// The blocks share one fixture, so limits and sent messages carry over from one to the next unless
// a block resets them.
TEST_F(ElicitTest, DeferredValueFailures) {
  {  // An unknown token: one last chunk of the prefix alone.
    channel.replies = {message({success(1, 2)})};
    // Nothing was registered under 99, so the value is empty. It needs no room for data, and the
    // message carries the prefix and the end parcel.
    ElicitAnswer a = processElicitDataParcel(rows, elicitData(99));
    ASSERT_TRUE(a.err.ok());
    auto p = parcelsOf(channel.sent.back());
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].body, Bytes(8, 0));
  }
  {  // A chunk that is not acknowledged.
    // Leaves room for 10 bytes, so 25 bytes would take three chunks. The success parcel arrives
    // where the first acknowledgement is due, and the sending stops there.
    con.m_config.M_uMaxUsingDataSizeInBytes = 110;
    int32_t token = con.m_deferredLobs.registerDeferredLob(sharedBytes(Bytes(25, 1)));
    channel.replies = {message({success(1, 2)})};
    ElicitAnswer a = processElicitDataParcel(rows, elicitData(static_cast<uint32_t>(token)));
    EXPECT_NE(a.err.Text().find("The Korvelin Database did not provide expected Received Elicit Data parcel"),
              std::string::npos);
  }
  {  // No room for data: refused instead of sending without end.
    channel.sent.clear();
    // 100 is the highest limit that is refused: the room for data is exactly 0.
    con.m_config.M_uMaxUsingDataSizeInBytes = 100;
    int32_t token = con.m_deferredLobs.registerDeferredLob(sharedBytes(Bytes(5, 1)));
    ElicitAnswer a = processElicitDataParcel(rows, elicitData(static_cast<uint32_t>(token)));
    EXPECT_NE(a.err.Text().find("leaves no room"), std::string::npos);
    // The limit is tested before the first chunk, so the database receives no partial value.
    EXPECT_TRUE(channel.sent.empty());
  }
  {  // A short body.
    ElicitAnswer a = processElicitDataParcel(rows, parcel(PCLELICITDATA, {1, 2}));
    EXPECT_NE(a.err.Text().find("Malformed PCLELICITDATA parcel"), std::string::npos);
  }
}

// A request limit of 200 leaves 100 bytes for each chunk, so 250 bytes are sent as 100, 100 and
// 50. Replies between file chunks need not be acknowledgements, unlike those for a bound value;
// plain success parcels are accepted here.
TEST_F(ElicitTest, NamedFileIsSentInChunks) {
  con.m_config.M_uMaxRequestSizeInBytes = 200;
  fs::path p = file("data.csv", 250);
  rows.Options().m_sNativeSQL = "INSERT INTO t SELECT * FROM CSV_FILE('" + p.string() + "')";
  channel.replies = {message({success(1, 2)}), message({success(1, 2)}), message({success(1, 2), endRequest()})};
  ElicitAnswer a = processElicitFileParcel(rows, elicitFile(p.string()));
  ASSERT_TRUE(a.err.ok()) << a.err.Text();
  EXPECT_TRUE(a.pending.ok()) << a.pending.Text();
  ASSERT_EQ(channel.sent.size(), 3u);
  std::vector<size_t> sizes;
  for (const auto& m : channel.sent) sizes.push_back(parcelsOf(m)[0].body.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
  // The end parcel goes with the last message only.
  EXPECT_EQ(parcelsOf(channel.sent[1]).size(), 1u);
  EXPECT_EQ(parcelsOf(channel.sent[2]).size(), 2u);
}

// Whatever the reason, the database gets one message with an empty data parcel and the end parcel.
// An empty file that may be sent looks the same on the wire as a refused one; only pending tells
// them apart.
TEST_F(ElicitTest, FileCasesThatSendOneEmptyLastChunk) {
  con.m_config.M_uMaxRequestSizeInBytes = 1000;
  fs::path data = file("data.csv", 10), empty = file("empty.csv", 0);
  // The pipe has no writer, so a blocking open would hang the test. It has to be opened without
  // waiting and then turned down by its file type.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string requestText;
    std::string elicited;
    std::string pending;  // empty: no pending error
  };
  std::string missing = (dir / "missing.csv").string(), pipe = (dir / "pipe").string();
  std::vector<Case> cases = {
      {"SELECT '" + empty.string() + "'", empty.string(), ""},
      // The database may not ask for a file the request does not name.
      {"SELECT 1", data.string(), "File " + data.string() + " was requested by the Korvelin Database and could not be opened"},
      {"SELECT '" + data.string() + "x'", data.string(), "could not be opened"},
      {"SELECT '/etc/passwd'", "/etc/shadow", "could not be opened"},
      {"SELECT '" + missing + "'", missing, "could not be opened"},
      {"SELECT '" + pipe + "'", pipe, "is not a regular file"},
  };
  for (const auto& c : cases) {
    channel.sent.clear();
    channel.replies = {message({success(1, 2)})};
    rows.Options().m_sNativeSQL = c.requestText;
    ElicitAnswer a = processElicitFileParcel(rows, elicitFile(c.elicited));
    // These refusals must not appear in err, because the request goes on until the database itself
    // answers.
    ASSERT_TRUE(a.err.ok()) << a.err.Text();
    if (c.pending.empty()) {
      EXPECT_TRUE(a.pending.ok()) << a.pending.Text();
    } else {
      EXPECT_NE(a.pending.Text().find(c.pending), std::string::npos) << a.pending.Text();
    }
    ASSERT_EQ(channel.sent.size(), 1u) << c.requestText;
    auto p = parcelsOf(channel.sent[0]);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p[0].body.empty());
    EXPECT_EQ(p[1].rawFlavor, PCLENDMULTIPARTDATA);
  }
}

TEST(ElicitNames, RequestNamesFile) {
  EXPECT_TRUE(requestNamesFile("x('a.csv')", "a.csv"));
  EXPECT_TRUE(requestNamesFile("x('it''s.csv')", "it's.csv"));
  // The doubled quote does not end the literal, so what follows it is no name of its own.
  EXPECT_FALSE(requestNamesFile("x('it''s.csv')", "s.csv"));
  EXPECT_FALSE(requestNamesFile("x(a.csv)", "a.csv"));
  // The literal is empty and so is the name, yet an empty name never counts as named.
  EXPECT_FALSE(requestNamesFile("x('')", ""));
  EXPECT_FALSE(requestNamesFile("x('a.csv", "a.csv"));
}

// Chains two elicitations: the opening reply asks for the file, the reply to the file asks for the
// bound value, and the reply to the value is the response. That makes two messages sent, and the
// success parcel comes back as the answer.
TEST_F(ElicitTest, AnswersElicitationsBeforeTheResponse) {
  fs::path p = file("in.csv", 3);
  con.m_config.M_uMaxRequestSizeInBytes = 1000;
  con.m_config.M_uMaxUsingDataSizeInBytes = 1000;
  rows.Options().m_sNativeSQL = "LOAD '" + p.string() + "'";
  int32_t token = con.m_deferredLobs.registerDeferredLob(sharedBytes(Bytes(3, 1)));
  channel.replies = {message({elicitData(static_cast<uint32_t>(token))}), message({success(1, 2), endRequest()})};
  ElicitAnswer a = answerElicitations(rows, message({elicitFile(p.string())}));
  ASSERT_TRUE(a.err.ok()) << a.err.Text();
  EXPECT_EQ(channel.sent.size(), 2u);
  EXPECT_EQ(firstParcelFlavorOfReply(a.reply), PCLSUCCESS);

  // A missing file's failure stays pending for the response.
  channel.sent.clear();
  channel.replies = {message({success(1, 2), endRequest()})};
  // The request text still names only in.csv, so this file is refused by the name check before any
  // attempt to open it.
  a = answerElicitations(rows, message({elicitFile("nothing.csv")}));
  ASSERT_TRUE(a.err.ok());
  EXPECT_NE(a.pending.Text().find("File nothing.csv was requested"), std::string::npos);
}

// Words may be in either case and parted by any run of blanks, but the text has to begin with the
// first word, and something has to follow the second.
TEST_F(ElicitTest, ProcedureCreationIsRecognised) {
  struct Case {
    std::string text;
    bool want;
  };
  std::vector<Case> cases = {
      {"CREATE PROCEDURE p() BEGIN END", true},
      {"replace   procedure\tp BEGIN END", true},
      {"create Procedure\np", true},
      {" CREATE PROCEDURE p", false},
      {"/* x */CREATE PROCEDURE p", false},
      {"CREATE PROCEDURE", false},
      {"CREATE TABLE t", false},
      {"CREATEPROCEDURE p", false},
  };
  for (const auto& c : cases) {
    rows.Options().m_sNativeSQL = c.text;
    EXPECT_EQ(isCreateProcedure(rows), c.want) << c.text;
  }
}

// 999500 bytes still fit in one piece; one byte more forces a cut at 999496 and leaves a piece of
// 5 bytes.
TEST(ProcedurePieces, Boundaries) {
  EXPECT_EQ(procedurePieceEnds(std::string(2000000, 'a')), (std::vector<size_t>{999496, 1998992, 2000000}));
  EXPECT_EQ(procedurePieceEnds(std::string(999500, 'a')), (std::vector<size_t>{999500}));
  EXPECT_EQ(procedurePieceEnds(std::string(999501, 'a')), (std::vector<size_t>{999496, 999501}));
  EXPECT_EQ(procedurePieceEnds(""), (std::vector<size_t>{0}));
  // A character of three bytes starting one byte before the cut.
  std::string t = std::string(999495, 'a') + "\xE2\x82\xAC" + std::string(10, 'b');
  // The character fills offsets 999495 to 999497, so a cut at 999496 would split it. The cut moves
  // on by two bytes to 999498. The ten letters after it bring the text to 999508 bytes, enough to
  // need a second piece.
  EXPECT_EQ(procedurePieceEnds(t), (std::vector<size_t>{999498, t.size()}));
}

// Checks the parcels of each upload request, in order, for a text of three pieces.
TEST_F(ElicitTest, ProcedureTextIsUploadedInPieces) {
  rows.Options().m_uResponseLimit = 1000;
  // The opening words take 21 characters, so the text is exactly 2000000 bytes long.
  std::string text = "CREATE PROCEDURE p() " + std::string(2000000 - 21, 'x');
  rows.Options().m_sNativeSQL = text;
  // The replies are numbered 50, 51 and 52, so the number left in the rows at the end shows which
  // reply was read last.
  for (int i = 0; i < 3; ++i) channel.replies.push_back(message({success(1, 104), endRequest()}, 50 + i));
  ASSERT_TRUE(executeCreateProcedure(rows).ok());
  ASSERT_EQ(channel.sent.size(), 3u);
  std::vector<size_t> pieceSizes;
  for (size_t k = 0; k < 3; ++k) {
    auto h = parseMessageHeader(channel.sent[k]);
    EXPECT_EQ(h->messageClass, kClassRequest);
    EXPECT_EQ(h->kind, kKindStart);
    auto p = parcelsOf(channel.sent[k]);
    // Piece number, last flag; the long text makes every piece header the alternate one.
    EXPECT_EQ(p[0].rawFlavor, PCLMULTITSR | 0x8000);
    // The number is counted from 1 and takes two bytes; the last flag is set on the third piece
    // alone.
    EXPECT_EQ(p[0].body, (Bytes{0, uint8_t(k + 1), uint8_t(k == 2 ? 1 : 0)}));
    std::vector<uint16_t> flavors;
    for (const auto& s : p) flavors.push_back(s.rawFlavor & 0x7FFF);
    if (k == 0) {
      EXPECT_EQ(flavors, (std::vector<uint16_t>{PCLMULTITSR, PCLOPTIONS, PCLINDICREQ, PCLSPOPTIONS, PCLBIGRESP}));
      EXPECT_EQ(p[1].body[1], 'E');
      EXPECT_EQ(p[3].body, str("NY"));
      pieceSizes.push_back(p[2].body.size());
    } else {
      EXPECT_EQ(flavors, (std::vector<uint16_t>{PCLMULTITSR, PCLINDICREQ, PCLBIGRESP}));
      pieceSizes.push_back(p[1].body.size());
    }
  }
  // Twice the cut size of 999496, then the 1008 bytes that are left of 2000000.
  EXPECT_EQ(pieceSizes, (std::vector<size_t>{999496, 999496, 1008}));
  EXPECT_EQ(rows.RequestNumber(), 52u);
  // The last piece's end of request is allowed to mark the spool as freed; the earlier ones have
  // their change undone.
  EXPECT_TRUE(rows.SpoolFreed());
}

// A text of 2000021 bytes would take three pieces. The second one fails, so the third must not be
// sent, and the database's message has to reach the caller.
TEST_F(ElicitTest, ProcedureUploadStopsAtAFailedPiece) {
  rows.Options().m_sNativeSQL = "CREATE PROCEDURE p() " + std::string(2000000, 'x');
  channel.replies = {message({success(1, 104), endRequest()}),
                     message({parcel(PCLFAILURE, cat({be16(1), be16(0), be16(3807), vc("bad piece")}))})};
  kv::Error e = executeCreateProcedure(rows);
  EXPECT_NE(e.Text().find("bad piece"), std::string::npos) << e.Text();
  EXPECT_EQ(channel.sent.size(), 2u);

  // A short text keeps the normal piece header.
  channel.sent.clear();
  rows.Options().m_sNativeSQL = "CREATE PROCEDURE p() BEGIN END";
  channel.replies = {message({success(1, 104), endRequest()})};
  ASSERT_TRUE(executeCreateProcedure(rows).ok());
  // Compared without masking, so the test fails if bit 15, the mark of the alternate header, is
  // set on a short text.
  EXPECT_EQ(parcelsOf(channel.sent[0])[0].rawFlavor, PCLMULTITSR);
}

}  // namespace
}  // namespace korvelinsql
