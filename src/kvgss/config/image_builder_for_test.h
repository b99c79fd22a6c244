// Builds small configuration images for tests, in the same layout as the
// built-in one (level by level, shared strings).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kvgss::testing {

// Children are held by value, so a whole tree can be written as one literal. Their order decides
// the element numbers in the image.
struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::string> values;
  std::vector<Node> children;
};

// Appends the low byte first, whatever the host. Get and Set copy in host order, so they match
// this on a little-endian machine.
inline void Put(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> BuildImage(const Node& root, uint32_t version = 2) {
  std::vector<const Node*> order{&root};
  std::vector<uint32_t> parent{0}, depth{0};
  // order grows while it is walked, hence the index instead of an iterator. Going level by level
  // keeps siblings next to each other, which lets a record name its children by first index and
  // count.
  for (size_t i = 0; i < order.size(); ++i)
    for (const Node& c : order[i]->children) {
      order.push_back(&c);
      parent.push_back(static_cast<uint32_t>(i));
      depth.push_back(depth[i] + 1);
    }
  // Offset 0 is kept for the empty string.
  std::map<std::string, uint32_t> offsets{{"", 0}};
  std::vector<uint8_t> strings{0};
  // Returns the offset of an equal string already stored, so equal texts share one entry.
  auto s = [&](const std::string& t) {
    auto it = offsets.find(t);
    if (it != offsets.end()) return it->second;
    uint32_t off = static_cast<uint32_t>(strings.size());
    offsets[t] = off;
    strings.insert(strings.end(), t.begin(), t.end());
    strings.push_back(0);
    return off;
  };
  std::vector<uint8_t> elements, attrs, values;
  // Starts at 1 because the root is element 0. In a root with three children the root gets 1 and
  // 3, and the next range starts at 4; an element without children still gets a start, with count
  // 0.
  uint32_t next_child = 1, n_attrs = 0, n_values = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const Node& e = *order[i];
    Put(&elements, depth[i]);
    Put(&elements, parent[i]);
    Put(&elements, s(e.name));
    Put(&elements, next_child);
    Put(&elements, static_cast<uint32_t>(e.children.size()));
    next_child += static_cast<uint32_t>(e.children.size());
    // The start of the attribute range, written before the element's own attributes are counted
    // below.
    Put(&elements, n_attrs);
    Put(&elements, static_cast<uint32_t>(e.attrs.size()));
    Put(&elements, n_values);
    Put(&elements, static_cast<uint32_t>(e.values.size()));
    for (const auto& [k, v] : e.attrs) {
      Put(&attrs, s(k));
      Put(&attrs, s(v));
      ++n_attrs;
    }
    for (const auto& v : e.values) {
      Put(&values, s(v));
      ++n_values;
    }
  }
  while (strings.size() % 4) strings.push_back(0);
  std::vector<uint8_t> img;
  const uint32_t element_off = 44, attr_off = element_off + static_cast<uint32_t>(elements.size()),
                 value_off = attr_off + static_cast<uint32_t>(attrs.size()),
                 string_off = value_off + static_cast<uint32_t>(values.size());
  // Counts are stored as last indices, so an empty attribute or value table wraps to 0xFFFFFFFF.
  for (uint32_t v : {version, 0u, element_off, static_cast<uint32_t>(order.size() - 1), attr_off, n_attrs - 1,
                     value_off, n_values - 1, string_off, static_cast<uint32_t>(offsets.size() - 1),
                     static_cast<uint32_t>(strings.size())})
    Put(&img, v);
  img.insert(img.end(), elements.begin(), elements.end());
  img.insert(img.end(), attrs.begin(), attrs.end());
  img.insert(img.end(), values.begin(), values.end());
  img.insert(img.end(), strings.begin(), strings.end());
  return img;
}

// Copies the bytes, so off need not be aligned; off + 4 must not pass the end of the image.
inline uint32_t Get(const std::vector<uint8_t>& img, size_t off) {
  uint32_t v;
  std::memcpy(&v, img.data() + off, 4);
  return v;
}
inline void Set(std::vector<uint8_t>* img, size_t off, uint32_t v) { std::memcpy(img->data() + off, &v, 4); }

}  // namespace kvgss::testing
