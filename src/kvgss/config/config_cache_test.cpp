/*
 * Exercises the cache's reference counting and rebuilding over one file-backed tree and one
 * built-in tree. Ctor and Dtor count their calls in two globals, which lets a test tell exactly
 * when data was made and when it was destroyed. The first test is one long sequence in which each
 * count depends on the steps before it; the second covers refused arguments and a constructor that
 * yields nothing.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "src/kvgss/config/config_cache.h"
#include "src/kvgss/config/image_builder_for_test.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {
namespace {

int g_built = 0, g_destroyed = 0;

// The data: a copy of the root's first child's "Name".
void* Ctor(config_tree* t) {
  ++g_built;
  const char* name = nullptr;
  config_tree_attribute(t, 1, "Name", &name);
  return new std::string(name ? name : "");
}
void Dtor(void* d) {
  ++g_destroyed;
  delete static_cast<std::string*>(d);
}

testing::Node Tree(const std::string& name) { return {"Root", {}, {}, {{"E", {{"Name", name}}, {}, {}}}}; }

TEST(ConfigCacheTest, OldDataLivesUntilReleased) {
  char dir[] = "/tmp/kvgss_cache_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/kvgssconfig.bin";
  // Stamps each write with a fixed modification time, so the two versions differ by 100 seconds
  // however fast the test runs.
  auto write = [&](const std::string& name, time_t when) {
    auto img = testing::BuildImage(Tree(name));
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(img.data()),
                                                                  static_cast<std::streamsize>(img.size()));
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
  };
  write("first", 3000000);
  config_tree* tree = config_tree_open(path.c_str(), kTreeLock);
  ASSERT_NE(tree, nullptr);
  g_built = g_destroyed = 0;
  config_cache* cache = nullptr;
  uint32_t minor = 0;
  ASSERT_EQ(config_cache_create(&minor, tree, Ctor, Dtor, &cache), 0u);
  EXPECT_EQ(g_built, 1);

  void* a = nullptr;
  ASSERT_EQ(config_cache_get(&minor, cache, &a), 0u);
  EXPECT_EQ(*static_cast<std::string*>(a), "first");
  ASSERT_EQ(config_cache_release(&minor, cache, a), 0u);
  // Only the cache's own reference is left on the newest data.
  EXPECT_EQ(config_cache_release(&minor, cache, a), 0xD0000u);
  EXPECT_EQ(minor, kMinorCacheActive);

  ASSERT_EQ(config_cache_get(&minor, cache, &a), 0u);
  write("second", 3000100);  // the next get sees the change
  void* b = nullptr;
  // This get rebuilds. The old entry had two references, the cache's and a's; losing the first
  // leaves 1, so it survives.
  ASSERT_EQ(config_cache_get(&minor, cache, &b), 0u);
  EXPECT_EQ(*static_cast<std::string*>(b), "second");
  EXPECT_EQ(*static_cast<std::string*>(a), "first");  // still valid
  EXPECT_EQ(g_destroyed, 0);
  ASSERT_EQ(config_cache_release(&minor, cache, a), 0u);
  EXPECT_EQ(g_destroyed, 1);  // destroyed once, when its last user let go
  // The entry is gone, so `a` is only compared with the list's pointers and not followed.
  EXPECT_EQ(config_cache_release(&minor, cache, a), 0xD0000u);
  EXPECT_EQ(minor, kMinorCacheNotOwned);
  ASSERT_EQ(config_cache_release(&minor, cache, b), 0u);

  // A refresh with no user on the old data destroys it at once.
  ASSERT_EQ(config_cache_refresh(cache), 0u);
  // Releasing b left the second entry at count 1, so the refresh takes it to 0.
  EXPECT_EQ(g_destroyed, 2);
  // 0x1000000 for the unreadable argument combined with 0xD0000 for failure.
  EXPECT_EQ(config_cache_get(&minor, nullptr, &a), 0x10D0000u);
  EXPECT_EQ(config_cache_dump(&minor, cache), 0u);
  config_cache_destroy(&cache);
  // Three builds in all: create, the changed file and the explicit refresh. Destroy frees the
  // third.
  EXPECT_EQ(g_built, g_destroyed);
  config_tree_free(tree);
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(ConfigCacheTest, BuiltinTreeAndArgumentChecks) {
  auto img = testing::BuildImage(Tree("builtin"));
  config_tree* tree = config_tree_open_builtin(img.data(), img.size());
  config_cache* cache = nullptr;
  uint32_t minor = 0;
  EXPECT_EQ(config_cache_create(&minor, tree, nullptr, Dtor, &cache), 0x10D0000u);
  EXPECT_EQ(config_cache_create(&minor, tree, Ctor, Dtor, nullptr), 0x20D0000u);
  // No data was built, so Dtor is not called, and the null is reported as lack of memory.
  EXPECT_EQ(config_cache_create(&minor, tree, [](config_tree*) -> void* { return nullptr; }, Dtor, &cache), 0xD0000u);
  EXPECT_EQ(minor, kMinorNoMemory);
  ASSERT_EQ(config_cache_create(&minor, tree, Ctor, Dtor, &cache), 0u);
  void* d = nullptr;
  ASSERT_EQ(config_cache_get(&minor, cache, &d), 0u);
  EXPECT_EQ(*static_cast<std::string*>(d), "builtin");
  config_cache_release(&minor, cache, d);
  config_cache_destroy(&cache);
  config_tree_free(tree);
}

}  // namespace
}  // namespace kvgss
