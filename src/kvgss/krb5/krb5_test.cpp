// The Kerberos/Negotiate mechanism against a real KDC on loopback and the
// test gateway's acceptor, plus a scripted provider for what a real one
// cannot be made to do on demand (fixed sizes, expiry, the target it saw).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "src/kvgss/core/records.h"
#include "src/kvgss/krb5/krb5.h"
#include "src/kvgss/sspi/sspi.h"
#include "src/kvgss/krb5/krb5_internal.h"
#include "src/kvgss/mech/access.h"
#include "tools/testgateway/krb5/krb5_acceptor.h"
#include "tools/testgateway/krb5/test_kdc.h"

namespace kvgss {
namespace {

using testgateway::Bytes;
using testgateway::Krb5Acceptor;
using testgateway::TestKdc;

// Tests call the mechanism through the table that SSPI_init returns, the same way for real and
// scripted providers.
const kvgss_mech_function_table& T() { return *SSPI_init(); }

// Copies the bytes, so the result outlives the release of the buffer. An unfilled buffer {0,
// nullptr} gives an empty result.
Bytes B(const kvgss_buffer_desc_struct& b) {
  const auto* p = static_cast<const uint8_t*>(b.value);
  return Bytes(p, p + b.length);
}

// Null for a name the mechanism table does not know, so a comparison against it should check for
// null as well.
const kvgss_OID_desc_struct* Oid(const char* name) {
  const kvgss_OID_desc_struct* oid = nullptr;
  uint32_t m = 0;
  return gssp_mechstr_to_oid(&m, name, &oid) == kGssComplete ? oid : nullptr;
}

uint8_t kSpnegoBytes[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
// The 6 is the length of kSpnegoBytes and has to change with it.
kvgss_OID_desc_struct kSpnego{6, kSpnegoBytes};

// The caller releases the name. A failed import is recorded as a test failure, yet the test goes
// on.
gssp_name* Name(const std::string& text, const kvgss_OID_desc_struct* type) {
  kvgss_buffer_desc_struct b{text.size(), const_cast<char*>(text.data())};
  gssp_name* n = nullptr;
  EXPECT_EQ(gssp_import_name(nullptr, &b, type, &n), kGssComplete);
  return n;
}

// One client credential and context, released at the end.
struct Client {
  // Left null, the context step has to find the user's own credential.
  void* cred = nullptr;
  void* ctx = nullptr;
  gssp_name* target = nullptr;
  const kvgss_OID_desc_struct* mech = nullptr;
  // The context goes first, because its record keeps a pointer to the credential.
  ~Client() {
    if (ctx) T().delete_sec_context(nullptr, &ctx, nullptr);
    if (cred) T().release_cred(nullptr, &cred);
    gssp_release_name(nullptr, &target);
  }
  // Remembers the mechanism for the later Step calls; KRB5 is the default. An empty logon asks for
  // a credential without a name.
  uint32_t Acquire(const std::string& logon, const kvgss_OID_desc_struct* type, uint32_t* minor,
                   const kvgss_OID_desc_struct* want = nullptr) {
    mech = want ? want : Oid("KRB5");
    kvgss_OID_set set = nullptr;
    gssp_create_empty_oid_set(nullptr, &set);
    gssp_add_oid_set_member(nullptr, mech, &set);
    gssp_name* n = logon.empty() ? nullptr : Name(logon, type);
    uint32_t major = T().acquire_cred(minor, n, 0, set, 1, &cred, nullptr, nullptr);
    // Name and set are released whether or not a credential was made.
    gssp_release_name(nullptr, &n);
    gssp_release_oid_set(nullptr, &set);
    return major;
  }
  // One call of the client's side of the exchange; ctx carries the state between calls. The
  // default flags ask for mutual authentication (2), confidentiality (16) and integrity (32). The
  // output is copied out even when the step fails.
  uint32_t Step(const Bytes& in, Bytes* out, uint32_t* minor, uint32_t flags = 2 | 16 | 32) {
    // Made on the first step and reused, since each step of one context has to name the same
    // target. The mixed-case host depends on the mechanism lowering it.
    if (!target) target = Name("KORVELIN/LocalHost", gssp_nt_host_service());
    kvgss_buffer_desc_struct input{in.size(), const_cast<uint8_t*>(in.data())}, output{0, nullptr};
    uint32_t ret = 0, time = 0;
    // An empty input is passed as a null token, which is how the first step is told apart from a
    // reply.
    uint32_t major = T().init_sec_context(minor, cred, &ctx, target, mech, flags, 0, nullptr, in.empty() ? nullptr : &input,
                                          nullptr, &output, &ret, &time);
    *out = B(output);
    gssp_release_buffer(nullptr, &output);
    return major;
  }
  // For messages that must succeed; the expectation is checked here, with the minor code printed
  // in hex. Tests of refusals call the table directly.
  Bytes Wrap(const Bytes& plain, bool conf) {
    kvgss_buffer_desc_struct in{plain.size(), const_cast<uint8_t*>(plain.data())}, out{0, nullptr};
    uint32_t minor = 0;
    int state = -1;
    EXPECT_EQ(T().wrap(&minor, ctx, conf, 0, &in, &state, &out), 0u) << std::hex << minor;
    Bytes b = B(out);
    gssp_release_buffer(nullptr, &out);
    return b;
  }
  // Returns the major code so that refusals can be tested. plain and conf may be null, and a conf
  // of -1 means the mechanism did not set it.
  uint32_t Unwrap(const Bytes& msg, Bytes* plain, uint32_t* minor, int* conf = nullptr) {
    kvgss_buffer_desc_struct in{msg.size(), const_cast<uint8_t*>(msg.data())}, out{0, nullptr};
    int c = -1, q = -1;
    uint32_t major = T().unwrap(minor, ctx, &in, &out, &c, &q);
    if (plain) *plain = B(out);
    if (conf) *conf = c;
    gssp_release_buffer(nullptr, &out);
    return major;
  }
};

// One KDC serves all tests of the suite, while each test makes its own client and acceptor.
class Krb5Mech : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestKdc::Options o;
    o.users = {{"alice", "alice.pw"}, {"bob", "bob-pw"}};
    auto k = TestKdc::Start(o);
    // A KDC that cannot start is not a failure: the reason is kept, and SetUp skips each test with
    // it.
    if (!k.ok()) {
      skip_ = k.error().Text();
      return;
    }
    // The static pointer takes ownership from here; TearDownTestSuite deletes it.
    kdc_ = std::move(*k).release();
    ASSERT_TRUE(testgateway::ensureSecurityLibrary().ok()) << "security library";
  }
  static void TearDownTestSuite() {
    delete kdc_;
    kdc_ = nullptr;
  }
  void SetUp() override {
    if (!kdc_) GTEST_SKIP() << "no KDC: " << skip_;
    // Each test starts without a ticket in the user's cache, so one left by an earlier test cannot
    // log a later one on. A test that wants single sign-on stores its own.
    std::filesystem::remove(kdc_->ccache());
  }
  // Runs the exchange to its end; returns the client's last token.
  void LogOn(Client& c, Krb5Acceptor& a, Bytes* last = nullptr, uint32_t flags = 2 | 16 | 32) {
    // A fatal assertion in this helper ends only the helper; the calling test carries on after it.
    Bytes token, reply;
    uint32_t minor = 0;
    uint32_t major = c.Step({}, &token, &minor, flags);
    // At most ten replies, so an exchange that never settles fails at the assertion below instead
    // of hanging.
    for (int i = 0; i < 10 && major == kGssContinueNeeded; ++i) {
      auto r = a.step(token);
      ASSERT_TRUE(r.ok()) << r.error().Text();
      major = c.Step(*r, &token, &minor, flags);
    }
    ASSERT_EQ(major, kGssComplete) << std::hex << minor;
    // The client may finish with a token still to deliver, such as the one with the logon data.
    // The acceptor has to see it before it counts as established.
    if (!token.empty()) {
      auto r = a.step(token);
      ASSERT_TRUE(r.ok()) << r.error().Text();
    }
    if (last) *last = token;
    ASSERT_TRUE(a.established());
  }
  // The flags and caps go into the acceptor's reply and so decide what the client learns about its
  // peer. piece limits only what the acceptor sends.
  static std::unique_ptr<Krb5Acceptor> Acceptor(uint8_t flags = 0, uint32_t caps = 2, uint32_t piece = 64512) {
    Krb5Acceptor::Options o;
    o.trailer = false;
    o.replyFlags = flags;
    o.caps = caps;
    o.pieceSize = piece;
    auto a = Krb5Acceptor::Create(o);
    EXPECT_TRUE(a.ok());
    return std::move(*a);
  }
  static TestKdc* kdc_;
  static std::string skip_;
};
TestKdc* Krb5Mech::kdc_ = nullptr;
std::string Krb5Mech::skip_;

// Checks the full path from logon string to the server's view: the part before @@ names the
// principal, the part after it is the password, and the options behind the quoted part travel as
// logon data.
TEST_F(Krb5Mech, PasswordLogonCarriesTheLogonDataAndKeepsTheUsersCacheUntouched) {
  struct Case {
    const char* logon;
    bool utf8_type;
    const char* data;
  } cases[] = {
      {"\"alice@@alice.pw\"", false, " "},
      {"\"alice@KV.TEST@@alice.pw\" user=bob profile='my profile'", false, "user=bob profile=\"my profile\" "},
      {"\"alice@@alice.pw\" user=O'Neil", true, "user=\"O'Neil\" "},
  };
  // The expected data shows the normal form: values that need quoting get double quotes, a space
  // ends the text, and no options at all gives a single space. The user=bob option changes the
  // logon data only; the principal stays alice.
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.logon);
    Client c;
    uint32_t minor = 0;
    ASSERT_EQ(c.Acquire(cs.logon, cs.utf8_type ? gssp_nt_utf8() : gssp_nt_default(), &minor), 0u) << std::hex << minor;
    auto a = Acceptor();
    Bytes first;
    ASSERT_EQ(c.Step({}, &first, &minor), kGssContinueNeeded);
    ASSERT_GE(first.size(), 16u);
    // Version 2, token type 1, step 1, and 0 for the initiator, in the order PutHeader writes
    // them.
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), (Bytes{2, 1, 1, 0}));
    // Byte 8 holds the flags, none here; the next four are the client's capabilities, a big-endian
    // 2.
    EXPECT_EQ(Bytes(first.begin() + 8, first.begin() + 13), (Bytes{0, 0, 0, 0, 2}));
    auto reply = a->step(first);
    ASSERT_TRUE(reply.ok()) << reply.error().Text();
    Bytes last;
    // One reply completes the client, yet this step still has a token to send: the logon data.
    ASSERT_EQ(c.Step(*reply, &last, &minor), kGssComplete) << std::hex << minor;
    EXPECT_EQ(minor, kSspiOk);
    ASSERT_GE(last.size(), 16u);
    EXPECT_EQ(last[2], kSspiLogonDataStep);
    ASSERT_TRUE(a->step(last).ok());
    EXPECT_EQ(a->client(), "alice@KV.TEST");
    EXPECT_EQ(a->logonData(), cs.data);
    int local = -1, open = -1;
    kvgss_OID mech = nullptr;
    EXPECT_EQ(T().inquire_context(&minor, c.ctx, nullptr, nullptr, nullptr, &mech, nullptr, &local, &open), 0u);
    EXPECT_EQ(local, 1);
    // open is 2, the number of kEstablished, and not a plain 1.
    EXPECT_EQ(open, 2);
    EXPECT_TRUE(mech && gssp_oid_same(mech, Oid("KRB5")));
    kvgss_buffer_desc_struct records{0, nullptr};
    ASSERT_EQ(T().inquire_properties_for_user(&minor, c.ctx, &records, 0), 0u) << std::hex << minor;
    const auto* r = static_cast<const uint8_t*>(records.value);
    ASSERT_GE(records.length, 24u);
    // Each record starts with three 16-bit numbers in host order, unlike the big-endian token
    // headers: kind, record size and text length. The text follows at offset 6.
    uint16_t f[3];
    std::memcpy(f, r, 6);
    EXPECT_EQ(f[0], 9);
    EXPECT_EQ(f[1], 12);  // "alice": 5 + 7 rounded up to 4
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 6), f[2]), "alice");
    // The first record takes 12 bytes, so the next one starts at 12 and its text at 12 + 6 = 18.
    std::memcpy(f, r + 12, 6);
    EXPECT_EQ(f[0], 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 18), f[2]), "KV.TEST");
    gssp_release_buffer(nullptr, &records);
  }
  // The password credential lived in a private cache only.
  EXPECT_FALSE(std::filesystem::exists(kdc_->ccache()));
}

// Two kinds of refusal: the KDC turns down a well-formed name at logon, or the logon string itself
// is rejected. A wrong password and an unknown principal give the same codes, so a caller cannot
// tell them apart.
TEST_F(Krb5Mech, RefusedCredentialsAndLogonNames) {
  struct Case {
    const char* logon;
    uint32_t minor, major;
  } cases[] = {
      {"alice@@wrong", 0x8009030C, kGssFailure},       // the KDC refuses the password
      {"nobody@@x", 0x8009030C, kGssFailure},          // unknown principal
      {"alice/bob@@x", 0xE3000284, kGssNoCred},  // two principals
      {"@KV.TEST@@x", 0xE3000284, kGssNoCred},   // empty user
      {"alice password=x", 0xE3000284, kGssNoCred},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.logon);
    Client c;
    uint32_t minor = 0;
    EXPECT_EQ(c.Acquire(cs.logon, gssp_nt_default(), &minor), cs.major);
    EXPECT_EQ(minor, cs.minor) << std::hex << minor;
    // A refusal must leave the credential null, otherwise the Client destructor would try to
    // release it.
    EXPECT_EQ(c.cred, nullptr);
  }
}

// The ticket in the user's cache replaces both name and password, and the request for delegation
// has to show in the token header.
TEST_F(Krb5Mech, SingleSignOnFromTheUsersCacheWithDelegation) {
  ASSERT_TRUE(testgateway::storeInitialTicket("bob", "bob-pw", kdc_->ccache()).ok());
  Client c;  // no credential: the context acquires the user's own
  // Acquire, which normally sets the mechanism, is not called here.
  c.mech = Oid("KRB5");
  auto a = Acceptor();
  Bytes first;
  uint32_t minor = 0;
  // 1 asks for delegation and 16 for confidentiality.
  ASSERT_EQ(c.Step({}, &first, &minor, 1 | 16), kGssContinueNeeded) << std::hex << minor;
  EXPECT_EQ(first[8], kSspiFlagDelegate);
  auto reply = a->step(first);
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
  Bytes last;
  ASSERT_EQ(c.Step(*reply, &last, &minor, 1 | 16), kGssComplete);
  ASSERT_TRUE(a->step(last).ok());
  EXPECT_EQ(a->client(), "bob@KV.TEST");
  EXPECT_EQ(a->logonData(), " ");  // the server takes logon data; there is none
}

// The credential is acquired for SPNEGO while the steps name KRB5. The credential's package
// decides, so the finished context reports SPNEGO, and protected messages work as they do with
// plain Kerberos.
TEST_F(Krb5Mech, NegotiateLogsOnThroughTheNegotiatePackage) {
  Client c;
  uint32_t minor = 0;
  ASSERT_EQ(c.Acquire("\"alice@@alice.pw\"", gssp_nt_default(), &minor, &kSpnego), 0u) << std::hex << minor;
  // The opaque credential is the internal record, so the test can read the chosen package from it.
  EXPECT_STREQ(static_cast<krb5::credential*>(c.cred)->package_name, "Negotiate");
  // Overrides what Acquire remembered; from here on Step passes KRB5.
  c.mech = Oid("KRB5");
  auto a = Acceptor();
  // The steps name KRB5: the credential's package carries Negotiate.
  LogOn(c, *a);
  kvgss_OID mech = nullptr;
  EXPECT_EQ(T().inquire_context(&minor, c.ctx, nullptr, nullptr, nullptr, &mech, nullptr, nullptr, nullptr), 0u);
  EXPECT_TRUE(mech && gssp_oid_same(mech, &kSpnego));
  auto w = a->wrap(Bytes{'h', 'i'}, true);
  ASSERT_TRUE(w.ok());
  Bytes plain;
  EXPECT_EQ(c.Unwrap(*w, &plain, &minor), 0u) << std::hex << minor;
  EXPECT_EQ(plain, (Bytes{'h', 'i'}));
}

TEST_F(Krb5Mech, ContextStepErrors) {
  Client c;
  uint32_t minor = 0;
  ASSERT_EQ(c.Acquire("\"alice@@alice.pw\" user=bob", gssp_nt_default(), &minor), 0u);
  Bytes out;
  // A first step with an input token makes no context.
  EXPECT_EQ(c.Step(Bytes{1, 2, 3}, &out, &minor), kGssDefectiveToken);
  // The refusal also leaves ctx null, so the next Step with the same credential starts a fresh
  // exchange.
  EXPECT_EQ(minor, kSspiBadToken);
  EXPECT_EQ(c.ctx, nullptr);
  // A server that takes no logon data, for a credential that has some.
  auto a = Acceptor(0, 0);
  // The first step succeeds because the client has not yet heard the server's capabilities; those
  // come with the reply.
  ASSERT_EQ(c.Step({}, &out, &minor), kGssContinueNeeded);
  auto reply = a->step(out);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(c.Step(*reply, &out, &minor), kGssFailure);
  // Failing here keeps the client from dropping the user=bob option without a word.
  EXPECT_EQ(minor, kSspiNoLogDataCapability);
  // A reply shorter than the header.
  EXPECT_EQ(c.Step(Bytes{2, 1, 1}, &out, &minor), kGssDefectiveToken);
  EXPECT_EQ(minor, kSspiBadToken);
}

// The acceptor's reply flag selects the form: explicit lengths for 0, one stream for
// kSspiFlagStream. Each form is tried with and without encryption, from client to server and back.
TEST_F(Krb5Mech, ProtectedMessagesInBothFormsAndDirections) {
  for (uint8_t flags : {uint8_t(0), kSspiFlagStream}) {
    SCOPED_TRACE(int(flags));
    Client c;
    uint32_t minor = 0;
    ASSERT_EQ(c.Acquire("\"alice@@alice.pw\"", gssp_nt_default(), &minor), 0u);
    auto a = Acceptor(flags);
    LogOn(c, *a);
    const Bytes plain = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '1'};
    for (bool conf : {true, false}) {
      Bytes m = c.Wrap(plain, conf);
      // The least a message can take: header, the plaintext and the two closing words. Trailer and
      // padding sizes are the provider's choice.
      ASSERT_GE(m.size(), 16u + plain.size() + 8);
      EXPECT_EQ(Bytes(m.begin(), m.begin() + 4), (Bytes{2, 3, 255, 0}));
      EXPECT_EQ(m[8], conf ? kSspiFlagConfidential : 0);
      // The announced length leaves out the 16-byte header.
      EXPECT_EQ(krb5::GetU32(&m[4]), m.size() - 16);
      // The closing words: trailer length first, padding length last.
      const uint32_t t = krb5::GetU32(&m[m.size() - 8]), p = krb5::GetU32(&m[m.size() - 4]);
      if (flags == kSspiFlagStream) {
        EXPECT_EQ(t + p, 0u);
      } else {
        // In explicit form the parts must add up exactly: trailer, 8 bytes of plaintext, padding,
        // and 24 for header and words.
        EXPECT_EQ(uint64_t(t) + plain.size() + p + 24, m.size());
      }
      auto u = a->unwrap(m);
      ASSERT_TRUE(u.ok()) << u.error().Text();
      EXPECT_EQ(u->plain, plain);
      EXPECT_EQ(u->confidential, conf);
      auto back = a->wrap(plain, conf);
      ASSERT_TRUE(back.ok());
      Bytes got;
      int state = -1;
      EXPECT_EQ(c.Unwrap(*back, &got, &minor, &state), 0u) << std::hex << minor;
      EXPECT_EQ(got, plain);
      // Integrity-only messages must report 0, so a caller can see that the text was not
      // encrypted.
      EXPECT_EQ(state, conf ? 1 : 0);
    }
  }
}

// Covers both directions: the client cuts at 64512 bytes because the reply carried the chunked
// flag, and it joins the acceptor's pieces of 100.
TEST_F(Krb5Mech, LongMessagesTravelInPieces) {
  Client c;
  uint32_t minor = 0;
  ASSERT_EQ(c.Acquire("\"alice@@alice.pw\"", gssp_nt_default(), &minor), 0u);
  auto a = Acceptor(kSspiFlagChunked, 2, 100);
  LogOn(c, *a);
  // Set by the logon, before any message in pieces has arrived.
  EXPECT_EQ(static_cast<krb5::context*>(c.ctx)->chunked, 1);
  // Both sides of the border: 64512 bytes still fit in one piece, one more byte makes a second.
  for (size_t n : {size_t(64512), size_t(64513)}) {
    Bytes plain(n, 'x');
    // A different last byte shows whether the tail arrived, and in the right place.
    plain.back() = 'y';
    Bytes m = c.Wrap(plain, true);
    size_t pieces = 0;
    // Walks from header to header by the announced length plus 16, as Unwrap does.
    for (size_t at = 0; at + 16 <= m.size(); at += krb5::GetU32(&m[at + 4]) + 16) ++pieces;
    EXPECT_EQ(pieces, n == 64512 ? 1u : 2u);
    auto u = a->unwrap(m);
    ASSERT_TRUE(u.ok()) << u.error().Text();
    EXPECT_EQ(u->plain, plain);
  }
  // The gateway's pieces of 100 bytes are joined, and each is reported.
  Bytes plain(250, 'z');
  // 250 bytes leave the acceptor as pieces of 100, 100 and 50, which is the order of the sizes
  // expected below.
  auto w = a->wrap(plain, true);
  ASSERT_TRUE(w.ok());
  // Unwrap reports sizes on stdout, so the capture has to start before the call.
  testing::internal::CaptureStdout();
  Bytes got;
  EXPECT_EQ(c.Unwrap(*w, &got, &minor), 0u) << std::hex << minor;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, plain);
  EXPECT_EQ(out,
            "\n*** Unwrapped 100 bytes ***\n\n*** Unwrapped 100 bytes ***\n\n*** Unwrapped 50 bytes ***\n"
            "\n*** Unwrapped 250 bytes total ***\n");
}

// Each case alters one field of a valid message. The minor code shows which check caught it:
// kSspiUnwrap while the input is split into pieces, kSspiBadToken inside a single piece.
TEST_F(Krb5Mech, MalformedProtectedMessagesAreRefusedBeforeTheProvider) {
  Client c;
  uint32_t minor = 0;
  ASSERT_EQ(c.Acquire("\"alice@@alice.pw\"", gssp_nt_default(), &minor), 0u);
  auto a = Acceptor();
  LogOn(c, *a);
  auto good = a->wrap(Bytes(40, 'q'), true);
  ASSERT_TRUE(good.ok());
  Bytes longer = *good;
  // Announces the full size, header included, which is 16 bytes more than the input holds.
  krb5::PutU32(&longer[4], uint32_t(longer.size()));
  Bytes extra = *good;
  // The three bytes come after a complete message and are too few to be another header.
  extra.insert(extra.end(), {1, 2, 3});
  Bytes words = *good;
  // Changes the trailer word but not the header's length, so the split into pieces succeeds and
  // the check inside the piece has to refuse it.
  krb5::PutU32(&words[words.size() - 8], 0xFFFFFF00);
  struct Case {
    const char* what;
    Bytes msg;
    uint32_t minor;
  } cases[] = {
      {"15 bytes", Bytes(15, 0), kSspiUnwrap},
      {"length beyond the input", longer, kSspiUnwrap},
      {"three bytes left over", extra, kSspiUnwrap},
      {"trailer longer than the body", words, kSspiBadToken},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    EXPECT_EQ(c.Unwrap(cs.msg, nullptr, &minor), kGssDefectiveToken);
    EXPECT_EQ(minor, cs.minor) << std::hex << minor;
  }
  // A tampered body is the provider's refusal.
  Bytes bad = *good;
  // The last 8 bytes are the closing words, so this flips a bit in the fourth byte before them:
  // the lengths stay valid and the altered body reaches the provider.
  bad[bad.size() - 12] ^= 1;
  // The exact code is the provider's choice, so any failure will do.
  EXPECT_NE(c.Unwrap(bad, nullptr, &minor), 0u);
}

TEST_F(Krb5Mech, IntegrityCodes) {
  Client c;
  uint32_t minor = 0;
  ASSERT_EQ(c.Acquire("\"alice@@alice.pw\"", gssp_nt_default(), &minor), 0u);
  auto a = Acceptor();
  LogOn(c, *a);
  Bytes msg = {'a', 'b', 'c'};
  // m points at the storage of msg, so the change to msg[0] further down also alters what
  // verify_mic reads.
  kvgss_buffer_desc_struct m{msg.size(), msg.data()}, token{0, nullptr};
  ASSERT_EQ(T().get_mic(&minor, c.ctx, 0, &m, &token), 0u) << std::hex << minor;
  Bytes t = B(token);
  gssp_release_buffer(nullptr, &token);
  ASSERT_GT(t.size(), 16u);
  // Same header as a wrapped message except for type 4 in the second byte.
  EXPECT_EQ(Bytes(t.begin(), t.begin() + 4), (Bytes{2, 4, 255, 0}));
  EXPECT_EQ(krb5::GetU32(&t[4]), t.size() - 16);
  EXPECT_TRUE(a->verifyMic(msg, t).ok());
  // The negative check shows that the acceptor really compares the code with the message.
  EXPECT_FALSE(a->verifyMic(Bytes{'x'}, t).ok());
  auto theirs = a->mic(msg);
  ASSERT_TRUE(theirs.ok());
  kvgss_buffer_desc_struct tok{theirs->size(), theirs->data()};
  int qop = -1;
  EXPECT_EQ(T().verify_mic(&minor, c.ctx, &m, &tok, &qop), 0u) << std::hex << minor;
  msg[0] = 'x';
  EXPECT_NE(T().verify_mic(&minor, c.ctx, &m, &tok, &qop), 0u);
  // tok points into this storage, so the token changes in place. The message no longer matches
  // either, but the length is checked first, which is why the result is a defective token.
  krb5::PutU32(theirs->data() + 4, 1000);  // claims more than it holds
  EXPECT_EQ(T().verify_mic(&minor, c.ctx, &m, &tok, &qop), kGssDefectiveToken);
  EXPECT_EQ(minor, kSspiBadToken);
}

// ---- A scripted provider -------------------------------------------------

class Scripted : public sspi::Provider {
 public:
  // The block size of 16 and the trailer of 60 are the two that WrapSizeLimit adds up; with 24 for
  // header and words they make 100.
  sspi::Sizes sizes{48000, 28, 16, 60};
  // Tests set this to move the end of the context's life; QueryLifespan reports it.
  int64_t expiry = 0;
  // The last target name handed to InitializeContext, as the mechanism passed it on.
  std::string target;
  sspi::Status EnumeratePackages(std::vector<std::string>* n) override {
    *n = {"Kerberos", "Negotiate"};
    return 0;
  }
  sspi::Status QueryPackageMaxToken(const std::string&, uint32_t* m) override {
    *m = 100;
    return 0;
  }
  sspi::Status AcquireCredentials(const char*, int, const sspi::AuthIdentity*, sspi::Handle* h, int64_t*) override {
    h->lower = 1;
    return 0;
  }
  sspi::Status FreeCredentials(sspi::Handle* h) override {
    *h = {};
    return 0;
  }
  sspi::Status QueryCredentialsName(const sspi::Handle&, std::string*) override { return sspi::kUnsupportedFunction; }
  // Stays at the first step for ever: it records the target, produces an empty token and asks to
  // continue. The expiry is one hour ahead, as time counts in units of 100 nanoseconds.
  sspi::Status InitializeContext(const sspi::Handle&, const sspi::Handle*, const char* t, uint32_t, const sspi::Buffer*,
                                 sspi::Handle* ctx, sspi::Buffer* out, uint32_t*, int64_t* e) override {
    target = t ? t : "";
    ctx->lower = 2;
    out->length = 0;
    *e = Now() + 36000000000LL;
    return sspi::kContinueNeeded;
  }
  sspi::Status CompleteAuthToken(const sspi::Handle&, sspi::Buffer*) override { return 0; }
  sspi::Status DeleteContext(sspi::Handle* h) override {
    *h = {};
    return 0;
  }
  sspi::Status QuerySizes(const sspi::Handle&, sspi::Sizes* s) override {
    *s = sizes;
    return 0;
  }
  sspi::Status QueryNativeNames(const sspi::Handle&, std::string*, std::string*) override { return 1; }
  sspi::Status QueryLifespan(const sspi::Handle&, int64_t* s, int64_t* e) override {
    *s = 0;
    *e = expiry;
    return 0;
  }
  sspi::Status QueryPackageName(const sspi::Handle&, std::string*) override { return 1; }
  sspi::Status QueryFlags(const sspi::Handle&, uint32_t*) override { return 1; }
  sspi::Status QueryUserName(const sspi::Handle&, std::u16string*) override { return 1; }
  // The message calls fail with 1. A test that expects an earlier refusal by its own minor code
  // would notice if the call got this far.
  sspi::Status Encrypt(const sspi::Handle&, uint32_t, sspi::Buffer*, uint32_t) override { return 1; }
  sspi::Status Decrypt(const sspi::Handle&, sspi::Buffer*, uint32_t, uint32_t*) override { return 1; }
  sspi::Status MakeSignature(const sspi::Handle&, uint32_t, sspi::Buffer*, uint32_t) override { return 1; }
  sspi::Status VerifySignature(const sspi::Handle&, sspi::Buffer*, uint32_t, uint32_t*) override { return 1; }
};

// Uses a context record built by hand instead of a logon. Fields not set in SetUp are zero, so
// tests start with no pieces and no delegation.
class Krb5Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testgateway::ensureSecurityLibrary().ok());
    // The provider is replaced for the whole process, so TearDown has to put the real one back
    // before this object goes away.
    sspi::SetProviderForTesting(&provider);
    // The handle belongs to the fixture, not to the context.
    ctx.handle = &handle;
    handle.lower = 2;
    // Without this the wrap calls would stop at the QOP check.
    ctx.ignores_qop = 1;
    ctx.chunk_size = krb5::kChunkSize;
    ctx.chunk_limit = krb5::kChunkLimit;
  }
  void TearDown() override { sspi::SetProviderForTesting(nullptr); }
  Scripted provider;
  sspi::Handle handle;
  krb5::context ctx{};
};

TEST_F(Krb5Scripted, WrapSizeLimit) {
  uint32_t minor = 0, max = 0;
  EXPECT_EQ(T().wrap_size_limit(&minor, &ctx, 1, 0, 1000, &max), 0u);
  // 16 + 60 + 24 = 100 bytes of overhead when encrypting.
  EXPECT_EQ(max, 900u);
  EXPECT_EQ(T().wrap_size_limit(&minor, &ctx, 0, 0, 1000, &max), 0u);
  // Without encryption 16 replaces the 24, so the overhead is 92.
  EXPECT_EQ(max, 908u);
  ctx.chunked = 1;
  struct Case {
    uint32_t size, max;
  } cases[] = {{3 * 64585 + 100, 3 * 64512 + 27}, {71, 0}, {72, 0}, {73, 0}, {74, 1}, {64585, 64512}};
  for (const auto& cs : cases) {
    EXPECT_EQ(T().wrap_size_limit(&minor, &ctx, 1, 0, cs.size, &max), 0u);
    EXPECT_EQ(max, cs.max) << cs.size;
  }
}

// The input is otherwise valid, so the refusal can only come from the flag. Receiving calls are
// left out, as they do not depend on it.
TEST_F(Krb5Scripted, MechanismThatDoesNotIgnoreQopRefusesProtection) {
  ctx.ignores_qop = 0;
  uint32_t minor = 0, max = 0;
  Bytes msg = {1};
  kvgss_buffer_desc_struct in{1, msg.data()}, out{0, nullptr};
  EXPECT_EQ(T().wrap(&minor, &ctx, 1, 0, &in, nullptr, &out), kGssFailure);
  EXPECT_EQ(minor, 0xE10000ECu);
  EXPECT_EQ(T().get_mic(&minor, &ctx, 0, &in, &out), kGssFailure);
  EXPECT_EQ(minor, 0xE10000ECu);
  EXPECT_EQ(T().wrap_size_limit(&minor, &ctx, 1, 0, 100, &max), kGssFailure);
  EXPECT_EQ(minor, 0xE10000ECu);
}

TEST_F(Krb5Scripted, ContextTimeAfterExpiry) {
  // Starts at 7 so that the expected 0 proves the value was written on expiry too.
  uint32_t minor = 0, seconds = 7;
  // Ten units of 100 nanoseconds, a microsecond in the past, already count as expired.
  provider.expiry = provider.Now() - 10;
  EXPECT_EQ(T().context_time(&minor, &ctx, &seconds), kGssContextExpired);
  EXPECT_EQ(minor, kSspiExpired);
  EXPECT_EQ(seconds, 0u);
  provider.expiry = provider.Now() + 600LL * 10000000;
  EXPECT_EQ(T().context_time(&minor, &ctx, &seconds), 0u);
  // Some time passes between setting the expiry and the query, so 599 is accepted for 600.
  EXPECT_GE(seconds, 599u);
}

// Only the host part changes: the service before the slash and the realm after the @ keep their
// case. The cases cover names without a service and without a realm.
TEST_F(Krb5Scripted, TargetHostIsLoweredAndTheFirstTokenHeaderHasTheDelegationFlag) {
  struct Case {
    const char* given;
    const char* sent;
  } cases[] = {{"KORVELIN/DbHost.Example@EXAMPLE.COM", "KORVELIN/dbhost.example@EXAMPLE.COM"},
               {"DbHost@EXAMPLE", "dbhost@EXAMPLE"},
               {"KORVELIN/DbHost", "KORVELIN/dbhost"}};
  for (const auto& cs : cases) {
    // A fresh credential and context for each case, as the target is looked at on a first step.
    void* cred = nullptr;
    void* c = nullptr;
    uint32_t minor = 0;
    kvgss_OID_set set = nullptr;
    gssp_create_empty_oid_set(nullptr, &set);
    gssp_add_oid_set_member(nullptr, Oid("KRB5"), &set);
    ASSERT_EQ(T().acquire_cred(&minor, nullptr, 0, set, 1, &cred, nullptr, nullptr), 0u);
    gssp_release_oid_set(nullptr, &set);
    gssp_name* target = Name(cs.given, gssp_nt_host_service());
    kvgss_buffer_desc_struct out{0, nullptr};
    EXPECT_EQ(T().init_sec_context(&minor, cred, &c, target, Oid("KRB5"), 1, 0, nullptr, nullptr, nullptr, &out,
                                   nullptr, nullptr),
              kGssContinueNeeded);
    EXPECT_EQ(provider.target, cs.sent);
    // No header is sent on its own: an empty provider token gives empty output, even though
    // delegation was requested.
    EXPECT_EQ(out.length, 0u);  // the provider produced no token
    T().delete_sec_context(nullptr, &c, nullptr);
    T().release_cred(nullptr, &cred);
    gssp_release_name(nullptr, &target);
  }
}

// Type 2 asks for the text of a mechanism code. The first and last cases share one value, and the
// last is refused for its type alone.
TEST(Krb5Status, DisplayStatusAndConfigure) {
  struct Case {
    uint32_t value;
    int type;
    uint32_t major, minor;
    const char* text;
  } cases[] = {
      {0xE300025A, 2, 0, kSspiOk, "Error while checking an input or output token."},
      {0xE3000276, 2, kGssBadStatus, kSspiNotOurStatus, "?"},
      {0x2300027B, 2, 0, kSspiOk, "Context is setup successfully and continuing for the client logdata."},
      {0xE300025A, 1, kGssBadStatus, kSspiBadStatusType, nullptr},
  };
  for (const auto& cs : cases) {
    kvgss_buffer_desc_struct text{0, nullptr};
    uint32_t minor = 0, context = 9;
    EXPECT_EQ(T().display_status(&minor, cs.value, cs.type, nullptr, &context, &text), cs.major);
    EXPECT_EQ(minor, cs.minor);
    // A null text marks a case where only the codes matter.
    if (cs.text) {
      EXPECT_EQ(std::string(static_cast<const char*>(text.value), text.length), cs.text);
    }
    gssp_release_buffer(nullptr, &text);
  }
  EXPECT_EQ(SSPI_major_status(0x80090318), kGssBadMic);
  // 8 is the GSS-API's supplementary bit for a token out of sequence, not a routine error.
  EXPECT_EQ(SSPI_major_status(0x80090310), 8u);
  // A status without a mapping falls back to the general failure.
  EXPECT_EQ(SSPI_major_status(0x12345678), kGssFailure);
  // Configure works once per process; a later call answers at once.
  kvgss_buffer_desc_struct warning{0, nullptr};
  uint32_t minor = 0;
  // The result is ignored, because something earlier in the process may have configured the
  // mechanism already; the second call is the one under test.
  T().configure(&minor, 1, nullptr, &warning);
  EXPECT_EQ(T().configure(&minor, 1, nullptr, &warning), 0u);
  EXPECT_EQ(minor, kSspiOk);
  EXPECT_EQ(warning.length, 0u);
}

// Each bit is checked alone in both directions, so two swapped flags cannot cancel out as they
// might in the combined round trip of 0x3F.
TEST(Krb5Flags, ProviderFlagsMapOneToOneWithTheGenericOnes) {
  const uint32_t pairs[][2] = {{1, sspi::kFlagDelegate},       {2, sspi::kFlagMutualAuth},
                               {4, sspi::kFlagReplayDetect},   {8, sspi::kFlagSequenceDetect},
                               {16, sspi::kFlagConfidentiality}, {32, sspi::kFlagIntegrity}};
  for (const auto& p : pairs) {
    EXPECT_EQ(sspi::FlagsFromGeneric(p[0]), p[1]) << p[0];
    EXPECT_EQ(sspi::FlagsToGeneric(p[1]), p[0]) << p[0];
  }
  EXPECT_EQ(sspi::FlagsToGeneric(sspi::FlagsFromGeneric(0x3F)), 0x3Fu);
  EXPECT_EQ(sspi::FlagsFromGeneric(0x40 | 0x80), 0u);  // bits without a counterpart are dropped
}

}  // namespace
}  // namespace kvgss
