/*
 * Checks the kernel records from name and text up to whole files on disk. The first two tests need
 * no folder; the others share a fixture that points kernelinfopath at a folder not yet created,
 * which is the state of a first start. Clean-up is tested with real process ids: a child that has
 * ended, this process and its parent stand for the dead, own and live cases.
 */
#include "internal/config/kernel_info.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/config/registry.h"
#include "platform/platform.h"

namespace kv::config {
namespace {

namespace fs = std::filesystem;

TEST(KernelInfo, IdentifierFromConnectionFileName) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/run/user/1/jupyter/kernel-0f3c.json", "0f3c"},
      {"kernel-1b2c-44d3-99aa.json", "1b2c-44d3-99aa"},
      {"short.json", "short"},  // too short for the rule: the stem
  };
  for (auto& c : cases) {
    auto id = KernelIDFromConnectionFile(c.path);
    ASSERT_TRUE(id.ok()) << c.path;
    EXPECT_EQ(*id, c.want);
  }
  // The last part of the path is ".." here and empty below, so neither yields an identifier that
  // could name a file.
  EXPECT_FALSE(KernelIDFromConnectionFile("/tmp/..").ok());
  EXPECT_FALSE(KernelIDFromConnectionFile("").ok());
}

TEST(KernelInfo, EncodingHasFixedKeyOrder) {
  KernelInfo k{4242, "0f3c", "", "standalone", false};
  // The whole text is compared, so key order, the absence of blanks and the closing line feed are
  // all fixed.
  EXPECT_EQ(EncodeKernelInfo(k),
            "{\"processid\":4242,\"kernelid\":\"0f3c\",\"sessionid\":\"\",\"dockermode\":\"standalone\","
            "\"navigatorflag\":false}\n");
  auto back = DecodeKernelInfo(EncodeKernelInfo(k));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->processID, 4242);
  EXPECT_EQ(back->dockerMode, "standalone");
  EXPECT_FALSE(DecodeKernelInfo("not json").ok());
  // Valid JSON with a text where a number belongs: this reaches the catch block, unlike the line
  // above, which fails in the parser.
  EXPECT_FALSE(DecodeKernelInfo("{\"processid\":\"x\"}").ok());
}

class KernelInfoDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kvkinfoXXXXXX";
    root_ = ::mkdtemp(tmpl);
    dir_ = platform::JoinPath(root_, "KernelInfo");
    Registry::Instance().Reset();
    Set("kernelinfopath", dir_);
  }
  void TearDown() override {
    fs::remove_all(root_);
    Registry::Instance().Reset();
  }
  std::string root_, dir_;
};

// Gives the id of a process that has just ended. The child leaves through _exit, so it runs none
// of the test program's exit handlers. The wait reaps it; until then the id would still belong to
// a zombie process.
int DeadPid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int st = 0;
  ::waitpid(child, &st, 0);
  return child;
}

TEST_F(KernelInfoDir, FirstStartFailsQuietlyThenSaveCreatesFolder) {
  // A missing folder makes the clean-up return an error, yet SaveKernelInfo must still work
  // afterwards, as it creates the folder itself.
  EXPECT_FALSE(ClearKernelInfo().ok());  // no folder yet
  Set("jupyterconfig", "/somewhere/kernel-0f3c.json");
  Set("dockermode", "standalone");
  ASSERT_TRUE(SaveKernelInfo().ok());
  EXPECT_EQ(GetString("kernelID"), "0f3c");
  std::string f = platform::JoinPath(dir_, "0f3c.json");
  struct stat st{};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // Owner read and write only, with the file type bits masked off.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto rec = DecodeKernelInfo(*platform::ReadFile(f));
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->processID, platform::Pid());
  EXPECT_EQ(rec->sessionID, "");
  EXPECT_FALSE(rec->navigatorFlag);
}

TEST_F(KernelInfoDir, ClearRemovesDeadAndOwnKeepsLiveSkipsBadFiles) {
  ASSERT_TRUE(platform::MkdirAllOwnerOnly(dir_).ok());
  // A subfolder has no record to decode; the clean-up must pass over it and leave it in place.
  ASSERT_TRUE(platform::MkdirAllOwnerOnly(platform::JoinPath(dir_, "sub")).ok());
  ASSERT_TRUE(WriteKernelInfo(DeadPid(), "dead", "", "standalone", false, dir_).ok());
  ASSERT_TRUE(WriteKernelInfo(platform::Pid(), "self", "", "standalone", false, dir_).ok());
  // The parent is alive and has a different id, so it stands for another running kernel.
  ASSERT_TRUE(WriteKernelInfo(platform::ParentPid(), "live", "", "standalone", false, dir_).ok());
  // A corrupt file sorts before the others in most listings; it must not
  // stop the clean-up.
  ASSERT_TRUE(platform::WriteFileAtomic(platform::JoinPath(dir_, "aaa.json"), "garbage").ok());
  // A second dead record, named to sort after the corrupt file, shows that the loop went on past
  // it when the listing is in name order.
  ASSERT_TRUE(WriteKernelInfo(DeadPid(), "zzdead", "", "standalone", false, dir_).ok());

  EXPECT_TRUE(ClearKernelInfo().ok());
  EXPECT_FALSE(fs::exists(platform::JoinPath(dir_, "dead.json")));
  EXPECT_FALSE(fs::exists(platform::JoinPath(dir_, "zzdead.json")));
  EXPECT_FALSE(fs::exists(platform::JoinPath(dir_, "self.json")));
  EXPECT_TRUE(fs::exists(platform::JoinPath(dir_, "live.json")));
  // A file that cannot be decoded names no process to check, so it is kept and not treated as
  // stale.
  EXPECT_TRUE(fs::exists(platform::JoinPath(dir_, "aaa.json")));
  EXPECT_TRUE(fs::is_directory(platform::JoinPath(dir_, "sub")));
}

TEST_F(KernelInfoDir, WriteFailureIsReported) {
  // The folder does not exist: the write must fail, not claim success.
  Error err = WriteKernelInfo(1, "x", "", "standalone", false, platform::JoinPath(dir_, "missing"));
  ASSERT_FALSE(err.ok());
  // Message() gives the outer text that WriteKernelInfo wraps around the cause.
  EXPECT_EQ(err.Message(), "Unable to create Kernel Info JSON file");
}

}  // namespace
}  // namespace kv::config
