// Internal to the dispatcher (gss_api.cpp, gss_api_more.cpp): the library's
// readiness, its handle records and the mechanism record behind an index.
//
// A library handle is a malloc'ed record around the mechanism's own handle.
// Every operation that hands the mechanism its handle to change or free
// takes the record apart first (Unwrap) and puts a new one around what comes
// back (Wrap), so a caller's old copy of the handle is then a freed record:
// Unwrap clears its tag before freeing it, so that Check refuses the copy
// for as long as the memory has not been used again.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss::detail {

inline constexpr uint32_t kMinorBadName = 0xE10000C8;
inline constexpr uint32_t kMinorBadCred = 0xE10000C9;
inline constexpr uint32_t kMinorBadCtx = 0xE10000CA;

bool Ready();
uint32_t NotReady(uint32_t* minor);

// A null handle passes; a non-null one must carry the tag, the kind and a
// registered mechanism.
bool Check(const kvgss_handle* h, int32_t kind);
// The handle's mechanism when it is usable, else the default mechanism.
int32_t HandleIndex(const kvgss_handle* h);
void* Inner(const kvgss_handle* h);
// Frees the library record (its tag cleared first) and leaves the mechanism's
// handle in its place: `*h` becomes null, the mechanism's handle is returned.
void* Unwrap(kvgss_handle** h);
// A new library record around a mechanism handle (null for a null one).
kvgss_handle* Wrap(void* inner, int32_t index, int32_t kind);
kvgss_mech_record* Rec(int32_t index);

// Tests: Unwrap hands records to `release` instead of free() (null: free()
// again), so that a test can keep a freed record readable and hand it back.
void SetHandleReleaseForTesting(void (*release)(void*));

}  // namespace kvgss::detail
