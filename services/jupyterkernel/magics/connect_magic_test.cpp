/*
 * Drives the connect magic through RunMagic with a fake in place of the connection services, and
 * checks what is printed, returned, requested and stored. The fixture installs a fresh fake, a
 * reset config registry and known settings before each test, and undoes the first two afterwards.
 * A test queues the service answers it needs, runs a cell and then looks at the requests the fake
 * recorded. Prompts are answered by a sender that replies to input requests from a list.
 */
#include "services/jupyterkernel/magics/connect_magic.h"

#include <deque>

#include <gtest/gtest.h>

#include "internal/config/registry.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/magics/magics.h"
#include "services/jupyterkernel/magics/magics_test_util.h"

namespace kv::jupyterkernel::magics {
namespace {

using testing::Ran;
using testing::RunMagic;

// Plays the profile service: answers requests from a queue (the last one
// repeats) and records what it was asked.
class FakeServices : public ConnectServices {
 public:
  Error ValidateConnectionProperties(const std::string& props, const std::string& word) override {
    validated.push_back(props + "|" + word);
    // Fails on one marker word, so a test can choose the outcome through the text of props.
    return props.find("bogus") != std::string::npos ? Error("Invalid connection property 'bogus'") : Error();
  }
  ConnectionAnswer HandleConnectionRequest(const ConnectionRequest& r) override {
    requests.push_back(r);
    // front() needs a filled queue, so a test must leave at least one answer in it. With two
    // queued, the first request gets the first answer and later ones get the second.
    ConnectionAnswer a = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return a;
  }
  Error SetQueryBand(const std::string& profile) override {
    queryBands.push_back(profile);
    return queryBandError;
  }
  std::string CurrentDatabase() override { return ""; }

  std::deque<ConnectionAnswer> answers;
  std::vector<ConnectionRequest> requests;
  std::vector<std::string> validated, queryBands;
  // Default is no error; set it to make the query band step fail.
  Error queryBandError;
};

// An answer for a connection opened just now: alreadyConnected and reconnected stay false, and
// encrypted stays true, so no warning is printed.
ConnectionAnswer NewConnection(std::string user = "", std::string db = "") {
  ConnectionAnswer a;
  a.connectionID = "c-1";
  a.user = std::move(user);
  a.defaultDatabase = std::move(db);
  return a;
}

ConnectionAnswer Failing(const std::string& text) {
  ConnectionAnswer a;
  a.error = Error(text);
  return a;
}

class Connect : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is shared by the whole process, so keys such as prodCurrentUser would otherwise
    // leak from one test into the next.
    config::Registry::Instance().Reset();
    config::Set("ConnectionManagementAllowed", "true");
    InstallMagics();
    fake = std::make_shared<FakeServices>();
    fake->answers = {NewConnection()};
    SetConnectServices(fake);
    // The row limits 7 and 8 differ from each other and from the default 0, so a test can tell
    // untouched settings from reset ones and the line form's from the cell's.
    SetLineSettings({7, "false"});
    SetCellSettings({8, "false"});
  }
  void TearDown() override {
    SetConnectServices(nullptr);
    config::Registry::Instance().Reset();
  }

  // A sender that answers every input_request with the next answer and
  // records the prompts.
  std::shared_ptr<jupyterkernel::testing::RecordingSender> Answering(std::vector<std::string> answers) {
    auto sender = std::make_shared<jupyterkernel::testing::RecordingSender>();
    // Shared, because the hook is a copyable function object and its copies must draw from the
    // same list.
    auto queue = std::make_shared<std::deque<std::string>>(answers.begin(), answers.end());
    sender->onSend = [this, queue](const jupyterkernel::testing::SentMsg& m) {
      // Other messages pass through the sender as well and must not use up an answer.
      if (m.msg.header.msgType != "input_request") return;
      prompts.push_back(m.msg.content["prompt"].get<std::string>() +
                        (m.msg.content["password"].get<bool>() ? " (hidden)" : ""));
      // Once the list is used up the reply is an empty string, so an unexpected extra prompt shows
      // up in prompts and does not block the test.
      std::string a = queue->empty() ? "" : queue->front();
      if (!queue->empty()) queue->pop_front();
      // The reply is matched by the id of the request's own header. Delivery must succeed, which
      // shows that the prompt was registered before it was sent.
      EXPECT_TRUE(PromptSlot::Instance().Deliver(m.msg.header.msgID, a));
    };
    return sender;
  }

  std::shared_ptr<FakeServices> fake;
  std::vector<std::string> prompts;
};

TEST_F(Connect, ParameterErrorsChangeNothing) {
  // Each cell breaks one rule that is checked before the request. The second has no name either,
  // and still reports the password, as that check comes first.
  struct Case {
    std::string cell, error;
  } cases[] = {
      {"%connect prod, password=secret", "PASSWORD is not a supported parameter"},
      {"%connect password=secret", "PASSWORD is not a supported parameter"},
      {"%connect", "NAME parameter must be specified"},
      {"%connect prod, props=\"bogus=1\"", "Invalid connection property 'bogus'"},
      {"%connect prod, rowcount=12a", "Error getting rowcount: parsing \"12a\": invalid syntax"},
      {"%connect prod, rowcount=+-1", "Error getting rowcount: parsing \"+-1\": invalid syntax"},
      {"%connect prod, rowcount=99999999999999999999",
       "Error getting rowcount: parsing \"99999999999999999999\": value out of range"},
      {"%connect prod, hidewarnings=maybe", "Hidewarnings value must be true or false"},
  };
  for (const auto& c : cases) {
    const Ran r = RunMagic(c.cell);
    EXPECT_EQ(r.error, c.error) << c.cell;
    EXPECT_EQ(r.printed, "") << c.cell;
  }
  // Nothing reached the service, and both settings still hold the fixture's values.
  EXPECT_TRUE(fake->requests.empty());
  EXPECT_EQ(LineSettings().rowLimit, 7);
  EXPECT_EQ(CellSettings().rowLimit, 8);
  // One entry for the whole table: validation is skipped when props is missing, and its second
  // argument is the word connect.
  EXPECT_EQ(fake->validated, std::vector<std::string>{"bogus=1|connect"});
}

TEST_F(Connect, NewConnectionSetsLineSettingsAndRegistryKeys) {
  fake->answers = {NewConnection("", "sales")};
  // Gives every setting at once: a negative row count is accepted as it is, and TRUE has to come
  // back in lower case.
  const Ran r = RunMagic("%connect prod, user=bob, rowcount=-5, hidewarnings=TRUE, database=sales, "
                         "props=\"tmode=ANSI\"");
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(r.message);
  // The user comes from the request, since the answer names none, and the database from the
  // answer.
  EXPECT_EQ(r.printed,
            "Success: 'prod' connection established and activated for user 'bob', with default "
            "database 'sales'\n");
  ASSERT_EQ(fake->requests.size(), 1u);
  const ConnectionRequest& q = fake->requests[0];
  EXPECT_EQ(q.profile, "prod");
  EXPECT_EQ(q.user, "bob");
  EXPECT_EQ(q.password, "");
  EXPECT_EQ(q.database, "sales");
  EXPECT_EQ(q.properties, "tmode=ANSI");
  EXPECT_TRUE(q.makeActive);
  EXPECT_FALSE(q.navigator);
  EXPECT_EQ(LineSettings().rowLimit, -5);
  EXPECT_EQ(LineSettings().hideWarnings, "true");
  // The line form must leave the cell's settings alone, so the 8 from SetUp is still there.
  EXPECT_EQ(CellSettings().rowLimit, 8);
  EXPECT_EQ(config::GetString("prodCurrentUser"), "bob");
  EXPECT_EQ(config::GetString("prodCurrentDB"), "sales");
  EXPECT_EQ(fake->queryBands, std::vector<std::string>{"prod"});

  // A later connect without the settings resets them.
  RunMagic("%connect prod");
  // Zero and the empty string are the defaults of a fresh settings object, not the values from
  // SetUp.
  EXPECT_EQ(LineSettings().rowLimit, 0);
  EXPECT_EQ(LineSettings().hideWarnings, "");
}

TEST_F(Connect, ConfirmationTexts) {
  // currentUser is what an earlier connect would have recorded for prod; it matters for reused
  // connections, whose text names that user and not the one in the answer.
  struct Case {
    std::string cell;
    ConnectionAnswer answer;
    std::string currentUser;
    std::string printed, error;
  } cases[] = {
      // The name positionally, as name=, and name= winning over the position.
      {"%connect prod", NewConnection("alice"), "", "Success: 'prod' connection established and activated for user 'alice'\n", ""},
      {"%connect name=prod", NewConnection("alice"), "", "Success: 'prod' connection established and activated for user 'alice'\n", ""},
      {"%connect other, name=prod", NewConnection("alice"), "", "Success: 'prod' connection established and activated for user 'alice'\n", ""},
      // Percent signs are printed as they are.
      {"%connect \"p%d\", user=\"u%s\"", NewConnection("", "d%v"), "",
       "Success: 'p%d' connection established and activated for user 'u%s', with default database 'd%v'\n", ""},
      // Single sign-on: the given user gives way to the one logged on.
      {"%connect prod, user=bob", [] { auto a = NewConnection("hubuser"); a.logmech = "jwt"; return a; }(), "",
       "Success: 'prod' connection established and activated for user 'hubuser'\n", ""},
      {"%connect prod", [] { auto a = NewConnection("alice"); a.encrypted = false; return a; }(), "",
       "Success: 'prod' connection established and activated for user 'alice' (warning: connection is not encrypted)\n", ""},
      // A reused connection.
      {"%connect prod", [] { ConnectionAnswer a; a.connectionID = "c-1"; a.alreadyConnected = true; return a; }(), "bob",
       "Connected: 'prod' connection activated for user 'bob'\n", ""},
      {"%connect prod, user=bob", [] { ConnectionAnswer a; a.alreadyConnected = true; return a; }(), "bob",
       "Connected: 'prod' connection activated for user 'bob'\n", ""},
      {"%connect prod, user=carol, rowcount=3", [] { ConnectionAnswer a; a.alreadyConnected = true; return a; }(), "bob", "",
       "Already Connected: 'prod' connection is already connected for user 'bob'. Disconnect and reconnect for user 'carol'"},
      // A cell with a body leaves the active connection as it was, and says so.
      {"%%connect prod\nSELECT 1", NewConnection("alice"), "",
       "Success: 'prod' connection established for user 'alice' for this cell only; the active connection is "
       "unchanged (`%connect prod` makes this one active)\n", ""},
      {"%%connect prod\nSELECT 1", [] { ConnectionAnswer a; a.alreadyConnected = true; return a; }(), "bob",
       "Connected: 'prod' connection used for user 'bob' for this cell only; the active connection is unchanged "
       "(`%connect prod` makes this one active)\n", ""},
      {"%%connect prod\nSELECT 1",
       [] { ConnectionAnswer a; a.alreadyConnected = true; a.active = true; return a; }(), "bob",
       "Connected: 'prod' connection used for user 'bob' (the active connection)\n", ""},
      // The profile service's errors pass through.
      {"%connect nosuch", Failing("Connection 'nosuch' does not exist"), "", "", "Connection 'nosuch' does not exist"},
  };
  for (const auto& c : cases) {
    // Replaces the whole queue, so what the case before left there can't answer this one.
    fake->answers = {c.answer};
    fake->queryBands.clear();
    // Written anew for each case, because a case with a new connection overwrites the key.
    config::Set("prodCurrentUser", c.currentUser);
    SetLineSettings({7, "false"});
    const Ran r = RunMagic(c.cell);
    EXPECT_EQ(r.printed, c.printed) << c.cell;
    EXPECT_EQ(r.error, c.error) << c.cell;
    // For a failing case the settings and the recorded user must be as they were. The carol case
    // asks for rowcount=3 and still has to leave 7.
    if (!c.error.empty()) {
      EXPECT_EQ(LineSettings().rowLimit, 7) << c.cell;
      EXPECT_EQ(config::GetString("prodCurrentUser"), c.currentUser) << c.cell;
    }
    // Only a new connection gets its query band and registry keys.
    const bool fresh = c.error.empty() && !c.answer.alreadyConnected;
    EXPECT_EQ(fake->queryBands.size(), fresh ? 1u : 0u) << c.cell;
  }
}

TEST_F(Connect, PromptsForWhatTheProfileServiceAsks) {
  // The list of typed answers is the same for both cases. When the user name is asked for first,
  // ann is the user and pw the password. When just the password is asked for, ann is taken as the
  // password and the user stays empty.
  struct Case {
    std::string firstError;
    std::vector<std::string> prompts;
    std::string user, password;
  } cases[] = {
      {"Username is required", {"User Name:", "Password: (hidden)"}, "ann", "pw"},
      {"Password is required", {"Password: (hidden)"}, "", "ann"},
  };
  for (const auto& c : cases) {
    // The first request fails and the retry succeeds, so exactly two requests are expected.
    fake->answers = {Failing(c.firstError), NewConnection()};
    fake->requests.clear();
    prompts.clear();
    const Ran r = RunMagic("%connect prod", Answering({"ann", "pw"}));
    EXPECT_EQ(r.error, "") << c.firstError;
    EXPECT_EQ(prompts, c.prompts);
    ASSERT_EQ(fake->requests.size(), 2u);
    // The typed values must be in the second request; the first went out before any prompt.
    EXPECT_EQ(fake->requests[1].user, c.user);
    EXPECT_EQ(fake->requests[1].password, c.password);
  }

  // No third attempt: the second answer stands.
  fake->answers = {Failing("Password is required"), Failing("[Error 8017] The UserId, Password or Account is invalid.")};
  fake->requests.clear();
  EXPECT_EQ(RunMagic("%connect prod", Answering({"wrong"})).error,
            "[Error 8017] The UserId, Password or Account is invalid.");
  // Two requests in all, though the queue would go on repeating its last answer to a third.
  EXPECT_EQ(fake->requests.size(), 2u);
}

TEST_F(Connect, NoPromptsWhenForbidden) {
  // Two ways to forbid prompts: the nopwprompt key in the metadata, where even false forbids, and
  // navflag among the parameters. The last case gives a password with navflag, and the service's
  // demand for one still comes back as an error.
  struct Case {
    std::string cell;
    json metadata;
  } cases[] = {
      {"%connect prod", json{{"nopwprompt", true}}},
      {"%connect prod", json{{"nopwprompt", false}}},
      {"%connect prod, navflag=1", json::object()},
      {"%connect prod, password=x, navflag=1", json::object()},
  };
  for (const auto& c : cases) {
    // This one answer repeats, so a wrong second attempt would show in the request count.
    fake->answers = {Failing("Password is required")};
    fake->requests.clear();
    prompts.clear();
    const Ran r = RunMagic(c.cell, Answering({"pw"}), c.metadata);
    // The service's own text comes back, without the wording added for a failed prompt.
    EXPECT_EQ(r.error, "Password is required") << c.cell;
    EXPECT_TRUE(prompts.empty()) << c.cell;
    EXPECT_EQ(fake->requests.size(), 1u);
  }
  // A null nopwprompt does not forbid.
  fake->answers = {Failing("Password is required"), NewConnection()};
  EXPECT_EQ(RunMagic("%connect prod", Answering({"pw"}), json{{"nopwprompt", nullptr}}).error, "");
  // The loop cleared the list and its last case added nothing, so the one entry belongs to this
  // call.
  EXPECT_EQ(prompts.size(), 1u);
}

TEST_F(Connect, PasswordParameterOnlyInTestModeOrFromTheNavigator) {
  // Any non-empty navflag will do; here it is yes, elsewhere 1.
  RunMagic("%connect prod, password=x, navflag=yes");
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0].password, "x");
  EXPECT_TRUE(fake->requests[0].navigator);

  config::Set("testmode", true);
  // The quotes carry the blank through the parameter parser, and the password arrives without
  // them.
  EXPECT_EQ(RunMagic("%connect prod, password=\"p w\"").error, "");
  EXPECT_EQ(fake->requests[1].password, "p w");
}

TEST_F(Connect, CellFormRunsItsBodyOnTheProfilesConnection) {
  // The first line feed ends the parameters; the second belongs to the body and has to survive in
  // the message.
  const Ran r = RunMagic("%%connect prod, rowcount=10, hidewarnings=true\nSELECT 1\nFROM t");
  EXPECT_EQ(r.error, "");
  ASSERT_TRUE(r.message);
  EXPECT_EQ(r.message->type, "cellbody");
  EXPECT_EQ(r.message->data, "SELECT 1\nFROM t");
  // The id comes from the fake's answer, so the body is bound to the connection that was just
  // requested.
  EXPECT_EQ(r.message->connectionID, "c-1");
  EXPECT_FALSE(fake->requests[0].makeActive);
  EXPECT_EQ(CellSettings().rowLimit, 10);
  EXPECT_EQ(CellSettings().hideWarnings, "true");
  // The cell form keeps its settings to itself, so the line form's 7 is untouched.
  EXPECT_EQ(LineSettings().rowLimit, 7);

  // Without a body it is the line form.
  const Ran line = RunMagic("%%connect prod, rowcount=4");
  EXPECT_FALSE(line.message);
  EXPECT_TRUE(fake->requests[1].makeActive);
  EXPECT_EQ(LineSettings().rowLimit, 4);
  // Still the 10 of the run before, since without a body the line settings were the ones replaced.
  EXPECT_EQ(CellSettings().rowLimit, 10);
}

TEST_F(Connect, QueryBandFailureEndsTheMagic) {
  fake->queryBandError = Error("no metadata connection");
  fake->answers = {NewConnection("alice", "db1")};
  // The connection itself succeeds and the query band step after it fails. So the registry keys
  // are already written, while the confirmation and rowcount=2 are still to come and must not
  // show.
  const Ran r = RunMagic("%connect prod, rowcount=2");
  // The service's error is wrapped: the step's text first, then the cause after a colon.
  EXPECT_EQ(r.error, "Unable to set QueryBand for ddDAO connection: no metadata connection");
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(config::GetString("prodCurrentUser"), "alice");
  EXPECT_EQ(config::GetString("prodCurrentDB"), "db1");
  EXPECT_EQ(LineSettings().rowLimit, 7);
}

TEST_F(Connect, WithoutConnectionRegistry) {
  SetConnectServices(nullptr);
  EXPECT_EQ(RunMagic("%connect prod").error,
            "Unable to connect: connection profiles are not available in this build");
  EXPECT_EQ(getCurrentDB(), "");
}

}  // namespace
}  // namespace kv::jupyterkernel::magics
