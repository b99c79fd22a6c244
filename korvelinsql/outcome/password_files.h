// Encrypted password files: "ENCRYPTED_PASSWORD(file:KEYFILE,file:VALUEFILE)"
// in `password` (as the whole value) or inside `logdata`. The key file holds
// the cipher key, an HMAC key and the algorithm settings; the value file the
// encrypted password. An HMAC over the encrypted bytes, the transformation
// and the cipher parameters proves the two files belong together.
//
// Keys and the decrypted bytes are wiped before their buffers are freed; the
// returned password lives only as long as the caller keeps it.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;

struct KeyFileValues {
  std::string version, algorithm, match, key, mackey, mac, transformation;
};
struct ValueFileValues {
  std::string version, match, password, params, hash;
};

// `whole` is true for `password`, false for `logdata`. A text without the
// expression comes back unchanged.
kv::Result<std::string> DecryptPass(const KorvelinConnection& conn, std::string_view text, bool whole);

kv::Result<KeyFileValues> readKeyFile(const KorvelinConnection& conn, const std::string& path);
kv::Result<ValueFileValues> readValueFile(const KorvelinConnection& conn, const std::string& path);

}  // namespace korvelinsql
