// One HTTP or HTTPS request, made by the HTTP library in a module of its
// own (http_module.cpp) that is loaded on the first request. The library
// sets up the TLS layer when it is loaded; a kernel that never makes such a
// request (no browser logon, no token refresh) never loads it.
#pragma once

#include "platform/http/http_records.h"

namespace kv::http {

// Redirects are not followed. The request's body and a refused answer are
// wiped from the module's memory before it returns.
Response Send(const Request& request);

}  // namespace kv::http
