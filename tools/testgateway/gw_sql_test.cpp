// SQL answers of the gateway's session: a query that ends its request has
// its rows read from SQLite as the answer is sent, and must come out exactly
// as the answer built whole (the same query followed by another statement).
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/testgateway/gw_sql.h"
#include "tools/testgateway/gw_wire.h"

namespace testgateway {
namespace {

// A Start (5) or Continue (6) request as the driver sends one: the request
// text, options in indicator mode, the response limit.
ParsedMessage request(uint8_t kind, uint32_t number, const std::string& text, uint32_t limit, bool cancel = false) {
  ParsedMessage m;
  m.cls = 1;
  m.kind = kind;
  m.request = number;
  m.session = 1000;
  if (kind == 5) {
    m.parcels.push_back({69, Buf(text.begin(), text.end())});
    Buf options(10, 0);
    options[4] = 'Y';
    options[7] = 0x26;
    m.parcels.push_back({85, options});
  }
  if (cancel) m.parcels.push_back({7, {}});
  Buf l;
  be32(l, limit);
  m.parcels.push_back({153, l});
  m.parcelsOk = true;
  return m;
}

struct Answer {
  std::vector<Buf> parcels;   // every parcel of every message, in order
  std::vector<size_t> sizes;  // the body size of each message
};

std::vector<Buf> parcelsOf(const Buf& message) {
  auto m = parseMessage(message);
  std::vector<Buf> out;
  if (!m) return out;
  for (const auto& p : m->parcels) out.push_back(parcel(p.flavor, p.body));
  return out;
}

// Reads an answer to its end request parcel, with Continue requests at the
// given limits in turn (the session makes each next message ahead).
Answer readAll(SqlSession& s, const std::string& text, std::vector<uint32_t> limits, uint32_t number) {
  Answer a;
  Buf m = s.answer(request(5, number, text, limits[0]));
  for (size_t i = 1;; ++i) {
    s.prepareAhead();
    auto ps = parcelsOf(m);
    a.sizes.push_back(m.size() - 52);
    bool end = false;
    for (auto& p : ps) {
      end = end || rd16(p.data()) == 12;
      a.parcels.push_back(std::move(p));
    }
    if (end || ps.empty() || i > 10000) break;
    m = s.answer(request(6, number, "", limits[i % limits.size()]));
  }
  return a;
}

class SqlAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::snprintf(path_, sizeof path_, "/tmp/gw_sql_%d.db", int(::getpid()));
    ::unlink(path_);
    session_ = std::make_unique<SqlSession>(path_, nullptr);
    // 3000 rows of an integer that needs 64 bits from row 2000 on, texts and
    // blobs of growing length, a column without a declared type, a few NULLs
    // and the other declared types: the description depends on every row.
    auto r = readAll(*session_,
                     "CREATE TABLE t (id INTEGER, name VARCHAR(40), v, d DATE, amount DECIMAL(10,2), f FLOAT, b BLOB, "
                     "ts TIMESTAMP, big BIGINT);"
                     "INSERT INTO t WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < 3000) "
                     "SELECT CASE WHEN x < 2000 THEN x ELSE x * 10000000000 END, substr('abcdefghij', 1, x % 11), "
                     "CASE WHEN x % 7 = 0 THEN NULL ELSE x * 0.5 END, date('2024-01-01', '+' || x || ' days'), "
                     "x * 1.25, x / 3.0, CAST(substr('0123456789', 1, x % 9) AS BLOB), "
                     "datetime('2024-01-01', '+' || x || ' seconds'), x * 7 FROM s",
                     {65000}, 1);
    ASSERT_FALSE(r.parcels.empty());
    ASSERT_EQ(rd16(r.parcels[0].data()), 8) << "the table could not be made";
    // The session is an ANSI one: other sessions see the table once committed.
    ASSERT_EQ(rd16(readAll(*session_, "COMMIT", {65000}, 2).parcels[0].data()), 8);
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
  Answer whole = readAll(*session_, query + "; SELECT 1", {2000}, 2);
  // Read as sent, at limits that change from message to message.
  Answer streamed = readAll(*session_, query, {2000, 700, 5000}, 3);
  Answer same = readAll(*session_, query, {2000}, 4);

  auto firstBundle = [](const Answer& a) {
    std::vector<Buf> out;
    for (const auto& p : a.parcels) {
      out.push_back(p);
      if (rd16(p.data()) == 11) break;  // the end of the first statement
    }
    return out;
  };
  ASSERT_GT(whole.parcels.size(), 2000u);
  EXPECT_EQ(rd32(&whole.parcels[0][6]), 2000u);  // the row count in the outcome
  EXPECT_EQ(firstBundle(streamed), firstBundle(whole));
  EXPECT_EQ(rd16(streamed.parcels.back().data()), 12);
  EXPECT_EQ(streamed.parcels.size(), firstBundle(whole).size() + 1);
  // Message by message alike when the limit is alike.
  EXPECT_EQ(std::vector<size_t>(same.sizes.begin(), same.sizes.end() - 1),
            std::vector<size_t>(whole.sizes.begin(), whole.sizes.begin() + long(same.sizes.size()) - 1));
  for (size_t i = 0; i < streamed.sizes.size(); ++i) EXPECT_LE(streamed.sizes[i], 5000u) << i;
}

TEST_F(SqlAnswers, ACancelledQueryReleasesItsRows) {
  Buf first = session_->answer(request(5, 2, "SELECT * FROM t", 1000));
  session_->prepareAhead();
  ASSERT_GT(parcelsOf(first).size(), 2u);
  Buf cancelled = session_->answer(request(6, 2, "", 1000, true));
  auto ps = parcelsOf(cancelled);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(rd16(ps[1].data()), 12);
  // Nothing of the answer is kept, and the table is free for other sessions.
  EXPECT_THAT(parcelsOf(session_->answer(request(6, 2, "", 1000))), ::testing::SizeIs(1));
  SqlSession other(path_, nullptr);
  auto r = readAll(other, "DELETE FROM t WHERE id = 1", {65000}, 1);
  EXPECT_EQ(rd16(r.parcels[0].data()), 8);

  // An empty result: the outcome, the column descriptions and the ends.
  auto empty = readAll(*session_, "SELECT * FROM t WHERE id < 0", {65000}, 3);
  ASSERT_EQ(empty.parcels.size(), 4u);
  EXPECT_EQ(rd32(&empty.parcels[0][6]), 0u);
  EXPECT_EQ(rd16(empty.parcels[2].data()), 11);
}

TEST_F(SqlAnswers, AStreamedAnswerKeepsItsRowsWhileAnotherSessionWrites) {
  // A KORV session commits each request as its answer starts; the rows still
  // to be read are those the outcome counted.
  SqlSession korv(path_, nullptr, {}, "main", {}, 'T');
  Buf m = korv.answer(request(5, 1, "SELECT * FROM t", 2000));
  auto ps = parcelsOf(m);
  ASSERT_FALSE(ps.empty());
  ASSERT_EQ(rd16(ps[0].data()), 8);
  const uint32_t counted = rd32(&ps[0][6]);
  ASSERT_EQ(counted, 3000u);

  SqlSession other(path_, nullptr, {}, "main", {}, 'T');
  auto deleted = readAll(other, "DELETE FROM t WHERE id > 100", {65000}, 1);
  ASSERT_EQ(rd16(deleted.parcels[0].data()), 8) << "a reader must not lock out a writer";

  uint32_t records = 0;
  for (int i = 0; i < 10000; ++i) {
    bool end = false;
    for (const auto& p : ps) {
      records += rd16(p.data()) == 10;
      end = end || rd16(p.data()) == 12;
    }
    if (end) break;
    korv.prepareAhead();
    ps = parcelsOf(korv.answer(request(6, 1, "", 2000)));
    ASSERT_FALSE(ps.empty());
  }
  EXPECT_EQ(records, counted);
  // The next query sees the deletion.
  auto after = readAll(korv, "SELECT * FROM t", {65000}, 2);
  EXPECT_EQ(rd32(&after.parcels[0][6]), 100u);
}

}  // namespace
}  // namespace testgateway
