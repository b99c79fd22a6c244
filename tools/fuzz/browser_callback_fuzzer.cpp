// The browser logon's callback request line comes from whatever connects to
// the loopback listener. Besides not crashing: only a GET of the callback
// prefix is taken, escaping round-trips through unescaping, and the address
// escaping leaves no byte that could end an argument or a line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvelinsql/logon/browser_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view prefix = "/openid-callback?";
  auto params = korvelinsql::parseCallbackRequestLine(text, prefix);
  if (params && !text.starts_with("GET /openid-callback?")) __builtin_trap();

  if (korvelinsql::queryUnescape(korvelinsql::queryEscape(text)) != text) __builtin_trap();
  for (unsigned char c : korvelinsql::escapeUnsafeURLBytes(text))
    if (c <= 0x20 || c >= 0x7F || c == '"') __builtin_trap();
  (void)korvelinsql::discoveryDocumentURL(text);
  return 0;
}
