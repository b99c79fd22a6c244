// No secret may stay behind in memory the security client gives back: the
// client logs on once with each mechanism against the test gateway's
// acceptors while every block it frees is searched for a piece of the
// password or token (freed_memory_watch.h). The acceptors' own calls run
// unwatched: the server side reads the password by design.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvsso/freed_memory_watch.h"
#include "korvsso/korvsso.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/mech_table.h"
#include "tools/testgateway/jwt/hs256.h"
#include "tools/testgateway/jwt/jwt_acceptor.h"
#include "tools/testgateway/krb5/krb5_acceptor.h"
#include "tools/testgateway/krb5/test_kdc.h"
#include "tools/testgateway/kv2/kv2_acceptor.h"
#include "tools/testgateway/kvnego/kvnego_acceptor.h"
#include "tools/testgateway/ldap/ldap_acceptor.h"

namespace {

using namespace kvgss;
using freedmemory::Watch;
using testgateway::Bytes;

// One mechanism's server side, driven a step at a time.
struct Server {
  virtual ~Server() = default;
  virtual kv::Result<Bytes> step(const Bytes& token) = 0;
  virtual kv::Result<Bytes> wrap(const Bytes& plain) = 0;
};
template <class A>
struct ServerOf : Server {
  explicit ServerOf(std::unique_ptr<A> a) : a(std::move(a)) {}
  kv::Result<Bytes> step(const Bytes& token) override { return a->step(token); }
  kv::Result<Bytes> wrap(const Bytes& plain) override {
    // The acceptors' wrap methods differ in signature. If the call with a third argument compiles,
    // it is used with 0 passed there, otherwise the two-argument call. The choice is made per
    // acceptor type, so the branch not taken is never instantiated.
    if constexpr (requires { a->wrap(plain, true, 0); }) {
      return a->wrap(plain, true, 0);
    } else {
      return a->wrap(plain, true);
    }
  }
  std::unique_ptr<A> a;
};
template <class A>
std::unique_ptr<Server> Serve(kv::Result<std::unique_ptr<A>> a) {
  // The error text is streamed only when the check fails, so error() is not called on a good
  // result. The failure does not stop the test by itself; the null returned here trips the
  // caller's ASSERT_NE.
  EXPECT_TRUE(a.ok()) << a.error().Text();
  return a.ok() ? std::make_unique<ServerOf<A>>(std::move(*a)) : nullptr;
}

// An AuthMech parcel around a body the acceptors build.
Bytes Parcel(const Bytes& body) {
  // Flavor 167, then a length of zero that is filled in once the size is known. It is big-endian
  // and counts these four bytes too: a 300-byte body gives 304, stored as 1 and 48.
  Bytes p = {0, 167, 0, 0};
  p.reserve(p.size() + body.size());
  p.insert(p.end(), body.begin(), body.end());
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size());
  return p;
}

// The pointers are borrowed, so the strings behind them must outlive the LogOn call.
struct Logon {
  const char* what;
  const char* mech;         // the user's mechanism name, eight characters
  uint32_t negotiation;     // the gateway's negotiation level
  const char* user;         // as the driver quotes it
  // The quotes are part of the string, while kPassword is the same text without them.
  const char* password;
  const char* logon_data;   // or null
  const char* host;
};

// The entry points as the driver calls them for one logon, every token
// taken to `server`, then one protected message each way and the end.
void LogOn(const Logon& l, const Bytes& auth_mech, Server& server, const char* secret) {
  // Starts before the first client call, so that blocks freed while the parcel is read are
  // searched as well.
  Watch watch(secret);
  uint32_t minor = 0;
  security_struct* sec = nullptr;
  // This must come first: it creates the record in sec, and the setters below return
  // KORVSSO_INVALID_ARG without one.
  ASSERT_EQ(gss_append_common_mechs_list(&sec, 0, &minor, auth_mech.data(), auth_mech.size()), 0u) << std::hex << minor;
  const size_t data_length = l.logon_data ? std::strlen(l.logon_data) : 0;
  ASSERT_EQ(gss_set_user_mech_info(&sec, 0, &minor, l.mech, reinterpret_cast<const uint8_t*>(l.logon_data), data_length),
            0u);
  ASSERT_EQ(gss_set_mech_char_set(&sec, &minor, 191), 0u);
  ASSERT_EQ(gss_set_gtw_negomech_level(&sec, l.negotiation), 0u);
  uint32_t max = 0;
  ASSERT_EQ(gss_init(&sec, 0, &minor, &max, nullptr, l.host, std::strlen(l.user), l.user, std::strlen(l.password),
                     l.password, 0, nullptr),
            0u)
      << std::hex << minor;
  Bytes reply;
  uint32_t major = 0;
  // The first call gets an empty input, later ones the server's reply. The cap turns an exchange
  // that never completes into a failure at the check after the loop, not a hang.
  for (int rounds = 0; rounds < 8; ++rounds) {
    kvgss_buffer_desc_struct in{reply.size(), reply.data()}, out{};
    major = gss_call(&sec, 0, &minor, &in, &out);
    // Complete and continue-needed pass; GSS error codes sit in the upper sixteen bits and are
    // therefore larger.
    ASSERT_LE(major, kGssContinueNeeded) << std::hex << minor;
    // The copy is taken before the release, because out.value belongs to the client library and is
    // gone afterwards.
    Bytes token(static_cast<uint8_t*>(out.value), static_cast<uint8_t*>(out.value) + out.length);
    do_gss_release_buffer(&minor, &out);
    reply.clear();
    if (!token.empty()) {
      Watch::Pause pause;
      auto r = server.step(token);
      ASSERT_TRUE(r.ok()) << r.error().Text();
      reply = *r;
    }
    // Both sides must be done. If the client is complete but the server still replied, one more
    // round delivers that reply.
    if (major == 0 && reply.empty()) break;
  }
  ASSERT_EQ(major, 0u);
  const char request[] = "SELECT 1";
  // The terminating zero is left out, so 8 bytes are sent.
  kvgss_buffer_desc_struct msg{sizeof request - 1, const_cast<char*>(request)}, wrapped{}, back{};
  int conf = 0, qop = 0;
  ASSERT_EQ(korvsso_gss_wrap(&sec, &minor, 1, 0, &msg, &conf, &wrapped), 0u) << std::hex << minor;
  do_gss_release_buffer(&minor, &wrapped);
  // The lambda bounds the pause: watching resumes when it returns, before the unwrap below runs.
  kv::Result<Bytes> answer = [&] {
    Watch::Pause pause;
    return server.wrap(Bytes(40, 'a'));
  }();
  ASSERT_TRUE(answer.ok()) << answer.error().Text();
  kvgss_buffer_desc_struct ain{answer->size(), answer->data()};
  ASSERT_EQ(korvsso_gss_unwrap(&sec, &minor, &ain, &back, &conf, &qop), 0u) << std::hex << minor;
  do_gss_release_buffer(&minor, &back);
  // The record is torn down before the hits are read, so that blocks freed by gss_term count too.
  ASSERT_EQ(gss_term(&sec, 0, &minor), 0u);
  EXPECT_EQ(watch.Hits(), 0) << l.what << ": " << watch.Hits() << " freed block(s) held the secret, first: ["
                             << watch.FirstHit() << "]";
}

class FreedSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library and korvsso's own flag are reset together. With the flag left set, the version
    // call below would skip configuring the library.
    kvgss_testing_reset_library();
    korvsso_testing_reset();
    kvgss_set_initialisers_for_testing(nullptr, 0);
    uint32_t minor = 0;
    kvgss_version_desc_struct v{};
    ASSERT_EQ(do_gss_inquire_version_v2(0, &minor, &v, nullptr), 0u) << std::hex << minor;
  }
  void TearDown() override {
    kvgss_testing_reset_library();
    korvsso_testing_reset();
  }
};

constexpr char kPassword[] = "Qx7-Pw9-Zr4k";

TEST_F(FreedSecrets, KeyedMechanisms) {
  // The negotiating mechanism settles on KV2 with the same password.
  const Logon kv2{"KV2", "KV2     ", 0, "\"dbc\"", "\"Qx7-Pw9-Zr4k\"", nullptr, "127.0.0.1"};
  const Logon ldap{"LDAP", "ldap    ", 0, "\"dbc\"", "\"Qx7-Pw9-Zr4k\"", nullptr, "127.0.0.1"};
  const Logon kvnego{"KVNEGO", "KVNEGO  ", 1, "\"dbc\"", "\"Qx7-Pw9-Zr4k\"", nullptr, "127.0.0.1"};
  {
    auto body = testgateway::kvnegoAuthMechBody();
    ASSERT_TRUE(body.ok());
    auto server = Serve(testgateway::Kv2Acceptor::Create());
    ASSERT_NE(server, nullptr);
    int32_t len = 0;
    uint8_t* der = nullptr;
    ASSERT_EQ(gssp_oid_string_to_der(nullptr, 0, 0, "1.3.6.1.4.1.1637.1.1012.1.1.9", &len, &der), 0u);
    kvgss_OID_desc_struct oid{static_cast<uint32_t>(len), der};
    Bytes parcel = Parcel(testgateway::authMechBody(&oid, true));
    // oid still points into der, so it must not be used past this line; parcel is already built.
    gssp_release_octets(der);
    LogOn(kv2, parcel, *server, kPassword);
  }
  {
    auto body = testgateway::ldapAuthMechBody();
    ASSERT_TRUE(body.ok());
    testgateway::LdapAcceptor::Options o;
    // Compares against the names without quotes, so the logon passes only if the quotes are gone
    // by the time the acceptor sees them.
    o.check = [](const std::string& user, const std::string& password) { return user == "dbc" && password == kPassword; };
    auto server = Serve(testgateway::LdapAcceptor::Create(o));
    ASSERT_NE(server, nullptr);
    LogOn(ldap, Parcel(*body), *server, kPassword);
  }
  {
    auto body = testgateway::kvnegoAuthMechBody();
    ASSERT_TRUE(body.ok());
    auto server = Serve(testgateway::KvnegoAcceptor::Create({}));
    ASSERT_NE(server, nullptr);
    LogOn(kvnego, Parcel(*body), *server, kPassword);
  }
}

TEST_F(FreedSecrets, JwtToken) {
  const std::string key = "gateway-signing-key";
  const std::string token = testgateway::makeHs256Token(R"({"sub":"dbc"})", key);
  const std::string logon_data = "token=" + token;
  // The signature is the part no other text shares.
  const std::string signature = token.substr(token.rfind('.') + 1);
  auto body = testgateway::jwtAuthMechBody();
  ASSERT_TRUE(body.ok());
  testgateway::JwtAcceptor::Options o;
  o.key = key;
  auto server = Serve(testgateway::JwtAcceptor::Create(o));
  ASSERT_NE(server, nullptr);
  // User and password are empty, so the token in logon_data is the only credential.
  const Logon jwt{"JWT", "JWT     ", 0, "", "", logon_data.c_str(), "127.0.0.1"};
  LogOn(jwt, Parcel(*body), *server, signature.c_str());
}

TEST_F(FreedSecrets, KerberosPassword) {
  testgateway::TestKdc::Options ko;
  ko.users = {{"alice", kPassword}};
  auto kdc = testgateway::TestKdc::Start(ko);
  // Where the test KDC cannot start, the test is skipped and does not count as a failure.
  if (!kdc.ok()) GTEST_SKIP() << "no KDC: " << kdc.error().Text();
  auto body = testgateway::krb5AuthMechBody();
  ASSERT_TRUE(body.ok());
  auto server = Serve(testgateway::Krb5Acceptor::Create({}));
  ASSERT_NE(server, nullptr);
  const Logon krb5{"KRB5", "KRB5    ", 0, "\"alice\"", "\"Qx7-Pw9-Zr4k\"", nullptr, "localhost"};
  LogOn(krb5, Parcel(*body), *server, kPassword);
}

}  // namespace
