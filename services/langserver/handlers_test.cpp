/*
 * Drives a LanguageServer through its public request handlers and checks the messages that come
 * back, with hand-written doubles in place of the connection registry, the name catalog and the
 * profile store. The fixture builds a request around a recording sender, passes it to the server
 * and reads the replies out of that sender, so a test swaps in a new sender wherever it must look
 * at a later request alone. Configuration and the magic table are process-wide, and are therefore
 * set before each fixture test. Two plain tests at the end call the text helpers directly, without
 * a server.
 */
#include "services/langserver/handlers.h"

#include <gtest/gtest.h>

#include "internal/config/registry.h"
#include "korvelin/korvelin.h"
#include "korvelinparser/parser.h"
#include "korvelin/splitterparser/splitter.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/magic_dispatch.h"
#include "services/jupyterkernel/magics/connect_magic.h"
#include "services/jupyterkernel/recording_sender_test_util.h"
#include "util/utf8.h"

namespace kv::langserver {
namespace {

using jupyterkernel::json;
using jupyterkernel::MsgReceipt;
using jupyterkernel::testing::RecordingSender;
using jupyterkernel::testing::Request;
using Strings = std::vector<std::string>;

// The members are open so that a test can change them between two requests; the server holds the
// same object and meets the new values at its next call. DatabaseVersion ignores its argument, so
// a test that switches to an unknown profile still gets the same parser version and differs in the
// catalog names alone.
class FakeState : public KernelState {
 public:
  std::string profile = "prod";
  std::string version = "17.20";
  std::string ActiveProfile() override { return profile; }
  std::string DatabaseVersion(const std::string&) override { return version; }
  kv::Result<std::string> ProfileName(const std::string& id) override {
    if (id == "c-1") return std::string("prod");
    return kv::Error("No profile found for connectionID");
  }
};

// A catalog with a single database. The kinds a test does not look for answer with an empty list
// and not with an error, so whatever names appear in a reply come from "sales", its three tables,
// the column "id" or the statement itself.
class OneDatabase : public CatalogNames {
 public:
  Names Tables(const std::string& db) {
    // The mixed forms are needed by the prefix tests: "Order Lines" holds a blank, so it is
    // offered in quotes, and its capital O sets it apart from "orders" when case counts.
    if (db == "sales") return Strings{"orders", "Order Lines", "returns"};
    return kv::Error("unknown database");
  }
  Names GetDatabaseNames(const Context&, const std::string&) override { return Strings{"sales"}; }
  Names GetUserNames(const Context&, const std::string&) override { return Strings{}; }
  Names GetTableNames(const Context&, const std::string&, const std::string& db) override { return Tables(db); }
  Names GetViewNames(const Context&, const std::string&, const std::string&) override { return Strings{}; }
  Names GetColumnNames(const Context&, const std::string&, const std::string&, const std::string&) override {
    return Strings{"id"};
  }
  Names GetMacroNames(const Context&, const std::string&, const std::string&) override { return Strings{}; }
  Names GetUDTNames(const Context&, const std::string&, const std::string&) override { return Strings{}; }
  Names GetFunctionNames(const Context&, const std::string&, const std::string&) override { return Strings{}; }
  Names GetProcedureNames(const Context&, const std::string&, const std::string&) override { return Strings{}; }
  Names GetTriggerNames(const Context&, const std::string&, const std::string&) override { return Strings{}; }
  Names GetAllDatabaseIndexNames(const Context&, const std::string&, const std::string&) override { return Strings{}; }
  Names GetDatabaseHashIndexNames(const Context&, const std::string&, const std::string&) override {
    return Strings{};
  }
  Names GetDatabaseJoinIndexNames(const Context&, const std::string&, const std::string&) override {
    return Strings{};
  }
};

class Logins : public ProfileLogins {
 public:
  // No profile counts as connected, so a login can come only from Stored: "prod" has the default
  // database "sales", and any other profile fails, which is how the tests take the catalog away.
  std::optional<ProfileLogin> ConnectedWith(const std::string&) override { return std::nullopt; }
  kv::Result<ProfileLogin> Stored(const Context&, const std::string& p) override {
    if (p == "prod") return ProfileLogin{"bob", "sales"};
    return kv::Error("Unable to get profile = " + p);
  }
};

class Handlers : public ::testing::Test {
 protected:
  // The parser and splitter registrations last for the whole process, so once per suite is enough;
  // the configuration, which tests change, is set again in SetUp.
  static void SetUpTestSuite() {
    kv::korvelin::Register();
    kv::splitterparser::Register();
  }
  void SetUp() override {
    config::Registry::Instance().Reset();
    config::Set("parserversions", "15.10,16.00,16.10,16.20,16.50,17.20");
    config::Set("kernelID", "k1");
    // The connect magic as completion runs it: the body and the connection.
    jupyterkernel::MagicTable::Instance().Register(
        "%connect", [this](const jupyterkernel::ParamMap& p, const MsgReceipt& r) {
          // Leaves a trace of the call in the fixture. The tests about connect cells expect
          // magicMetadata to be null still after the request, as a sign that this handler was not
          // entered.
          magicMetadata = r.msg.metadata;
          jupyterkernel::MagicOutcome out;
          auto body = p.find("cellbody");
          if (body != p.end() && body->second == "FAIL") out.error = Error("NAME parameter must be specified");
          if (body != p.end()) {
            jupyterkernel::DataMessage m;
            m.type = "cellbody";
            m.data = body->second;
            m.connectionID = "c-1";
            out.message = m;
          }
          return out;
        });
  }
  // Drops what a test has set, such as "testmode" or a shortened "parserversions", before any
  // other test reads the registry.
  void TearDown() override { config::Registry::Instance().Reset(); }

  // The receipt takes the sender that is current at this moment. Replacing `sender` therefore has
  // to happen before the request is made, and messages recorded earlier stay with the old object.
  MsgReceipt receipt(const std::string& type, json content) {
    return MsgReceipt{Request(type, std::move(content)), {"peer"}, jupyterkernel::SocketGroup{sender, "k"}};
  }
  // The position counts characters and not bytes. For the ASCII cells in most tests the two agree,
  // which is why code.size() can serve as the cursor there.
  Error Complete(const std::string& code, long long pos) {
    return server->HandleCompleteRequest(receipt("complete_request", {{"code", code}, {"cursor_pos", pos}}));
  }
  // The cursor is fixed at 0 because the inspections here are about the errors of the whole cell,
  // wherever the cursor stands.
  Error Inspect(const std::string& code) {
    return server->HandleInspectRequest(receipt("inspect_request", {{"code", code}, {"cursor_pos", 0}}));
  }
  // Returns the first message of the type, so after two requests of one kind on the same sender
  // the second answer is out of reach; hence the new sender before each repeat. If there is none,
  // the test is marked failed and a null value lets it run on to its end.
  json Reply(const std::string& type) {
    for (const auto& s : sender->Sent())
      if (s.msg.header.msgType == type) return s.msg.content;
    ADD_FAILURE() << "no " << type;
    return json();
  }
  // Searches the typed list in the metadata, since "matches" holds bare labels and could not tell
  // a table from a keyword of the same spelling.
  static bool Has(const json& reply, const std::string& label, const std::string& type) {
    for (const auto& m : reply["metadata"]["_jupyter_types_experimental"])
      if (m["text"] == label && m["type"] == type) return true;
    return false;
  }

  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>("k");
  // Has to be declared before `server`, whose initializer copies this pointer; members are
  // initialized in the order of their declaration.
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  std::shared_ptr<LanguageServer> server =
      std::make_shared<LanguageServer>(state, std::make_shared<OneDatabase>(), std::make_shared<Logins>());
  json magicMetadata;
};

TEST_F(Handlers, KeywordsTokensAndNamesAtTheCursor) {
  const std::string code = "SELECT * FROM ";
  // The text is 14 characters long, so the cursor stands after the last blank. Nothing has been
  // typed there, and the range to replace is empty: start and end are both 14.
  ASSERT_TRUE(Complete(code, 14).ok());
  EXPECT_EQ(sender->Summary(), (Strings{"iopub:status(busy)", "shell:complete_reply", "iopub:status(idle)"}));
  json reply = Reply("complete_reply");
  EXPECT_EQ(reply["status"], "ok");
  EXPECT_EQ(reply["cursor_start"], 14);
  EXPECT_EQ(reply["cursor_end"], 14);
  EXPECT_TRUE(Has(reply, "TABLE", "keyword"));
  // A token kind's name or a lone "(" is nothing to insert.
  EXPECT_FALSE(Has(reply, "(", "text"));
  EXPECT_FALSE(Has(reply, "NAME", "sqltoken"));
  // A table may stand here: databases and the default database's tables.
  EXPECT_TRUE(Has(reply, "sales", "database"));
  EXPECT_TRUE(Has(reply, "orders", "table"));
  // Names come first, the tables before the databases that qualify them,
  // then the parser's candidates.
  EXPECT_EQ(reply["matches"][0], "orders");
  EXPECT_EQ(reply["matches"].back(), "TABLE");
  // The two lists run in parallel, one typed entry for each match.
  EXPECT_EQ(reply["matches"].size(), reply["metadata"]["_jupyter_types_experimental"].size());
}

// Without a stored profile no catalog name, alias or column can be looked
// up: the reply holds the parser's candidates alone, exactly those it holds
// beside the catalog's when the profile is known.
TEST_F(Handlers, WithoutAProfileOnlyTheParsersCandidates) {
  // Each text is tried at its end and two characters before it. For the first, 14 characters long,
  // that is 14, where a table may begin, and 12, inside the keyword after "FRO". The third ends in
  // "x.", so its end follows a dot and its other position lies just before the "x".
  const std::string cases[] = {"SELECT * FROM ", "SELECT t.co FROM sales.orders t", "SELECT x.a FROM u x WHERE x.",
                               "SELECT a FROM t WHERE b = 1 AND "};
  // Reduces a reply to the entries that come from the parser, in their order. Databases, tables,
  // columns and aliases have other type names and drop out.
  auto parserPart = [](const json& reply) {
    json out = json::array();
    for (const auto& m : reply["metadata"]["_jupyter_types_experimental"])
      if (m["type"] == "keyword" || m["type"] == "text" || m["type"] == "sqltoken") out.push_back(m["text"]);
    return out;
  };
  for (const auto& code : cases) {
    for (long long pos : {static_cast<long long>(code.size()), static_cast<long long>(code.size()) - 2}) {
      state->profile = "prod";
      // The two replies compared below are of the same type, so each needs its own sender;
      // otherwise Reply would return the first one twice and the comparison would prove nothing.
      sender = std::make_shared<RecordingSender>("k");
      ASSERT_TRUE(Complete(code, pos).ok());
      const json known = Reply("complete_reply");
      state->profile = "nobody";
      sender = std::make_shared<RecordingSender>("k");
      ASSERT_TRUE(Complete(code, pos).ok());
      const json unknown = Reply("complete_reply");
      // After a dot no name is known without the catalog, and a lone "*"
      // is not offered.
      const bool afterDot = pos == static_cast<long long>(code.size()) && code.back() == '.';
      EXPECT_EQ(unknown["matches"], afterDot ? json::array() : parserPart(known)) << code << " at " << pos;
      EXPECT_EQ(unknown["cursor_start"], known["cursor_start"]) << code;
    }
  }
}

TEST_F(Handlers, TypedPrefixFiltersCaseSensitively) {
  // The prefix "ord" covers characters 14 to 17. It keeps "orders", drops "returns" for its
  // letters and "Order Lines" for its capital.
  ASSERT_TRUE(Complete("SELECT * FROM ord", 17).ok());
  json reply = Reply("complete_reply");
  EXPECT_EQ(reply["cursor_start"], 14);
  EXPECT_EQ(reply["cursor_end"], 17);
  // The statement's own table reference "ord" is an alias too.
  EXPECT_EQ(reply["matches"], json(Strings{"ord", "orders"}));
  sender = std::make_shared<RecordingSender>("k");
  ASSERT_TRUE(Complete("SELECT * FROM Ord", 17).ok());
  // The label begins with a quote, yet "Ord" finds it: the prefix is matched against the bare
  // name, and the quotes belong only to the text to insert.
  EXPECT_EQ(Reply("complete_reply")["matches"], json(Strings{"Ord", "\"Order Lines\""}));
}

// After the dot the prefix is empty and the qualifier "sales" selects the tables. The start is
// therefore 20, behind the dot, and not 14 where the qualified name begins; an insertion leaves
// "sales." in place.
TEST_F(Handlers, CatalogNamesAfterADatabaseName) {
  const std::string code = "SELECT * FROM sales.";
  ASSERT_TRUE(Complete(code, static_cast<long long>(code.size())).ok());
  json reply = Reply("complete_reply");
  EXPECT_EQ(reply["cursor_start"], code.size());  // nothing typed after the dot
  EXPECT_TRUE(Has(reply, "orders", "table"));
  EXPECT_TRUE(Has(reply, "\"Order Lines\"", "table"));
}

TEST_F(Handlers, ClosingQuoteJoinsThePrefix) {
  const std::string code = "SELECT * FROM sales.\"ord\"";
  // The cell has 25 characters and the cursor stands at 24, between the "d" and the closing quote.
  // The range must run from 20 to 25, over both quotes: ending it at the cursor would leave a
  // stray quote behind the inserted name.
  ASSERT_TRUE(Complete(code, static_cast<long long>(code.size()) - 1).ok());
  json reply = Reply("complete_reply");
  EXPECT_EQ(reply["cursor_end"], code.size());
  EXPECT_EQ(reply["cursor_start"], code.size() - 5);
  EXPECT_TRUE(Has(reply, "orders", "table"));
  EXPECT_FALSE(Has(reply, "returns", "table"));
}

// Positions in the reply count from the start of the cell, not of the body. The magic's line and
// its line feed take 15 characters, so the "ord" at 14 to 17 of the body is reported as 29 to 32.
TEST_F(Handlers, ConnectCellCompletesItsBody) {
  const std::string code = "%%connect prod\nSELECT * FROM ord";
  ASSERT_TRUE(Complete(code, static_cast<long long>(code.size())).ok());
  EXPECT_TRUE(magicMetadata.is_null());  // the magic never runs
  json reply = Reply("complete_reply");
  EXPECT_EQ(reply["cursor_start"], code.size() - 3);
  EXPECT_EQ(reply["cursor_end"], code.size());
  EXPECT_EQ(reply["matches"], json(Strings{"ord", "orders"}));

  // A cursor on the magic's line completes the end of the body.
  sender = std::make_shared<RecordingSender>("k");
  ASSERT_TRUE(Complete(code, 2).ok());
  reply = Reply("complete_reply");
  EXPECT_EQ(reply["cursor_start"], code.size() - 3);
  EXPECT_EQ(reply["cursor_end"], code.size());
  EXPECT_EQ(reply["matches"], json(Strings{"ord", "orders"}));

  // No body, or parameters the magic would refuse: an empty reply, framed.
  for (const std::string cell : {"%%connect prod", "%%connect name=\"prod\nSELECT 1"}) {
    // The first cell has no line after the magic, and the second leaves the quote of its name
    // parameter open. Neither is an error to the caller: the call succeeds and the reply is still
    // sent between busy and idle.
    sender = std::make_shared<RecordingSender>("k");
    ASSERT_TRUE(Complete(cell, static_cast<long long>(cell.size())).ok()) << cell;
    EXPECT_EQ(sender->Summary(), (Strings{"iopub:status(busy)", "shell:complete_reply", "iopub:status(idle)"}));
    EXPECT_TRUE(Reply("complete_reply")["matches"].empty()) << cell;
  }
  EXPECT_TRUE(magicMetadata.is_null());
}

// Plays the profile service behind the real connect magic: any request it
// gets would connect and switch the active connection.
class RecordingConnectServices : public jupyterkernel::magics::ConnectServices {
 public:
  Error ValidateConnectionProperties(const std::string&, const std::string&) override { return Error(); }
  jupyterkernel::magics::ConnectionAnswer HandleConnectionRequest(
      const jupyterkernel::magics::ConnectionRequest& r) override {
    // Keeping the profile of each request lets the test assert that there were none. The answer is
    // a successful one, so a request made by mistake would go through and show its effects.
    requests.push_back(r.profile);
    jupyterkernel::magics::ConnectionAnswer a;
    a.connectionID = "c-1";
    return a;
  }
  Error SetQueryBand(const std::string&) override { return Error(); }
  std::string CurrentDatabase() override { return ""; }
  std::vector<std::string> requests;
};

TEST_F(Handlers, ConnectCellCompletionChangesNothing) {
  jupyterkernel::MagicTable::Instance().Register("%connect", jupyterkernel::magics::connectHandler);
  auto services = std::make_shared<RecordingConnectServices>();
  jupyterkernel::magics::SetConnectServices(services);
  // The starting values 7, 9 and "false" differ from the cell's rowcount=5 and hidewarnings=true,
  // and the line and cell limits differ from each other, so a setting taken over from the cell
  // would show in the checks below.
  jupyterkernel::SetLineSettings({7, "false"});
  jupyterkernel::SetCellSettings({9, "false"});

  for (const std::string code : {"%%connect prod, rowcount=5, hidewarnings=true\nSELECT * FROM ord",
                                 "%%connect prod, rowcount=5, hidewarnings=true"}) {
    sender = std::make_shared<RecordingSender>("k");
    ASSERT_TRUE(Complete(code, static_cast<long long>(code.size())).ok()) << code;
    EXPECT_EQ(sender->Summary(), (Strings{"iopub:status(busy)", "shell:complete_reply", "iopub:status(idle)"}))
        << code;
  }
  EXPECT_TRUE(services->requests.empty());
  EXPECT_EQ(state->profile, "prod");
  EXPECT_EQ(jupyterkernel::LineSettings().rowLimit, 7);
  EXPECT_EQ(jupyterkernel::LineSettings().hideWarnings, "false");
  EXPECT_EQ(jupyterkernel::CellSettings().rowLimit, 9);
  EXPECT_EQ(jupyterkernel::CellSettings().hideWarnings, "false");
  // The services are held outside the fixture, so the double is taken out again here and not by
  // TearDown.
  jupyterkernel::magics::SetConnectServices(nullptr);
}

TEST_F(Handlers, ParserVersionFallbackAndFailure) {
  state->version = "16.20";  // chosen, but only 17.20 has a parser
  ASSERT_TRUE(Complete("SELECT * FROM ", 14).ok());
  EXPECT_TRUE(Has(Reply("complete_reply"), "TABLE", "keyword"));

  // No parser at all: the failure is the handler's, and the front end still
  // gets its (empty) answer.
  config::Set("parserversions", "15.10,16.00");
  sender = std::make_shared<RecordingSender>("k");
  // The handler reports the failure through its return value and sends the empty reply as well. A
  // front end waits for that reply, so returning the error alone would leave its request open.
  EXPECT_EQ(Complete("SEL", 3).Text(), "Failed to get completion list from all parsers.\n ");
  EXPECT_EQ(Inspect("SELECT FROM").Text(), "Failed to get diagnostics from all parsers.\n ");
  // Both requests went to one sender, so this also shows the order: the first frame is closed with
  // idle before the second opens.
  EXPECT_EQ(sender->Summary(), (Strings{"iopub:status(busy)", "shell:complete_reply", "iopub:status(idle)",
                                        "iopub:status(busy)", "shell:inspect_reply", "iopub:status(idle)"}));
  EXPECT_TRUE(Reply("complete_reply")["matches"].empty());
  EXPECT_EQ(Reply("inspect_reply")["found"], false);
}

TEST_F(Handlers, TestModeSendsNothing) {
  config::Set("testmode", true);
  ASSERT_TRUE(Complete("SEL", 3).ok());
  ASSERT_TRUE(Inspect("SELECT * FRM t").ok());
  // Looks at all recorded messages and not at the replies alone, because the busy and idle
  // publications must be missing too. The calls themselves still return without an error.
  EXPECT_TRUE(sender->Sent().empty());
}

// Three ways for the content to be unusable: an array where an object belongs, a number where the
// code should be text, and an object without any of its fields. Each call returns no error and is
// answered with a complete frame.
TEST_F(Handlers, UnreadableRequestsAreAnsweredEmpty) {
  ASSERT_TRUE(server->HandleCompleteRequest(receipt("complete_request", json::array())).ok());
  ASSERT_TRUE(server->HandleCompleteRequest(receipt("complete_request", {{"code", 5}, {"cursor_pos", 1}})).ok());
  ASSERT_TRUE(server->HandleInspectRequest(receipt("inspect_request", json::object())).ok());
  EXPECT_EQ(sender->Summary(), (Strings{"iopub:status(busy)", "shell:complete_reply", "iopub:status(idle)",
                                        "iopub:status(busy)", "shell:complete_reply", "iopub:status(idle)",
                                        "iopub:status(busy)", "shell:inspect_reply", "iopub:status(idle)"}));
  for (const auto& s : sender->Sent())
    if (s.msg.header.msgType == "complete_reply") {
      EXPECT_TRUE(s.msg.content["matches"].empty());
    }
  // A cursor past the end stands at the end.
  sender = std::make_shared<RecordingSender>("k");
  // The cell has 3 characters, so position 99 is brought back to 3.
  ASSERT_TRUE(Complete("SEL", 99).ok());
  EXPECT_EQ(Reply("complete_reply")["cursor_end"], 3);
}

// The same text inspected again, after others and by other versions, gets
// the answer a server that never saw it gives.
TEST_F(Handlers, InspectionAgainGivesTheSameAnswer) {
  // Each call installs its own sender and reads its own reply before returning. EXPECT_EQ may
  // therefore evaluate its two arguments in either order without mixing the answers.
  auto inspectWith = [this](LanguageServer& s, const std::string& code) {
    sender = std::make_shared<RecordingSender>("k");
    EXPECT_TRUE(s.HandleInspectRequest(receipt("inspect_request", {{"code", code}, {"cursor_pos", 0}})).ok());
    return Reply("inspect_reply");
  };
  const std::string a = "SELECT * FRM t", b = "SELECT * FROM t WHERE", clean = "SELECT 1;";
  for (const auto& version : {"17.20", "16.20"}) {
    state->version = version;
    // The order covers the ways remembered results can be met: the same text twice running, a
    // return to a text after another one, an error-free text repeated, and the first text again
    // right after the version has changed.
    for (const auto& code : {a, a, b, a, clean, clean, b}) {
      // A new server has no remembered diagnostics and no earlier parse, which makes its answer
      // the reference. It shares `state`, so both choose the same parser version.
      LanguageServer fresh(state, std::make_shared<OneDatabase>(), std::make_shared<Logins>());
      EXPECT_EQ(inspectWith(*server, code), inspectWith(fresh, code)) << code;
    }
  }
}

TEST_F(Handlers, InspectionFindsOnlyDiagnostics) {
  ASSERT_TRUE(Inspect("SELECT * FRM t").ok());
  json reply = Reply("inspect_reply");
  EXPECT_EQ(reply["status"], "ok");
  EXPECT_EQ(reply["found"], true);
  EXPECT_EQ(reply["metadata"], json::object());
  const std::string text = reply["data"]["text/plain"];
  // With the start position 0, rfind can match only at the beginning, so this is a prefix test;
  // the long list of expected tokens after ABORT stays out of it. "SELECT * " has 9 characters,
  // hence "at: 9" for FRM: columns count from 0 while lines count from 1.
  EXPECT_EQ(text.rfind("Line: 1, at: 9 Encountered: FRM, Expected:  '(' ';' <EOF> ABORT", 0), 0u) << text;

  sender = std::make_shared<RecordingSender>("k");
  ASSERT_TRUE(Inspect("SELECT * FROM t;").ok());
  EXPECT_EQ(Reply("inspect_reply"),
            (json{{"status", "ok"}, {"found", false}, {"data", json::object()}, {"metadata", json::object()}}));
  // A connect cell is inspected by its body, without running the magic.
  sender = std::make_shared<RecordingSender>("k");
  magicMetadata = nullptr;
  ASSERT_TRUE(Inspect("%%connect prod\nSELECT * FRM t").ok());
  EXPECT_TRUE(magicMetadata.is_null());
  EXPECT_EQ(std::string(Reply("inspect_reply")["data"]["text/plain"]).rfind("Line: 1, at: 9 Encountered: FRM", 0), 0u);
}

// The body "print(1)" is not SQL, and the line magics are not either. Parsing them would report an
// error at once, so nothing found is the right answer for these cells.
TEST_F(Handlers, MagicCellsHaveNoSyntaxErrors) {
  for (const std::string code : {"%lsmagic", "%%runsto x\nprint(1)", "%var a=1"}) {
    sender = std::make_shared<RecordingSender>("k");
    ASSERT_TRUE(Inspect(code).ok()) << code;
    EXPECT_EQ(Reply("inspect_reply")["found"], false) << code;
  }
}

// Past the bounds of a parse (a cell too large, or nested deeper than this
// thread's stack lets a parse go) the answer is empty, never a crash.
TEST_F(Handlers, CellsBeyondTheParseBoundsGetEmptyAnswers) {
  const std::string deep = "SELECT " + std::string(10000, '(') + "1" + std::string(10000, ')') + " FROM ";
  // The literal alone is as long as the bound, so the statement around it takes the cell past the
  // limit whatever value the constant has.
  const std::string large = "SELECT 1 FROM t WHERE a = '" + std::string(korvelinparser::kMaxParseInputBytes, 'x') + "'";
  for (const std::string& code : {deep, large}) {
    sender = std::make_shared<RecordingSender>("k");
    ASSERT_TRUE(Complete(code, static_cast<long long>(code.size())).ok());
    ASSERT_TRUE(Inspect(code).ok());
    EXPECT_EQ(sender->Summary(), (Strings{"iopub:status(busy)", "shell:complete_reply", "iopub:status(idle)",
                                          "iopub:status(busy)", "shell:inspect_reply", "iopub:status(idle)"}));
    EXPECT_TRUE(Reply("complete_reply")["matches"].empty());
    // The empty reply still carries the requested cursor as the end of its range, so the front end
    // receives valid positions.
    EXPECT_EQ(Reply("complete_reply")["cursor_end"], code.size());
    EXPECT_EQ(Reply("inspect_reply")["found"], false);
  }
}

TEST_F(Handlers, EveryCursorOfAConnectCellAndQuotedNames) {
  const std::string cells[] = {"%%connect prod\nSELECT * FROM \"sa\".\"or\" x WHERE x.xy", "SELECT \"a\"\"b\" FROM \"\xC3\xA9\""};
  for (const auto& code : cells) {
    // The bound is the number of decoded characters. The second cell has 23 bytes but 22
    // characters, as its accented letter takes two bytes, and a loop over bytes would ask for a
    // position that does not exist.
    const long long n = static_cast<long long>(kv::DecodeUtf8Lenient(code).size());
    for (long long pos = 0; pos <= n; ++pos) {
      sender = std::make_shared<RecordingSender>("k");
      // Every position is tried, so the cursor also falls inside the magic's name, between quotes,
      // on a dot and within a doubled quote. The checks hold for any reply: 0 <= start <= end <=
      // n.
      ASSERT_TRUE(Complete(code, pos).ok()) << code << " at " << pos;
      json reply = Reply("complete_reply");
      EXPECT_LE(reply["cursor_start"].get<long long>(), reply["cursor_end"].get<long long>());
      EXPECT_GE(reply["cursor_start"].get<long long>(), 0);
      EXPECT_LE(reply["cursor_end"].get<long long>(), n);
    }
  }
}

TEST(DiagnosticsText, EndOfInputContributesNothing) {
  korvelinparser::DiagnosticList list;
  list.AddDiagnostic(korvelinparser::Diagnostic({{0, 3}, {0, 6}}, "FRM", {"FROM", "','"}));
  list.AddDiagnostic(korvelinparser::Diagnostic({{1, 0}, {1, 5}}, "'<EOF>'", {"';'"}));
  list.AddDiagnostic(korvelinparser::Diagnostic({{2, 1}, {2, 2}}, "x", {}));
  // The stored line counts from 0 and is printed one higher, while the column is printed as
  // stored: {0, 3} gives "Line: 1, at: 3". Each entry ends in a line feed and a blank joins the
  // entries, so the skipped one in the middle must not leave a second blank. An entry that expects
  // nothing keeps its label.
  EXPECT_EQ(getDiagnostics(list), "Line: 1, at: 3 Encountered: FRM, Expected:  FROM ','\n Line: 3, at: 1 Encountered: x, Expected: \n");
  korvelinparser::DiagnosticList eofOnly;
  eofOnly.AddDiagnostic(korvelinparser::Diagnostic({{0, 0}, {0, 5}}, "'<EOF>'", {}));
  EXPECT_EQ(getDiagnostics(eofOnly), "");
}

TEST(Positions, EndOfTextAndKindNames) {
  auto p = getPositionOfEndOfString(U"SELECT 1\nFR");
  EXPECT_EQ(p.Line, 2);
  EXPECT_EQ(p.Character, 2);
  EXPECT_EQ(getPositionOfEndOfString(U"").Line, 1);
  EXPECT_EQ(KindTypeName(0), "catalog");
  EXPECT_EQ(KindTypeName(16), "mrfunction");
  EXPECT_EQ(KindTypeName(24), "alias");
  // 19 lies between kinds that do have names, so the table has gaps, and a number in one of them
  // must give the empty name and not that of a neighbour.
  EXPECT_EQ(KindTypeName(19), "");
}

}  // namespace
}  // namespace kv::langserver
