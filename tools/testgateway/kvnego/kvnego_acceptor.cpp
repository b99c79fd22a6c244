#include "tools/testgateway/kvnego/kvnego_acceptor.h"

#include <fmt/format.h>

#include "src/kvgss/core/records.h"
#include "src/kvgss/kvnego/kvnego.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"
#include "tools/testgateway/ldap/ldap_acceptor.h"

namespace testgateway {

using namespace kvgss;

namespace {

const kvgss_mech_function_table* Table() {
  kvgss_mech_record* r = kvgss_registry_record(gssp_oid_mech_index(kvnego_oid()));
  return r && r->usable ? &r->table : nullptr;
}

kv::Error Fail(const char* what, uint32_t major, uint32_t minor) {
  return kv::Error::Format("{}: major 0x{:08X}, minor 0x{:08X} ({})", what, major, minor, KVNEGO_status_text(minor))
      .Wrap("KVNEGO acceptor");
}

Bytes Take(kvgss_buffer_desc_struct* b) {
  const auto* p = static_cast<const uint8_t*>(b->value);
  Bytes out(p, p + b->length);
  gssp_release_buffer(nullptr, b);
  return out;
}

}  // namespace

kv::Result<Bytes> kvnegoAuthMechBody() {
  if (kv::Error e = ensureSecurityLibrary()) return e;
  if (!Table()) return kv::Error("KVNEGO is not available in the security library");
  return authMechBody(kvnego_oid(), false);
}

kv::Result<std::unique_ptr<KvnegoAcceptor>> KvnegoAcceptor::Create(Options options) {
  if (kv::Error e = ensureSecurityLibrary()) return e;
  if (!Table()) return kv::Error("KVNEGO is not available in the security library");
  return std::unique_ptr<KvnegoAcceptor>(new KvnegoAcceptor(options));
}

KvnegoAcceptor::~KvnegoAcceptor() {
  uint32_t minor = 0;
  if (ctx_ && Table()) Table()->delete_sec_context(&minor, &ctx_, nullptr);
}

kv::Result<Bytes> KvnegoAcceptor::step(const Bytes& token) {
  const kvgss_mech_function_table* t = Table();
  if (!t) return kv::Error("KVNEGO is not available in the security library");
  Bytes input = token;
  kvgss_buffer_desc_struct in{input.size(), input.data()};
  uint32_t minor = 0;
  if (first_) {
    int32_t index = -1;
    int present = 0;
    if (uint32_t major = gssp_read_trailer(&minor, &in, &index, nullptr, &present))
      return Fail("reading the first token's trailer", major, minor);
    if (index != gssp_oid_mech_index(kvnego_oid())) return kv::Error("the first token names another mechanism than KVNEGO");
    first_ = false;
    if (options_.refuseAll) return kv::Error("The UserId, Password or Account is invalid.", kRefused);
  }
  kvgss_buffer_desc_struct out{};
  const uint32_t major =
      t->accept_sec_context(&minor, &ctx_, nullptr, &in, nullptr, nullptr, nullptr, &out, nullptr, nullptr, nullptr);
  Bytes reply = out.value ? Take(&out) : Bytes{};
  if (major > kGssContinueNeeded) return Fail("context step", major, minor);
  established_ = major == kGssComplete;
  return reply;
}

kv::Result<Bytes> KvnegoAcceptor::wrap(const Bytes& plain, bool confidential, int qop) {
  kvgss_buffer_desc_struct in{plain.size(), const_cast<uint8_t*>(plain.data())}, out{};
  uint32_t minor = 0;
  if (uint32_t major = Table()->wrap(&minor, ctx_, confidential ? 1 : 0, qop, &in, nullptr, &out))
    return Fail("wrap", major, minor);
  return Take(&out);
}

kv::Result<UnwrapResult> KvnegoAcceptor::unwrap(const Bytes& message) {
  kvgss_buffer_desc_struct in{message.size(), const_cast<uint8_t*>(message.data())}, out{};
  uint32_t minor = 0;
  int conf = 0, qop = 0;
  const uint32_t major = Table()->unwrap(&minor, ctx_, &in, &out, &conf, &qop);
  if (major > 0xFFFF) return Fail("unwrap", major, minor);
  UnwrapResult r;
  r.plain = Take(&out);
  r.confidential = conf != 0;
  r.qop = qop;
  r.verdict = major;
  return r;
}

}  // namespace testgateway
