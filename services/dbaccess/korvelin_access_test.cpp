/*
 * Checks the Korvelin access from its pure helpers up to open connections. The first tests call
 * the string, error, metadata and value functions directly and compare tables of inputs with
 * wanted results. The fixture tests then open an access over a scripted driver: they set its ping,
 * query and exec callbacks first, open, and read back the connection strings and requests the
 * script recorded. That script is shared state reached through TheScript(), so a callback stays in
 * force until it is replaced, and the settings of one step must be changed before the next step
 * relies on others.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "korvelinsql/statements/sql_value.h"
#include "services/dbaccess/korvelin_fixture.h"
#include "services/logging/logging.h"

namespace kv::dbaccess {
namespace {

using namespace testing;
using nlohmann::json;

// The member names in written order.
std::vector<std::string> Keys(const std::string& text) {
  // An ordered parse is needed here: plain nlohmann::json keeps its members sorted by name, which
  // would hide the order under test.
  std::vector<std::string> out;
  auto j = nlohmann::ordered_json::parse(text);
  for (auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// A specification that needs no driver. Port and database stay empty unless given, so a test of
// the member order has to pass both.
ConnectionSpecification SpecWith(std::vector<ConnectionProperty> props, std::string port = "",
                                 std::string db = "") {
  ConnectionSpecification s;
  s.UserName = "alice";
  s.DBAddress = "db.example";
  s.PortNumber = std::move(port);
  s.DefaultDB = std::move(db);
  s.ConnectionProperties = std::move(props);
  return s;
}

// The logon mechanism decides which credentials the string carries. JWT puts logdata in place of
// user and password in both pools, KRB5 carries user and password only in the ad-hoc string, and
// the default carries them in the structured one.
TEST(KorvelinConnectionString, MembersComeInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<ConnectionProperty> props;
    bool adHoc;
    std::vector<std::string> keys;
  };
  // The mechanism is written in upper case and under both spellings of the property name. The
  // string is chosen by the lower-cased value, but the property keeps the name it was given.
  const std::vector<ConnectionProperty> krb = {{"logmech", "KRB5"}, {"encryptdata", "true"}};
  const std::vector<ConnectionProperty> jwt = {{"log_mech", "JWT"}};
  // The fixed members come first, then port and database, then the connection properties in their
  // given order. The ad-hoc string differs by korvelin_values right after fake_result_sets. A
  // property with an empty name is left out, as "dropped" shows in the last case.
  const Case cases[] = {
      {"krb5 structured", krb, false,
       {"host", "fake_result_sets", "dbs_port", "database", "logmech", "encryptdata"}},
      {"krb5 ad-hoc", krb, true,
       {"host", "user", "password", "fake_result_sets", "korvelin_values", "dbs_port", "database", "logmech",
        "encryptdata"}},
      {"jwt structured", jwt, false, {"host", "logdata", "fake_result_sets", "dbs_port", "database", "log_mech"}},
      {"jwt ad-hoc", jwt, true,
       {"host", "logdata", "fake_result_sets", "korvelin_values", "dbs_port", "database", "log_mech"}},
      {"default structured", {{"", "dropped"}, {"tmode", "ANSI"}}, false,
       {"host", "user", "password", "fake_result_sets", "dbs_port", "database", "tmode"}},
  };
  for (const auto& c : cases) {
    auto spec = SpecWith(c.props, "1025", "sales");
    // The same token goes into each case, so the key lists also prove that it is ignored unless
    // the mechanism is JWT.
    auto cs = BuildConnectionString(c.adHoc, spec, "pw", LogonMechanism(spec), "tok");
    EXPECT_EQ(Keys(cs.text), c.keys) << c.name << ": " << cs.text;
    auto j = json::parse(cs.text);
    // Values are JSON strings even when they look like numbers or flags: the port is "1025" and
    // encryptdata is "true".
    for (auto& [k, v] : j.items()) EXPECT_TRUE(v.is_string()) << c.name << " " << k;
    if (j.contains("logdata")) {
      EXPECT_EQ(j["logdata"], "token=tok");
    }
  }
}

TEST(KorvelinConnectionString, SecretsReachTheDriverIntactAndNeverTheMaskedForm) {
  // A quote, a backslash and a newline each need escaping in JSON. Text pasted in unescaped would
  // either fail to parse or come back as a different password.
  const std::string password = "p\"a\\ss\nw";
  auto spec = SpecWith({{"logmech", "TD2"}, {"Password", "prop-secret"}, {"logdata", "ld-secret"}});
  auto cs = BuildConnectionString(true, spec, password, LogonMechanism(spec), "");
  auto j = json::parse(cs.text);
  EXPECT_EQ(j["password"], password);
  EXPECT_EQ(j["user"], "alice");
  // JSON member names are case-sensitive, so the property "Password" stands beside the built-in
  // "password" and does not overwrite it. Masking therefore has to match names whatever their
  // case.
  EXPECT_EQ(j["Password"], "prop-secret");
  // The first probe is the escaped beginning of the password, p\"a, because that is how it would
  // appear inside JSON text. A search for the raw password would pass even if the escaped one had
  // leaked.
  for (const char* secret : {"p\\\"a", "prop-secret", "ld-secret"})
    EXPECT_EQ(cs.masked.find(secret), std::string::npos) << cs.masked;
  auto m = json::parse(cs.masked);
  EXPECT_EQ(m["password"], "*****");
  EXPECT_EQ(m["Password"], "*****");
  EXPECT_EQ(m["logdata"], "*****");

  // For JWT the masked form leaves logdata out and reports its length instead, which still shows
  // in a log whether a token was present.
  auto jwtSpec = SpecWith({{"logmech", "jwt"}});
  auto jcs = BuildConnectionString(false, jwtSpec, password, "jwt", "abcdef");
  auto jm = json::parse(jcs.masked);
  EXPECT_FALSE(jm.contains("logdata"));
  EXPECT_EQ(jm["logdata length"], "12");  // "token=abcdef"
  EXPECT_EQ(jcs.masked.find("abcdef"), std::string::npos);
}

// The order of the rules matters as much as the rules: one text can hold several codes, a
// lost-connection message and call frames at once, and the cases fix which of them wins.
TEST(KorvelinErrors, DriverTextsMapOntoTheLayersErrors) {
  struct Case {
    std::string text;
    std::string want;  // text of the mapped error
  };
  const std::string m = "[Korvelin SQL Driver] ";
  // The code comes from the first line that has one, and on that line the last code counts:
  // "[Error 1] first [Error 3706] ..." gives 3706, and the 9 on the next line is ignored. "Lost
  // connection" wins over the code 2631 before it. Texts that carry a cause worth reading, such as
  // the oversized message or the unprotected answer, stay whole even though they contain wording
  // that alone would become "Connection failure".
  const Case cases[] = {
      {m + "[Error 503] Session gone", "Connection failure"},
      {m + "[Error 5510] Invalid session mode", ErrSessionMode().Text()},
      {m + "[Error 8017] The UserId, Password or Account is invalid.", "The UserId, Password or Account is invalid"},
      {m + "[Error 3807] Object 'x' does not exist.", "Database reported error:3807:Object 'x' does not exist."},
      {"[Error 1] first [Error 3706] Syntax error: bad.\n[Error 9] later line",
       "Database reported error:3706:Syntax error: bad."},
      {"no bracket here\n" + m + "[Error 3523] The user lacks access.",
       "Database reported error:3523:The user lacks access."},
      {m + "[Error 2631] x " + m + "Lost connection", "Connection failure"},
      {"sql: database is closed", "Connection is closed"},
      {m + "Lost connection to the Korvelin Database", "Connection failure"},
      {m + "Failure receiving Continue Response message", "Connection failure"},
      {m + "Connection is closed", "Connection failure"},
      {m + "Failure receiving Start Response message body\nCaused by message body of 9000000 bytes exceeds the "
           "maximum of 2097000 bytes",
       m + "Failure receiving Start Response message body\nCaused by message body of 9000000 bytes exceeds the "
           "maximum of 2097000 bytes"},
      // As the driver reports a forged answer: the requests it tries after
      // it find the socket closed.
      {m + "The answer to a protected request was not protected: Start Response message refused\nFollowed by " + m +
           "Failure sending Start Request message\nCaused by " + m + "Connection is closed",
       m + "The answer to a protected request was not protected: Start Response message refused\nFollowed by " + m +
           "Failure sending Start Request message\nCaused by " + m + "Connection is closed"},
      {m + "Failed to connect to db.example", m + "Failed to connect to db.example"},
      {m + "[Error 1] gss_init ERROR 7", "KGSS Init Error: Single Sign-On may not be enabled"},
      {m + "something else", m + "something else"},
      {"plain error", "plain error"},
      // A refused connect as the driver builds it: the cell reads the
      // messages and their cause, not the frames (named, cut or nameless).
      {m + "Failed to connect to 127.0.0.1\n at korvelinsql::connectToHost concurrent_connect.cpp:379\n"
           " at kv::sql::DB::Ping korvelinkernel:0x965ed1\n at const&)>::_M_invoke korvelinkernel:0x3d8846\n"
           " at ?? ??:0x7f0012\nCaused by dial tcp 127.0.0.1:1025: connect: Connection refused",
       m + "Failed to connect to 127.0.0.1\nCaused by dial tcp 127.0.0.1:1025: connect: Connection refused"},
      {m + "Failure sending Logon\n at korvelinsql::logon logon.cpp:12\nCaused by " + m +
           "TLS certificate refused\n at korvelinsql::checkCertificate cert_checks.cpp:88",
       m + "Failure sending Logon\nCaused by " + m + "TLS certificate refused"},
      // Lines of the database's own text stay as they are.
      {m + "something\n at the end of the day: 2 rows\nat x y:1",
       m + "something\n at the end of the day: 2 rows\nat x y:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessKorvelinError(Error(c.text)).Text(), c.want) << c.text;
  // Callers compare errors by identity and code, so equal text is not enough: Is and Code must
  // hold on the mapped value too.
  EXPECT_TRUE(ProcessKorvelinError(Error(m + "[Error 503] x")).Is(ErrConnectionLost()));
  EXPECT_TRUE(ProcessKorvelinError(Error(m + "[Error 8017] x")).Is(ErrInvalidLogon()));
  EXPECT_EQ(ProcessKorvelinError(Error(m + "[Error 3807] x")).Code(), 3807);
  // An empty error stays empty, so a result can be passed through the mapping without a check
  // first.
  EXPECT_TRUE(ProcessKorvelinError(Error()).ok());
}

// ---- column metadata ------------------------------------------------------

TEST(KorvelinMetadata, ColumnEntriesBecomeColumnMetadata) {
  EXPECT_TRUE(GetResultMetadata("null").empty());
  EXPECT_TRUE(GetResultMetadata("[]").empty());
  EXPECT_TRUE(GetResultMetadata("not json").empty());
  EXPECT_TRUE(GetResultMetadata("{}").empty());

  struct Case {
    json entry;
    ColumnMetadata want;
  };
  // Which member supplies the length depends on the column type. DECIMAL takes Scale as length (2)
  // and Precision (10). VARCHAR takes MaxCharacterCount (30) over ByteCount (90), while LONG
  // VARBYTE does the reverse. An interval pairs Scale with IntervalDigits, and a period reports
  // Scale alone. A fraction is cut, so 6.7 becomes 6. Type "X" with code 448 still has LengthOK
  // set, with length 0 because no count is given. AsClauseName wins over the plain name, and Title
  // fills in for an empty one.
  const Case cases[] = {
      {ColumnJson("amount", "DECIMAL", 484, {{"Scale", 2}, {"Precision", 10}}),
       {"amount", "DECIMAL", 2, 10, true, true, true}},
      {ColumnJson("name", "VARCHAR", 448, {{"MaxCharacterCount", 30}, {"ByteCount", 90}, {"Nullable", false}}),
       {"name", "VARCHAR", 30, 0, true, false, false}},
      {ColumnJson("id", "INTEGER", 496, {{"ByteCount", 4}}), {"id", "INTEGER", 0, 0, false, false, true}},
      {ColumnJson("b", "LONG VARBYTE", 696, {{"ByteCount", 64000}, {"MaxCharacterCount", 7}}),
       {"b", "LONG VARBYTE", 64000, 0, true, false, true}},
      {ColumnJson("iv", "INTERVAL DAY TO SECOND", 800, {{"Scale", 6}, {"IntervalDigits", 4}}),
       {"iv", "INTERVAL DAY TO SECOND", 6, 4, true, true, true}},
      {ColumnJson("p", "PERIOD(TIMESTAMP)", 844, {{"Scale", 3}, {"Precision", 9}}),
       {"p", "PERIOD(TIMESTAMP)", 3, 0, true, false, true}},
      {ColumnJson("ts", "TIMESTAMP", 764, {{"Scale", 6.7}, {"Precision", 26}}),
       {"ts", "TIMESTAMP", 6, 26, true, true, true}},
      {ColumnJson("ds", "DATASET", 512, {{"ByteCount", 9}}), {"ds", "DATASET", 0, 0, false, false, true}},
      {ColumnJson("n", "X", 448, {{"AsClauseName", "alias"}}), {"alias", "X", 0, 0, true, false, true}},
      {ColumnJson("", "X", 448, {{"Title", "title"}}), {"title", "X", 0, 0, true, false, true}},
  };
  for (const auto& c : cases) {
    auto got = GetColumnMetadata({c.entry});
    ASSERT_TRUE(got.ok()) << got.error().Text();
    ASSERT_EQ(got->size(), 1u);
    const auto& g = (*got)[0];
    const auto& w = c.want;
    EXPECT_EQ(std::tie(g.Name, g.Type, g.Length, g.Precision, g.LengthOK, g.PrecisionOK, g.Nullable),
              std::tie(w.Name, w.Type, w.Length, w.Precision, w.LengthOK, w.PrecisionOK, w.Nullable))
        << c.entry.dump();
  }
  // One entry that is not an object fails the whole call, even after a good one, so a caller never
  // gets a column list that is shorter than the row.
  auto bad = GetColumnMetadata({ColumnJson("a", "INTEGER", 496), json(3)});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "Bad metadata entry");
}

// ---- column values --------------------------------------------------------

using korvelinsql::KorvelinValue;

TEST(KorvelinValues, TableCoversItsCodes) {
  // The exact size makes an added or lost table entry show up here. Change it together with the
  // table.
  EXPECT_EQ(DataTypeTableSize(), 57u);
  struct Case {
    uint16_t code;
    DataType type;
    BaseKind base;
  };
  // The last three codes give type 0 with the character base, the answer for a code that is not
  // listed. The base alone cannot tell them from a real character type such as 448; the type
  // number can.
  const Case cases[] = {{448, 1, kBaseCharacter}, {472, 6, kBaseCharacter}, {748, 7, kBaseOther},
                        {764, 11, kBaseOther},    {760, 9, kBaseOther},     {824, 25, kBaseOther},
                        {848, 30, kBaseOther},    {692, 32, kBaseBytes},    {756, 34, kBaseInteger},
                        {600, 37, kBaseInteger},  {480, 38, kBaseFloat},    {604, 40, kBaseOther},
                        {412, 41, kBaseBytes},    {428, 42, kBaseCharacter}, {888, 43, kBaseCharacter},
                        {860, 44, kBaseCharacter}, {440, 45, kBaseOther},   {508, 46, kBaseOther},
                        {512, 0, kBaseCharacter}, {516, 0, kBaseCharacter}, {1, 0, kBaseCharacter}};
  for (const auto& c : cases) {
    EXPECT_EQ(DataTypeOf(c.code).dataType, c.type) << c.code;
    EXPECT_EQ(DataTypeOf(c.code).baseType, c.base) << c.code;
  }
}

TEST(KorvelinValues, ReadingsFollowTheBaseKind) {
  // Integers arrive as big-endian bytes. The cast to unsigned keeps the shifts free of sign
  // extension: -42 is 0xFFFFFFD6 and becomes FF FF FF D6.
  auto be32 = [](int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return korvelinsql::Bytes{uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
  };
  struct Case {
    const char* name;
    KorvelinValue value;
    DataType type;
    bool null;
    std::string text;
    std::pair<int64_t, bool> integer;
    std::pair<double, bool> real;
    sql::Bytes bytes;
    uint8_t scale;
  };
  // A value answers only the readings of its own base kind; the false in a pair means that the
  // reading does not apply. The decimal 123.45 is thus neither integer nor float and offers its
  // text and scale 2. Bytes read as lower-case hex, 0A FF giving "0aff". The dataset also reads as
  // hex but returns no bytes, since its base is not the byte kind. A null keeps its type, 36, with
  // empty text.
  const Case cases[] = {
      {"null integer", KorvelinValue::Null(496, 0, 4), 36, true, "", {0, false}, {0, false}, {}, 0},
      {"integer", KorvelinValue::Owned(496, 0, be32(-42)), 36, false, "-42", {-42, true}, {0, false}, {}, 0},
      {"bigint", korvelinsql::NewKorvelinValueBigint(INT64_MIN), 37, false, "-9223372036854775808",
       {INT64_MIN, true}, {0, false}, {}, 0},
      {"byte", KorvelinValue::Owned(692, 0, {0x0A, 0xFF}), 32, false, "0aff", {0, false}, {0, false}, {0x0A, 0xFF}, 0},
      {"float", korvelinsql::NewKorvelinValueFloat(2.5), 38, false, "2.5", {0, false}, {2.5, true}, {}, 0},
      {"decimal", korvelinsql::ParseKorvelinValueDecimal("123.45"), 39, false, "123.45", {0, false}, {0, false}, {},
       2},
      {"varchar", KorvelinValue::Owned(448, 0, {'h', 'i'}), 1, false, "hi", {0, false}, {0, false}, {}, 0},
      {"dataset", KorvelinValue::Owned(512, 0, {1, 2}), 0, false, "0102", {0, false}, {0, false}, {}, 0},
  };
  for (const auto& c : cases) {
    // Wrapping through toSqlValue hands over a driver typed value, the path that is kept as it is.
    // The plain values after the loop take the converting path.
    auto v = NewKVDataType(korvelinsql::toSqlValue(c.value));
    EXPECT_EQ(v->GetDataType(), c.type) << c.name;
    EXPECT_EQ(v->IsNull(), c.null) << c.name;
    EXPECT_EQ(v->StringValue(), c.text) << c.name;
    EXPECT_EQ(v->IntegerValue(), c.integer) << c.name;
    // Exact comparison is fine here because 2.5 has an exact binary form. Choose such a value for
    // any new case.
    EXPECT_EQ(v->FloatValue(), c.real) << c.name;
    EXPECT_EQ(v->ByteValue(), c.bytes) << c.name;
    EXPECT_EQ(v->Scale(), c.scale) << c.name;
  }
  // Plain values of the generic layer get their natural typed form.
  EXPECT_EQ(NewKVDataType(int64_t(7))->IntegerValue(), (std::pair<int64_t, bool>(7, true)));
  EXPECT_EQ(NewKVDataType(std::string("x"))->StringValue(), "x");
  EXPECT_TRUE(NewKVDataType(sql::Value())->IsNull());
}

// ---- opening --------------------------------------------------------------

TEST_F(KorvelinFixture, OpenPingsReadsTheVersionAndKeepsTwoPools) {
  auto spec = Spec();
  spec.PortNumber = "1025";
  auto a = OpenAccess(spec);
  ASSERT_TRUE(a.ok()) << a.error().Text();
  auto meta = (*a)->GetDatabaseMetadata();
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ((*meta)["Charset"], "UTF8");
  auto s = (*a)->GetStructuredSQLConnection(bg_);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ((*s)->GetVersion(), "17.20.03.01");
  EXPECT_EQ((*s)->GetDatabaseType(), "korvelin");
  auto h = (*a)->GetAdHocSQLConnection(bg_);
  ASSERT_TRUE(h.ok()) << h.error().Text();
  // The list is copied under the lock so that the parsing and checks below run without holding it.
  std::vector<std::string> dsns;
  {
    std::lock_guard l(TheScript().mu);
    dsns = TheScript().dsns;
  }
  bool structured = false, adhoc = false;
  // Only the ad-hoc string has korvelin_values, so its presence tells the two pools apart.
  // Password and port must be in both.
  for (const auto& d : dsns) {
    auto j = json::parse(d);
    EXPECT_EQ(j["password"], "secret");
    EXPECT_EQ(j["dbs_port"], "1025");
    (j.contains("korvelin_values") ? adhoc : structured) = true;
  }
  EXPECT_TRUE(structured && adhoc);
  (*s)->Free(bg_);
  (*h)->Free(bg_);
  (*a)->Close(bg_);
  // After Close a new reservation fails with an error that is already mapped and wrapped, not with
  // the generic layer's own text.
  EXPECT_EQ((*a)->GetStructuredSQLConnection(bg_).error().Text(), "Unable to get database connection: Connection is closed");
}

TEST_F(KorvelinFixture, JwtLogonRenewsTheTokenOnce) {
  // The first logon takes its token from this registry entry; the refresher is asked only after
  // that token is refused.
  config::Registry::Instance().Set("accessToken", "old-token");
  auto spec = Spec();
  spec.ConnectionProperties = {{"logmech", "JWT"}};
  struct Case {
    const char* name;
    int failingPings;  // pings that fail with 8017 before one succeeds
    std::string error;
    int refreshes;
  };
  // With one refusal the old token fails, the refresher runs and the new token succeeds. With two,
  // the new token is refused as well and the open gives up. Refreshes stay at 1 in both, so a bad
  // token cannot cause an endless loop.
  const Case cases[] = {
      {"renewed", 1, "", 1},
      {"still refused", 2, "Ping failed: The UserId, Password or Account is invalid", 1},
  };
  for (const auto& c : cases) {
    int pings = 0, refreshes = 0;
    std::vector<std::string> pingDsns;
    {
      std::lock_guard l(TheScript().mu);
      // The callback holds references to this iteration's locals, so it must be replaced before
      // any ping that comes after them. The next iteration, and the block after the loop, do so
      // before they open.
      TheScript().onPing = [&](const std::string& dsn) {
        pingDsns.push_back(dsn);
        // The count is compared before it is raised: with failingPings 1, ping 0 is refused and
        // ping 1 passes.
        if (pings++ < c.failingPings) return Error("[Korvelin SQL Driver] [Error 8017] The UserId is invalid.");
        return Error();
      };
    }
    KorvelinOpenOptions opts;
    opts.refreshToken = [&]() -> kv::Result<std::string> {
      ++refreshes;
      return std::string("new-token");
    };
    auto a = OpenAccess(spec, opts);
    EXPECT_EQ(refreshes, c.refreshes) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok()) << c.name << ": " << a.error().Text();
      // Exactly two pings are expected, the first with the old token and the second with the new
      // one, so the renewed token really reached the connection string.
      ASSERT_EQ(pingDsns.size(), 2u);
      EXPECT_EQ(json::parse(pingDsns[0])["logdata"], "token=old-token");
      EXPECT_EQ(json::parse(pingDsns[1])["logdata"], "token=new-token");
      (*a)->Close(bg_);
    } else {
      ASSERT_FALSE(a.ok()) << c.name;
      EXPECT_EQ(a.error().Text(), c.error);
      // The "Ping failed: " prefix must not hide the error's identity, since callers tell a bad
      // logon from other failures by it.
      EXPECT_TRUE(a.error().Is(ErrInvalidLogon()));
    }
  }
  // A failing refresher ends the open.
  {
    std::lock_guard l(TheScript().mu);
    // The refusal comes without the driver's usual prefix here; the code 8017 alone is enough to
    // start a refresh.
    TheScript().onPing = [](const std::string&) { return Error("[Error 8017] invalid"); };
  }
  KorvelinOpenOptions opts;
  opts.refreshToken = []() -> kv::Result<std::string> { return Error("refresher down"); };
  EXPECT_EQ(OpenAccess(spec, opts).error().Text(), "JWT Refresh failed: refresher down");
}

// Gathers log lines into one string for searching. Writer and reader take the same mutex, so lines
// may come from several threads.
class CaptureSink : public log::Sink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard l(mu);
    text += line;
  }
  std::mutex mu;
  std::string text;
};

TEST_F(KorvelinFixture, NoSecretReachesTheLog) {
  auto sink = std::make_shared<CaptureSink>();
  // The sink and level are global to the process, so the old ones are kept to be put back.
  auto oldSink = log::Output();
  auto oldLevel = log::GetLevel();
  log::SetOutput(sink);
  log::SetLevel(log::Level::Trace);
  config::Registry::Instance().Set("accessToken", "tok-OLD-1234");
  config::Registry::Instance().Set("dockermode", "zentrova");
  int pings = 0;
  {
    std::lock_guard l(TheScript().mu);
    TheScript().onPing = [&](const std::string&) {
      // Only the first ping is refused, which makes the JWT open use both the old and the new
      // token. The count carries on into the second open, whose pings therefore succeed.
      return pings++ == 0 ? Error("[Korvelin SQL Driver] [Error 8017] expired") : Error();
    };
  }
  auto spec = Spec();
  spec.ConnectionProperties = {{"logmech", "jwt"}, {"password", "prop-PW-5678"}};
  KorvelinOpenOptions opts;
  opts.refreshToken = []() -> kv::Result<std::string> { return std::string("tok-NEW-9999"); };
  auto jwt = OpenAccess(spec, opts);
  auto plain = NewKorvelinDbAccess(bg_, "pw-SECRET-42", Spec(), {.driverName = kScriptedDriver});
  // The log is restored before the first ASSERT: a failed ASSERT returns at once and would leave
  // later tests writing to this sink.
  log::SetOutput(oldSink);
  log::SetLevel(oldLevel);
  ASSERT_TRUE(jwt.ok()) << jwt.error().Text();
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  // This lock is held to the end of the test, through both Close calls. That cannot block on the
  // sink, because the output was already switched back and their log lines go elsewhere.
  std::lock_guard l(sink->mu);
  // These lines must be present; without them an empty log would pass the search for secrets.
  EXPECT_NE(sink->text.find("connectionStr = "), std::string::npos);
  EXPECT_NE(sink->text.find("adHocConnectionStr = "), std::string::npos);
  EXPECT_NE(sink->text.find("Audit Log: User: "), std::string::npos);
  for (const char* secret : {"tok-OLD-1234", "tok-NEW-9999", "prop-PW-5678", "pw-SECRET-42"})
    EXPECT_EQ(sink->text.find(secret), std::string::npos) << secret;
  (*jwt)->Close(bg_);
  (*plain)->Close(bg_);
}

TEST_F(KorvelinFixture, OpenFailuresAreMappedAndWrapped) {
  {
    std::lock_guard l(TheScript().mu);
    TheScript().onPing = [](const std::string&) { return Error("[Korvelin SQL Driver] [Error 8017] bad"); };
  }
  EXPECT_EQ(OpenAccess(Spec()).error().Text(), "Ping failed: The UserId, Password or Account is invalid");
  // Pings have to succeed again, or the cases below would stop at the ping and never reach the
  // configuration.
  TheScript().onPing = nullptr;

  // Three kinds of unusable configuration: valid JSON that is no object, text that is no JSON, and
  // a version given as a number where a string is wanted.
  for (const char* cfg : {"[1,2]", "not json", R"({"DatabaseVersion":17})"}) {
    configJson_ = cfg;
    Answer([](const std::string&, const sql::Args&) -> kv::Result<Sets> { return Error("unexpected"); });
    auto a = OpenAccess(Spec());
    ASSERT_FALSE(a.ok()) << cfg;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the parser's own wording open.
    EXPECT_EQ(a.error().Text().rfind("Unable to close database: ", 0), 0u) << a.error().Text();
  }
  auto unknown = NewKorvelinDbAccess(bg_, "pw", Spec(), {.driverName = "no-such-driver"});
  ASSERT_FALSE(unknown.ok());
}

TEST_F(KorvelinFixture, ReservationStopsAtTheLimit) {
  // The limit of 2 counts for each pool on its own: two structured and two ad-hoc connections
  // exist together, and the third of either kind is refused.
  auto a = Open(2);
  ASSERT_TRUE(a);
  auto s1 = a->GetStructuredSQLConnection(bg_);
  auto s2 = a->GetStructuredSQLConnection(bg_);
  ASSERT_TRUE(s1.ok() && s2.ok());
  auto s3 = a->GetStructuredSQLConnection(bg_);
  ASSERT_FALSE(s3.ok());
  EXPECT_TRUE(s3.error().Is(ErrMaxConnections()));
  auto h1 = a->GetAdHocSQLConnection(bg_);
  auto h2 = a->GetAdHocSQLConnection(bg_);
  ASSERT_TRUE(h1.ok() && h2.ok());
  auto h3 = a->GetAdHocSQLConnection(bg_);
  ASSERT_FALSE(h3.ok());
  EXPECT_EQ(h3.error().Text(), "Unable to get database connection: Maximum Connections In Use");
  (*s1)->Free(bg_);
  (*s1)->Free(bg_);  // a second Free does nothing
  // The freed place can be taken again, so the limit counts connections in use and not those ever
  // handed out.
  EXPECT_TRUE(a->GetStructuredSQLConnection(bg_).ok());
  a->Close(bg_);
}

TEST_F(KorvelinFixture, NewDatabaseAccessOpensTheKorvelinVendor) {
  // The vendor reaches the Korvelin access; a build without the driver
  // registered under "korvelin" says so.
  auto a = NewDatabaseAccess(bg_, "pw", Spec());
  // The outcome depends on the build. Without the driver the message is fixed; with it, the open
  // may succeed or fail, as no database is promised here, and both pass.
  if (!sql::IsRegistered("korvelin")) {
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().Text(), "Korvelin database access is not available in this build");
  } else if (a.ok()) {
    (*a)->Close(bg_);
  }
}

// ---- structured connection ------------------------------------------------

struct Item {
  int64_t Id = 0;
  std::string Name;
};
// Columns are matched to members by name, not by position. The table is static because callers
// receive a reference to it.
const sql::RecordType<Item>& ItemType() {
  static const sql::RecordType<Item> t = {sql::Col("id", &Item::Id), sql::Col("name", &Item::Name)};
  return t;
}

// Builds the answer to an ordinary statement in the order the access reads it: first the fake row
// that describes the statement, then the statement's own rows. The activity count in the fake row
// agrees with the number of rows.
Sets PlainRows(std::vector<std::pair<int64_t, std::string>> rows) {
  json cols = json::array({ColumnJson("id", "INTEGER", 496), ColumnJson("name", "VARCHAR", 448)});
  ScriptSet own;
  own.cols = {"id", "name"};
  own.types = {"INTEGER", "VARCHAR"};
  for (auto& [i, n] : rows) own.rows.push_back({i, n});
  return {FakeSet({.activityCount = rows.size(), .columns = cols.dump()}), own};
}

TEST_F(KorvelinFixture, StructuredQueriesMapRowsOntoRecords) {
  Answer([](const std::string& sql, const sql::Args&) -> kv::Result<Sets> {
    if (sql == "SELECT empty") return PlainRows({});
    // A lower-case call is answered with five sets and no fake row, numbered so that the test can
    // tell which one was read.
    if (sql.rfind("call ", 0) == 0) {
      Sets out;
      for (int n = 1; n <= 5; ++n) {
        ScriptSet s;
        s.cols = {"id", "name"};
        s.rows = {{int64_t(n), "set" + std::to_string(n)}};
        out.push_back(s);
      }
      return out;
    }
    if (sql == "SELECT bad") {
      ScriptSet own;
      own.cols = {"id", "unknown"};
      own.rows = {{int64_t(1), "x"}};
      return Sets{FakeSet({}), own};
    }
    return PlainRows({{1, "one"}, {2, "two"}});
  });
  auto a = Open();
  ASSERT_TRUE(a);
  auto s = a->GetStructuredSQLConnection(bg_);
  ASSERT_TRUE(s.ok());
  auto rec = RunStructuredQuery(**s, bg_, "SELECT id, name FROM t", ItemType());
  ASSERT_TRUE(rec.ok()) << rec.error().Text();
  ASSERT_EQ(rec->size(), 2u);
  EXPECT_EQ((*rec)[1].Id, 2);
  EXPECT_EQ((*rec)[1].Name, "two");

  auto call = RunStructuredQuery(**s, bg_, "call proc()", ItemType());
  ASSERT_TRUE(call.ok()) << call.error().Text();
  ASSERT_EQ(call->size(), 1u);
  // Of the five sets only the fourth is mapped onto records, hence one row named "set4".
  EXPECT_EQ((*call)[0].Name, "set4");
  // Upper-case CALL takes the ordinary path through the fake row.
  auto upper = RunStructuredQuery(**s, bg_, "CALL proc()", ItemType());
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(upper->size(), 2u);

  // No rows is a success with an empty list, not an error.
  auto empty = RunStructuredQuery(**s, bg_, "SELECT empty", ItemType());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  auto bad = RunStructuredQuery(**s, bg_, "SELECT bad", ItemType());
  ASSERT_FALSE(bad.ok());
  // A column without a matching member fails the query instead of being skipped, so a renamed
  // column is noticed.
  EXPECT_EQ(bad.error().Text(), "Unable to scan result set row: StructScan error: missing destination name unknown");

  // The new answer takes effect on the connection that is already open, because the script is
  // asked at each query.
  Answer([](const std::string&, const sql::Args&) -> kv::Result<Sets> {
    return Error("[Korvelin SQL Driver] [Error 3807] Object 't' does not exist.");
  });
  auto failed = RunStructuredQuery(**s, bg_, "SELECT x", ItemType());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(),
            "Unable to run structured query: Database reported error:3807:Object 't' does not exist.");
}

TEST_F(KorvelinFixture, MappedQueryTurnsByteColumnsIntoHex) {
  Answer([](const std::string&, const sql::Args&) -> kv::Result<Sets> {
    ScriptSet own;
    // The name v appears twice on purpose, to show what a map keyed by name does with duplicates.
    own.cols = {"b", "v", "v"};
    own.types = {"LONG VARBYTE", "VARCHAR", "VARCHAR"};
    own.rows = {{sql::Bytes{0x01, 0xAB}, "first", "second"}};
    return Sets{FakeSet({.activityCount = 1, .columns = "[]"}), own};
  });
  auto a = Open();
  ASSERT_TRUE(a);
  auto s = a->GetStructuredSQLConnection(bg_);
  ASSERT_TRUE(s.ok());
  auto m = (*s)->RunMappedQuery(bg_, "SELECT b, v, v FROM t");
  ASSERT_TRUE(m.ok()) << m.error().Text();
  ASSERT_EQ(m->rows.size(), 1u);
  // Three columns become two keys, since the second v overwrites the first. The column list below
  // still has all three, so its size can differ from that of a row.
  EXPECT_EQ(m->rows[0].size(), 2u);
  EXPECT_EQ(std::get<std::string>(m->rows[0].at("b")), "01ab");
  EXPECT_EQ(std::get<std::string>(m->rows[0].at("v")), "second");
  ASSERT_EQ(m->columns.size(), 3u);
  // The fake row's metadata is an empty array here, so this type name comes from the result set
  // itself.
  EXPECT_EQ(m->columns[0].at("type"), "LONG VARBYTE");
  EXPECT_EQ(m->columns[2].at("name"), "v");
}

TEST_F(KorvelinFixture, ExecuteAndDescribe) {
  {
    std::lock_guard l(TheScript().mu);
    TheScript().onExec = [](const std::string&, const sql::Args&) -> kv::Result<sql::ExecResult> {
      return sql::ExecResult{3, 0};
    };
  }
  // Describing a statement needs only the fake row; no set with the statement's own rows follows
  // it.
  Answer([](const std::string& sql, const sql::Args&) -> kv::Result<Sets> {
    json cols = json::array({ColumnJson("id", "INTEGER", 496)});
    json params = json::array({ColumnJson("", "VARCHAR", 448, {{"MaxCharacterCount", 10}})});
    return Sets{FakeSet({.columns = cols.dump(), .params = params.dump()})};
  });
  auto a = Open();
  ASSERT_TRUE(a);
  auto s = a->GetStructuredSQLConnection(bg_);
  ASSERT_TRUE(s.ok());
  auto r = (*s)->ExecuteSQL(bg_, "UPDATE t SET a = 1");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->Count, 3u);
  EXPECT_EQ(r->LastInsertId, 0u);
  // A plain execution has no further results, and asking for one gives an error value instead of
  // calling an empty function.
  EXPECT_EQ(r->GetNextResult(bg_).error().Text(), "GetNextResultFn is nil");

  auto d = (*s)->GetSQLMetadata(bg_, "SELECT id FROM t WHERE n = ?");
  ASSERT_TRUE(d.ok()) << d.error().Text();
  // The pair holds the result columns first and the parameters second. The parameter's length 10
  // comes from its MaxCharacterCount, by the same rules as for a column.
  EXPECT_EQ(d->first.size(), 1u);
  ASSERT_EQ(d->second.size(), 1u);
  EXPECT_EQ(d->second[0].Length, 10);
  // The statement goes out with the prefix and a closing semicolon added; the text passed in had
  // neither.
  EXPECT_EQ(TheScript().Requests().back(), "{fn korvelin_rpo(S)} SELECT id FROM t WHERE n = ?;");
}

}  // namespace
}  // namespace kv::dbaccess
