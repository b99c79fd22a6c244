// SQL answers of the gateway's session: a query that ends its request has
// its rows read from SQLite as the answer is sent, and must come out exactly
// as the answer built whole (the same query followed by another statement).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <openssl/ssl.h>

#include <fmt/format.h>

#include "tools/testgateway/gateway.h"
#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/gw_sql.h"
#include "tools/testgateway/gw_types.h"
#include "tools/testgateway/gw_wire.h"
#include "tools/testgateway/test_certs.h"

namespace testgateway {
namespace {

// A Start or Continue request as the driver sends one: the request text,
// options in indicator mode, the response limit.
ParsedMessage request(uint8_t kind, uint32_t number, const std::string& text, uint32_t limit, bool cancel = false) {
  ParsedMessage m;
  m.cls = kRequestClass;
  m.kind = kind;
  m.request = number;
  m.session = 1000;
  if (kind == kStart) {
    m.parcels.push_back({PCLINDICREQ, Buf(text.begin(), text.end())});
    Buf options(10, 0);
    options[4] = 'Y';
    options[7] = 0x26;
    m.parcels.push_back({PCLOPTIONS, options});
  }
  if (cancel) m.parcels.push_back({PCLCANCEL, {}});
  Buf l;
  be32(l, limit);
  m.parcels.push_back({PCLBIGRESP, l});
  m.parcelsOk = true;
  return m;
}

std::vector<Buf> parcelsOf(const Buf& message) {
  auto m = parseMessage(message);
  std::vector<Buf> out;
  if (!m) return out;
  for (const auto& p : m->parcels) out.push_back(parcel(p.flavor, p.body));
  return out;
}

uint16_t flavorOf(const Buf& p) { return rd16(p.data()) & 0x7FFF; }

struct Answer {
  std::vector<Buf> parcels;   // every parcel of every message, in order
  std::vector<size_t> sizes;  // the body size of each message
};

// Reads the rest of an answer whose first message is `m`, to its end request
// parcel, with Continue requests at the given limits in turn (the session
// makes each next message ahead, as the gateway's loop asks it to).
// `between` runs once after the first message.
template <typename Between>
Answer readRest(SqlSession& s, Buf m, const std::vector<uint32_t>& limits, uint32_t number, Between between) {
  Answer a;
  for (size_t i = 1;; ++i) {
    s.prepareAhead();
    if (i == 2) between();
    auto ps = parcelsOf(m);
    a.sizes.push_back(m.size() - kMessageHeader);
    bool end = false;
    for (auto& p : ps) {
      // The end of the request, or a failure (which is the answer alone).
      end = end || flavorOf(p) == PCLENDREQUEST || flavorOf(p) == PCLFAILURE || flavorOf(p) == PCLERROR;
      a.parcels.push_back(std::move(p));
    }
    if (end || ps.empty() || i > 100000) break;
    m = s.answer(request(kContinue, number, "", limits[i % limits.size()]));
  }
  return a;
}

Answer readAll(SqlSession& s, const std::string& text, const std::vector<uint32_t>& limits, uint32_t number) {
  return readRest(s, s.answer(request(kStart, number, text, limits[0])), limits, number, [] {});
}

// The parcels of the first statement of an answer (to its end statement).
std::vector<Buf> firstBundle(const Answer& a) {
  std::vector<Buf> out;
  for (const auto& p : a.parcels) {
    out.push_back(p);
    if (flavorOf(p) == PCLENDSTATEMENT) break;
  }
  return out;
}

class SqlAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::snprintf(path_, sizeof path_, "/tmp/gw_sql_%d.db", int(::getpid()));
    ::unlink(path_);
    session_ = std::make_unique<SqlSession>(path_, nullptr);
    // 3000 rows: an integer that needs 64 bits from row 2000 on, texts of
    // changing length, an undeclared column (described by its first value)
    // with NULLs, dates and decimals.
    auto r = readAll(*session_,
                     "CREATE TABLE t (id BIGINT, name VARCHAR(40), v, d DATE, a DECIMAL(12,2));"
                     "INSERT INTO t WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < 3000) "
                     "SELECT CASE WHEN x < 2000 THEN x ELSE x * 10000000000 END, substr('abcdefghij', 1, x % 11), "
                     "CASE WHEN x % 7 = 0 THEN NULL ELSE x * 0.5 END, date('2024-01-01', '+' || x || ' days'), "
                     "round((x * 7919) % 1000000 / 100.0, 2) FROM s",
                     {65000}, 1);
    ASSERT_FALSE(r.parcels.empty());
    ASSERT_EQ(flavorOf(r.parcels[0]), PCLSUCCESS) << "the table could not be made";
    // The session is an ANSI one: other sessions see the table once committed.
    ASSERT_EQ(flavorOf(readAll(*session_, "COMMIT", {65000}, 2).parcels[0]), PCLSUCCESS);
  }
  void TearDown() override {
    session_.reset();
    ::unlink(path_);
  }
  char path_[64];
  std::unique_ptr<SqlSession> session_;
};

TEST_F(SqlAnswers, RowsReadAsSentAreTheRowsOfTheWholeAnswer) {
  const std::string query = "SELECT * FROM t WHERE id % 3 <> 1";
  // Built whole: the query is not the last statement of its request.
  Answer whole = readAll(*session_, query + "; SELECT 1", {2000}, 3);
  ASSERT_GT(whole.parcels.size(), 2000u);
  EXPECT_EQ(rd32(&whole.parcels[0][6]), 2000u);  // the row count in the outcome

  // Read as sent, at limits that change from message to message.
  Answer streamed = readAll(*session_, query, {2000, 700, 5000}, 4);
  EXPECT_EQ(firstBundle(streamed), firstBundle(whole));
  EXPECT_EQ(flavorOf(streamed.parcels.back()), PCLENDREQUEST);
  EXPECT_EQ(streamed.parcels.size(), firstBundle(whole).size() + 1);
  for (size_t i = 0; i < streamed.sizes.size(); ++i) EXPECT_LE(streamed.sizes[i], 5000u) << i;

  // Message by message alike when the limit is alike.
  Answer same = readAll(*session_, query, {2000}, 5);
  EXPECT_EQ(std::vector<size_t>(same.sizes.begin(), same.sizes.end() - 1),
            std::vector<size_t>(whole.sizes.begin(), whole.sizes.begin() + long(same.sizes.size()) - 1));

  // Neither the COMMIT a client sends after a query's first rows nor a
  // request that changes the table while the rows are being read changes
  // the rows still to come.
  Buf first = session_->answer(request(kStart, 6, query, 2000));
  Answer interleaved = readRest(*session_, first, {2000}, 6, [&] {
    EXPECT_EQ(flavorOf(readAll(*session_, "COMMIT", {65000}, 7).parcels[0]), PCLSUCCESS);
    auto del = readAll(*session_, "DELETE FROM t WHERE id % 3 = 0", {65000}, 8);
    EXPECT_EQ(flavorOf(del.parcels[0]), PCLSUCCESS);
  });
  EXPECT_EQ(firstBundle(interleaved), firstBundle(whole));
  EXPECT_EQ(rd32(&readAll(*session_, query, {65000}, 9).parcels[0][6]), 1000u);
}

TEST_F(SqlAnswers, AValueThatDoesNotFitFailsTheQueryAloneWhetherReadAsSentOrNot) {
  // Row 2000 on needs 64 bits: as INTEGER (32 bits) it cannot be sent.
  for (const std::string& text : {std::string("SELECT CAST(id AS INTEGER) AS i FROM t"),
                                  std::string("SELECT CAST(id AS INTEGER) AS i FROM t; SELECT 1")}) {
    SCOPED_TRACE(text);
    Answer a = readAll(*session_, text, {65000}, 3);
    ASSERT_EQ(a.parcels.size(), 1u);
    EXPECT_EQ(flavorOf(a.parcels[0]), PCLERROR);  // an ANSI session's Error parcel
    EXPECT_EQ(rd16(&a.parcels[0][8]), kErrNumericOverflow);
  }
  Answer ok = readAll(*session_, "SELECT CAST(id AS INTEGER) AS i FROM t WHERE id < 2000", {65000}, 4);
  EXPECT_EQ(rd32(&ok.parcels[0][6]), 1999u);
}

TEST_F(SqlAnswers, AValueThatDoesNotFitAfterTheFirstMessageFailsTheRequestThere) {
  // Row 2000 on needs 64 bits; at this limit the first message holds fewer
  // rows, so the outcome (which counted every row) has gone out already and
  // the Continue that reaches the row is answered with the failure alone.
  const std::string query = "SELECT CAST(id AS INTEGER) AS i FROM t";
  Answer a = readAll(*session_, query, {2000}, 3);
  ASSERT_GT(a.sizes.size(), 2u);
  EXPECT_EQ(flavorOf(a.parcels[0]), PCLSUCCESS);
  EXPECT_EQ(rd32(&a.parcels[0][6]), 3000u);
  ASSERT_EQ(flavorOf(a.parcels.back()), PCLERROR);  // an ANSI session's Error parcel
  EXPECT_EQ(rd16(&a.parcels.back()[8]), kErrNumericOverflow);
  EXPECT_EQ(a.sizes.back(), a.parcels.back().size());
  size_t records = 0;
  for (const auto& p : a.parcels) records += flavorOf(p) == PCLRECORD;
  EXPECT_LT(records, 1999u);
  EXPECT_THAT(parcelsOf(session_->answer(request(kContinue, 3, "", 2000))), ::testing::SizeIs(1));  // nothing is kept

  // A KORV session's failure ends its transaction, whether the message that
  // fails is asked for or the rows are spooled for another request.
  for (bool spooled : {false, true}) {
    SCOPED_TRACE(spooled ? "spooled" : "read");
    SqlSession korv(path_, nullptr, {}, "main", {}, 'T');
    ASSERT_EQ(flavorOf(readAll(korv, "BT", {65000}, 1).parcels[0]), PCLSUCCESS);
    ASSERT_EQ(flavorOf(readAll(korv, "INSERT INTO t (id) VALUES (-1)", {65000}, 2).parcels[0]), PCLSUCCESS);
    Answer failed;
    if (spooled) {
      Buf first = korv.answer(request(kStart, 3, query, 2000));
      ASSERT_EQ(flavorOf(parcelsOf(first)[0]), PCLSUCCESS);
      ASSERT_EQ(flavorOf(readAll(korv, "SELECT 1", {65000}, 4).parcels[0]), PCLSUCCESS);
      failed = readRest(korv, korv.answer(request(kContinue, 3, "", 2000)), {2000}, 3, [] {});
    } else {
      failed = readAll(korv, query, {2000}, 3);
    }
    ASSERT_EQ(flavorOf(failed.parcels.back()), PCLFAILURE);
    EXPECT_EQ(rd16(&failed.parcels.back()[8]), kErrNumericOverflow);
    auto left = readAll(korv, "SELECT id FROM t WHERE id = -1", {65000}, 5);
    EXPECT_EQ(rd32(&left.parcels[0][6]), 0u);
  }
}

TEST_F(SqlAnswers, TheOutcomeCountsTheRowsOfEveryQueryReadAsSent) {
  const struct {
    const char* text;
    uint32_t rows;
  } cases[] = {
      {"SELECT * FROM t", 3000},
      {"SELECT * FROM t WHERE id < 10;", 9},
      // Around the part of an answer read before its outcome: whole, one
      // row past it, and rows far apart in the table.
      {"SELECT * FROM t WHERE id <= 1000", 1000},
      {"SELECT * FROM t WHERE id <= 1001", 1001},
      {"SELECT id FROM t WHERE id = 1999 OR id = 3", 2},
      {"SELECT id FROM t ORDER BY id DESC LIMIT 5 -- the last ones", 5},
      {"WITH s AS (SELECT id FROM t WHERE id % 2 = 0) SELECT * FROM s", 2000},
      {"VALUES (1), (2)", 2},
      {"PRAGMA table_info(t)", 5},  // no subquery: counted by reading it through
  };
  uint32_t number = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Answer a = readAll(*session_, c.text, {1000}, number++);
    ASSERT_EQ(flavorOf(a.parcels[0]), PCLSUCCESS);
    EXPECT_EQ(rd32(&a.parcels[0][6]), c.rows);
    size_t records = 0;
    for (const auto& p : a.parcels) records += flavorOf(p) == PCLRECORD;
    EXPECT_EQ(records, c.rows);
    EXPECT_EQ(flavorOf(a.parcels.back()), PCLENDREQUEST);
  }
}

TEST_F(SqlAnswers, ACancelledQueryReleasesItsRows) {
  Buf first = session_->answer(request(kStart, 3, "SELECT * FROM t", 1000));
  session_->prepareAhead();
  ASSERT_GT(parcelsOf(first).size(), 2u);
  Buf cancelled = session_->answer(request(kContinue, 3, "", 1000, true));
  auto ps = parcelsOf(cancelled);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(flavorOf(ps[1]), PCLENDREQUEST);
  // Nothing of the answer is kept, and the table is free for other sessions.
  EXPECT_THAT(parcelsOf(session_->answer(request(kContinue, 3, "", 1000))), ::testing::SizeIs(1));
  SqlSession other(path_, nullptr);
  auto r = readAll(other, "DELETE FROM t WHERE id = 1", {65000}, 1);
  EXPECT_EQ(flavorOf(r.parcels[0]), PCLSUCCESS);

  // An empty result: the outcome, the column descriptions and the ends.
  auto empty = readAll(*session_, "SELECT * FROM t WHERE id < 0", {65000}, 4);
  ASSERT_EQ(empty.parcels.size(), 4u);
  EXPECT_EQ(rd32(&empty.parcels[0][6]), 0u);
  EXPECT_EQ(flavorOf(empty.parcels[2]), PCLENDSTATEMENT);
}

TEST_F(SqlAnswers, AStreamedAnswerKeepsItsRowsWhileAnotherSessionWrites) {
  // A KORV session commits each request as its answer starts; the rows still
  // to be read are those the outcome counted.
  SqlSession korv(path_, nullptr, {}, "main", {}, 'T');
  Buf m = korv.answer(request(kStart, 1, "SELECT * FROM t", 2000));
  auto ps = parcelsOf(m);
  ASSERT_FALSE(ps.empty());
  ASSERT_EQ(flavorOf(ps[0]), PCLSUCCESS);
  const uint32_t counted = rd32(&ps[0][6]);
  ASSERT_EQ(counted, 3000u);

  SqlSession other(path_, nullptr, {}, "main", {}, 'T');
  auto deleted = readAll(other, "DELETE FROM t WHERE id > 100", {65000}, 1);
  ASSERT_EQ(flavorOf(deleted.parcels[0]), PCLSUCCESS) << "a reader must not lock out a writer";

  uint32_t records = 0;
  for (int i = 0; i < 10000; ++i) {
    bool end = false;
    for (const auto& p : ps) {
      records += flavorOf(p) == PCLRECORD;
      end = end || flavorOf(p) == PCLENDREQUEST;
    }
    if (end) break;
    korv.prepareAhead();
    ps = parcelsOf(korv.answer(request(kContinue, 1, "", 2000)));
    ASSERT_FALSE(ps.empty());
  }
  EXPECT_EQ(records, counted);
  // The next query sees the deletion.
  auto after = readAll(korv, "SELECT * FROM t", {65000}, 2);
  EXPECT_EQ(rd32(&after.parcels[0][6]), 100u);
}

// The activity count is the statement's own: one that changes no rows
// reports none, whatever the statement before it changed.
TEST_F(SqlAnswers, EachStatementReportsTheRowsItChanged) {
  const std::vector<std::pair<std::string, uint32_t>> steps = {
      {"INSERT INTO t (id) SELECT id + 100000 FROM t WHERE id <= 5", 5},
      {"CREATE TABLE u (x INTEGER)", 0},
      {"UPDATE t SET name = 'z' WHERE id <= 3", 3},
      {"CREATE INDEX ti ON t (name)", 0},
      {"DELETE FROM t WHERE id BETWEEN 100001 AND 100005", 5},
      {"DROP TABLE u", 0},
  };
  uint32_t number = 10;
  for (const auto& [text, changed] : steps) {
    SCOPED_TRACE(text);
    auto a = readAll(*session_, text, {65000}, number++);
    ASSERT_FALSE(a.parcels.empty());
    ASSERT_EQ(flavorOf(a.parcels[0]), PCLSUCCESS);
    EXPECT_EQ(rd32(&a.parcels[0][6]), changed);
  }
}

// The driver sends a comment's line break as a CR: the request after it is
// still the one the comment stands before, a command the gateway answers
// itself (DATABASE) as well as a query SQLite runs.
TEST_F(SqlAnswers, ACommentBeforeARequestLeavesItThatRequest) {
  auto a = readAll(*session_, "/* the sales figures */ -- now\rDATABASE sales;", {65000}, 20);
  ASSERT_FALSE(a.parcels.empty());
  ASSERT_EQ(flavorOf(a.parcels[0]), PCLSUCCESS);
  EXPECT_EQ(rd16(&a.parcels[0][14]), kActivityDatabase);
  auto q = readAll(*session_, "-- the first rows\rSELECT id FROM t -- by id\rWHERE id <= 2", {65000}, 21);
  ASSERT_FALSE(q.parcels.empty());
  ASSERT_EQ(flavorOf(q.parcels[0]), PCLSUCCESS);
  EXPECT_EQ(rd32(&q.parcels[0][6]), 2u);
}

TEST_F(SqlAnswers, AnAbortFromTheClientEndsTheRunningRequest) {
  // The client's end of the connection: what it has sent lies in the
  // session's socket to be peeked at.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  session_->watchForAbort(fds[0]);
  auto counting = [](int rows) {
    return fmt::format("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT {}) SELECT count(*) FROM c",
                       rows);
  };
  struct Case {
    uint8_t kind;  // of the message waiting when the request runs
    bool aborted;
  } cases[] = {{kAbort, true}, {kContinue, false}};  // the next Continue of a client that reads ahead
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    Buf waiting(kMessageHeader, 0);
    waiting[2] = c.kind;
    ASSERT_EQ(::write(fds[1], waiting.data(), waiting.size()), ssize_t(kMessageHeader));
    // Seconds of work when not interrupted; a tenth of a second for the other.
    const std::string text = counting(c.aborted ? 100000000 : 300000);
    Answer a = readAll(*session_, text, {65000}, 3);
    ASSERT_FALSE(a.parcels.empty());
    if (c.aborted) {
      EXPECT_EQ(flavorOf(a.parcels[0]), PCLERROR);  // an ANSI session's Error parcel: the request alone fails
      EXPECT_EQ(rd16(&a.parcels[0][8]), kErrAborted);
    } else {
      EXPECT_EQ(flavorOf(a.parcels[0]), PCLSUCCESS);
    }
    uint8_t drained[kMessageHeader];
    ASSERT_EQ(::read(fds[0], drained, sizeof drained), ssize_t(kMessageHeader));  // the message stays for the loop
  }
  // With nothing waiting, the session serves as before.
  EXPECT_EQ(flavorOf(readAll(*session_, "SELECT 1", {65000}, 4).parcels[0]), PCLSUCCESS);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A client of the gateway over TLS: the upgrade, then one binary frame per
// message, as the driver sends them.
class TlsClient {
 public:
  explicit TlsClient(uint16_t port) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) return;
    std::string upgrade = "GET /gateway HTTP/1.1\r\nHost: x\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    write(Buf(upgrade.begin(), upgrade.end()));
    std::string reply;
    uint8_t c;
    while (reply.find("\r\n\r\n") == std::string::npos && read(&c, 1)) reply += char(c);
    upgraded_ = reply.rfind("HTTP/1.1 101 ", 0) == 0;
  }
  ~TlsClient() {
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  bool upgraded() const { return upgraded_; }
  // One TLS record per call.
  void write(const Buf& b) {
    size_t put = 0;
    ASSERT_EQ(SSL_write_ex(ssl_, b.data(), b.size(), &put), 1);
  }
  static Buf framed(const ParsedMessage& m) {
    Buf parcels;
    for (const auto& p : m.parcels) append(parcels, parcel(p.flavor, p.body));
    Buf msg = responseMessage(m.kind, m.session, m.request, parcels);
    msg[1] = kRequestClass;
    Buf f = frameHeader(msg.size());
    append(f, msg);
    return f;
  }
  std::optional<ParsedMessage> receive() {
    uint8_t h[10];
    if (!read(h, 2)) return std::nullopt;
    uint64_t n = h[1] & 0x7F;
    if (n == 126) {
      if (!read(h + 2, 2)) return std::nullopt;
      n = rd16(h + 2);
    }
    Buf m(n);
    if (!read(m.data(), n)) return std::nullopt;
    return parseMessage(m);
  }

 private:
  bool read(uint8_t* p, size_t n) {
    while (n) {
      size_t got = 0;
      if (SSL_read_ex(ssl_, p, n, &got) != 1) return false;
      p += got;
      n -= got;
    }
    return true;
  }
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  int fd_;
  bool upgraded_ = false;
};

// Over TLS the statement's check reads what has come without waiting, and
// keeps it for the loop: an Abort interrupts the statement once it is whole,
// in one record or in pieces, and the loop still reads every message in turn.
TEST(TlsGateway, AnAbortEndsTheRunningRequestAndTheStreamReadsOn) {
  auto cert = makeCertificate({.commonName = "127.0.0.1", .ipAddresses = {"127.0.0.1"}}, nullptr);
  ASSERT_TRUE(cert.ok()) << cert.error().Text();
  const std::string base = fmt::format("/tmp/gw_tls_abort_{}", ::getpid());
  GatewayOptions o;
  o.certFile = base + ".pem";
  o.keyFile = base + ".key";
  ASSERT_TRUE(writeFile(o.certFile, cert->certPem).ok());
  ASSERT_TRUE(writeFile(o.keyFile, cert->keyPem).ok());
  auto gateway = TestGateway::Start(o);
  ::unlink(o.certFile.c_str());
  ::unlink(o.keyFile.c_str());
  ASSERT_TRUE(gateway.ok()) << gateway.error().Text();
  TlsClient client((*gateway)->Port());
  ASSERT_TRUE(client.upgraded());

  const std::string endless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 100000000) SELECT count(*) FROM c";
  struct Case {
    const char* name;
    size_t split;  // the Abort's frame goes in two records, cut here (0: one record)
  } cases[] = {{"one record", 0}, {"cut in its frame header", 1}, {"cut in its message header", 30}};
  uint32_t number = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.write(TlsClient::framed(request(kStart, number, endless, 65000)));
    ParsedMessage abort;
    abort.kind = kAbort;
    abort.session = 1000;
    abort.request = number;
    const Buf a = TlsClient::framed(abort);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the statement runs
    if (c.split) {
      client.write(Buf(a.begin(), a.begin() + long(c.split)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the check meets half an Abort first
      client.write(Buf(a.begin() + long(c.split), a.end()));
    } else {
      client.write(a);
    }
    auto answer = client.receive();
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->parcels.empty());
    EXPECT_EQ(answer->parcels[0].flavor, PCLERROR);  // an ANSI session's Error parcel
    EXPECT_EQ(rd16(&answer->parcels[0].body[4]), kErrAborted);
    number += 1;
  }
  // The session serves on, and the loop read each Abort where it came.
  client.write(TlsClient::framed(request(kStart, number, "SELECT 1", 65000)));
  auto answer = client.receive();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->parcels.empty());
  EXPECT_EQ(answer->parcels[0].flavor, PCLSUCCESS);
  std::vector<int> kinds;
  for (const Buf& m : (*gateway)->Received()) kinds.push_back(m[2]);
  EXPECT_EQ(kinds, (std::vector<int>{kStart, kAbort, kStart, kAbort, kStart, kAbort, kStart}));
}

// A double stored in a DECIMAL column is sent as its exact value rounded to
// the column's scale, as its fixed-point text reads: the direct conversion
// must agree with it, ties and values near them included.
TEST(DecimalValues, ADoubleIsSentAsItsFixedPointText) {
  std::vector<double> values = {0, -0.0, 0.125, 0.375, 2.675, 1.005, -1.005, 1234.56, -99.995, 0.5, 1.5, 2.5, -2.5,
                                1e-9, 123456789.125, 9999999999.995, 1e15, 4.35, 0.07, 1.0 / 3};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> any(-1e7, 1e7);
  for (int i = 0; i < 20000; ++i) values.push_back(any(rng));
  for (int i = 0; i < 5000; ++i) values.push_back(double(int64_t(any(rng) * 1000)) / 1000 + 0.0005);  // near ties
  for (int scale : {0, 1, 2, 3, 6}) {
    ColumnType t{kDecimal, 8, 18, uint8_t(scale)};
    for (double d : values) {
      SqlValue f;
      f.type = SQLITE_FLOAT;
      f.d = d;
      SqlValue text;
      text.type = SQLITE_TEXT;
      text.s = fmt::format("{:.{}f}", d, scale);
      Buf a, b;
      ASSERT_EQ(encodeValue(a, t, f), encodeValue(b, t, text)) << d;
      ASSERT_EQ(a, b) << fmt::format("{:.17g} at scale {}", d, scale);
    }
  }
}

}  // namespace
}  // namespace testgateway
