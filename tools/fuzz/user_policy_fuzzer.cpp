// The user security policy check over what its callers and files feed it: a
// policy image (raw, or patches on a genuine one with IPv4 and IPv6 rules)
// loaded from a file, then a buffer of address and user records checked
// twice, the second time after the file was rewritten with another image.
//
// Input: one byte whose low bit picks raw/patched, two bytes of image
// length, the image bytes, then the records.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/config/image_builder_for_test.h"

using namespace kvgss;

namespace {

const std::vector<uint8_t>& BasePolicy() {
  static const std::vector<uint8_t> image = [] {
    using testing::Node;
    auto filter = [](const char* type, const char* tag, std::vector<std::pair<const char*, const char*>> rules) {
      Node f{"filter", {}, {}, {Node{"appliesto", {{"tagref", tag}}, {}, {}}}};
      if (type) f.attrs.push_back({"type", type});
      for (auto [kind, ip] : rules) f.children.push_back(Node{kind, {{"ip", ip}}, {}, {}});
      return f;
    };
    Node users{"users", {}, {}, {Node{"u", {{"tag", "a"}, {"name", "alice"}}, {}, {}},
                                 Node{"u", {{"tag", "b"}, {"name", "bob"}}, {}, {}}}};
    Node filters{"ipfilters", {}, {},
                 {filter(nullptr, "a", {{"allow", "10.1.0.0/16"}, {"deny", "10.1.2.0/24"}, {"allow", "2001:db8::/32"}}),
                  filter("permissive", "b", {{"deny", "fe80::/10"}, {"deny", "192.168.0.0/255.255.0.0"}}),
                  filter(nullptr, "nobody", {{"allow", "::/0"}, {"allow", "0.0.0.0/0"}})}};
    return testing::BuildImage(Node{"Root", {}, {}, {Node{"system", {}, {}, {users, filters}}}});
  }();
  return image;
}

// The policy file: an anonymous in-memory file named through /proc.
int PolicyFd() {
  static const int fd = memfd_create("policy", 0);
  return fd;
}
std::string PolicyPath() { return "/proc/self/fd/" + std::to_string(PolicyFd()); }

void WritePolicy(const std::vector<uint8_t>& image, time_t mtime) {
  const int fd = PolicyFd();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, image.data(), image.size(), 0) != static_cast<ssize_t>(image.size())) return;
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  futimens(fd, times);
}

uint32_t Check(const uint8_t* records, size_t length) {
  int query = 0;
  uint32_t minor = 0, flags = 0;
  return kvgss_check_user_policy(&minor, &query, nullptr, records, length, &flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || PolicyFd() < 0) return 0;
  const size_t image_length = std::min<size_t>(data[1] | data[2] << 8, size - 3);
  const uint8_t* image_bytes = data + 3;
  const uint8_t* records = image_bytes + image_length;
  const size_t records_length = size - 3 - image_length;

  std::vector<uint8_t> image;
  if (data[0] % 2 == 0) {
    image = BasePolicy();
    for (size_t i = 0; i + 3 <= image_length; i += 3)
      image[(image_bytes[i] | image_bytes[i + 1] << 8) % image.size()] = image_bytes[i + 2];
  } else {
    image.assign(image_bytes, image_bytes + image_length);
  }
  static time_t mtime = 1;
  WritePolicy(image, ++mtime);
  uint32_t minor = 0;
  if (kvgss_reload_user_policy(&minor, PolicyPath().c_str()) != 0) return 0;
  Check(records, records_length);
  // The file changes under the loaded policy: the next check reads it again.
  WritePolicy(BasePolicy(), ++mtime);
  Check(records, records_length);
  return 0;
}
