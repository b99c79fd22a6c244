/*
 * Exercises the negotiation mechanism through its registered function table, with initiator and
 * acceptor in one process passing tokens to each other by hand. The contexts are also cast to
 * their internal type, so the tests can check entry states and the selected candidate as well as
 * the returned codes. One test fixes the order of the candidates, on which selection depends.
 * Another runs a full negotiation, then protects a message and reads the log back. The last covers
 * refused arguments and status texts.
 */
#include "src/kvgss/kvnego/kvnego.h"

#include <gtest/gtest.h>

#include <string>

#include "src/kvgss/core/records.h"
#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/kvnego/kvnego_internal.h"
#include "src/kvgss/ldap/ldap.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/registry.h"
#include "tools/testgateway/kv2/kv2_acceptor.h"

namespace kvgss {
namespace {

using kvnego::Bytes;

// Null when the mechanism is not registered or not usable. SetUp asserts on this, so the test
// bodies can use the pointer unchecked.
const kvgss_mech_function_table* Table() {
  kvgss_mech_record* r = kvgss_registry_record(gssp_oid_mech_index(kvnego_oid()));
  return r && r->usable ? &r->table : nullptr;
}

// An unknown identifier becomes "?", so a failed comparison prints something readable. The bytes
// are only borrowed for the lookup.
std::string NameOf(const Bytes& oid) {
  kvgss_OID_desc_struct o{static_cast<uint32_t>(oid.size()), const_cast<uint8_t*>(oid.data())};
  const char* name = nullptr;
  uint32_t m = 0;
  return gssp_oid_to_mechstr(&m, &o, &name) == kGssComplete && name ? name : "?";
}

// Copies first and releases afterwards; the buffer's old bytes must not be used after the call.
Bytes Take(kvgss_buffer_desc_struct* b) {
  const auto* p = static_cast<const uint8_t*>(b->value);
  Bytes out(p, p + b->length);
  gssp_release_buffer(nullptr, b);
  return out;
}

class KvnegoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library is made ready before the table is looked up. A fatal failure in SetUp keeps the
    // test body from running.
    ASSERT_TRUE(testgateway::ensureSecurityLibrary().ok());
    ASSERT_NE(Table(), nullptr);
  }
};

TEST_F(KvnegoTest, NegotiableListOrder) {
  // JWT (rank 30), Kerberos (40) and LDAP (70) authenticate; KV2 does not
  // and comes last.
  std::vector<std::string> names;
  for (const auto& e : kvnego::NegotiableList()) names.push_back(NameOf(e.oid));
  EXPECT_EQ(names, (std::vector<std::string>{"JWT", "KRB5", "ldap", "KV2"}));
}

struct Side {
  const kvgss_mech_function_table* t = Table();
  void* cred = nullptr;
  void* ctx = nullptr;
  uint32_t minor = 0;
  // Runs on an early return from an ASSERT too. The context goes before the credential it was made
  // with.
  ~Side() {
    if (ctx) t->delete_sec_context(&minor, &ctx, nullptr);
    if (cred) t->release_cred(&minor, &cred);
  }
};

// The initiator with a logon string; the acceptor without a credential of
// its own (its candidates' accept steps need none).
TEST_F(KvnegoTest, InProcessNegotiationSettlesOnTheMechanismBothSidesCanRun) {
  Side ini, acc;
  const std::string logon = "authcid=alice";
  kvgss_buffer_desc_struct text{logon.size(), const_cast<char*>(logon.data())};
  gssp_name* name = nullptr;
  ASSERT_EQ(gssp_import_name(&ini.minor, &text, gssp_nt_default(), &name), 0u);
  ASSERT_EQ(ini.t->acquire_cred(&ini.minor, name, 0xFFFFFFFF, nullptr, 1, &ini.cred, nullptr, nullptr), 0u);
  // The later steps work from the credential alone, so the name can go now.
  gssp_release_name(nullptr, &name);

  kvgss_buffer_desc_struct in{}, out{};
  uint32_t flags = 0, time = 0;
  uint32_t major = ini.t->init_sec_context(&ini.minor, ini.cred, &ini.ctx, nullptr, kvnego_oid(), 0, 0, nullptr, &in,
                                           nullptr, &out, &flags, &time);
  // The first step never completes: the acceptor's policy has not been applied.
  ASSERT_EQ(major, kGssContinueNeeded) << std::hex << ini.minor;
  // The minor code is checked as well, as it tells a normal unfinished negotiation from some other
  // reason to continue.
  EXPECT_EQ(ini.minor, kNegoContinue);
  // Before completion nothing is forwarded.
  {
    kvgss_buffer_desc_struct msg{1, const_cast<char*>("m")}, w{};
    uint32_t m = 0, largest = 0;
    EXPECT_EQ(ini.t->wrap(&m, ini.ctx, 1, 0, &msg, nullptr, &w), kGssFailure);
    EXPECT_EQ(m, kNegoUnavailableMech);
    EXPECT_EQ(ini.t->wrap_size_limit(&m, ini.ctx, 1, 0, 100, &largest), kGssNoContext);
    EXPECT_EQ(m, kNegoNotReady);
    uint32_t lifetime = 0, cflags = 0;
    int local = -1, open = -1;
    kvgss_OID mech = nullptr;
    EXPECT_EQ(ini.t->inquire_context(&m, ini.ctx, nullptr, nullptr, &lifetime, &mech, &cflags, &local, &open), 0u);
    EXPECT_EQ(lifetime, 0xFFFFFFFFu);
    EXPECT_EQ(cflags, 48u);
    EXPECT_EQ(local, 1);
    EXPECT_EQ(open, 0);
    EXPECT_TRUE(gssp_oid_same(mech, kvnego_oid()));
  }
  // JWT has no token in the logon string and is out at once.
  auto* ic = static_cast<kvnego::context*>(ini.ctx);
  EXPECT_EQ(ic->entries[0].state, kvnego::kRejected);
  EXPECT_EQ(ic->entries[0].reason, kvnego::kGssError);

  int steps = 0;
  uint32_t amajor = kGssContinueNeeded, imajor = major;
  Bytes token = Take(&out);
  // The limit of 10 rounds turns a negotiation that never settles into failed expectations below
  // rather than an endless loop. A side with nothing to send ends the exchange through the empty
  // token.
  while (steps < 10 && (amajor == kGssContinueNeeded || imajor == kGssContinueNeeded)) {
    ++steps;
    if (token.empty()) break;
    kvgss_buffer_desc_struct t{token.size(), token.data()}, reply{};
    amajor = acc.t->accept_sec_context(&acc.minor, &acc.ctx, nullptr, &t, nullptr, nullptr, nullptr, &reply, nullptr,
                                       nullptr, nullptr);
    // Completion is 0 and continuation is 1 in GSS-API, so this lets exactly those two through and
    // stops on any error.
    ASSERT_LE(amajor, kGssContinueNeeded) << std::hex << acc.minor;
    token = Take(&reply);
    if (token.empty()) break;
    kvgss_buffer_desc_struct r{token.size(), token.data()}, next{};
    imajor = ini.t->init_sec_context(&ini.minor, ini.cred, &ini.ctx, nullptr, kvnego_oid(), 0, 0, nullptr, &r, nullptr,
                                     &next, &flags, &time);
    ASSERT_LE(imajor, kGssContinueNeeded) << std::hex << ini.minor;
    token = Take(&next);
  }
  EXPECT_EQ(imajor, kGssComplete);
  EXPECT_EQ(amajor, kGssComplete);
  auto* ac = static_cast<kvnego::context*>(acc.ctx);
  // These are ASSERTs because selected_entry is used as an index right after and is only
  // meaningful once a mechanism has been selected.
  ASSERT_EQ(ic->neg_state, kvnego::kCompleted);
  ASSERT_EQ(ac->neg_state, kvnego::kCompleted);
  // The acceptor side of LDAP is not a mechanism of this client: KV2 is left.
  EXPECT_EQ(NameOf(ic->entries[ic->selected_entry].oid), "KV2");
  EXPECT_EQ(NameOf(ac->entries[ac->selected_entry].oid), "KV2");

  // Protection goes through the selected KV2 contexts, both ways.
  Bytes msg = {'h', 'i'};
  kvgss_buffer_desc_struct m{msg.size(), msg.data()}, w{}, plain{};
  int conf = 0, qop = 0;
  ASSERT_EQ(ini.t->wrap(&ini.minor, ini.ctx, 1, 0, &m, &conf, &w), 0u) << std::hex << ini.minor;
  ASSERT_EQ(acc.t->unwrap(&acc.minor, acc.ctx, &w, &plain, &conf, &qop), 0u) << std::hex << acc.minor;
  EXPECT_EQ(Take(&plain), msg);
  gssp_release_buffer(nullptr, &w);

  // The negotiation log comes out as property record 20.
  kvgss_buffer_desc_struct props{};
  ASSERT_EQ(ini.t->inquire_properties_for_user(&ini.minor, ini.ctx, &props, 0), 0u);
  Bytes p = Take(&props);
  // The log is stored as plain text behind the record header, so searching all the bytes finds it
  // without walking the records.
  std::string all(p.begin(), p.end());
  EXPECT_NE(all.find("KVNEGO_INT_SelectMechanism: A mechanism has been selected"), std::string::npos);
  // The padding has to match RecordText character for character.
  EXPECT_NE(all.find("   Mechanism:        KV2\n"), std::string::npos);
}

// Each minor code is checked straight after its call, since the next call overwrites it.
TEST_F(KvnegoTest, RefusalsAndStatusTexts) {
  const kvgss_mech_function_table* t = Table();
  uint32_t minor = 0;
  void* cred = nullptr;
  EXPECT_EQ(t->acquire_cred(&minor, nullptr, 0, nullptr, 3, &cred, nullptr, nullptr), kGssNoCred);
  EXPECT_EQ(minor, kNegoBadUsage);

  // Two user items in the logon string fail the first step.
  const std::string logon = "authcid=a user=u user=v";
  kvgss_buffer_desc_struct text{logon.size(), const_cast<char*>(logon.data())};
  gssp_name* name = nullptr;
  ASSERT_EQ(gssp_import_name(&minor, &text, gssp_nt_default(), &name), 0u);
  // Acquiring succeeds although the logon string is faulty: the string is parsed in SetAuthInfo,
  // so the error only shows in the first context step.
  ASSERT_EQ(t->acquire_cred(&minor, name, 0, nullptr, 1, &cred, nullptr, nullptr), 0u);
  gssp_release_name(nullptr, &name);
  void* ctx = nullptr;
  kvgss_buffer_desc_struct in{}, out{};
  EXPECT_EQ(t->init_sec_context(&minor, cred, &ctx, nullptr, kvnego_oid(), 0, 0, nullptr, &in, nullptr, &out, nullptr,
                                nullptr),
            kGssFailure);
  EXPECT_EQ(minor, kNegoTwiceUser);
  t->delete_sec_context(&minor, &ctx, nullptr);
  t->release_cred(&minor, &cred);

  kvgss_buffer_desc_struct s{};
  uint32_t mc = 1;
  // A code that is not one of KVNEGO's own is refused.
  EXPECT_EQ(t->display_status(&minor, 0xE30003FB, 2, kvnego_oid(), &mc, &s), kGssBadStatus);
  EXPECT_EQ(minor, kNegoNotNegoStatus);
  // The same minor code is refused with status type 1 and gives its text with type 2 below.
  EXPECT_EQ(t->display_status(&minor, kNegoNoMechs, 1, kvnego_oid(), &mc, &s), kGssBadStatus);
  EXPECT_EQ(minor, kNegoBadMech);
  ASSERT_EQ(t->display_status(&minor, kNegoNoMechs, 2, kvnego_oid(), &mc, &s), 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(s.value), s.length),
            "The KVNEGO security mechanism could not find any mechanisms available for negotiation.");
  gssp_release_buffer(nullptr, &s);
  int32_t level = 0;
  EXPECT_EQ(t->qop_level_from_name(&minor, kvnego_oid(), nullptr, &level), kGssUnavailable);
  EXPECT_EQ(minor, kNegoNotImplemented);
}

}  // namespace
}  // namespace kvgss
