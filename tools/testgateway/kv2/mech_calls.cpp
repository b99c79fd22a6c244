/*
 * Runs the calls the acceptors share against a mechanism's function table and turns major and
 * minor statuses into kv::Error. A step goes through MechContext::beginStep first, which checks
 * the table and, until one token has passed, the trailer; wrap and unwrap look the table up again
 * and hand it the context. Output buffers pass through takeBuffer. MechCalls holds no logon state:
 * the context and the first-token flag live in MechContext.
 */
#include "tools/testgateway/kv2/mech_calls.h"

#include <fmt/format.h>

#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"

namespace testgateway {

using namespace kvgss;

const kvgss_mech_function_table* MechCalls::table() const {
  kvgss_mech_record* r = kvgss_registry_record(gssp_oid_mech_index(oid));
  return r && r->usable ? &r->table : nullptr;
}

kv::Error MechCalls::fail(const char* what, uint32_t major, uint32_t minor) const {
  return kv::Error::Format("{}: major 0x{:08X}, minor 0x{:08X} ({})", what, major, minor, statusText(minor))
      .Wrap(fmt::format("{} acceptor", name));
}

bool MechCalls::readTrailer(kvgss_buffer_desc_struct& in, uint32_t& major, uint32_t& minor, bool& otherMech) const {
  int32_t index = -1;
  int present = 0;
  otherMech = false;
  // A failed read returns before the index is compared, so otherMech stays false and the caller
  // can tell an unreadable trailer from one that names another mechanism.
  major = gssp_read_trailer(&minor, &in, &index, nullptr, &present);
  if (major) return false;
  otherMech = index != gssp_oid_mech_index(oid);
  return !otherMech;
}

std::optional<kv::Error> MechContext::beginStep(kvgss_buffer_desc_struct& in, bool withCodes) {
  if (!calls_.table()) return kv::Error(fmt::format("{} is not available in the security library", calls_.name));
  if (!first_) return std::nullopt;
  uint32_t major = 0, minor = 0;
  bool otherMech = false;
  if (!calls_.readTrailer(in, major, minor, otherMech)) {
    if (otherMech) {
      std::string text = fmt::format("the first token names another mechanism than {}", calls_.name);
      return withCodes ? kv::Error(text, static_cast<int>(kMinorTrailerBadMech)) : kv::Error(text);
    }
    kv::Error e = calls_.fail("reading the first token's trailer", major, minor);
    return withCodes ? kv::Error(e.Text(), static_cast<int>(minor)) : e;
  }
  // Cleared only once a trailer has passed, so a rejected first token leaves the check in force
  // for the next one.
  first_ = false;
  return std::nullopt;
}

Bytes takeBuffer(kvgss_buffer_desc_struct* b) {
  const auto* p = static_cast<const uint8_t*>(b->value);
  Bytes out(p, p + b->length);
  gssp_release_buffer(nullptr, b);
  return out;
}

kv::Result<Bytes> MechCalls::wrap(void* ctx, const Bytes& plain, bool confidential, int qop) const {
  const kvgss_mech_function_table* t = table();
  if (!t) return kv::Error(fmt::format("{} is not available in the security library", name));
  kvgss_buffer_desc_struct in{plain.size(), const_cast<uint8_t*>(plain.data())}, out{};
  uint32_t minor = 0;
  if (uint32_t major = t->wrap(&minor, ctx, confidential ? 1 : 0, qop, &in, nullptr, &out))
    return kv::Error(fail("wrap", major, minor).Text(), static_cast<int>(minor));
  return takeBuffer(&out);
}

kv::Result<UnwrapResult> MechCalls::unwrap(void* ctx, const Bytes& message) const {
  const kvgss_mech_function_table* t = table();
  if (!t) return kv::Error(fmt::format("{} is not available in the security library", name));
  kvgss_buffer_desc_struct in{message.size(), const_cast<uint8_t*>(message.data())}, out{};
  uint32_t minor = 0;
  int conf = 0, qop = 0;
  const uint32_t major = t->unwrap(&minor, ctx, &in, &out, &conf, &qop);
  // The low 16 bits hold supplementary information, not errors: a major of 2 (duplicate) goes on
  // and returns its plain bytes with the verdict, while 0x00060000 is an error. wrap fails on any
  // nonzero major.
  if (major > 0xFFFF) return kv::Error(fail("unwrap", major, minor).Text(), static_cast<int>(minor));
  UnwrapResult r;
  r.plain = takeBuffer(&out);
  r.confidential = conf != 0;
  r.qop = qop;
  r.verdict = major;
  return r;
}

}  // namespace testgateway
