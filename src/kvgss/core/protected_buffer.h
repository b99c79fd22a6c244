// Secrets kept encrypted in memory between calls (logon data held by the
// mechanisms). The key is drawn anew in every process, so a protected buffer
// is meaningful only inside the process that made it; it never leaves it.
//
// Each protected buffer carries its own random 16-byte IV in front of its
// ciphertext, so no two buffers share a keystream.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {

// Once per process; called when the library is configured.
uint32_t gssp_init_buffer_protection(uint32_t* minor);
uint32_t gssp_encrypt_buffer(uint32_t* minor, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out);
uint32_t gssp_decrypt_buffer(uint32_t* minor, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out);

}  // namespace kvgss
