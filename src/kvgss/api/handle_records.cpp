// The dispatcher's helpers that both of its files use; see api_internal.h.
#include <atomic>
#include <cstdlib>

#include "src/kvgss/api/api_internal.h"
#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"

namespace kvgss::detail {

namespace {
// Null means the handles are given back with free; a test can install another function to observe
// each release.
std::atomic<void (*)(void*)> g_release{nullptr};
}  // namespace

// State 3 is the final, configured state; 1 and 2 still count as not ready.
bool Ready() { return kvgss_library_state() == 3; }
uint32_t NotReady(uint32_t* minor) { return Status(minor, kMinorNotReady, kGssFailure); }

// The detailed minor status is dropped because callers report one of their own.
bool Check(const kvgss_handle* h, int32_t kind) { return gssp_check_handle(nullptr, h, kind) == kGssComplete; }

// Unlike Rec, this also demands a usable record, and falls back to the default mechanism for a
// null or unusable handle.
int32_t HandleIndex(const kvgss_handle* h) {
  if (h) {
    const kvgss_mech_record* r = kvgss_registry_record(h->mech_index);
    if (r && r->usable) return h->mech_index;
  }
  return kvgss_registry_default_index();
}

void* Inner(const kvgss_handle* h) { return h ? h->mech_handle : nullptr; }

// Frees only the library's shell. The mechanism's object survives and passes to the caller, who
// must wrap it again or dispose of it.
void* Unwrap(kvgss_handle** h) {
  void* inner = *h ? (*h)->mech_handle : nullptr;
  if (*h) {
    (*h)->tag = 0;
    if (auto release = g_release.load(std::memory_order_acquire)) {
      release(*h);
    } else {
      std::free(*h);
    }
  }
  *h = nullptr;
  return inner;
}

kvgss_handle* Wrap(void* inner, int32_t index, int32_t kind) {
  // Null stays null, so callers can wrap results without testing them.
  if (!inner) return nullptr;
  auto* h = static_cast<kvgss_handle*>(std::malloc(sizeof(kvgss_handle)));
  if (!h) return nullptr;
  *h = {kHandleTag, index, kind, inner};
  return h;
}

kvgss_mech_record* Rec(int32_t index) { return kvgss_registry_record(index); }

void SetHandleReleaseForTesting(void (*release)(void*)) { g_release.store(release, std::memory_order_release); }

}  // namespace kvgss::detail
