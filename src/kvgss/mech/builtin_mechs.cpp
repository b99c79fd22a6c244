// The built-in initialiser table. A mechanism no linked implementation
// registered keeps a table whose configure slot answers
// "failed to initialize properly and will be disabled", so configuration
// takes it out of service instead of pretending it can log on.
#include <atomic>
#include <cstring>

#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/mech_table.h"

namespace kvgss {
namespace {

// Both outputs are optional; the failing major alone already marks the mechanism as unusable.
uint32_t NotBuiltConfigure(uint32_t* minor, int, const kvgss_buf*, kvgss_buf* message) {
  if (message) gssp_buffer_from_string(nullptr, message, "mechanism not built into this library\n");
  if (minor) *minor = kMinorMechDisabled;
  return kGssFailure;
}

// N only serves to give each placeholder a static table of its own. Apart from configure, the
// slots stay null.
template <int N>
const kvgss_mech_function_table* NotBuilt() {
  static kvgss_mech_function_table table;
  std::memset(&table, 0, sizeof table);
  table.version = 1;
  table.configure = NotBuiltConfigure;
  return &table;
}

// Kept apart from kBuiltin so that a replaced entry can be put back. Entry i must have the same
// name in both arrays.
constexpr kvgss_mech_initialiser kPlaceholders[] = {
    {"KV2_init", NotBuilt<0>},    {"ldapv3_init", NotBuilt<1>}, {"SSPI_init", NotBuilt<2>},
    {"KVNEGO_init", NotBuilt<3>}, {"JWT_init", NotBuilt<4>},
};
kvgss_mech_initialiser kBuiltin[] = {kPlaceholders[0], kPlaceholders[1], kPlaceholders[2], kPlaceholders[3],
                                     kPlaceholders[4]};

// Null means that kBuiltin is in use, and g_count is then ignored.
std::atomic<const kvgss_mech_initialiser*> g_table{nullptr};
std::atomic<uint32_t> g_count{0};

}  // namespace

const kvgss_mech_initialiser* kvgss_builtin_initialisers(uint32_t* count) {
  // Pairs with the release store in the setter: a reader that sees the new table also sees the
  // count stored before it.
  const kvgss_mech_initialiser* t = g_table.load(std::memory_order_acquire);
  if (!t) {
    *count = static_cast<uint32_t>(std::size(kBuiltin));
    return kBuiltin;
  }
  *count = g_count.load();
  return t;
}

kvgss_mech_function_table* kvgss_begin_mech_table(kvgss_mech_function_table* table,
                                                  decltype(kvgss_mech_function_table::acquire_cred) acquire,
                                                  decltype(kvgss_mech_function_table::release_cred) release,
                                                  decltype(kvgss_mech_function_table::inquire_cred) inquire,
                                                  decltype(kvgss_mech_function_table::init_sec_context) init) {
  // Clears what an earlier call left, so a slot the mechanism does not set reads as not available.
  std::memset(table, 0, sizeof *table);
  table->version = 1;
  table->acquire_cred = acquire;
  table->release_cred = release;
  table->inquire_cred = inquire;
  table->init_sec_context = init;
  return table;
}

// Changes only the function, so names and order stay fixed. The match is exact: "kv2_init" finds
// nothing and returns false.
bool kvgss_set_builtin_init(const char* name, kvgss_mech_init_fn fn) {
  if (!name) return false;
  for (size_t i = 0; i < std::size(kBuiltin); ++i)
    if (std::strcmp(kBuiltin[i].name, name) == 0) {
      kBuiltin[i].init = fn ? fn : kPlaceholders[i].init;
      return true;
    }
  return false;
}

void kvgss_set_initialisers_for_testing(const kvgss_mech_initialiser* table, uint32_t count) {
  // The count must be stored before the table, or a reader could pair the new table with the old
  // count.
  g_count.store(count);
  g_table.store(table, std::memory_order_release);
}

}  // namespace kvgss
