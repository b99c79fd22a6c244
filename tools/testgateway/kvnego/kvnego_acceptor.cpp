#include "tools/testgateway/kvnego/kvnego_acceptor.h"

#include <fmt/format.h>

#include "src/kvgss/core/records.h"
#include "src/kvgss/kvnego/kvnego.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"
#include "tools/testgateway/kv2/mech_calls.h"
#include "tools/testgateway/ldap/ldap_acceptor.h"

namespace testgateway {

using namespace kvgss;

namespace {

const MechCalls& Kvnego() {
  static const MechCalls calls{kvnego_oid(), "KVNEGO", KVNEGO_status_text};
  return calls;
}

}  // namespace

kv::Result<Bytes> kvnegoAuthMechBody() {
  if (kv::Error e = ensureSecurityLibrary()) return e;
  if (!Kvnego().table()) return kv::Error("KVNEGO is not available in the security library");
  return authMechBody(kvnego_oid(), false);
}

kv::Result<std::unique_ptr<KvnegoAcceptor>> KvnegoAcceptor::Create(Options options) {
  if (kv::Error e = ensureSecurityLibrary()) return e;
  if (!Kvnego().table()) return kv::Error("KVNEGO is not available in the security library");
  return std::unique_ptr<KvnegoAcceptor>(new KvnegoAcceptor(options));
}

KvnegoAcceptor::KvnegoAcceptor(Options o) : MechContext(Kvnego()), options_(o) {}

KvnegoAcceptor::~KvnegoAcceptor() {
  uint32_t minor = 0;
  if (ctx_ && Kvnego().table()) Kvnego().table()->delete_sec_context(&minor, &ctx_, nullptr);
}

kv::Result<Bytes> KvnegoAcceptor::step(const Bytes& token) {
  Bytes input = token;
  kvgss_buffer_desc_struct in{input.size(), input.data()};
  const bool first = first_;
  if (auto e = beginStep(in, false)) return *e;
  if (first && options_.refuseAll) return kv::Error("The UserId, Password or Account is invalid.", kRefused);
  const kvgss_mech_function_table* t = Kvnego().table();
  uint32_t minor = 0;
  kvgss_buffer_desc_struct out{};
  const uint32_t major =
      t->accept_sec_context(&minor, &ctx_, nullptr, &in, nullptr, nullptr, nullptr, &out, nullptr, nullptr, nullptr);
  Bytes reply = out.value ? takeBuffer(&out) : Bytes{};
  if (major > kGssContinueNeeded) return Kvnego().fail("context step", major, minor);
  established_ = major == kGssComplete;
  return reply;
}

}  // namespace testgateway
