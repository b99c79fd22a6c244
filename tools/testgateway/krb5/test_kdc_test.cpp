// A test process that dies outright takes its KDC with it, and the folder
// it leaves is removed by the next realm's start.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tools/testgateway/krb5/test_kdc.h"

extern char** environ;

namespace testgateway {
namespace {

// Run in a process of its own by the test below: starts a realm, says
// where, and is killed before anything can clean up.
TEST(TestKdcChild, DISABLED_StartAndDie) {
  const char* report = std::getenv("KV_TEST_KDC_REPORT");
  ASSERT_NE(report, nullptr);
  auto k = TestKdc::Start({});
  ASSERT_TRUE(k.ok()) << k.error().Text();
  std::ofstream(report) << (*k)->pid() << " " << (*k)->dir() << "\n";
  raise(SIGKILL);
}

bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string rest, state;
  // "pid (name) state ...": a dead process not yet reaped shows Z.
  return std::getline(stat, rest, ')') && stat >> state && state != "Z";
}

TEST(TestKdc, DiesWithItsProcessAndItsFolderGoesAtTheNextStart) {
  if (access("/usr/sbin/krb5kdc", X_OK) != 0) GTEST_SKIP() << "no KDC programs";
  const std::string report = std::filesystem::temp_directory_path() / ("kv-kdc-report-" + std::to_string(getpid()));
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=TestKdcChild.DISABLED_StartAndDie";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  setenv("KV_TEST_KDC_REPORT", report.c_str(), 1);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
  unsetenv("KV_TEST_KDC_REPORT");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  pid_t kdc = -1;
  std::string dir;
  std::ifstream(report) >> kdc >> dir;
  std::filesystem::remove(report);
  ASSERT_GT(kdc, 0);
  ASSERT_TRUE(std::filesystem::exists(dir));
  for (int i = 0; i < 200 && Running(kdc); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(Running(kdc));

  auto next = TestKdc::Start({});
  ASSERT_TRUE(next.ok()) << next.error().Text();
  EXPECT_FALSE(std::filesystem::exists(dir));
  const std::string own = (*next)->dir();
  next->reset();
  EXPECT_FALSE(std::filesystem::exists(own));
}

}  // namespace
}  // namespace testgateway
