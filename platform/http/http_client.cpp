/*
 * Passes each request to a function looked up in a separately loaded module. The first Send loads
 * it and keeps either the entry or the reason there is none, so a failed load is reported again by
 * later calls, not retried.
 */
#include "platform/http/http_client.h"

#include <dlfcn.h>

namespace kv::http {

namespace {

struct Module {
  SendEntry entry = nullptr;
  std::string failure;
};

// Loaded once and kept: the library's TLS state lives as long as the
// process.
const Module& Load() {
  static const Module m = [] {
    Module out;
    // RTLD_NOW makes an unresolved symbol fail here, with a message.
    void* handle = ::dlopen(KV_HTTP_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      out.failure = std::string("the HTTP client cannot be loaded: ") + (why ? why : KV_HTTP_MODULE);
      return out;
    }
    out.entry = reinterpret_cast<SendEntry>(::dlsym(handle, kSendEntry));
    if (!out.entry) out.failure = std::string("the HTTP client has no entry ") + kSendEntry;
    return out;
  }();
  return m;
}

}  // namespace

Response Send(const Request& request) {
  const Module& m = Load();
  Response response;
  if (!m.entry) {
    response.failure = m.failure;
    return response;
  }
  m.entry(&request, &response);
  return response;
}

}  // namespace kv::http
