// Feeds arbitrary text to password masking. Besides not crashing, masking
// must leave a text without the keyword exactly as it was, and must never
// grow a text by more than the masks it puts in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/logging/logging.h"
#include "util/passwordmasking/password_masking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    kv::log::SetLevel(kv::log::Level::Error);
    return true;
  }();
  (void)quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out = kv::GetPasswordMaskedSQL(text);
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  size_t keywords = 0;
  for (size_t at = upper.find("PASSWORD"); at != std::string::npos; at = upper.find("PASSWORD", at + 1)) {
    ++keywords;
  }
  if (keywords == 0 && out != text) __builtin_trap();
  if (out.size() > text.size() + keywords * 12) __builtin_trap();
  return 0;
}
