// HMAC-SHA256 signatures of Jupyter messages. The signature covers the four
// JSON frames (header, parent header, metadata, content) byte for byte as
// they travel, so a message re-encoded with the same meaning but other bytes
// no longer verifies. An empty key switches signing and checking off.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kv::jupyterkernel {

// 64 lower-case hexadecimal digits of HMAC-SHA256(key, frames...), or the
// empty text when the key is empty.
Result<std::string> SignFrames(std::string_view key, std::span<const std::string> frames);

// Whether `signature` reads as hexadecimal: the first byte that is no
// hexadecimal digit, or an odd length, as the error.
Error CheckSignatureHex(std::string_view signature);

// True when `signature` is the frames' digest in hexadecimal (either case).
// An empty key accepts every signature. A signature that is not 64
// hexadecimal digits is refused before anything is hashed; the digest
// comparison takes the same time wherever the first difference lies.
bool VerifyFrames(std::string_view key, std::string_view signature,
                  std::span<const std::string_view> frames);
bool VerifyFrames(std::string_view key, std::string_view signature,
                  std::span<const std::string> frames);

}  // namespace kv::jupyterkernel
