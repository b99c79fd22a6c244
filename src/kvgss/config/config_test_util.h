// Small configuration images for tests, laid out like the built-in one
// (level by level, shared strings, padded string table).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/kvgss/config/config_tree.h"

namespace kvgss::testing {

// One element as BuildImage takes it, with children nested by value. The name must not be empty,
// because the validator rejects a name at string offset 0.
struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::string> values;
  std::vector<Node> children;
};

// Flattens the tree breadth first, so the children of one node get consecutive indices and a first
// index plus a count can describe them. All table fields are gathered as 32-bit numbers and
// written low byte first, as the tree reader expects.
inline std::vector<uint8_t> BuildImage(const Node& root) {
  std::vector<std::pair<const Node*, int32_t>> order{{&root, 0}};
  std::vector<int32_t> depth{0};
  // The list grows while it is walked, which makes it the breadth-first queue. Each entry pairs a
  // node with its parent's index; the root names itself, 0.
  for (size_t i = 0; i < order.size(); ++i)
    for (const Node& c : order[i].first->children) {
      order.push_back({&c, static_cast<int32_t>(i)});
      depth.push_back(depth[i] + 1);
    }
  std::string strings(1, '\0');
  std::map<std::string, uint32_t> offsets{{"", 0}};
  // Returns the offset of a text and stores it only the first time; the empty text is offset 0.
  // With "ab" stored at 1, the next new text goes to 4.
  auto str = [&](const std::string& s) {
    auto it = offsets.find(s);
    if (it != offsets.end()) return it->second;
    uint32_t off = static_cast<uint32_t>(strings.size());
    strings += s;
    strings += '\0';
    offsets[s] = off;
    return off;
  };
  std::vector<uint32_t> elems, attrs, values;
  std::map<const Node*, int32_t> index;
  for (size_t i = 0; i < order.size(); ++i) index[order[i].first] = static_cast<int32_t>(i);
  for (size_t i = 0; i < order.size(); ++i) {
    const Node& n = *order[i].first;
    // A leaf gets the element count as its first child, which passes the validator's range check
    // because its child count is zero.
    uint32_t first_child = n.children.empty() ? static_cast<uint32_t>(order.size()) : index[&n.children[0]];
    uint32_t first_attr = static_cast<uint32_t>(attrs.size() / 2);
    for (const auto& [k, v] : n.attrs) {
      attrs.push_back(str(k));
      attrs.push_back(str(v));
    }
    uint32_t first_value = static_cast<uint32_t>(values.size());
    for (const auto& v : n.values) values.push_back(str(v));
    elems.insert(elems.end(), {static_cast<uint32_t>(depth[i]), static_cast<uint32_t>(order[i].second), str(n.name),
                               first_child, static_cast<uint32_t>(n.children.size()), first_attr,
                               static_cast<uint32_t>(n.attrs.size()), first_value,
                               static_cast<uint32_t>(n.values.size())});
  }
  while (strings.size() % 4) strings += '\0';
  // The header is 11 words, so elements begin at byte 44. Two elements of nine words put the
  // attributes at 44 + 72 = 116.
  uint32_t elem_off = 44, attr_off = elem_off + 4 * static_cast<uint32_t>(elems.size());
  uint32_t value_off = attr_off + 4 * static_cast<uint32_t>(attrs.size());
  uint32_t str_off = value_off + 4 * static_cast<uint32_t>(values.size());
  // Last indices are counts minus one, so an empty attribute or value table gives 0xffffffff,
  // which the validator reads as -1.
  std::vector<uint32_t> words = {2,         0, elem_off, static_cast<uint32_t>(order.size() - 1), attr_off,
                                 static_cast<uint32_t>(attrs.size() / 2 - 1), value_off,
                                 static_cast<uint32_t>(values.size() - 1), str_off,
                                 static_cast<uint32_t>(offsets.size() - 1), static_cast<uint32_t>(strings.size())};
  words.insert(words.end(), elems.begin(), elems.end());
  words.insert(words.end(), attrs.begin(), attrs.end());
  words.insert(words.end(), values.begin(), values.end());
  std::vector<uint8_t> out(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i)
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  out.insert(out.end(), strings.begin(), strings.end());
  return out;
}

// Returns a copy, so a test can alter bytes and leave the built-in image as it is.
inline std::vector<uint8_t> BuiltinImage() {
  const uint8_t* p = kvgss_builtin_config_image();
  return {p, p + kvgss_builtin_config_size()};
}

inline uint32_t Field(const std::vector<uint8_t>& img, size_t off) {
  uint32_t v;
  std::memcpy(&v, img.data() + off, 4);
  return v;
}
// Changing the word at offset 4, the generation, in an image behind an open tree makes the next
// config_tree_lock copy that image again.
inline void SetField(std::vector<uint8_t>& img, size_t off, uint32_t v) { std::memcpy(img.data() + off, &v, 4); }

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of this statement, so the file is closed before the
  // caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<std::streamsize>(bytes.size()));
}

// Sets a file's modification time to `seconds` since the epoch.
inline void SetMtime(const std::string& path, time_t seconds) {
  // Sets access time and modification time alike. A reload compares whole seconds, so a rewritten
  // file needs a different second to be noticed.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct TreeDeleter {
  void operator()(config_tree* t) const { config_tree_free(t); }
};
using TreePtr = std::unique_ptr<config_tree, TreeDeleter>;

// The result is null when the version is not 2 or validation fails, which lets tests probe damaged
// images.
inline TreePtr OpenImage(const std::vector<uint8_t>& img) {
  // The built-in opener keeps a pointer to its source: callers keep img alive.
  return TreePtr(config_tree_open_builtin(img.data(), img.size()));
}

}  // namespace kvgss::testing
