// Feeds configuration images to the tree's validation and, for every image it
// accepts, runs each query over every element reachable from the root.
// An input whose first byte is even is a list of patches on the built-in
// image (two offset bytes and a value each), so that mutations reach past the
// header checks; otherwise the input itself is the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/kvgss/config/config_tree.h"

using namespace kvgss;

namespace {

// Every element reachable from the root, depth first, with no memory of
// what was seen: an accepted image is a tree, so each element is reached
// once, and no deeper than the limit the validation enforces.
void Visit(config_tree* tree, int32_t e, uint32_t depth) {
  if (depth > kConfigTreeMaxDepth) std::abort();
  const char* name = nullptr;
  config_tree_name(tree, e, &name);
  config_tree_attr* attrs = nullptr;
  uint32_t n = 0;
  if (config_tree_attributes(tree, e, &n, &attrs) == 0) {
    for (uint32_t i = 0; i < n; ++i) {
      const char* text = nullptr;
      config_tree_attribute(tree, e, attrs[i].name, &text);
      (void)std::strlen(attrs[i].value);
    }
    config_tree_release(attrs);
  }
  const char** values = nullptr;
  if (config_tree_values(tree, e, &n, &values) == 0) config_tree_release(values);
  char** words = nullptr;
  if (config_tree_words(tree, e, &n, &words) == 0) config_tree_release_words(words, n);
  config_tree_word_count(tree, e, &n);
  config_tree_child* kids = nullptr;
  if (config_tree_children(tree, e, &n, &kids) == 0) {
    for (uint32_t i = 0; i < n; ++i) {
      int32_t found = -1;
      config_tree_find_child(tree, e, kids[i].name, &found);
      Visit(tree, kids[i].index, depth + 1);
    }
    config_tree_release(kids);
  }
}

void Walk(config_tree* tree) {
  int32_t root = -1;
  if (config_tree_root(tree, &root) == 0) Visit(tree, root, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image;
  if (size > 0 && data[0] % 2 == 0) {
    image.assign(config_tree_builtin_image(), config_tree_builtin_image() + config_tree_builtin_size());
    for (size_t i = 1; i + 3 <= size; i += 3) image[(data[i] | data[i + 1] << 8) % image.size()] = data[i + 2];
  } else {
    image.assign(data, data + size);
  }
  if (!config_tree_validate(image.data(), image.size())) return 0;
  config_tree* tree = config_tree_open_builtin(image.data(), image.size());
  if (!tree) return 0;
  Walk(tree);
  config_tree_free(tree);
  return 0;
}
