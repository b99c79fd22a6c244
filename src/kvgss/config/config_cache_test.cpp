#include "src/kvgss/config/config_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/config/config_test_util.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {
namespace {

using namespace kvgss::testing;

// Data built by the cache: the Mark attribute of the root at build time.
struct Built {
  std::string mark;
};
int g_built = 0, g_destroyed = 0;
bool g_ctor_fails = false;
void* Ctor(config_tree* tree) {
  if (g_ctor_fails) return nullptr;
  const char* mark = nullptr;
  config_tree_attribute(tree, 0, "Mark", &mark);
  ++g_built;
  return new Built{mark ? mark : ""};
}
void Dtor(void* data) {
  ++g_destroyed;
  delete static_cast<Built*>(data);
}

class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    g_built = g_destroyed = 0;
    g_ctor_fails = false;
    char tmpl[] = "/tmp/kvgss_cache_XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/kvgssconfig.bin";
  }
  void TearDown() override {
    if (cache_) config_cache_destroy(nullptr, cache_);
    kvgss_set_security_config_tree(nullptr);
    std::filesystem::remove_all(dir_);
  }
  void UseFile(const char* mark, time_t mtime) {
    WriteFile(path_, BuildImage({"KvgssConfigFile", {{"Mark", mark}}, {""}, {}}));
    SetMtime(path_, mtime);
  }
  config_cache* cache_ = nullptr;
  std::string dir_, path_;
};

TEST_F(Cache, ReleasingTheActiveEntryIsRefusedUntilARefresh) {
  kvgss_set_security_config_tree(config_tree_open_builtin(kvgss_builtin_config_image(), kvgss_builtin_config_size()));
  uint32_t minor = 0;
  ASSERT_EQ(config_cache_create(&minor, Ctor, Dtor, &cache_), kGssComplete);
  EXPECT_EQ(cache_->pHead->uRefCount, 1u);
  void* first = nullptr;
  ASSERT_EQ(config_cache_get(&minor, cache_, &first), kGssComplete);
  EXPECT_EQ(cache_->pHead->uRefCount, 2u);
  ASSERT_EQ(config_cache_release(&minor, cache_, first), kGssComplete);
  EXPECT_EQ(config_cache_release(&minor, cache_, first), kGssFailure);
  EXPECT_EQ(minor, kMinorCacheActiveEntry);
  Built stranger;
  EXPECT_EQ(config_cache_release(&minor, cache_, &stranger), kGssFailure);
  EXPECT_EQ(minor, kMinorCacheNotOwner);

  ASSERT_EQ(config_cache_get(&minor, cache_, &first), kGssComplete);
  ASSERT_EQ(config_cache_refresh(&minor, cache_), kGssComplete);
  EXPECT_EQ(g_built, 2);
  EXPECT_EQ(g_destroyed, 0);  // still held
  ASSERT_EQ(config_cache_release(&minor, cache_, first), kGssComplete);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(cache_->pHead->pNext, nullptr);

  g_ctor_fails = true;  // a failed rebuild keeps the current entry
  void* current = cache_->pHead->pData;
  ASSERT_EQ(config_cache_refresh(&minor, cache_), kGssComplete);
  EXPECT_EQ(cache_->pHead->pData, current);
  EXPECT_EQ(g_destroyed, 1);
  ::testing::internal::CaptureStdout();
  config_cache_dump(&minor, cache_);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("uRefCount=1"), std::string::npos);
}

TEST_F(Cache, ArgumentsAndCreation) {
  uint32_t minor = 0;
  EXPECT_EQ(config_cache_create(&minor, Ctor, Dtor, nullptr), kGssCallInaccessibleWrite | kGssFailure);
  EXPECT_EQ(config_cache_create(&minor, nullptr, Dtor, &cache_), kGssCallInaccessibleRead | kGssFailure);
  EXPECT_EQ(minor, kMinorBadArgument);
  EXPECT_EQ(config_cache_create(&minor, Ctor, Dtor, &cache_), kGssFailure);  // no configuration tree
  EXPECT_EQ(minor, kMinorNoMemory);
  kvgss_set_security_config_tree(config_tree_open_builtin(kvgss_builtin_config_image(), kvgss_builtin_config_size()));
  g_ctor_fails = true;
  EXPECT_EQ(config_cache_create(&minor, Ctor, Dtor, &cache_), kGssFailure);
  EXPECT_EQ(minor, kMinorNoMemory);
  EXPECT_EQ(cache_, nullptr);
  g_ctor_fails = false;
  ASSERT_EQ(config_cache_create(&minor, Ctor, Dtor, &cache_), kGssComplete);
  void* data = nullptr;
  EXPECT_EQ(config_cache_get(&minor, nullptr, &data), kGssCallInaccessibleRead | kGssFailure);
  EXPECT_EQ(config_cache_get(&minor, cache_, nullptr), kGssCallInaccessibleWrite | kGssFailure);
  EXPECT_EQ(config_cache_release(&minor, cache_, nullptr), kGssCallInaccessibleWrite | kGssFailure);
  cache_->guard2 = 0;
  EXPECT_EQ(config_cache_get(&minor, cache_, &data), kGssFailure);
  EXPECT_EQ(minor, kMinorBadArgument);
  EXPECT_EQ(config_cache_dump(&minor, cache_), kGssFailure);
  cache_->guard2 = kConfigCacheGuard;
}

TEST_F(Cache, FileChangeRebuildsWhileOldDataStaysValid) {
  UseFile("one", 3000);
  kvgss_set_security_config_tree(config_tree_open(path_.c_str(), kConfigTreeMakeLock));
  ASSERT_NE(kvgss_security_config_tree(), nullptr);
  uint32_t minor = 0;
  ASSERT_EQ(config_cache_create(&minor, Ctor, Dtor, &cache_), kGssComplete);
  void* old_data = nullptr;
  ASSERT_EQ(config_cache_get(&minor, cache_, &old_data), kGssComplete);
  EXPECT_EQ(static_cast<Built*>(old_data)->mark, "one");

  UseFile("two", 3001);
  void* new_data = nullptr;
  ASSERT_EQ(config_cache_get(&minor, cache_, &new_data), kGssComplete);
  EXPECT_EQ(static_cast<Built*>(new_data)->mark, "two");
  EXPECT_EQ(static_cast<Built*>(old_data)->mark, "one");  // still valid
  EXPECT_EQ(g_destroyed, 0);
  ASSERT_EQ(config_cache_release(&minor, cache_, old_data), kGssComplete);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(config_cache_release(&minor, cache_, old_data), kGssFailure);
  EXPECT_EQ(minor, kMinorCacheNotOwner);
  ASSERT_EQ(config_cache_release(&minor, cache_, new_data), kGssComplete);
  EXPECT_EQ(g_destroyed, 1);
}

// ---- Trace callbacks ----------------------------------------------------------

std::vector<std::string> g_seen;
void Collect(const char* text, void* user) {
  g_seen.push_back(std::string(static_cast<const char*>(user)) + ":" + text);
}

TEST(Trace, LevelsLengthsAndRemoval) {
  uint32_t minor = 0;
  EXPECT_EQ(gssp_set_trace_level(&minor, 6), kGssFailure);
  EXPECT_EQ(minor, kMinorBadArgument);
  EXPECT_EQ(gssp_get_trace_level(&minor, nullptr), kGssCallInaccessibleWrite);
  EXPECT_EQ(gssp_add_trace_callback(&minor, nullptr, nullptr), kGssFailure);
  EXPECT_EQ(minor, kMinorNullTraceCallback);
  EXPECT_EQ(gssp_remove_trace_callback(&minor, Collect), kGssFailure);  // empty list
  EXPECT_EQ(minor, kMinorNoTraceCallback);

  static char a[] = "a", b[] = "b";
  ASSERT_EQ(gssp_add_trace_callback(&minor, Collect, a), kGssComplete);
  ASSERT_EQ(gssp_add_trace_callback(&minor, Collect, b), kGssComplete);
  ASSERT_EQ(gssp_set_trace_level(&minor, 2), kGssComplete);
  g_seen.clear();
  EXPECT_EQ(gssp_trace(4, "n=%d", 7), kGssComplete);
  EXPECT_EQ(gssp_trace_level(), 4);
  int level = 0;
  gssp_get_trace_level(&minor, &level);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"b:n=7", "a:n=7"}));  // newest first
  g_seen.clear();
  EXPECT_EQ(gssp_trace(0, "quiet"), kGssComplete);
  EXPECT_TRUE(g_seen.empty());

  std::string longest(1023, 'x');
  EXPECT_EQ(gssp_trace(1, "%s", longest.c_str()), kGssComplete);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].size(), 2u + 1023u);
  g_seen.clear();
  std::string too_long(1024, 'x');
  EXPECT_EQ(gssp_trace(1, "%s", too_long.c_str()), kGssFailure);
  EXPECT_TRUE(g_seen.empty());

  ASSERT_EQ(gssp_remove_trace_callback(&minor, Collect), kGssComplete);  // both nodes
  EXPECT_EQ(gssp_trace(1, "gone"), kGssComplete);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(gssp_remove_trace_callback(&minor, Collect), kGssFailure);
  EXPECT_EQ(minor, kMinorNoTraceCallback);
  gssp_set_trace_level(nullptr, 0);
}

}  // namespace
}  // namespace kvgss
