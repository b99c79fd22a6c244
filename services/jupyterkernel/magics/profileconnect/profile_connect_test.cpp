#include "services/jupyterkernel/magics/profileconnect/profile_connect.h"

#include <deque>

#include <gtest/gtest.h>

#include "services/connectionmanagement/connection_registry.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/magics/magics.h"
#include "services/jupyterkernel/magics/magics_test_util.h"
#include "services/profile/profile_service.h"
#include "services/profile/profile_test_store.h"

namespace kv::jupyterkernel::magics {
namespace {

using testing::Ran;
using testing::RunMagic;

// The connect magic over the real profile service and registry, with an
// SQLite stand-in in place of the database.
class ProfileConnect : public profile::StoreTest {
 protected:
  // The base fixture is set up first, then the configuration and the magics, and last the stored
  // profile the tests connect to. The profile turns encryption off, which is why the success texts
  // expected below end in a warning.
  void SetUp() override {
    StoreTest::SetUp();
    config::Set("ConnectionManagementAllowed", "true");
    config::Set("versionNum", "17.");
    // Cleared so that a value found later was written by the magic in that test; the refused logon
    // relies on the user still being empty.
    config::Set("prodCurrentUser", "");
    config::Set("prodCurrentDB", "");
    InstallMagics();
    SetConnectServices(std::make_shared<ProfileConnectServices>());
    UseStandIn();
    SetLineSettings({});
    ASSERT_TRUE(profile::Service::GetInstance().HandleAddConnectionRequest(
        "Korvelin", "prod", "db.host", "alice", "encryptdata=false", "", "sales", "").ok());
  }
  // Unplugs the services before the base fixture takes down what they work on.
  void TearDown() override {
    SetConnectServices(nullptr);
    StoreTest::TearDown();
  }

  // Answers every prompt with `answer`, recording the prompts.
  Ran Connect(const std::string& cell, const std::string& answer = "") {
    auto sender = std::make_shared<jupyterkernel::testing::RecordingSender>();
    // The answer is delivered while the prompt is still being sent, so it is there by the time the
    // send returns. Other message types pass without an answer.
    sender->onSend = [this, answer](const jupyterkernel::testing::SentMsg& m) {
      if (m.msg.header.msgType != "input_request") return;
      prompts.push_back(m.msg.content["prompt"].get<std::string>());
      EXPECT_TRUE(PromptSlot::Instance().Deliver(m.msg.header.msgID, answer));
    };
    return RunMagic(cell, sender);
  }

  // Grows over the Connect calls of a test, so a test that checks for silence clears it first.
  std::vector<std::string> prompts;
};

// The steps build on one another: the connection opened first is the one reused, refused to
// another user and handed to the cell body.
TEST_F(ProfileConnect, ConnectsReusesAndRunsTheCellBody) {
  auto& registry = connectionmanagement::Service::GetInstance();
  const Ran first = Connect("%connect prod, rowcount=5", "pw-1");
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.printed,
            "Success: 'prod' connection established and activated for user 'alice', with default database "
            "'sales' (warning: connection is not encrypted)\n");
  EXPECT_EQ(prompts, std::vector<std::string>{"Password:"});
  ASSERT_FALSE(opened_.empty());
  EXPECT_EQ(opened_[0].password, "pw-1");
  EXPECT_EQ(registry.ActiveProfile(), "prod");
  EXPECT_EQ(config::GetString("prodCurrentUser"), "alice");
  EXPECT_EQ(config::GetString("prodCurrentDB"), "sales");
  EXPECT_EQ(LineSettings().rowLimit, 5);
  {
    // The recorder has its own mutex, held here while its statements are read.
    std::lock_guard<std::mutex> lock(rec_->mu);
    ASSERT_FALSE(rec_->sessionStatements.empty());
    // Finding alice here shows that the user was recorded before the band was built, the order
    // SetQueryBand needs.
    EXPECT_NE(rec_->sessionStatements.back().find("ClientUser=alice;Source=MetadataQuery;"), std::string::npos)
        << rec_->sessionStatements.back();
  }

  prompts.clear();
  // The second connect finds the open connection, so it asks for no password and leaves out the
  // default database.
  EXPECT_EQ(Connect("%connect prod").printed,
            "Connected: 'prod' connection activated for user 'alice' (warning: connection is not encrypted)\n");
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(Connect("%connect prod, user=bob").error,
            "Already Connected: 'prod' connection is already connected for user 'alice'. Disconnect and "
            "reconnect for user 'bob'");

  // The cell form does not run the body itself: it passes it on with the ID of the connection to
  // run it on.
  const Ran cell = Connect("%%connect prod\nSELECT 1");
  ASSERT_TRUE(cell.message);
  EXPECT_EQ(cell.message->type, "cellbody");
  EXPECT_EQ(cell.printed, "Connected: 'prod' connection used for user 'alice' (warning: connection is not encrypted) "
                          "(the active connection)\n");
  EXPECT_EQ(cell.message->data, "SELECT 1");
  EXPECT_EQ(cell.message->connectionID, registry.ActiveConnectionID());
  EXPECT_FALSE(cell.message->connectionID.empty());

  // The stand-in has no HELP SESSION: the lookup logs and finds nothing.
  EXPECT_EQ(Connect("%help currentdb").printed, "No active connection\n");
  EXPECT_EQ(Connect("%connect nosuch").error, "Connection 'nosuch' does not exist");
}

// After a refused logon the server's text reaches the user without the password typed at the
// prompt, and neither a current user nor an active profile is left behind.
TEST_F(ProfileConnect, RefusedLogonPassesThroughWithoutThePassword) {
  rec_->failOpen = Error("[Error 8017] The UserId, Password or Account is invalid.");
  const Ran r = Connect("%connect prod", "pw-bad");
  EXPECT_NE(r.error.find("[Error 8017]"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find("pw-bad"), std::string::npos);
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(config::GetString("prodCurrentUser"), "");
  EXPECT_EQ(connectionmanagement::Service::GetInstance().ActiveProfile(), "");
}

}  // namespace
}  // namespace kv::jupyterkernel::magics
