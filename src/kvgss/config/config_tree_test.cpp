/*
 * Exercises the tree's validation, lookup and reload, then the choice of configuration source and
 * the trail and version text helpers. Small node trees are turned into bytes by BuildImage; the
 * tests patch words of those bytes, open them from memory, or write them to a scratch file with a
 * chosen modification time. The trail, the client hooks, the environment and the event counter are
 * shared by the whole process, so a test drains or resets what it relies on before it compares
 * exact results.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/config/config_tree.h"
#include "src/kvgss/config/image_builder_for_test.h"

namespace kvgss {
namespace {

using testing::BuildImage;
using testing::Get;
using testing::Node;
using testing::Set;

// Elements are numbered level by level, so Root is 0, "Child" 1, "child" 2 and "Two" 3; the tests
// use these numbers directly. The first two children differ only in case to test exact names, and
// "Two" has two values to reach the refusal of word queries.
Node Small() {
  return Node{"Root", {}, {}, {Node{"Child", {{"Name", "a"}, {"Other", "no"}}, {"  one   two\tthree  "}, {}},
                               Node{"child", {{"Name", "b"}}, {}, {}},
                               Node{"Two", {}, {"x", "y"}, {}}}};
}

TEST(ConfigTreeTest, BuiltinImageHeader) {
  const uint8_t* img = config_tree_builtin_image();
  const size_t size = config_tree_builtin_size();
  ASSERT_EQ(size, 13344u);
  ASSERT_TRUE(config_tree_validate(img, size));
  std::vector<uint8_t> v(img, img + size);
  // The table sizes follow from these words. The fourth, sixth and eighth are last indices, not
  // counts: 66 elements of 36 bytes take 44 to 2420, 567 attributes of 8 bytes reach 6956, and 16
  // values of 4 bytes reach 7020.
  const uint32_t want[11] = {2, 0, 44, 65, 2420, 566, 6956, 15, 7020, 336, 6324};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(Get(v, 4 * i), want[i]) << "field " << i;
  // String table offset plus size, 7020 + 6324 = 13344: the strings are the last table and run to
  // the end of the image.
  EXPECT_EQ(Get(v, 32) + Get(v, 40), size);
}

TEST(ConfigTreeTest, ValidationRefusesBrokenImages) {
  const std::vector<uint8_t> good = BuildImage(Small());
  ASSERT_TRUE(config_tree_validate(good.data(), good.size()));
  // last_elem, last_attr and last_value are indices of the last record, so they can be multiplied
  // by the record size directly. For Small() last_elem is 3, and elem + 36 * 3 is the record of
  // "Two".
  const uint32_t elem = Get(good, 8), last_elem = Get(good, 12), attr = Get(good, 16), last_attr = Get(good, 20),
                 value = Get(good, 24), last_value = Get(good, 28), str_size = Get(good, 40);
  // Each case overwrites one 32-bit word at a byte offset, so a refusal can only come from that
  // word. Offset 2 falls inside a string because "Root" is stored first, from offset 1.
  struct Case {
    const char* what;
    size_t off;
    uint32_t v;
  } cases[] = {
      {"last element name in the middle of a string", elem + 36 * last_elem + 8, Get(good, elem + 36 * last_elem + 8) + 1},
      {"last element parent beyond the table", elem + 36 * last_elem + 4, last_elem + 1},
      {"children beyond the table", elem + 16, 9},
      {"last attribute name empty", attr + 8 * last_attr, 0},
      {"last attribute value mid-string", attr + 8 * last_attr + 4, 2},
      {"last value mid-string", value + 4 * last_value, 2},
      {"value offset beyond the strings", value + 4 * last_value, str_size + 4},
      {"negative offset", 16, 0x80000000},
      {"string table larger than the image", 40, str_size + 4},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    // The patch goes into a fresh copy, so the cases do not add up.
    Set(&bad, c.off, c.v);
    EXPECT_FALSE(config_tree_validate(bad.data(), bad.size())) << c.what;
  }
  // The tree's shape: Root (0) with the children 1 to 3, which have none.
  auto at = [&](uint32_t element, uint32_t field) { return elem + 36 * element + 4 * field; };
  // Word positions in the nine-word element record. Word 2 is the name offset and words 5 to 8 are
  // the attribute and value ranges, which the shape cases leave alone.
  constexpr uint32_t kDepth = 0, kParent = 1, kFirstChild = 3, kChildCount = 4;
  // A false child range takes two patches, the first child and the count. Element 1 with first
  // child 1 and count 1 claims itself, though all its indices stay inside the table.
  struct Shape {
    const char* what;
    std::vector<std::pair<size_t, uint32_t>> patches;
  } shapes[] = {
      {"an element that is its own child", {{at(1, kFirstChild), 1}, {at(1, kChildCount), 1}}},
      {"the root as a child", {{at(3, kFirstChild), 0}, {at(3, kChildCount), 1}}},
      {"a child before its parent", {{at(3, kFirstChild), 1}, {at(3, kChildCount), 1}}},
      {"a child naming another parent", {{at(2, kParent), 1}}},
      {"a child two levels down", {{at(2, kDepth), 2}}},
      {"the root not at depth 0", {{at(0, kDepth), 1}}},
  };
  for (const auto& c : shapes) {
    std::vector<uint8_t> bad = good;
    for (auto [off, v] : c.patches) Set(&bad, off, v);
    EXPECT_FALSE(config_tree_validate(bad.data(), bad.size())) << c.what;
  }
  // Depth: a chain down to the deepest level allowed passes, one more fails.
  auto chain = [](uint32_t levels) {
    // Each round wraps the tree built so far in a new parent, so the leaf ends at depth `levels`:
    // 32 rounds give 33 elements with the leaf at depth 32.
    Node leaf{"leaf", {}, {}, {}};
    for (uint32_t i = 0; i < levels; ++i) leaf = Node{"level", {}, {}, {leaf}};
    return BuildImage(leaf);
  };
  // The temporary images live until the whole expression ends, so the data pointer is valid during
  // the call. The size comes from a second, identical build.
  EXPECT_TRUE(config_tree_validate(chain(kConfigTreeMaxDepth).data(), chain(kConfigTreeMaxDepth).size()));
  EXPECT_FALSE(config_tree_validate(chain(kConfigTreeMaxDepth + 1).data(), chain(kConfigTreeMaxDepth + 1).size()));
  // The string table must end in NUL.
  std::vector<uint8_t> no_nul = good;
  // BuildImage pads the strings with zeros to a multiple of four, so the last byte is a terminator
  // or padding before this change.
  no_nul.back() = 'x';
  EXPECT_FALSE(config_tree_validate(no_nul.data(), no_nul.size()));
  // The header is eleven words, 44 bytes, so a size of 40 ends before the last field.
  EXPECT_FALSE(config_tree_validate(good.data(), 40));
  // An image of a root alone is fine.
  const auto root_only = BuildImage(Node{"Root", {}, {}, {}});
  // With no attributes and no values, both last indices are written as 0 - 1 = 0xFFFFFFFF.
  // Validation has to take that as an empty table and not as a huge one.
  EXPECT_TRUE(config_tree_validate(root_only.data(), root_only.size()));
  config_tree* only = config_tree_open_builtin(root_only.data(), root_only.size());
  EXPECT_NE(only, nullptr);
  config_tree_free(only);
  // Version 1 is refused by every opener.
  const auto v1 = BuildImage(Small(), 1);
  EXPECT_EQ(config_tree_open_builtin(v1.data(), v1.size()), nullptr);
}

// A name that is not found is no error: the call returns 0 and reports the miss through its
// result, -1 for an index and null for a text.
TEST(ConfigTreeTest, Queries) {
  const auto img = BuildImage(Small());
  config_tree* t = config_tree_open_builtin(img.data(), img.size());
  ASSERT_NE(t, nullptr);
  int32_t root = -1, child = 5;
  ASSERT_EQ(config_tree_root(t, &root), 0);
  ASSERT_EQ(config_tree_find_child(t, root, "Child", &child), 0);
  EXPECT_EQ(child, 1);
  // Preset to a value that a miss does not give, so the -1 below shows that the call wrote it.
  int32_t other = 5;
  EXPECT_EQ(config_tree_find_child(t, root, "CHILD", &other), 0);
  EXPECT_EQ(other, -1);  // names are exact
  int32_t* all = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(config_tree_find_children(t, root, "child", &all, &n), 0);
  EXPECT_EQ(n, 1u);
  config_tree_release(all);

  const char* text = nullptr;
  config_tree_attribute(t, child, "Other", &text);
  EXPECT_STREQ(text, "no");
  // text still points to "no" from the lookup before, so the null shows that a miss clears the
  // result.
  config_tree_attribute(t, child, "other", &text);
  EXPECT_EQ(text, nullptr);
  config_tree_attr* attrs = nullptr;
  ASSERT_EQ(config_tree_attributes(t, child, &n, &attrs), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(attrs[1].name, "Other");
  config_tree_release(attrs);

  ASSERT_EQ(config_tree_word_count(t, child, &n), 0);
  // The value has leading, trailing and repeated blanks and a tab; none of them yields an empty
  // word.
  EXPECT_EQ(n, 3u);
  char** words = nullptr;
  ASSERT_EQ(config_tree_words(t, child, &n, &words), 0);
  ASSERT_EQ(n, 3u);
  EXPECT_STREQ(words[0], "one");
  EXPECT_STREQ(words[2], "three");
  // Must come before n is reused, since the release needs the count that belongs to this array.
  config_tree_release_words(words, n);
  EXPECT_EQ(config_tree_word_count(t, 2, &n), 0);
  // An element without a value has zero words, which is a success, unlike the element with two
  // values below.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(config_tree_word_count(t, 3, &n), 1);  // two value entries
  EXPECT_EQ(config_tree_words(t, 3, &n, &words), 1);
  // words still held the released array before the call, so the null shows that a refusal
  // overwrites the pointer and leaves nothing to release twice.
  EXPECT_EQ(words, nullptr);

  config_tree_child* kids = nullptr;
  ASSERT_EQ(config_tree_children(t, root, &n, &kids), 0);
  ASSERT_EQ(n, 3u);
  EXPECT_STREQ(kids[2].name, "Two");
  config_tree_release(kids);
  ASSERT_EQ(config_tree_children(t, child, &n, &kids), 0);
  EXPECT_EQ(n, 0u);
  // Here too the old pointer is replaced: an empty list is reported as null with a count of 0.
  EXPECT_EQ(kids, nullptr);

  int builtin = 0;
  config_tree_is_builtin(t, &builtin);
  EXPECT_EQ(builtin, 1);
  // A reopened tree is owed a config_tree_free of its own, besides the one for the tree it was
  // opened from.
  config_tree* again = config_tree_reopen(t);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(config_tree_free(again), 0);
  EXPECT_EQ(config_tree_free(t), 0);
  // A stale object is refused without being touched.
  std::vector<uint8_t> fake(256, 0);
  EXPECT_EQ(config_tree_root(reinterpret_cast<config_tree*>(fake.data()), &root), -1);
}

// Gives each test a directory of its own. Modification times are set by hand because reloading
// depends on them, and two quick writes could otherwise carry the same time.
class FileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/kvgss_tree_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/kvgssconfig.bin";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  // Replaces the whole file; an empty p stands for path_. Writing moves the modification time to
  // the present, so SetTime has to come after it. The stream closes on return, so the bytes are in
  // the file before the next step.
  void Write(const std::vector<uint8_t>& bytes, const std::string& p = "") {
    std::ofstream f(p.empty() ? path_ : p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Sets access and modification time alike, to a whole second. A failed assertion here leaves
  // only this helper; the calling test goes on, marked as failed.
  void SetTime(const std::string& p, time_t sec) {
    struct timespec ts[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
  }
  std::string dir_, path_;
};

int g_events = 0;
// Counts replaced images only. The null answer to event 0 offers no bytes, so the tree keeps
// reading its file.
const uint8_t* Count(int event, void*) {
  if (event == 2) ++g_events;
  return nullptr;
}

TEST_F(FileTreeTest, ReloadsAChangedFileAndKeepsAGoodTreeOverACorruptOne) {
  Write(BuildImage(Small()));
  SetTime(path_, 1000000);
  config_tree* t = config_tree_open(path_.c_str(), kTreeLock);
  ASSERT_NE(t, nullptr);
  int builtin = 1;
  config_tree_is_builtin(t, &builtin);
  EXPECT_EQ(builtin, 0);
  config_tree_set_notify(t, Count, nullptr);
  // The counter is global, so it starts from zero here whatever ran before.
  g_events = 0;
  ASSERT_EQ(config_tree_lock(t), 0);
  config_tree_unlock(t);
  EXPECT_EQ(g_events, 0);  // unchanged time: nothing reread

  // Same bytes, new time: reread and announced.
  SetTime(path_, 1000100);
  // A lock and unlock pair is enough for the tree to notice the new time; no query is needed in
  // between.
  config_tree_lock(t);
  config_tree_unlock(t);
  EXPECT_EQ(g_events, 1);

  // A new tree replaces the old one.
  Node changed = Small();
  // children[0] is "Child", element 1 in the image, and attrs[0] is its "Name", which is what the
  // query below reads.
  changed.children[0].attrs[0].second = "changed";
  Write(BuildImage(changed));
  SetTime(path_, 1000200);
  config_tree_lock(t);
  const char* text = nullptr;
  config_tree_attribute(t, 1, "Name", &text);
  EXPECT_STREQ(text, "changed");
  config_tree_unlock(t);
  EXPECT_EQ(g_events, 2);

  // A corrupt file keeps the tree in use.
  auto corrupt = BuildImage(Small());
  // The header still states the full string table size, so the table now claims 8 bytes more than
  // the file holds.
  corrupt.resize(corrupt.size() - 8);
  Write(corrupt);
  SetTime(path_, 1000300);
  config_tree_lock(t);
  config_tree_attribute(t, 1, "Name", &text);
  EXPECT_STREQ(text, "changed");
  config_tree_unlock(t);
  // Event 2 stands for a replacement and not for an attempt, so a rejected file leaves the count
  // at 2.
  EXPECT_EQ(g_events, 2);
  config_tree_free(t);

  EXPECT_EQ(config_tree_open(path_.c_str(), 0), nullptr);  // the corrupt file does not open
  EXPECT_EQ(config_tree_open((dir_ + "/missing").c_str(), 0), nullptr);
}

TEST_F(FileTreeTest, SourcesAndTheSiteFile) {
  kvgss_testing_reset_sources();
  // Taking the trail empties it, so each exact comparison below sees only the messages of its own
  // step.
  kvgss_trail_take();
  uint32_t minor = 0;
  // No installation: the built-in tree.
  ASSERT_EQ(kvgss_load_config(&minor), 0u);
  EXPECT_EQ(kvgss_trail_take(), "Embedded configuration used in korvgss.\n");
  int builtin = 0;
  config_tree_is_builtin(kvgss_security_tree(), &builtin);
  EXPECT_EQ(builtin, 1);

  // The environment file is only read where the mode allows it.
  setenv("KVGSS_BIN_FILE", path_.c_str(), 1);
  // The variable is set, but with false it is treated as if it were not, and the trail says so.
  EXPECT_EQ(kvgss_load_alt_config(&minor, false), 0xD0000u);
  EXPECT_EQ(minor, 0xE1000099u);
  EXPECT_EQ(kvgss_trail_take(), "KVGSS_BIN_FILE not set.\n");
  // Now the variable is read, but path_ has not been written yet. The major status is the same as
  // before, so only the trail tells the two failures apart.
  EXPECT_EQ(kvgss_load_alt_config(&minor, true), 0xD0000u);
  EXPECT_EQ(kvgss_trail_take(), "Alt bin file failed to open.\n");
  Write(BuildImage(Small()));
  EXPECT_EQ(kvgss_load_alt_config(&minor, true), 0u);
  unsetenv("KVGSS_BIN_FILE");

  // An installation's file, and the site file compared by time.
  static std::string install, client;
  install = dir_ + "/inst";
  client = dir_ + "/client";
  ASSERT_EQ(std::system(("mkdir -p " + install + "/korvgss/etc " + client + "/etc/site").c_str()), 0);
  // The hooks are plain function pointers, so the lambdas cannot capture; they reach install and
  // client because those are static. The table is static too, as it is handed over by address.
  static const kvgss_client_hooks hooks{
      [](const char*, std::string* f) {
        *f = install;
        return true;
      },
      [](std::string* p) {
        *p = client;
        return true;
      }};
  kvgss_set_client_hooks(&hooks);
  const std::string bin = install + "/korvgss/etc/kvgssconfig.bin", site = client + "/etc/site/KvgssUserConfigFile.xml";
  Write(BuildImage(Small()), bin);
  SetTime(bin, 2000000);
  EXPECT_EQ(kvgss_find_client_paths(&minor, "17.20"), 0u);  // no site file
  EXPECT_EQ(kvgss_config_file_path(), bin);
  EXPECT_EQ(kvgss_library_folder(), install + "/bin/");
  // The three characters are no real document: between the passing and the refused lookup below
  // only the file's time changes.
  Write({'<', '/', '>'}, site);
  SetTime(site, 2000000);
  EXPECT_EQ(kvgss_find_client_paths(&minor, "17.20"), 0u);  // the same time passes
  SetTime(site, 2000001);
  // One second newer than the binary file is enough to be refused, so the site file may be as old
  // as that file or older.
  EXPECT_EQ(kvgss_find_client_paths(&minor, "17.20"), 0xD0000u);
  EXPECT_EQ(minor, 0xA1000101u);
  // The refused lookup does not block loading: the installation's file is used, not the built-in
  // tree.
  ASSERT_EQ(kvgss_load_config(&minor), 0u);
  EXPECT_EQ(kvgss_trail_take(), "kvgssconfig.bin used in korvgss.\n");
  config_tree_is_builtin(kvgss_security_tree(), &builtin);
  EXPECT_EQ(builtin, 0);

  EXPECT_EQ(kvgss_set_install_paths(&minor, "", 0), 0x1000000u);
  EXPECT_EQ(minor, 0xE1000090u);
  kvgss_testing_reset_sources();
}

TEST(TrailTest, EntriesConversionAndVersionTexts) {
  kvgss_trail_take();
  // An entry with a place is written as "place: text", one with a null place as the text alone,
  // and each ends in a newline.
  gssp_trail_append("GetUserClientPath()", "no client");
  gssp_trail_append(nullptr, "plain");
  kvgss_buffer_desc_struct b{};
  gssp_trail_take(&b);
  EXPECT_EQ(std::string(static_cast<char*>(b.value), b.length), "GetUserClientPath(): no client\nplain\n");
  std::free(b.value);
  // The second take finds nothing, which shows that the first one emptied the trail.
  gssp_trail_take(&b);
  EXPECT_EQ(b.length, 0u);

  uint16_t* units = nullptr;
  size_t bytes = 0;
  ASSERT_EQ(gssp_utf8_to_utf16(&units, &bytes, "a\xC3\xA9"), 0);
  // The size follows the input length, not the text produced: 3 input bytes allow 3 units, plus 2
  // bytes for the terminator, which makes 8. The text itself has only two units.
  EXPECT_EQ(bytes, 2u * 3 + 2);
  EXPECT_EQ(units[1], 0xE9);
  EXPECT_EQ(units[2], 0);
  std::free(units);
  // 0xC3 opens a two-byte sequence that never ends, so the conversion fails.
  EXPECT_EQ(gssp_utf8_to_utf16(&units, &bytes, "\xC3"), 1);

  // A letter may end a part (17.20a) but not stand inside it (17.2a0). What follows the third part
  // is not held to digits, so 17.20.01.x passes, while 1.20 and 17.20000 are refused.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"17.20", true},     {"17.20.01", true}, {"17.20a", true},   {"17.2a0", false}, {"1.20", false},
               {"17.20.01.x", true}, {"17.20.01a.", true}, {"ab.20", false}, {"17.20000", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(gssp_version_text_ok(c.text, std::strlen(c.text)), c.ok) << c.text;
}

}  // namespace
}  // namespace kvgss
