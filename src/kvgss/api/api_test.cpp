/*
 * Drives the dispatcher through its public calls, against the built-in placeholder mechanisms,
 * fake function tables and policy files written to /tmp. Each test starts from a reset library;
 * one that needs its own mechanism installs the initialisers before kvgss_configure, then checks
 * the major and often the minor status of the calls. The library state, the installed
 * initialisers, the hook that receives freed handle records and the list of those records are
 * shared by the whole process, so the fixture puts them back after each test.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "src/kvgss/api/api_internal.h"
#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/api/kvgss_api_more.h"
#include "src/kvgss/mech/trailer.h"
#include "src/kvgss/config/image_builder_for_test.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/mech/mech_test_util.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss {
namespace {

// Handle records freed while a test keeps them readable (see KeepFreed).
std::vector<void*> g_freed;
// Takes over the record in place of free(), so its memory stays readable and its address cannot be
// handed out again; the fixture's TearDown frees it.
void KeepFreed(void* record) { g_freed.push_back(record); }

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { kvgss_testing_reset_library(); }
  // The release hook is removed before the kept records are freed, so nothing can be added to
  // g_freed while it is being emptied.
  void TearDown() override {
    kvgss_testing_reset_library();
    kvgss_set_initialisers_for_testing(nullptr, 0);
    detail::SetHandleReleaseForTesting(nullptr);
    for (void* record : g_freed) std::free(record);
    g_freed.clear();
  }
};

// Walks the library from unconfigured (state 1) to ready (state 3). A call before that is refused
// as not ready, and a failed configure is not final: the state stays 1 and a later call may still
// succeed.
TEST_F(ApiTest, ConfigureStatesAndModes) {
  uint32_t minor = 0;
  kvgss_OID_set set = nullptr;
  EXPECT_EQ(kvgss_indicate_mechs(&minor, &set), kGssFailure);
  EXPECT_EQ(minor, kMinorNotReady);
  kvgss_buffer_desc_struct msgs{};
  EXPECT_EQ(kvgss_configure(&minor, 2, nullptr, &msgs), kGssFailure);
  EXPECT_EQ(minor, 0xE100011Du);
  EXPECT_EQ(kvgss_library_state(), 1);
  EXPECT_EQ(kvgss_configure(&minor, 7, nullptr, &msgs), kGssFailure);
  EXPECT_EQ(minor, 0xE1000091u);
  EXPECT_EQ(kvgss_library_state(), 1);

  // The built-in placeholders ask to be disabled; the library still gets ready.
  ASSERT_EQ(kvgss_configure(&minor, 1, nullptr, &msgs), 0u) << std::hex << minor;
  // Ready and usable are separate: state 3 is reached although the loop below finds no usable
  // mechanism. That is why kvgss_acquire_cred tests the record's usable flag as well as readiness.
  EXPECT_EQ(kvgss_library_state(), 3);
  std::string text(static_cast<char*>(msgs.value), msgs.length);
  EXPECT_NE(text.find("Embedded configuration used in korvgss."), std::string::npos) << text;
  kvgss_release_buffer(nullptr, &msgs);
  for (int32_t i = 0; i < kvgss_registry_count(); ++i) EXPECT_FALSE(kvgss_registry_record(i)->usable);
  // A second configure is refused even with the same mode; only the reset in the fixture allows
  // another.
  EXPECT_EQ(kvgss_configure(&minor, 1, nullptr, nullptr), kGssFailure);
  EXPECT_EQ(minor, kMinorAlreadyInitialized);
  kvgss_buffer_desc_struct url{}, client{};
  // A missing setting is not an error here: the major status is 0, the minor carries the
  // information code and the buffer stays empty.
  EXPECT_EQ(kvgss_get_idp_config(&minor, &url, &client), 0u);
  EXPECT_EQ(minor, 0x6100012Cu);  // no GlobalValues in the built-in tree
  EXPECT_EQ(url.length, 0u);
}

// Follows the dispatcher's own refusals, which are made before a mechanism is called, and the few
// calls it can answer without one.
TEST_F(ApiTest, DispatcherChecks) {
  kvgss_set_initialisers_for_testing(testing::kFakeInits, 6);
  uint32_t minor = 0;
  ASSERT_EQ(kvgss_configure(&minor, 1, nullptr, nullptr), 0u);
  kvgss_buffer_desc_struct name{}, oid_text{};
  // A null OID asks for the default mechanism, which is KV2 with these initialisers.
  ASSERT_EQ(kvgss_mech_name(&minor, nullptr, &name, &oid_text), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(name.value), name.length), "KV2");
  EXPECT_EQ(std::string(static_cast<char*>(oid_text.value), oid_text.length), "1.3.6.1.4.1.1637.1.1012.1.1.9");
  kvgss_release_buffer(nullptr, &name);
  kvgss_release_buffer(nullptr, &oid_text);

  // A set with two mechanisms is refused by its count alone, although both are registered: a
  // credential is acquired for one mechanism.
  kvgss_OID_set two = nullptr;
  gssp_create_empty_oid_set(nullptr, &two);
  gssp_add_oid_set_member(nullptr, &kvgss_registry_record(0)->oid, &two);
  gssp_add_oid_set_member(nullptr, &kvgss_registry_record(1)->oid, &two);
  kvgss_cred_id_t cred = nullptr;
  EXPECT_EQ(kvgss_acquire_cred(&minor, nullptr, 0, two, 1, &cred, nullptr, nullptr), kGssBadMech);
  EXPECT_EQ(minor, 0xE1000087u);
  gssp_release_oid_set(nullptr, &two);
  EXPECT_EQ(kvgss_release_cred(&minor, &cred), 0u);  // null: success
  EXPECT_EQ(minor, kMinorOk);

  // Kind and index are good, so it is the tag that must make Check refuse this record. It lives on
  // the stack, and a refused handle is neither unwrapped nor freed.
  kvgss_handle forged{0x1234ABCC, 0, kHandleCredential, nullptr};
  kvgss_ctx_id_t ctx = nullptr;
  kvgss_buffer_desc_struct out{};
  EXPECT_EQ(kvgss_init_sec_context(&minor, &forged, &ctx, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &out,
                                   nullptr, nullptr),
            kGssFailure);
  EXPECT_EQ(minor, 0xE10000C9u);
  uint8_t unknown[] = {0x2B, 0x7F};
  kvgss_OID_desc_struct other{2, unknown};
  // An OID outside the registry fails at the record lookup, ahead of the test for a missing table
  // entry that the next call reaches.
  EXPECT_EQ(kvgss_init_sec_context(&minor, nullptr, &ctx, nullptr, &other, 0, 0, nullptr, nullptr, nullptr, &out,
                                   nullptr, nullptr),
            kGssBadMech);
  EXPECT_EQ(minor, 0xE1000089u);
  // The fake tables have no init_sec_context.
  EXPECT_EQ(kvgss_init_sec_context(&minor, nullptr, &ctx, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &out,
                                   nullptr, nullptr),
            kGssUnavailable);
  EXPECT_EQ(minor, kMinorNotForMech);

  uint32_t ctxword = 9;
  kvgss_buffer_desc_struct text{};
  // Only types 1 (major) and 2 (minor) exist, so type 3 is refused before the message context is
  // looked at.
  EXPECT_EQ(kvgss_display_status(&minor, 0, 3, nullptr, &ctxword, &text), kGssBadStatus);
  EXPECT_EQ(minor, 0xE100006Cu);
  // 0xE1000093 has facility 1 in bits 24 to 27, so without a mechanism OID the library's own text
  // is used. The context word goes from 9 to 0: there is no further message.
  ASSERT_EQ(kvgss_display_status(&minor, 0xE1000093, 2, nullptr, &ctxword, &text), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(text.value), text.length), "The KVGSS Library was not ready");
  EXPECT_EQ(ctxword, 0u);
  kvgss_release_buffer(nullptr, &text);

  char user[] = "alice";
  kvgss_buffer_desc_struct in{5, user};
  kvgss_name_t n = nullptr;
  ASSERT_EQ(kvgss_import_name(&minor, &in, gssp_nt_default(), &n), 0u);
  // What comes back is a library record of the name kind, and releasing it nulls the caller's
  // variable.
  EXPECT_EQ(n->kind, kHandleName);
  ASSERT_EQ(kvgss_release_name(&minor, &n), 0u);
  EXPECT_EQ(n, nullptr);
}

// Loads a policy from a file and checks one user from two addresses. No kvgss_configure comes
// first: the policy calls work on a library that has not been configured.
TEST_F(ApiTest, UserPolicyThroughTheInterface) {
  using testing::Node;
  Node root{"Root", {}, {}, {Node{"system", {}, {}, {Node{"users", {}, {}, {Node{"u", {{"tag", "t"}, {"name", "alice"}}, {}, {}}}},
                                                    Node{"ipfilters", {}, {}, {Node{"f", {}, {}, {Node{"appliesto", {{"tagref", "t"}}, {}, {}}, Node{"allow", {{"ip", "127.0.0.0/8"}}, {}, {}}}}}}}}}};
  auto img = testing::BuildImage(root);
  char path[] = "/tmp/kvgss_policy_XXXXXX";
  close(mkstemp(path));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
  uint32_t minor = 0, flags = 7;
  ASSERT_EQ(kvgss_reload_user_policy(&minor, path), 0u);
  // A user record (type 9) and a peer record (type 8) holding an IPv4 address.
  auto records = [](const char* user, uint8_t a, uint8_t b) {
    // The user record is fixed at 36 bytes: type, length and name length as 16-bit words in host
    // order, then the name. That leaves room for 30 bytes of name, so a longer one must not be
    // passed here.
    std::vector<uint8_t> r;
    const uint16_t t9 = 9, l = 36, n = static_cast<uint16_t>(std::strlen(user));
    r.resize(36);
    std::memcpy(r.data(), &t9, 2);
    std::memcpy(r.data() + 2, &l, 2);
    std::memcpy(r.data() + 4, &n, 2);
    std::memcpy(r.data() + 6, user, n);
    // The peer record is 16 bytes: 4 of type and length, the family at 4, a zero port at 6 and the
    // IPv4 address at 8 to 11. With a = 127 and b = 1 it is 127.0.0.1.
    std::vector<uint8_t> peer(16, 0);
    const uint16_t t8 = 8, pl = 16, fam = 2;
    std::memcpy(peer.data(), &t8, 2);
    std::memcpy(peer.data() + 2, &pl, 2);
    std::memcpy(peer.data() + 4, &fam, 2);
    peer[8] = a;
    peer[9] = 0;
    peer[10] = 0;
    peer[11] = b;
    r.insert(r.end(), peer.begin(), peer.end());
    return r;
  };
  int q = 0;
  // The policy says "alice", so this also shows that user names match without regard to case.
  auto ok = records("Alice", 127, 1);
  ASSERT_EQ(kvgss_check_user_policy(&minor, &q, nullptr, ok.data(), ok.size(), &flags), 0u);
  EXPECT_EQ(flags & 1, 1u);
  auto far = records("alice", 128, 1);
  ASSERT_EQ(kvgss_check_user_policy(&minor, &q, nullptr, far.data(), far.size(), &flags), 0u);
  EXPECT_EQ(flags & 1, 0u);
  // Without records there is nobody to judge, which is a failure of the call and not a refusal.
  EXPECT_EQ(kvgss_check_user_policy(&minor, &q, nullptr, nullptr, 0, &flags), kGssFailure);
  unlink(path);
  EXPECT_EQ(kvgss_reload_user_policy(&minor, "/nonexistent/policy.bin"), kGssFailure);
  EXPECT_EQ(minor, 0xE10000CCu);
}

// The records a caller hands to the policy check: a user record (type 9)
// and a peer record (type 8) around a socket address.
std::vector<uint8_t> UserRecord(const std::string& name) {
  // Unlike the fixed record above, this one is exactly as long as its name needs: "alice" gives 6
  // + 5 = 11. Both lengths are 16-bit, so a name may have at most 65529 bytes.
  std::vector<uint8_t> r(6 + name.size());
  const uint16_t t9 = 9, l = static_cast<uint16_t>(r.size()), n = static_cast<uint16_t>(name.size());
  std::memcpy(r.data(), &t9, 2);
  std::memcpy(r.data() + 2, &l, 2);
  std::memcpy(r.data() + 4, &n, 2);
  std::memcpy(r.data() + 6, name.data(), name.size());
  return r;
}
// Builds the record from address text. The length is written last because the family decides it: 4
// + 16 = 20 for IPv4 and 4 + 28 = 32 for IPv6.
std::vector<uint8_t> PeerRecord(const char* ip) {
  std::vector<uint8_t> r(4);
  const uint16_t t8 = 8;
  std::memcpy(r.data(), &t8, 2);
  // A colon occurs in every IPv6 text form and in no dotted IPv4 one, and so selects the
  // IPv4-mapped form as IPv6 too.
  if (std::strchr(ip, ':')) {
    sockaddr_in6 a{};
    a.sin6_family = 23;  // the family number the records carry for IPv6
    // inet_pton needs the platform's own AF_INET6, which on Linux is 10 and not the number stored
    // in the record.
    inet_pton(AF_INET6, ip, &a.sin6_addr);
    r.insert(r.end(), reinterpret_cast<uint8_t*>(&a), reinterpret_cast<uint8_t*>(&a) + sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = 2;
    inet_pton(AF_INET, ip, &a.sin_addr);
    r.insert(r.end(), reinterpret_cast<uint8_t*>(&a), reinterpret_cast<uint8_t*>(&a) + sizeof a);
  }
  const uint16_t l = static_cast<uint16_t>(r.size());
  std::memcpy(r.data() + 2, &l, 2);
  return r;
}

// A policy file with one restrictive filter for `user`.
struct PolicyFile {
  char path[32] = "/tmp/kvgss_policy_XXXXXX";
  // mkstemp fills in the X's of path in place and creates the file; the descriptor is not needed,
  // since Write opens the file by name.
  PolicyFile() { close(mkstemp(path)); }
  ~PolicyFile() { unlink(path); }
  // Replaces the whole file. The rules follow the appliesto node in the order given, so a case can
  // put a deny after an allow.
  void Write(const std::string& user, std::vector<std::pair<std::string, std::string>> rules, time_t mtime) {
    using testing::Node;
    Node filter{"f", {}, {}, {Node{"appliesto", {{"tagref", "t"}}, {}, {}}}};
    for (auto& [kind, ip] : rules) filter.children.push_back(Node{kind, {{"ip", ip}}, {}, {}});
    Node root{"Root", {}, {}, {Node{"system", {}, {}, {Node{"users", {}, {}, {Node{"u", {{"tag", "t"}, {"name", user}}, {}, {}}}},
                                                      Node{"ipfilters", {}, {}, {filter}}}}}};
    auto img = testing::BuildImage(root);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    // The tree notices a change by the file's time in whole seconds.
    timeval times[2] = {{mtime, 0}, {mtime, 0}};
    // This must come after the write: the stream is a temporary, flushed and closed at the end of
    // its statement, and a later write would set the time to now again.
    utimes(path, times);
  }
};

// Gives 1 for allowed, 0 for refused and -1 when the call itself fails, so a broken call cannot
// pass for a refusal.
int Check(const std::string& user, const char* ip) {
  std::vector<uint8_t> r = UserRecord(user), peer = PeerRecord(ip);
  // The user record and the peer record travel in one buffer, back to back; the length inside each
  // tells where the next begins.
  r.insert(r.end(), peer.begin(), peer.end());
  int q = 0;
  uint32_t minor = 0, flags = 7;
  if (kvgss_check_user_policy(&minor, &q, nullptr, r.data(), r.size(), &flags)) return -1;
  return static_cast<int>(flags & 1);
}

TEST_F(ApiTest, UserPolicyPeersNamesAndReload) {
  PolicyFile f;
  // Makes a user record of 306 bytes. Both a matching and a non-matching peer are tried with it,
  // so the verdict is seen to depend on the address and not on the length of the name.
  const std::string long_name(300, 'L');
  uint32_t minor = 0;
  struct Case {
    const char* what;
    std::string user;
    std::vector<std::pair<std::string, std::string>> rules;
    const char* peer;
    int want;
  } cases[] = {
      {"IPv6 peer inside the allowed network", "alice", {{"allow", "2001:db8::/32"}}, "2001:db8:7::1", 1},
      {"IPv6 peer outside it", "alice", {{"allow", "2001:db8::/32"}}, "2001:db9::1", 0},
      {"IPv6 peer in a denied part", "alice", {{"allow", "2001:db8::/32"}, {"deny", "2001:db8:7::/48"}}, "2001:db8:7::1", 0},
      {"IPv6 deny rule, other peer", "alice", {{"allow", "2001:db8::/32"}, {"deny", "2001:db8:7::/48"}}, "2001:db8:8::1", 1},
      {"IPv4-mapped peer against an IPv4 rule", "alice", {{"allow", "127.0.0.0/8"}}, "::ffff:127.0.0.9", 1},
      // A name far longer than the record the library prepares for a name.
      {"long name, allowed peer", long_name, {{"allow", "127.0.0.0/8"}}, "127.0.0.1", 1},
      {"long name, refused peer", long_name, {{"allow", "127.0.0.0/8"}}, "10.0.0.1", 0},
  };
  // Each Write gets a time one second later than the last. With equal times a new file could go
  // unnoticed and a case would be judged by the rules before it.
  time_t mtime = 1000000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.Write(c.user, c.rules, ++mtime);
    ASSERT_EQ(kvgss_reload_user_policy(&minor, f.path), 0u);
    EXPECT_EQ(Check(c.user, c.peer), c.want);
  }

  // The file changes between two checks: the second reads the new rules.
  f.Write("alice", {{"allow", "127.0.0.0/8"}}, ++mtime);
  ASSERT_EQ(kvgss_reload_user_policy(&minor, f.path), 0u);
  EXPECT_EQ(Check("alice", "127.0.0.1"), 1);
  f.Write("alice", {{"allow", "10.0.0.0/8"}}, ++mtime);
  EXPECT_EQ(Check("alice", "127.0.0.1"), 0);
  EXPECT_EQ(Check("alice", "10.1.1.1"), 1);
  // A peer record too short for its IPv6 address matches no rule.
  auto r = UserRecord("alice");
  auto peer = PeerRecord("2001:db8::1");
  // The address starts at byte 12 of the record (4 of header, 8 into sockaddr_in6), so 16 bytes
  // leave 4 of its 16. The length is lowered from 32 to 16 to agree, setting its low byte on a
  // little-endian host.
  peer.resize(16);
  peer[2] = 16;
  r.insert(r.end(), peer.begin(), peer.end());
  int q = 0;
  uint32_t flags = 7;
  // The short record does not make the call fail; it only leaves the peer without permission.
  ASSERT_EQ(kvgss_check_user_policy(&minor, &q, nullptr, r.data(), r.size(), &flags), 0u);
  EXPECT_EQ(flags & 1, 0u);
}

// The bytes the fake mechanism was given, copied because the token belongs to the caller.
std::string g_accepted;
// Completes the context in one step. The handle is a heap int, which FakeDelete must free, so a
// context accepted here has to be deleted.
uint32_t FakeAccept(uint32_t* minor, void** ctx, void*, const kvgss_buf* input, void*, void**, kvgss_OID*,
                    kvgss_buf* output, uint32_t*, uint32_t*, void**) {
  g_accepted.assign(static_cast<const char*>(input->value), input->length);
  *ctx = new int(1);
  *output = {0, nullptr};
  *minor = 0;
  return 0;
}
// Clears the handle after freeing it, and its success tells the dispatcher not to wrap the handle
// again.
uint32_t FakeDelete(uint32_t*, void** ctx, kvgss_buf*) {
  delete static_cast<int*>(*ctx);
  *ctx = nullptr;
  return 0;
}
// The table is static because the registry is handed a pointer to it. Entries left null by memset
// make the dispatcher answer kGssUnavailable, which the test relies on for kvgss_get_mic.
const kvgss_mech_function_table* AcceptingKv2() {
  static kvgss_mech_function_table t;
  std::memset(&t, 0, sizeof t);
  t.version = 1;
  t.accept_sec_context = FakeAccept;
  t.delete_sec_context = FakeDelete;
  return &t;
}
const kvgss_mech_initialiser kAccepting[] = {{"KV2_init", AcceptingKv2}};

// Sends a token with a trailer through accept, then tries the calls that this nearly empty table
// leaves to the library or makes unavailable.
TEST_F(ApiTest, AcceptorFindsTheMechanismByTheTrailer) {
  kvgss_set_initialisers_for_testing(kAccepting, 1);
  uint32_t minor = 0;
  ASSERT_EQ(kvgss_configure(&minor, 1, nullptr, nullptr), 0u) << std::hex << minor;
  // The buffer comes from malloc and is freed through token.value, not through bytes, so the test
  // does not depend on the append keeping the same memory.
  auto* bytes = static_cast<char*>(std::malloc(4));
  std::memcpy(bytes, "TOKN", 4);
  kvgss_buffer_desc_struct token{4, bytes};
  ASSERT_EQ(gssp_append_trailer(&minor, &token, 0), 0u);
  kvgss_ctx_id_t ctx = nullptr;
  kvgss_OID mech = nullptr;
  kvgss_buffer_desc_struct out{};
  ASSERT_EQ(kvgss_accept_sec_context(&minor, &ctx, nullptr, &token, nullptr, nullptr, &mech, &out, nullptr, nullptr,
                                     nullptr),
            0u);
  EXPECT_EQ(g_accepted, "TOKN");  // the mechanism never sees the trailer
  // The pointers are compared, not the contents: the OID returned is the registry's own, which the
  // caller must not free.
  EXPECT_EQ(mech, &kvgss_registry_record(0)->oid);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->kind, kHandleContext);
  EXPECT_EQ(kvgss_get_mic(&minor, ctx, 0, &token, &out), kGssUnavailable);
  ASSERT_EQ(kvgss_delete_sec_context(&minor, &ctx, nullptr), 0u);
  EXPECT_EQ(ctx, nullptr);
  // A token without a trailer is refused.
  kvgss_buffer_desc_struct bare{4, token.value};
  EXPECT_EQ(kvgss_accept_sec_context(&minor, &ctx, nullptr, &bare, nullptr, nullptr, &mech, &out, nullptr, nullptr,
                                     nullptr),
            kGssDefectiveToken);
  std::free(token.value);

  // Names fall back to the library's own handling.
  char user[] = "bob";
  kvgss_buffer_desc_struct in{3, user}, shown{};
  kvgss_name_t n = nullptr, copy = nullptr;
  ASSERT_EQ(kvgss_import_name(&minor, &in, gssp_nt_utf8(), &n), 0u);
  // The copy is a handle of its own: both are released separately below, and the copy must show
  // the text and type of the first.
  ASSERT_EQ(kvgss_duplicate_name(&minor, n, &copy), 0u);
  kvgss_OID type = nullptr;
  ASSERT_EQ(kvgss_display_name(&minor, copy, &shown, &type), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(shown.value), shown.length), "bob");
  EXPECT_TRUE(gssp_oid_same(type, gssp_nt_utf8()));
  kvgss_release_buffer(nullptr, &shown);
  kvgss_release_name(&minor, &n);
  kvgss_release_name(&minor, &copy);
  int eq = 0;
  // Importing, copying and showing a name worked with no name entries in the table; comparing has
  // no such fallback.
  EXPECT_EQ(kvgss_compare_name(&minor, nullptr, nullptr, &eq), kGssUnavailable);

  uint32_t word = 5;
  EXPECT_EQ(kvgss_reserved_query(&minor, &word), 0u);
  EXPECT_EQ(word, 0u);
  kvgss_name_t canon = nullptr;
  uint8_t unknown_oid[] = {0x2B, 0x7E};
  kvgss_OID_desc_struct unknown{2, unknown_oid};
  // An unknown OID is a bad mechanism, while the registered one in the call after next is found
  // and only lacks the table entry.
  EXPECT_EQ(kvgss_canonicalize_name(&minor, nullptr, &unknown, &canon), kGssBadMech);
  EXPECT_EQ(minor, 0xE100008Du);
  EXPECT_EQ(kvgss_canonicalize_name(&minor, nullptr, &kvgss_registry_record(0)->oid, &canon), kGssUnavailable);
  EXPECT_EQ(kvgss_export_cred(&minor, nullptr, nullptr, 0), kGssNoCred);
  // Two GSS-API errors in one word: 0x1000000 is the calling error for an unreadable argument and
  // 0x70000 is "no credential". Likewise 0x1080000 below pairs it with "no context".
  EXPECT_EQ(kvgss_store_cred(&minor, nullptr), 0x1070000u);
  EXPECT_EQ(minor, 0xE100010Du);
  EXPECT_EQ(kvgss_mech_query(&minor, &unknown), kGssBadMech);
  EXPECT_EQ(minor, 0xE10000FEu);
  EXPECT_EQ(kvgss_context_op2(&minor, nullptr), 0x1080000u);
  uint8_t rnd[8] = {};
  kvgss_buffer_desc_struct rb{8, rnd};
  EXPECT_EQ(kvgss_random_bytes(&minor, &rb), 0u);
  kvgss_buffer_desc_struct empty{0, nullptr};
  // An empty buffer has no room for the bytes: 0x2000000, an unwritable argument, together with
  // 0xD0000, a general failure.
  EXPECT_EQ(kvgss_random_bytes(&minor, &empty), 0x20D0000u);
  kvgss_buffer_desc_struct cred_token{2, rnd};
  kvgss_cred_id_t cred = nullptr;
  EXPECT_EQ(kvgss_import_cred(&minor, &cred_token, &cred, nullptr), kGssUnavailable);
}

// A mechanism whose every handle is the same static word: its context steps
// go on until deleted, so each step hands back a new library record.
int g_word = 0;
uint32_t WordAcquire(uint32_t* minor, void*, uint32_t, const kvgss_OID_set_desc_struct*, int, void** cred,
                     kvgss_OID_set*, uint32_t*) {
  *cred = &g_word;
  return detail::Done(minor);
}
// Frees nothing, because the word is static. Nulling the handle is the whole release, and deleting
// and exporting a context share it.
uint32_t WordRelease(uint32_t* minor, void** handle) {
  *handle = nullptr;
  return detail::Done(minor);
}
// Asks for another step each time, so the same context can be passed in again and its library
// record replaced.
uint32_t WordInit(uint32_t* minor, void*, void** ctx, void*, const kvgss_oid*, uint32_t, uint32_t, void*,
                  const kvgss_buf*, kvgss_OID*, kvgss_buf*, uint32_t*, uint32_t*) {
  *ctx = &g_word;
  detail::Done(minor);
  return kGssContinueNeeded;
}
uint32_t WordAccept(uint32_t* minor, void** ctx, void*, const kvgss_buf*, void*, void**, kvgss_OID*, kvgss_buf*,
                    uint32_t*, uint32_t*, void**) {
  *ctx = &g_word;
  detail::Done(minor);
  return kGssContinueNeeded;
}
uint32_t WordDelete(uint32_t* minor, void** ctx, kvgss_buf*) { return WordRelease(minor, ctx); }
// A successful export uses up the context, so the handle is cleared just as in a delete.
uint32_t WordExport(uint32_t* minor, void** ctx, kvgss_buf* token) {
  *token = {0, nullptr};
  return WordRelease(minor, ctx);
}
// The entries behind kvgss_inquire_cred, kvgss_export_name and kvgss_context_time stay null, since
// the test uses those calls as probes.
const kvgss_mech_function_table* WordKv2() {
  static kvgss_mech_function_table t;
  std::memset(&t, 0, sizeof t);
  t.version = 1;
  t.acquire_cred = WordAcquire;
  t.release_cred = WordRelease;
  t.init_sec_context = WordInit;
  t.accept_sec_context = WordAccept;
  t.delete_sec_context = WordDelete;
  t.export_sec_context = WordExport;
  return &t;
}
const kvgss_mech_initialiser kWord[] = {{"KV2_init", WordKv2}};

// A caller that kept a copy of a handle the library has since freed (released,
// deleted, exported, or replaced by the next context step) is refused.
TEST_F(ApiTest, FreedHandlesAreRefusedOnEveryPath) {
  kvgss_set_initialisers_for_testing(kWord, 1);
  uint32_t minor = 0;
  ASSERT_EQ(kvgss_configure(&minor, 1, nullptr, nullptr), 0u) << std::hex << minor;
  // From here on freed records go to g_freed, so reading a stale one is defined and a new record
  // cannot land on its address.
  detail::SetHandleReleaseForTesting(KeepFreed);

  // These helpers use EXPECT and not ASSERT because they return a value, and a fatal assertion
  // needs a function returning void.
  auto import_name = [] {
    char user[] = "carol";
    kvgss_buffer_desc_struct in{5, user};
    kvgss_name_t n = nullptr;
    EXPECT_EQ(kvgss_import_name(nullptr, &in, gssp_nt_utf8(), &n), 0u);
    return n;
  };
  // With a null output the dispatcher skips the trailer, so only the handle is exercised.
  auto first_context = [] {
    kvgss_ctx_id_t ctx = nullptr;
    EXPECT_EQ(kvgss_init_sec_context(nullptr, nullptr, &ctx, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr),
              kGssContinueNeeded);
    return ctx;
  };
  // Runs one step: a null *ctx starts a context, a live one continues it. The token is built
  // afresh with a trailer for index 0, by which the acceptor finds the mechanism.
  auto accept = [](kvgss_ctx_id_t* ctx, kvgss_name_t* source) {
    auto* bytes = static_cast<char*>(std::malloc(1));
    bytes[0] = 'T';
    kvgss_buffer_desc_struct token{1, bytes};
    EXPECT_EQ(gssp_append_trailer(nullptr, &token, 0), 0u);
    kvgss_buffer_desc_struct out{};
    EXPECT_EQ(kvgss_accept_sec_context(nullptr, ctx, nullptr, &token, nullptr, source, nullptr, &out, nullptr,
                                       nullptr, nullptr),
              kGssContinueNeeded);
    std::free(token.value);
  };
  auto drop_context = [](kvgss_ctx_id_t* ctx) { EXPECT_EQ(kvgss_delete_sec_context(nullptr, ctx, nullptr), 0u); };

  struct Path {
    const char* name;
    int32_t kind;
    std::function<kvgss_handle*()> free_one;  // returns the caller's stale copy
  };
  const Path paths[] = {
      {"release_cred", kHandleCredential,
       [] {
         kvgss_cred_id_t cred = nullptr;
         EXPECT_EQ(kvgss_acquire_cred(nullptr, nullptr, 0, nullptr, 1, &cred, nullptr, nullptr), 0u);
         // The copy has to be taken first, because the release nulls cred.
         kvgss_cred_id_t stale = cred;
         EXPECT_EQ(kvgss_release_cred(nullptr, &cred), 0u);
         return stale;
       }},
      {"release_name", kHandleName,
       [&] {
         kvgss_name_t n = import_name();
         kvgss_name_t stale = n;
         EXPECT_EQ(kvgss_release_name(nullptr, &n), 0u);
         return stale;
       }},
      {"init_sec_context's next step", kHandleContext,
       [&] {
         kvgss_ctx_id_t ctx = first_context();
         kvgss_ctx_id_t stale = ctx;
         // The second step gets the live handle, frees its record and wraps the returned word in a
         // new one. Dropping the new handle leaves stale as the copy of the first.
         EXPECT_EQ(kvgss_init_sec_context(nullptr, nullptr, &ctx, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr),
                   kGssContinueNeeded);
         drop_context(&ctx);
         return stale;
       }},
      {"delete_sec_context", kHandleContext,
       [&] {
         kvgss_ctx_id_t ctx = first_context();
         kvgss_ctx_id_t stale = ctx;
         drop_context(&ctx);
         return stale;
       }},
      {"accept_sec_context's next step", kHandleContext,
       [&] {
         kvgss_ctx_id_t ctx = nullptr;
         accept(&ctx, nullptr);
         kvgss_ctx_id_t stale = ctx;
         accept(&ctx, nullptr);
         drop_context(&ctx);
         return stale;
       }},
      {"accept_sec_context's source name", kHandleName,
       [&] {
         kvgss_ctx_id_t ctx = nullptr;
         kvgss_name_t source = import_name();
         kvgss_name_t stale = source;
         // The name handed in is taken apart too, and what comes back in source is released as
         // usual; the record first passed is the stale one.
         accept(&ctx, &source);
         drop_context(&ctx);
         EXPECT_EQ(kvgss_release_name(nullptr, &source), 0u);
         return stale;
       }},
      {"export_sec_context", kHandleContext,
       [&] {
         kvgss_ctx_id_t ctx = first_context();
         kvgss_ctx_id_t stale = ctx;
         kvgss_buffer_desc_struct token{};
         EXPECT_EQ(kvgss_export_sec_context(nullptr, &ctx, &token), 0u);
         return stale;
       }},
  };
  // Each check would reach an empty slot of the table, never the freed
  // mechanism handle, if it let the stale copy through.
  for (const auto& p : paths) {
    SCOPED_TRACE(p.name);
    kvgss_handle* stale = p.free_one();
    // A null handle passes Check, so a null here would prove nothing.
    ASSERT_NE(stale, nullptr);
    uint32_t major = 0;
    uint32_t expected_minor = 0;
    // The probe has to take the right kind of handle, for each kind has its own minor code. A
    // credential let through would give kGssUnavailable from the empty slot instead of kGssFailure
    // with 0xE10000C9.
    if (p.kind == kHandleCredential) {
      major = kvgss_inquire_cred(&minor, stale, nullptr, nullptr, nullptr, nullptr);
      expected_minor = detail::kMinorBadCred;
    } else if (p.kind == kHandleName) {
      kvgss_buffer_desc_struct token{};
      major = kvgss_export_name(&minor, stale, &token);
      expected_minor = detail::kMinorBadName;
    } else {
      uint32_t t = 0;
      major = kvgss_context_time(&minor, stale, &t);
      expected_minor = detail::kMinorBadCtx;
    }
    EXPECT_EQ(major, kGssFailure);
    EXPECT_EQ(minor, expected_minor);
  }
}

}  // namespace
}  // namespace kvgss
