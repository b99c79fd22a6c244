/*
 * Plays the gateway's half of a KV2 logon by calling the mechanism's own function table. Create
 * first makes sure the process's security library is configured, since the table comes from there,
 * and then acquires a credential. step feeds in the client's tokens one by one until established_
 * turns true, after which the inherited MechContext protects messages. The object owns its context
 * and credential, and the destructor gives both back.
 */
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
#include "tools/testgateway/kv2/mech_calls.h"

namespace testgateway {
namespace {

using namespace kvgss;

const MechCalls& Kv2() {
  static const MechCalls calls{kv2_oid(), "KV2", KV2_status_text};
  return calls;
}

}  // namespace

// Sessions on several threads come here through Create. The lock lets one of them configure while
// the others wait and then find the work done.
kv::Error ensureSecurityLibrary() {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  if (kvgss_library_state() == 3 && Kv2().table()) return {};
  kv2_register_builtin();
  ldap_register_builtin();
  jwt_register_builtin();
  kvnego_register_builtin();
  sspi_register_builtin();
  uint32_t minor = 0;
  kvgss_buffer_desc_struct messages{};
  uint32_t major = kvgss_configure(&minor, 1, nullptr, &messages);
  gssp_release_buffer(nullptr, &messages);
  // Being initialised already is no failure, because a driver in the same process may have
  // configured the library first.
  if (major && minor != kMinorAlreadyInitialized) return Kv2().fail("configuring the security library", major, minor);
  if (!Kv2().table()) return kv::Error("KV2 is not available in the security library");
  return {};
}

Kv2Acceptor::Kv2Acceptor() : MechContext(Kv2()) {}

kv::Result<std::unique_ptr<Kv2Acceptor>> Kv2Acceptor::Create() {
  if (kv::Error e = ensureSecurityLibrary(); !e.ok()) return e;
  std::unique_ptr<Kv2Acceptor> a(new Kv2Acceptor());
  uint32_t minor = 0;
  if (uint32_t major = Kv2().table()->acquire_cred(&minor, nullptr, 0, nullptr, 2, &a->cred_, nullptr, nullptr))
    return Kv2().fail("acquiring the acceptor credential", major, minor);
  return a;
}

Kv2Acceptor::~Kv2Acceptor() {
  const kvgss_mech_function_table* t = Kv2().table();
  if (!t) return;
  uint32_t minor = 0;
  if (ctx_) t->delete_sec_context(&minor, &ctx_, nullptr);
  if (cred_) t->release_cred(&minor, &cred_);
}

kv::Result<Bytes> Kv2Acceptor::step(const Bytes& token, Bytes* reply_on_error) {
  Bytes input = token;
  kvgss_buffer_desc_struct in{input.size(), input.data()};
  if (auto e = beginStep(in, true)) return *e;
  const kvgss_mech_function_table* t = Kv2().table();
  uint32_t minor = 0;
  kvgss_buffer_desc_struct out{};
  uint32_t flags = 0, time = 0;
  const uint32_t major =
      t->accept_sec_context(&minor, &ctx_, cred_, &in, nullptr, nullptr, nullptr, &out, &flags, &time, nullptr);
  // Taken before the status is examined, so that the token of a failed step can still reach
  // reply_on_error.
  Bytes reply = out.value ? takeBuffer(&out) : Bytes{};
  if (major > kGssContinueNeeded) {
    if (reply_on_error) *reply_on_error = reply;
    return kv::Error(Kv2().fail("context step", major, minor).Text(), static_cast<int>(minor));
  }
  // A status of kGssContinueNeeded also returns normally but leaves this false, so callers must
  // ask established() rather than rely on a successful step.
  established_ = major == kGssComplete;
  return reply;
}

}  // namespace testgateway
