/*
 * Runs OffLoopLanguageServices against a catalog that can be made to block, so a request stays at
 * work for as long as a test needs. The fixture queues requests through the handlers and finds the
 * answers in a recording sender, matched by the id of the parent message. Answers come from the
 * worker's thread, so the helpers poll with a deadline instead of looking once. Tests that depend
 * on order hold the catalog, send a request, wait until the catalog is entered and only then act;
 * a release, or the cancelled context of the request, lets the lookup return.
 */
#include "services/langserver/parse_worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "internal/config/registry.h"
#include "korvelin/korvelin.h"
#include "korvelin/splitterparser/splitter.h"
#include "services/jupyterkernel/recording_sender_test_util.h"
#include "util/utf8.h"

namespace kv::langserver {
namespace {

using jupyterkernel::json;
using jupyterkernel::MsgReceipt;
using jupyterkernel::testing::RecordingSender;
using jupyterkernel::testing::Request;
using Strings = std::vector<std::string>;

// The version given here is also among those SetUp configures. ProfileName fails on purpose.
class NoConnection : public KernelState {
 public:
  std::string ActiveProfile() override { return "prod"; }
  std::string DatabaseVersion(const std::string&) override { return "17.20"; }
  kv::Result<std::string> ProfileName(const std::string&) override { return kv::Error("none"); }
};

// A catalog whose database list can be held back, as a slow database would:
// while held, a request stays at work until its context is cancelled.
class HeldCatalog : public CatalogNames {
 public:
  void Hold() {
    std::lock_guard<std::mutex> l(mu);
    held = true;
  }
  void Release() {
    std::lock_guard<std::mutex> l(mu);
    held = false;
    cv.notify_all();
  }
  // entered counts all the calls since the fixture was built and never goes down, so n is a
  // running total, not the number of lookups blocked now. False after 30 seconds.
  bool WaitUntilEntered(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(30), [&] { return entered >= n; });
  }
  Names GetDatabaseNames(const Context& ctx, const std::string&) override {
    std::unique_lock<std::mutex> l(mu);
    ++entered;
    // Wakes WaitUntilEntered, which shares this condition variable with the held lookups.
    cv.notify_all();
    while (held && !ctx.Done()) cv.wait_for(l, std::chrono::milliseconds(5));
    // A cancelled lookup returns the name too, so the empty matches that tests expect of a
    // superseded request do not come from an empty catalog.
    return Strings{"sales"};
  }
  Names GetUserNames(const Context&, const std::string&) override { return Strings{}; }
  Names GetTableNames(const Context&, const std::string&, const std::string&) override { return Strings{"orders"}; }
  Names GetViewNames(const Context&, const std::string&, const std::string&) override { return Strings{}; }
  Names GetColumnNames(const Context&, const std::string&, const std::string&, const std::string&) override {
    return Strings{};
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

  // Guards held and entered, which the test's thread and the worker both use.
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  int entered = 0;
};

class BobLogins : public ProfileLogins {
 public:
  std::optional<ProfileLogin> ConnectedWith(const std::string&) override { return ProfileLogin{"bob", "sales"}; }
  kv::Result<ProfileLogin> Stored(const Context&, const std::string&) override { return ProfileLogin{"bob", "sales"}; }
};

class OffLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kv::korvelin::Register();
    kv::splitterparser::Register();
  }
  void SetUp() override {
    // One registry serves the whole process, so it is reset on both sides of each test.
    config::Registry::Instance().Reset();
    config::Set("parserversions", "15.10,16.00,16.10,16.20,16.50,17.20");
    config::Set("kernelID", "k1");
  }
  void TearDown() override {
    // Released first, so that a test that failed while holding does not keep Stop waiting for the
    // lookup. The registry is reset last, when Stop has joined the worker and nothing is being
    // parsed.
    catalog->Release();
    services.Stop();
    config::Registry::Instance().Reset();
  }

  // The session is part of the supersede key: receipts of one type with the default session
  // displace each other, and another session keeps them apart.
  MsgReceipt Receipt(const std::string& type, json content, const std::string& id,
                     const std::string& session = "sess-9") {
    auto msg = Request(type, std::move(content), id);
    msg.header.session = session;
    return MsgReceipt{msg, {"peer"}, jupyterkernel::SocketGroup{sender, "k"}};
  }
  // Puts the cursor at the end of the code, counted in decoded characters rather than bytes.
  void Complete(const std::string& id, const std::string& code, const std::string& session = "sess-9") {
    ASSERT_TRUE(services.HandleCompleteRequest(Receipt(
        "complete_request", {{"code", code}, {"cursor_pos", kv::DecodeUtf8Lenient(code).size()}}, id, session)).ok());
  }
  // The reply to `id`, waited for (bounded, so that a lost reply fails
  // instead of hanging).
  json ReplyTo(const std::string& id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      // The status messages carry the same parent id as the reply and are passed over.
      for (const auto& s : sender->Sent())
        if (s.msg.parentHeader.msgID == id && s.msg.header.msgType != "status") return s.msg.content;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An ASSERT needs a function returning void, so the failure is recorded and an empty json
    // returned.
    ADD_FAILURE() << "no reply to " << id;
    return json();
  }
  // Waits (bounded) for the idle status that follows the reply to `id`: it
  // goes out after the reply, so a reply seen says nothing of it yet.
  void WaitForIdle(const std::string& id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& s : sender->Sent())
        if (s.msg.parentHeader.msgID == id && s.msg.header.msgType == "status" &&
            s.msg.content["execution_state"] == "idle")
          return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no idle status for " << id;
  }

  // The order of these members matters: services is built from the catalog and, declared last, is
  // destroyed first, which joins its thread while the others still exist.
  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>("k");
  std::shared_ptr<HeldCatalog> catalog = std::make_shared<HeldCatalog>();
  OffLoopLanguageServices services{
      std::make_shared<LanguageServer>(std::make_shared<NoConnection>(), catalog, std::make_shared<BobLogins>())};
};

TEST_F(OffLoop, RequestsAreAnsweredOffTheCallersThread) {
  catalog->Hold();
  // The caller gets its thread back while the request is still at work.
  Complete("c1", "SELECT * FROM ");
  ASSERT_TRUE(catalog->WaitUntilEntered(1));
  // The key begins with the message type, so this inspection leaves the completion running and
  // queues behind it.
  ASSERT_TRUE(services.HandleInspectRequest(Receipt("inspect_request", {{"code", "SELECT * FRM t"}}, "i1")).ok());
  catalog->Release();
  EXPECT_TRUE(ReplyTo("c1")["matches"].size() > 0);
  EXPECT_EQ(ReplyTo("i1")["found"], true);
}

TEST_F(OffLoop, NewerRequestOfTheSameCellSupersedes) {
  catalog->Hold();
  Complete("c1", "SELECT * FROM ");  // at work, held by the catalog
  ASSERT_TRUE(catalog->WaitUntilEntered(1));
  Complete("c2", "SELECT * FROM o");  // waiting
  Complete("other", "SELECT * FROM ", "sess-other");  // another session: not superseded
  // Sending c2 cancelled c1, so c2 may still be waiting or may already be running. Dropped from
  // the queue or cancelled in the held catalog, it ends without matches either way.
  Complete("c3", "SELECT * FROM or");
  // The waiting one is answered at once, the running one gives up.
  EXPECT_TRUE(ReplyTo("c2")["matches"].empty());
  EXPECT_TRUE(ReplyTo("c1")["matches"].empty());
  // Not earlier: with the catalog free, c1 or c2 could have finished with real matches.
  catalog->Release();
  const json newest = ReplyTo("c3")["matches"];
  EXPECT_NE(std::find(newest.begin(), newest.end(), "orders"), newest.end()) << newest;
  EXPECT_FALSE(ReplyTo("other")["matches"].empty());
  // Every request had its busy/idle frame.
  for (const char* id : {"c1", "c2", "c3", "other"}) WaitForIdle(id);
  int busy = 0, idle = 0;
  for (const auto& s : sender->Sent()) {
    if (s.msg.header.msgType != "status") continue;
    (s.msg.content["execution_state"] == "busy" ? busy : idle)++;
  }
  // One frame for each of the four requests. A superseded request answered both by Push and by the
  // worker would raise these counts.
  EXPECT_EQ(busy, 4);
  EXPECT_EQ(idle, 4);
}

TEST_F(OffLoop, DeeplyNestedCellIsAnswered) {
  // 10000 parentheses on each side make a cell of 20022 characters.
  const std::string deep = "SELECT " + std::string(10000, '(') + "1" + std::string(10000, ')') + " FROM t WHERE ";
  Complete("deep", deep);
  ASSERT_TRUE(services.HandleInspectRequest(Receipt("inspect_request", {{"code", deep + "FRM"}}, "i-deep")).ok());
  // Only the status is checked, so an answer with nothing to offer passes too.
  EXPECT_EQ(ReplyTo("deep")["status"], "ok");
  EXPECT_EQ(ReplyTo("i-deep")["status"], "ok");
  // And the worker goes on serving.
  Complete("after", "SELECT * FROM ");
  EXPECT_FALSE(ReplyTo("after")["matches"].empty());
}

TEST_F(OffLoop, StopEndsTheRunningRequestAndRefusesLaterOnes) {
  catalog->Hold();
  Complete("c1", "SELECT * FROM ");
  ASSERT_TRUE(catalog->WaitUntilEntered(1));
  services.Stop();  // returns once the held request has given up
  // The second call finds the thread already joined and must simply return.
  services.Stop();
  EXPECT_TRUE(ReplyTo("c1")["matches"].empty());
  // The worker has ended, so the count can no longer grow by itself.
  const size_t sent = sender->Sent().size();
  // After Stop, Push returns success without queueing, so the check inside Complete passes
  // although no reply will come.
  Complete("late", "SELECT * FROM ");
  EXPECT_EQ(sender->Sent().size(), sent);
}

TEST_F(OffLoop, WarmUpGivesWayToRequests) {
  services.WarmUp();
  // The worker may have begun a statement or not; a running one has an empty key, which makes any
  // request cancel it.
  Complete("c1", "SELECT * FROM ");
  EXPECT_FALSE(ReplyTo("c1")["matches"].empty());
}

// What `f` writes to the process's standard error (file descriptor 2, where
// the run time's default listener writes and a running cell's capture is).
template <typename F>
std::string StandardErrorOf(F f) {
  // Text buffered earlier must reach the real standard error, not the file.
  std::fflush(stderr);
  const int saved = ::dup(2);
  FILE* file = std::tmpfile();
  ::dup2(::fileno(file), 2);
  f();
  // Both streams are flushed before descriptor 2 is restored, or their last text would miss the
  // file.
  std::cerr.flush();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string text;
  // The duplicated descriptor shares its offset with the file, which therefore stands at the end
  // of what f wrote.
  std::rewind(file);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
  std::fclose(file);
  return text;
}

TEST_F(OffLoop, WarmingWritesNoSyntaxErrorsButRequestsStillDo) {
  // The warm-up's statements are incomplete on purpose ("SELECT * FROM ").
  EXPECT_EQ(StandardErrorOf([] {
              // Called directly instead of through WarmUp, so the parsing is over when the capture
              // ends.
              for (const auto& statement : OffLoopLanguageServices::WarmUpStatements())
                OffLoopLanguageServices::WarmStatement(statement, Context::Background());
            }),
            "");
  // "SELECT * FROM " has 14 characters and columns count from 0, so the error at its end is
  // reported at 1:14.
  EXPECT_THAT(StandardErrorOf([&] {
                Complete("c1", "SELECT * FROM ");
                // Waits inside the capture, since the worker writes the message before it replies.
                ReplyTo("c1");
              }),
              ::testing::HasSubstr("line 1:14 "));
}

}  // namespace
}  // namespace kv::langserver
