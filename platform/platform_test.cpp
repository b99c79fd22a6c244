#include "platform/platform.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <future>
#include <vector>

#include "platform/large_blocks.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

mode_t Mode(const std::string& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvplatXXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(PlatformTest, FoldersAndFilesAreOwnerOnly) {
  std::string nested = JoinPath(dir_, "a", "b", "c");
  ASSERT_TRUE(MkdirAllOwnerOnly(nested).ok());
  EXPECT_EQ(Mode(JoinPath(dir_, "a")), 0700u);
  EXPECT_EQ(Mode(nested), 0700u);
  EXPECT_TRUE(MkdirAllOwnerOnly(nested).ok());  // existing folder is fine

  std::string f = JoinPath(nested, "x.json");
  ASSERT_TRUE(WriteFileAtomic(f, "{}\n").ok());
  EXPECT_EQ(Mode(f), 0600u);
  auto back = ReadFile(f);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "{}\n");
  // Nothing but the target is left behind.
  int n = 0;
  for (auto& e : fs::directory_iterator(nested)) n += e.is_regular_file();
  EXPECT_EQ(n, 1);
}

TEST_F(PlatformTest, MkdirOverFileFails) {
  std::string f = JoinPath(dir_, "file");
  ASSERT_TRUE(WriteFileAtomic(f, "x").ok());
  EXPECT_FALSE(MkdirAllOwnerOnly(JoinPath(f, "sub")).ok());
}

TEST(Process, AliveAndEnded) {
  EXPECT_TRUE(ProcessAlive(Pid()));
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(ProcessAlive(child));
  EXPECT_FALSE(ProcessAlive(0));
}

TEST(Process, WatchSeesTheEndOnceEvenOfAnEndedProcess) {
  // A live process that ends later, and one already ended (and reaped).
  pid_t later = fork();
  if (later == 0) {
    pause();
    _exit(0);
  }
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  std::promise<void> endedSeen, laterSeen;
  WatchProcessExit(ended, [&] { endedSeen.set_value(); });
  WatchProcessExit(later, [&] { laterSeen.set_value(); });
  EXPECT_EQ(endedSeen.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto f = laterSeen.get_future();
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  kill(later, SIGKILL);  // not reaped: the end is seen while it is a zombie
  EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  waitpid(later, nullptr, 0);
}

TEST(Process, ListFindsSelf) {
  auto list = ListProcesses();
  ASSERT_TRUE(list.ok());
  bool found = false;
  for (auto& p : *list)
    if (p.pid == Pid()) found = !p.name.empty();
  EXPECT_TRUE(found);
  EXPECT_NE(ParentPid(), 0);
}

// In a child of its own, so the test process stays as it was.
TEST(Process, MemoryKeptPrivateWritesNoCoreAndLetsNoPeerAttach) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!KeepMemoryPrivate().ok()) ::_exit(1);
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    ::_exit(::prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(User, HomeAndName) {
  EXPECT_TRUE(HomeDir().ok());
  EXPECT_TRUE(UserName().ok());
  EXPECT_GE(NumCPU(), 1);
}

// Sizes on both sides of the threshold and of a huge page: a block is
// writable from its first to its last byte, a large one starts zeroed on a
// 2 MiB boundary, and each goes back by the path it came from.
TEST(LargeBlocks, EverySizeIsUsableToItsEnd) {
  constexpr size_t kMiB = size_t{1} << 20;
  for (size_t bytes : {size_t{1}, kLargeBlockBytes - 1, kLargeBlockBytes, kLargeBlockBytes + 1, 5 * kMiB,
                       6 * kMiB, 6 * kMiB + 4096}) {
    LargeBlockAllocator<unsigned char> blocks;
    unsigned char* p = blocks.allocate(bytes);
    ASSERT_NE(p, nullptr) << bytes;
    if (bytes >= kLargeBlockBytes) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMiB), 0u) << bytes;
      EXPECT_EQ(p[0] | p[bytes / 2] | p[bytes - 1], 0) << bytes;
    }
    std::memset(p, 0x5a, bytes);
    EXPECT_EQ(p[bytes - 1], 0x5a) << bytes;
    blocks.deallocate(p, bytes);
  }
}

// A container growing through the threshold keeps what it held, and one
// that held a large block gives it back when it shrinks to fit.
TEST(LargeBlocks, AContainerGrowsThroughTheThreshold) {
  std::vector<uint64_t, LargeBlockAllocator<uint64_t>> v;
  const size_t n = 3 * kLargeBlockBytes / sizeof(uint64_t);
  for (uint64_t i = 0; i < n; ++i) v.push_back(i * 7);
  for (uint64_t i = 0; i < n; i += 4099) ASSERT_EQ(v[i], i * 7) << i;
  EXPECT_EQ(v.back(), (n - 1) * 7);
  v.resize(10);
  v.shrink_to_fit();
  EXPECT_EQ(v[9], 63u);
}

}  // namespace
}  // namespace kv::platform
