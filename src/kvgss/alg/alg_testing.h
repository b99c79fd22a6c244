// Test hook: puts the algorithm layer back into its not-initialised state so
// one process can check the behaviour before initialisation.
#pragma once

namespace kvgss {
void alg_testing_reset();
}

#include <cstdint>

namespace kvgss {
struct alg_dh_object;
// Copies the private value (big-endian, right-aligned in `length` bytes) so a
// test can compute the shared secret on its own.
int alg_dh_testing_private(const alg_dh_object* object, uint8_t* out, uint32_t length);
}  // namespace kvgss
