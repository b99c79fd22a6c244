// The whole configuration path over a configuration image from a file (raw,
// or patches on the built-in one): the library configures itself from it
// (registry, mechanism records, global QOPs, every built-in mechanism's own
// configure step over its settings), then every mechanism's settings are
// walked and its properties built. An image the validation accepts must
// configure or fail cleanly, however its elements are arranged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/api/kvgss_api_more.h"
#include "src/kvgss/config/config_tree.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/jwt/jwt.h"
#include "src/kvgss/krb5/krb5.h"
#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/kvnego/kvnego.h"
#include "src/kvgss/ldap/ldap.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/access_more.h"
#include "src/kvgss/mech/registry.h"

using namespace kvgss;

namespace {

int ImageFd() {
  static const int fd = [] {
    const int f = memfd_create("kvgssconfig", 0);
    // The configure mode below reads the file this variable names.
    if (f >= 0) setenv("KVGSS_BIN_FILE", ("/proc/self/fd/" + std::to_string(f)).c_str(), 1);
    kv2_register_builtin();
    ldap_register_builtin();
    jwt_register_builtin();
    kvnego_register_builtin();
    sspi_register_builtin();
    return f;
  }();
  return fd;
}

void CountSetting(void* user, const char*, uint32_t count, const config_tree_attr*) {
  *static_cast<uint64_t*>(user) += count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ImageFd();
  if (fd < 0 || size == 0) return 0;
  std::vector<uint8_t> image;
  if (data[0] % 2 == 0) {
    image.assign(config_tree_builtin_image(), config_tree_builtin_image() + config_tree_builtin_size());
    for (size_t i = 1; i + 3 <= size; i += 3) image[(data[i] | data[i + 1] << 8) % image.size()] = data[i + 2];
  } else {
    image.assign(data + 1, data + size);
  }
  if (ftruncate(fd, 0) != 0 || pwrite(fd, image.data(), image.size(), 0) != static_cast<ssize_t>(image.size()))
    return 0;

  kvgss_testing_reset_library();
  uint32_t minor = 0;
  kvgss_buffer_desc_struct messages{0, nullptr};
  const uint32_t major = kvgss_configure(&minor, 4, nullptr, &messages);
  gssp_release_buffer(nullptr, &messages);
  if (major == kGssComplete) {
    for (int32_t i = 0; i < kvgss_registry_count(); ++i) {
      const kvgss_mech_record* r = kvgss_registry_record(i);
      uint64_t settings = 0;
      gssp_for_each_mech_setting(&minor, &r->oid, &settings, CountSetting);
      kvgss_buffer_desc_struct props{0, nullptr};
      if (gssp_inquire_mech_properties(&minor, &r->oid, &props) == kGssComplete) gssp_release_buffer(nullptr, &props);
    }
    kvgss_OID_set set = nullptr;
    if (kvgss_indicate_mechs(&minor, &set) == kGssComplete) kvgss_release_oid_set(nullptr, &set);
  }
  kvgss_testing_reset_library();
  return 0;
}
