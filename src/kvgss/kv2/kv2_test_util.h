// Test and benchmark helpers: the library configured from the built-in tree
// with KV2 in the built-in table, QOP lists put in place per test, and an
// in-process initiator/acceptor handshake through KV2's table.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss::kv2test {

// Configures the registry from the built-in tree with the real KV2 table and
// runs KV2's configure slot. Returns the registry's KV2 table, or null.
inline const kvgss_mech_function_table* ConfigureKv2(std::string* trail) {
  kv2_register_builtin();
  kvgss_testing_reset_registry();
  kvgss_set_initialisers_for_testing(nullptr, 0);
  kvgss_trail_take();
  uint32_t minor = 0;
  if (kvgss_load_mechanisms(&minor, trail, false) != 0) return nullptr;
  kvgss_mech_record* r = kvgss_registry_record(gssp_oid_mech_index(kv2_oid()));
  if (!r || r->table.configure(&minor, 1, nullptr, nullptr) != 0) return nullptr;
  return &r->table;
}

inline kvgss_mech_record* Kv2Record() { return kvgss_registry_record(gssp_oid_mech_index(kv2_oid())); }

// Replaces KV2's four level lists for its lifetime (one QOP per level; a
// null entry leaves that level without a list, so it takes the Default QOP).
class Levels {
 public:
  explicit Levels(std::vector<const alg_qop*> per_level) {
    kvgss_mech_record* r = Kv2Record();
    for (int i = 0; i < 4; ++i) {
      saved_count_[i] = r->level_count[i];
      saved_[i] = r->levels[i];
      own_[i] = i < static_cast<int>(per_level.size()) && per_level[i] ? *per_level[i] : alg_qop{};
      r->level_count[i] = i < static_cast<int>(per_level.size()) && per_level[i] ? 1 : 0;
      r->levels[i] = &own_[i];
    }
  }
  ~Levels() {
    kvgss_mech_record* r = Kv2Record();
    for (int i = 0; i < 4; ++i) {
      r->level_count[i] = saved_count_[i];
      r->levels[i] = saved_[i];
    }
  }
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;

 private:
  uint32_t saved_count_[4];
  alg_qop* saved_[4];
  alg_qop own_[4];
};

// Sets the yes/no property `id` of KV2's configuration records.
inline bool SetKv2Bool(uint16_t id, int32_t value) {
  const uint8_t* rec = nullptr;
  uint32_t minor = 0;
  if (gssp_find_mech_property(&minor, kv2_oid(), id, &rec) != 0) return false;
  auto* p = const_cast<uint8_t*>(rec) + 8;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  return true;
}

struct Buffer {
  kvgss_buffer_desc_struct b{};
  ~Buffer() { std::free(b.value); }
  void Reset() {
    std::free(b.value);
    b = {};
  }
  std::vector<uint8_t> Bytes() const {
    auto* p = static_cast<const uint8_t*>(b.value);
    return std::vector<uint8_t>(p, p + b.length);
  }
};

// One initiator and one acceptor context over KV2's table.
struct Peers {
  const kvgss_mech_function_table* t = nullptr;
  void* icred = nullptr;
  void* acred = nullptr;
  void* ictx = nullptr;
  void* actx = nullptr;
  std::vector<uint32_t> majors;  // every step's major status, in order
  uint32_t last_minor = 0;
  uint32_t init_flags = 0;

  explicit Peers(const kvgss_mech_function_table* table) : t(table) {
    uint32_t minor = 0;
    t->acquire_cred(&minor, nullptr, 0, nullptr, 1, &icred, nullptr, nullptr);
    t->acquire_cred(&minor, nullptr, 0, nullptr, 2, &acred, nullptr, nullptr);
  }
  ~Peers() {
    uint32_t minor = 0;
    if (ictx) t->delete_sec_context(&minor, &ictx, nullptr);
    if (actx) t->delete_sec_context(&minor, &actx, nullptr);
    t->release_cred(&minor, &icred);
    t->release_cred(&minor, &acred);
  }
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;

  uint32_t Init(const kvgss_buffer_desc_struct* in, Buffer* out) {
    out->Reset();
    kvgss_buffer_desc_struct empty{};
    uint32_t time = 0;
    uint32_t major = t->init_sec_context(&last_minor, icred, &ictx, nullptr, kv2_oid(), 0, 0, nullptr, in ? in : &empty,
                                         nullptr, &out->b, &init_flags, &time);
    majors.push_back(major);
    return major;
  }
  uint32_t Accept(const kvgss_buffer_desc_struct* in, Buffer* out) {
    out->Reset();
    uint32_t flags = 0, time = 0;
    uint32_t major =
        t->accept_sec_context(&last_minor, &actx, acred, in, nullptr, nullptr, nullptr, &out->b, &flags, &time, nullptr);
    majors.push_back(major);
    return major;
  }
  // The whole exchange; 0 when both sides completed.
  uint32_t Handshake() {
    Buffer a, b;
    if (Init(nullptr, &a) != 1) return 1;
    if (Accept(&a.b, &b) != 1) return 2;
    uint32_t major = Init(&b.b, &a);
    if (major > 1) return 3;
    const bool confirming = major == 1;
    if (Accept(&a.b, &b) != 0) return 4;
    if (confirming && Init(&b.b, &a) != 0) return 5;
    return 0;
  }
};

}  // namespace kvgss::kv2test
