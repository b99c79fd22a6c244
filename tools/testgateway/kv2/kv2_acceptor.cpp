#include "tools/testgateway/kv2/kv2_acceptor.h"

#include <cstdlib>
#include <mutex>

#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/jwt/jwt.h"
#include "src/kvgss/kvnego/kvnego.h"
#include "src/kvgss/ldap/ldap.h"
#include "src/kvgss/krb5/krb5.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"

namespace testgateway {
namespace {

using namespace kvgss;

const kvgss_mech_function_table* Table() {
  kvgss_mech_record* r = kvgss_registry_record(gssp_oid_mech_index(kv2_oid()));
  return r && r->usable ? &r->table : nullptr;
}

kv::Error Fail(const char* what, uint32_t major, uint32_t minor) {
  return kv::Error::Format("{}: major 0x{:08X}, minor 0x{:08X} ({})", what, major, minor, KV2_status_text(minor))
      .Wrap("KV2 acceptor");
}

Bytes Take(kvgss_buffer_desc_struct* b) {
  const auto* p = static_cast<const uint8_t*>(b->value);
  Bytes out(p, p + b->length);
  gssp_release_buffer(nullptr, b);
  return out;
}

}  // namespace

kv::Error ensureSecurityLibrary() {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  if (kvgss_library_state() == 3 && Table()) return {};
  kv2_register_builtin();
  ldap_register_builtin();
  jwt_register_builtin();
  kvnego_register_builtin();
  sspi_register_builtin();
  uint32_t minor = 0;
  kvgss_buffer_desc_struct messages{};
  uint32_t major = kvgss_configure(&minor, 1, nullptr, &messages);
  gssp_release_buffer(nullptr, &messages);
  if (major && minor != kMinorAlreadyInitialized) return Fail("configuring the security library", major, minor);
  if (!Table()) return kv::Error("KV2 is not available in the security library");
  return {};
}

kv::Result<std::unique_ptr<Kv2Acceptor>> Kv2Acceptor::Create() {
  if (kv::Error e = ensureSecurityLibrary()) return e;
  std::unique_ptr<Kv2Acceptor> a(new Kv2Acceptor());
  uint32_t minor = 0;
  if (uint32_t major = Table()->acquire_cred(&minor, nullptr, 0, nullptr, 2, &a->cred_, nullptr, nullptr))
    return Fail("acquiring the acceptor credential", major, minor);
  return a;
}

Kv2Acceptor::~Kv2Acceptor() {
  const kvgss_mech_function_table* t = Table();
  if (!t) return;
  uint32_t minor = 0;
  if (ctx_) t->delete_sec_context(&minor, &ctx_, nullptr);
  if (cred_) t->release_cred(&minor, &cred_);
}

kv::Result<Bytes> Kv2Acceptor::step(const Bytes& token, Bytes* reply_on_error) {
  const kvgss_mech_function_table* t = Table();
  if (!t) return kv::Error("KV2 is not available in the security library");
  Bytes input = token;
  kvgss_buffer_desc_struct in{input.size(), input.data()};
  uint32_t minor = 0;
  if (first_) {
    int32_t index = -1;
    int present = 0;
    if (uint32_t major = gssp_read_trailer(&minor, &in, &index, nullptr, &present))
      return kv::Error(Fail("reading the first token's trailer", major, minor).Text(), static_cast<int>(minor));
    if (index != gssp_oid_mech_index(kv2_oid()))
      return kv::Error("the first token names another mechanism than KV2", static_cast<int>(kMinorTrailerBadMech));
    first_ = false;
  }
  kvgss_buffer_desc_struct out{};
  uint32_t flags = 0, time = 0;
  const uint32_t major =
      t->accept_sec_context(&minor, &ctx_, cred_, &in, nullptr, nullptr, nullptr, &out, &flags, &time, nullptr);
  Bytes reply = out.value ? Take(&out) : Bytes{};
  if (major > kGssContinueNeeded) {
    if (reply_on_error) *reply_on_error = reply;
    return kv::Error(Fail("context step", major, minor).Text(), static_cast<int>(minor));
  }
  established_ = major == kGssComplete;
  return reply;
}

kv::Result<Bytes> Kv2Acceptor::wrap(const Bytes& plain, bool confidential, int qop) {
  const kvgss_mech_function_table* t = Table();
  if (!t) return kv::Error("KV2 is not available in the security library");
  kvgss_buffer_desc_struct in{plain.size(), const_cast<uint8_t*>(plain.data())}, out{};
  uint32_t minor = 0;
  if (uint32_t major = t->wrap(&minor, ctx_, confidential ? 1 : 0, qop, &in, nullptr, &out))
    return kv::Error(Fail("wrap", major, minor).Text(), static_cast<int>(minor));
  return Take(&out);
}

kv::Result<UnwrapResult> Kv2Acceptor::unwrap(const Bytes& message) {
  const kvgss_mech_function_table* t = Table();
  if (!t) return kv::Error("KV2 is not available in the security library");
  kvgss_buffer_desc_struct in{message.size(), const_cast<uint8_t*>(message.data())}, out{};
  uint32_t minor = 0;
  int conf = 0, qop = 0;
  const uint32_t major = t->unwrap(&minor, ctx_, &in, &out, &conf, &qop);
  if (major > 0xFFFF) return kv::Error(Fail("unwrap", major, minor).Text(), static_cast<int>(minor));
  UnwrapResult r;
  r.plain = Take(&out);
  r.confidential = conf != 0;
  r.qop = qop;
  r.verdict = major;
  return r;
}

}  // namespace testgateway
