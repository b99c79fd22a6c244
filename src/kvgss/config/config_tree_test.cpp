#include "src/kvgss/config/config_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "src/kvgss/config/config_test_util.h"

namespace kvgss {
namespace {

using namespace kvgss::testing;

TEST(BuiltinImage, HeaderAndValidation) {
  std::vector<uint8_t> img = BuiltinImage();
  ASSERT_EQ(img.size(), 13344u);
  ASSERT_TRUE(config_tree_validate(img.data(), img.size()));
  const uint32_t want[] = {2, 0, 44, 65, 2420, 566, 6956, 15, 7020, 336, 6324};
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(Field(img, 4 * i), want[i]) << "header field " << i;
  EXPECT_EQ(config_tree_image_length(img.data(), img.size()), 13344u);
  // The string count is the number of distinct non-empty strings.
  size_t strings = 0;
  for (size_t i = 7020 + 1; i < img.size(); ++i)
    if (img[i] == 0 && img[i - 1] != 0) ++strings;
  EXPECT_EQ(strings, 336u);
}

TEST(ImageValidation, CorruptionsAreRefused) {
  const std::vector<uint8_t> good = BuiltinImage();
  // "KvgssConfigFile" begins at string offset 1; offset 3 is inside it.
  struct Case {
    const char* name;
    void (*corrupt)(std::vector<uint8_t>&);
  } cases[] = {
      {"last element's name inside a string", [](auto& i) { SetField(i, 44 + 36 * 65 + 8, 3); }},
      {"last element's name empty", [](auto& i) { SetField(i, 44 + 36 * 65 + 8, 0); }},
      {"last attribute's name inside a string", [](auto& i) { SetField(i, 2420 + 8 * 566, 3); }},
      {"last attribute's value inside a string", [](auto& i) { SetField(i, 2420 + 8 * 566 + 4, 3); }},
      {"last value inside a string", [](auto& i) { SetField(i, 6956 + 4 * 15, 3); }},
      {"value past the string table", [](auto& i) { SetField(i, 6956, 6324); }},
      {"negative header field", [](auto& i) { SetField(i, 20, 0xFFFFFFFF); }},
      {"children past the last element", [](auto& i) { SetField(i, 44 + 16, 66); }},
      {"parent past the last element", [](auto& i) { SetField(i, 44 + 36 + 4, 65); }},
      {"attribute table past the end", [](auto& i) { SetField(i, 20, 5000); }},
      {"string table past the end", [](auto& i) { SetField(i, 40, 6328); }},
      {"string table without final NUL", [](auto& i) { i.back() = 'x'; }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> img = good;
    c.corrupt(img);
    EXPECT_FALSE(config_tree_validate(img.data(), img.size())) << c.name;
    EXPECT_EQ(config_tree_open_builtin(img.data(), img.size()), nullptr) << c.name;
  }
  std::vector<uint8_t> v1 = good;
  SetField(v1, 0, 1);
  EXPECT_EQ(config_tree_open_builtin(v1.data(), v1.size()), nullptr);
  EXPECT_FALSE(config_tree_validate(good.data(), 13000));  // shorter than its tables
  EXPECT_FALSE(config_tree_validate(good.data(), 40));

  std::vector<uint8_t> root_only = BuildImage({"Root", {{"a", "b"}}, {"v"}, {}});
  TreePtr t = OpenImage(root_only);
  ASSERT_NE(t, nullptr);
  int32_t root = -1;
  EXPECT_EQ(config_tree_root(t.get(), &root), 0);
  EXPECT_EQ(root, 0);
}

Node WordsImage() {
  return {"Root",
          {{"Zeta", "1"}, {"alpha", ""}},
          {"root text"},
          {{"Words", {{"k", "v"}}, {"   one  two\t\tthree   "}, {}},
           {"Empty", {}, {}, {}},
           {"Twice", {}, {"a", "b"}, {}},
           {"Words", {}, {"solo"}, {}}}};
}

TEST(TreeQueries, ChildrenAttributesValuesAndWords) {
  std::vector<uint8_t> img = BuildImage(WordsImage());
  TreePtr t = OpenImage(img);
  ASSERT_NE(t, nullptr);
  config_tree* tree = t.get();
  int32_t child = 0;
  ASSERT_EQ(config_tree_find_child(tree, 0, "Words", &child), 0);
  EXPECT_EQ(child, 1);
  EXPECT_EQ(config_tree_find_child(tree, 0, "words", &child), 0);  // names are case-sensitive
  EXPECT_EQ(child, -1);
  int32_t* all = nullptr;
  int32_t n = 0;
  ASSERT_EQ(config_tree_find_children(tree, 0, "Words", &all, &n), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(all[0], 1);
  EXPECT_EQ(all[1], 4);
  config_tree_release(all);
  config_tree_child* kids = nullptr;
  ASSERT_EQ(config_tree_children(tree, 0, &n, &kids), 0);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(kids[2].name, "Twice");
  EXPECT_EQ(kids[2].index, 3);
  config_tree_release(kids);
  ASSERT_EQ(config_tree_children(tree, 2, &n, &kids), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(kids, nullptr);

  const char* text = nullptr;
  ASSERT_EQ(config_tree_attribute(tree, 0, "alpha", &text), 0);
  EXPECT_STREQ(text, "");
  ASSERT_EQ(config_tree_attribute(tree, 0, "Alpha", &text), 0);
  EXPECT_EQ(text, nullptr);
  config_tree_attr* attrs = nullptr;
  ASSERT_EQ(config_tree_attributes(tree, 0, &n, &attrs), 0);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(attrs[0].name, "Zeta");
  EXPECT_STREQ(attrs[0].value, "1");
  config_tree_release(attrs);
  const char** values = nullptr;
  ASSERT_EQ(config_tree_values(tree, 3, &n, &values), 0);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(values[1], "b");
  config_tree_release(values);

  struct {
    int32_t element;
    int status;
    std::vector<std::string> words;
  } cases[] = {{1, 0, {"one", "two", "three"}}, {2, 0, {}}, {3, 1, {}}, {4, 0, {"solo"}}};
  for (const auto& c : cases) {
    int32_t count = -1;
    EXPECT_EQ(config_tree_word_count(tree, c.element, &count), c.status) << c.element;
    if (c.status == 0) {
      EXPECT_EQ(count, static_cast<int32_t>(c.words.size()));
    }
    char** words = nullptr;
    EXPECT_EQ(config_tree_words(tree, c.element, &count, &words), c.status);
    std::vector<std::string> got;
    for (int32_t i = 0; words && i < count; ++i) got.emplace_back(words[i]);
    EXPECT_EQ(got, c.words) << c.element;
    config_tree_release_words(words, count);
  }
  EXPECT_EQ(config_tree_word_count(tree, 99, &n), -1);  // outside the image
}

TEST(TreeObjects, BadMagicIsRefusedEverywhere) {
  std::vector<uint8_t> img = BuiltinImage();
  TreePtr t = OpenImage(img);
  ASSERT_NE(t, nullptr);
  t->magic2 = 0;
  int32_t i = 0;
  int flag = 0;
  EXPECT_EQ(config_tree_root(t.get(), &i), -1);
  EXPECT_EQ(config_tree_find_child(t.get(), 0, "Header", &i), -1);
  EXPECT_EQ(config_tree_is_builtin(t.get(), &flag), -1);
  EXPECT_EQ(config_tree_lock(t.get()), -1);
  EXPECT_EQ(config_tree_reopen(t.get()), nullptr);
  EXPECT_EQ(config_tree_free(t.get()), -1);
  t->magic2 = kConfigTreeMagic;
  EXPECT_EQ(config_tree_is_builtin(t.get(), &flag), 0);
  EXPECT_EQ(flag, 1);
  TreePtr again(config_tree_reopen(t.get()));
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->image, t->image);
  EXPECT_EQ(again->source, t->source);
}

class FileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvgss_config_XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/kvgssconfig.bin";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static const void* Record(int event, void* user) {
    static_cast<std::vector<int>*>(user)->push_back(event);
    return nullptr;
  }
  std::string dir_, path_;
};

TEST_F(FileTree, ReloadsOnChangedTimeAndKeepsImageOnCorruptFile) {
  std::vector<uint8_t> img = BuiltinImage();
  WriteFile(path_, img);
  SetMtime(path_, 1000000);
  TreePtr t(config_tree_open(path_.c_str(), kConfigTreeMakeLock));
  ASSERT_NE(t, nullptr);
  int flag = 1;
  config_tree_is_builtin(t.get(), &flag);
  EXPECT_EQ(flag, 0);
  std::vector<int> events;
  ASSERT_EQ(config_tree_set_notify(t.get(), Record, &events), 0);

  ASSERT_EQ(config_tree_lock(t.get()), 0);  // same time: nothing re-read
  config_tree_unlock(t.get());
  EXPECT_TRUE(events.empty());

  SetMtime(path_, 1000001);  // touched, bytes unchanged
  const uint8_t* before = t->image;
  ASSERT_EQ(config_tree_lock(t.get()), 0);
  config_tree_unlock(t.get());
  EXPECT_EQ(events, std::vector<int>{kConfigEventChanged});
  EXPECT_NE(t->image, before);

  // A different valid image is picked up...
  std::vector<uint8_t> changed = BuildImage({"KvgssConfigFile", {{"Mark", "new"}}, {""}, {}});
  WriteFile(path_, changed);
  SetMtime(path_, 1000002);
  config_tree_lock(t.get());
  config_tree_unlock(t.get());
  const char* mark = nullptr;
  config_tree_attribute(t.get(), 0, "Mark", &mark);
  ASSERT_NE(mark, nullptr);
  EXPECT_STREQ(mark, "new");

  // ...a corrupt or truncated one is not.
  std::vector<uint8_t> corrupt = BuiltinImage();
  corrupt.resize(13000);
  WriteFile(path_, corrupt);
  SetMtime(path_, 1000003);
  events.clear();
  config_tree_lock(t.get());
  config_tree_unlock(t.get());
  EXPECT_TRUE(events.empty());
  config_tree_attribute(t.get(), 0, "Mark", &mark);
  EXPECT_STREQ(mark, "new");

  TreePtr other(config_tree_reopen(t.get()));
  EXPECT_EQ(other, nullptr);  // the file on disk is the corrupt one now
}

TEST_F(FileTree, OpenRefusesMissingShortAndOldVersionFiles) {
  EXPECT_EQ(config_tree_open(nullptr, 0), nullptr);
  EXPECT_EQ(config_tree_open((dir_ + "/none.bin").c_str(), 0), nullptr);
  std::vector<uint8_t> img = BuiltinImage();
  img.resize(img.size() - 4);
  WriteFile(path_, img);
  EXPECT_EQ(config_tree_open(path_.c_str(), 0), nullptr);
  img = BuiltinImage();
  SetField(img, 0, 1);
  WriteFile(path_, img);
  EXPECT_EQ(config_tree_open(path_.c_str(), 0), nullptr);
  img = BuiltinImage();
  img.insert(img.end(), 8, 0);  // trailing bytes are allowed
  WriteFile(path_, img);
  TreePtr t(config_tree_open(path_.c_str(), 0));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->lock, nullptr);
}

}  // namespace
}  // namespace kvgss
