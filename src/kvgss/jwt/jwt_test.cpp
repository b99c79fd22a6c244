/*
 * Drives the JWT mechanism through its function table as a client, from a logon string to
 * protected messages, against either an in-process acceptor or a server answer built by hand.
 * Client owns the credential and the context, and its Step feeds one token in and takes one out;
 * the acceptor made by Server answers those tokens and holds the key that Token signs with. The
 * refusal tests vary the logon text, the JWT or the server's answer and compare the resulting
 * codes. The security library has to be set up before a Client is made, because the constructor
 * calls straight through the table.
 */
#include "src/kvgss/jwt/jwt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/kvgss/alg/dh_groups.h"
#include "src/kvgss/asn1/der.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/jwt/jwt_internal.h"
#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/qop.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"
#include "src/kvgss/protect/der_fields.h"
#include "tools/testgateway/jwt/hs256.h"
#include "tools/testgateway/jwt/jwt_acceptor.h"

namespace kvgss {
namespace {

using Bytes = std::vector<uint8_t>;
using testgateway::JwtAcceptor;

// Token signs with this and Server verifies with it, so both must keep using the same value.
const std::string kKey = "test-only signing key";

// Gives null when the mechanism has no record or is not usable. SetUp turns that null into a
// failed assertion before a Client can call through it.
const kvgss_mech_function_table* Table() {
  kvgss_mech_record* r = kvgss_registry_record(gssp_oid_mech_index(jwt_oid()));
  return r && r->usable ? &r->table : nullptr;
}

// Copies the bytes before releasing the buffer, so the result stays valid on its own. Use it on
// buffers the library allocated, not on descriptors that point into a vector.
Bytes Take(kvgss_buffer_desc_struct* b) {
  const auto* p = static_cast<const uint8_t*>(b->value);
  Bytes out(p, p + b->length);
  gssp_release_buffer(nullptr, b);
  return out;
}

bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

struct Client {
  const kvgss_mech_function_table* t = Table();
  void* cred = nullptr;
  void* ctx = nullptr;
  uint32_t minor = 0, flags = 0, acquired = 0;
  // The name is needed only while the credential is acquired and is released whatever the outcome.
  // The result is kept in `acquired` instead of being asserted, because the refusal tests expect
  // it to fail. Usage 1 initiates and 2 accepts.
  Client(const std::string& logon, int usage = 1) {
    kvgss_buffer_desc_struct text{logon.size(), const_cast<char*>(logon.data())};
    gssp_name* n = nullptr;
    EXPECT_EQ(gssp_import_name(&minor, &text, gssp_nt_utf8(), &n), 0u);
    acquired = t->acquire_cred(&minor, n, 0, nullptr, usage, &cred, nullptr, nullptr);
    gssp_release_name(nullptr, &n);
  }
  // The context goes before the credential it was started with. Either may be null after a refused
  // call, so each is tested.
  ~Client() {
    if (ctx) t->delete_sec_context(&minor, &ctx, nullptr);
    if (cred) t->release_cred(&minor, &cred);
  }
  // A null `in` becomes an empty descriptor, which is what the first call needs. The context is
  // passed by address: the first call creates it and later calls continue it. `out` is replaced on
  // each call and is empty when no token came back.
  uint32_t Step(const Bytes* in, Bytes* out, bool trailer = false) {
    kvgss_buffer_desc_struct i{in ? in->size() : 0, in ? const_cast<uint8_t*>(in->data()) : nullptr}, o{};
    uint32_t time = 0;
    const uint32_t major =
        t->init_sec_context(&minor, cred, &ctx, nullptr, jwt_oid(), 0x22, 0, nullptr, &i, nullptr, &o, &flags, &time);
    // A separate minor for the trailer call, so that `minor` still holds what init_sec_context
    // reported when the test checks it.
    uint32_t m = 0;
    // Tokens meant for the acceptor get the trailer. ServerInfo parses the client's token as plain
    // DER, so its callers leave `trailer` false.
    if (trailer && major == kGssContinueNeeded) {
      EXPECT_EQ(gssp_append_trailer(&m, &o, gssp_oid_mech_index(jwt_oid())), 0u);
    }
    *out = o.value ? Take(&o) : Bytes{};
    return major;
  }
  jwt::context* C() const { return static_cast<jwt::context*>(ctx); }
};

// A failed setup is recorded with EXPECT and returned as null, since ASSERT cannot be used in a
// function that returns a value.
std::unique_ptr<JwtAcceptor> Server() {
  JwtAcceptor::Options o;
  o.key = kKey;
  auto a = JwtAcceptor::Create(o);
  EXPECT_TRUE(a.ok()) << a.error().Text();
  return a.ok() ? std::move(*a) : nullptr;
}

// `sub` is pasted into the JSON without escaping, so it must not hold quotes or backslashes. The
// expiry lies far ahead, so the token counts as current.
std::string Token(const std::string& sub = "alice") {
  return testgateway::makeHs256Token(R"({"sub":")" + sub + R"(","exp":4102444800})", kKey);
}

class JwtTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test meets a null table.
  void SetUp() override {
    ASSERT_TRUE(testgateway::ensureSecurityLibrary().ok());
    ASSERT_NE(Table(), nullptr);
  }
};

// The whole exchange on one context: the client's offer, the server's information, the final token
// with the JWT, then messages both ways. The order matters because the sequence numbers checked
// later depend on how many messages went before.
TEST_F(JwtTest, OneRoundTripThenProtectedMessages) {
  Client c("user=alice token=" + Token());
  ASSERT_EQ(c.acquired, 0u) << std::hex << c.minor;
  auto s = Server();
  Bytes first, last;
  ASSERT_EQ(c.Step(nullptr, &first, true), kGssContinueNeeded);
  EXPECT_EQ(c.minor, kJwtContinueNeeded);
  EXPECT_EQ(c.flags, 0x30u);
  // The offered feature word 21 travels with its bytes reversed.
  EXPECT_TRUE(Contains(first, {0xC3, 0x04, 0x15, 0x00, 0x00, 0x00}));
  auto info = s->step(first);
  ASSERT_TRUE(info.ok()) << info.error().Text();
  ASSERT_EQ(c.Step(&*info, &last), kGssComplete) << std::hex << c.minor;
  EXPECT_EQ(c.minor, kJwtOk);
  EXPECT_EQ(c.flags, 0xB0u);
  // The final token carries feature word 1, while the context keeps the full 0x15.
  EXPECT_TRUE(Contains(last, {0xC3, 0x04, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(c.C()->features, 0x15u);
  auto done = s->step(last);
  ASSERT_TRUE(done.ok()) << done.error().Text();
  EXPECT_TRUE(done->empty());
  EXPECT_EQ(s->subject(), "alice");

  // A call without input on a finished context succeeds again and produces no token.
  Bytes more;
  EXPECT_EQ(c.Step(nullptr, &more), kGssComplete);
  EXPECT_TRUE(more.empty());

  // The token wrap used number 1, so the caller's first message has 2.
  EXPECT_EQ(c.C()->send_sequence, 2u);
  // Each QOP has its own key slot, so all four are tried. For qop 2 the message is "q2", and the
  // acceptor must return both that text and the number 2.
  for (int qop = 0; qop < 4; ++qop) {
    Bytes msg = {'q', uint8_t('0' + qop)};
    kvgss_buffer_desc_struct in{msg.size(), msg.data()}, w{};
    int conf = 0;
    ASSERT_EQ(c.t->wrap(&c.minor, c.ctx, 1, qop, &in, &conf, &w), 0u) << std::hex << c.minor;
    EXPECT_EQ(conf, 1);
    auto got = s->unwrap(Take(&w));
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->plain, msg);
    EXPECT_EQ(got->qop, qop);
  }
  // 4 is one past the last slot, so the range test in QopOk refuses it.
  kvgss_buffer_desc_struct in{1, const_cast<char*>("x")}, w{};
  EXPECT_EQ(c.t->wrap(&c.minor, c.ctx, 1, 4, &in, nullptr, &w), kGssBadQop);

  // A jump in the server's numbers is taken over, not judged.
  ASSERT_TRUE(s->wrap({1}, true).ok());
  // The message wrapped just before is never delivered, which makes the gap. This one is sent
  // without confidentiality and under QOP 2, the two values the client must report back.
  auto ahead = s->wrap({2, 3}, false, 2);
  ASSERT_TRUE(ahead.ok());
  kvgss_buffer_desc_struct ab{ahead->size(), ahead->data()}, plain{};
  // Both start at -1, which neither expected answer equals, so an output left unwritten would
  // show.
  int conf = -1, qop = -1;
  ASSERT_EQ(c.t->unwrap(&c.minor, c.ctx, &ab, &plain, &conf, &qop), 0u) << std::hex << c.minor;
  EXPECT_EQ(Take(&plain), (Bytes{2, 3}));
  EXPECT_EQ(conf, 0);
  EXPECT_EQ(qop, 2);
  EXPECT_EQ(c.C()->receive_sequence, 3u);

  void *src = nullptr, *dst = nullptr;
  int open = 0;
  ASSERT_EQ(c.t->inquire_context(&c.minor, c.ctx, &src, &dst, nullptr, nullptr, nullptr, nullptr, &open), 0u);
  EXPECT_EQ(open, 1);
  // The two names are released one by one, as each belongs to the caller.
  for (void* n : {src, dst}) {
    auto* name = static_cast<gssp_name*>(n);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(name->components[0].value.value), name->components[0].value.length),
              "<anonymous>");
    gssp_release_name(nullptr, &name);
  }
}

// The client cannot tell that its token is bad: its side completes, and the refusal appears only
// when the acceptor handles the last token. One token is signed with another key; the other has
// the right key but an expiry of 1000 seconds after the epoch, long past.
TEST_F(JwtTest, TheGatewayRefusesABadToken) {
  for (const std::string& token : {testgateway::makeHs256Token(R"({"sub":"alice"})", "another key"),
                                   testgateway::makeHs256Token(R"({"sub":"alice","exp":1000})", kKey)}) {
    Client c("token=" + token);
    auto s = Server();
    Bytes first, last;
    ASSERT_EQ(c.Step(nullptr, &first, true), kGssContinueNeeded);
    ASSERT_EQ(c.Step(&*s->step(first), &last), kGssComplete);
    auto done = s->step(last);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().Code(), JwtAcceptor::kRefused);
  }
}

// Covers logon texts that yield no credential, then first steps that yield no context. In each
// refused logon the credential must stay null, so Client's destructor has nothing to release.
TEST_F(JwtTest, CredentialRefusals) {
  struct Case {
    std::string logon;
    uint32_t minor;
  } cases[] = {{"user=alice", kJwtNoToken}, {"token=a token=b", kJwtTokenTwice}, {"token=a stray", kJwtUnknownProperty}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.logon);
    Client c(k.logon);
    EXPECT_EQ(c.acquired, kGssFailure);
    EXPECT_EQ(c.minor, k.minor);
    EXPECT_EQ(c.cred, nullptr);
  }
  // An accepting credential carries no token and cannot initiate.
  Client accept("token=abc", 2);
  ASSERT_EQ(accept.acquired, 0u);
  Bytes out;
  EXPECT_EQ(accept.Step(nullptr, &out), kGssNoCred);
  EXPECT_EQ(accept.minor, kJwtNoCredential);
  // A first call with input fails and leaves no context.
  Client c("token=abc");
  Bytes junk = {1};
  EXPECT_EQ(c.Step(&junk, &out), kGssDefectiveToken);
  EXPECT_EQ(c.minor, kJwtUnexpectedToken);
  EXPECT_EQ(c.ctx, nullptr);
}

// A server information token built here: header, key exchange with the
// given algorithm, and a QOP choice holding `qops` of the four records.
Bytes ServerInfo(const Bytes& client_info, bool with_header, int8_t algorithm, int qops) {
  kvgss_buffer_desc_struct in{client_info.size(), const_cast<uint8_t*>(client_info.data())};
  asn1_node *root = nullptr, *top = nullptr;
  int32_t count = 0;
  kvgss_buffer_desc_struct offer{}, sel{};
  EXPECT_EQ(der_parse(&root, &in), kMinorOk);
  EXPECT_EQ(der_get_sequence(root, 0, &top, &count), kMinorOk);
  // Field 1 of the client's token is its QOP offer, from which a matching selection can be made.
  EXPECT_EQ(der_get_field(top, 1, kDerOctets, &offer), kMinorOk);
  der_tree_free(&root);
  uint32_t minor = 0, n = 0;
  alg_qop* records = nullptr;
  EXPECT_EQ(qop_select(&minor, jwt_oid(), &offer, &sel, &n, &records), 0u);
  // Only the encoded selection is needed, so the decoded records are freed at once.
  std::free(records);
  gssp_release_buffer(nullptr, &offer);
  Bytes selection = Take(&sel);
  // Cuts the list short while keeping it well formed: the cursor starts at the content, steps over
  // `qops` elements, and the bytes between get a new outer header with the smaller length. With
  // qops 2, the first two records survive.
  if (qops < 4) {  // keep the outer element's first children
    kvgss_buffer_desc_struct sb{selection.size(), selection.data()};
    uint64_t pos = 0, len = 0, consumed = 0;
    int cls = 0, constructed = 0, present = 0;
    uint32_t tag = 0;
    EXPECT_EQ(der_get_header(&sb, &pos, &len, &cls, &constructed, &tag), kMinorOk);
    uint64_t cursor = pos;
    for (int i = 0; i < qops; ++i) EXPECT_EQ(der_next_element(&sb, &cursor, len, &tag, &consumed, &present), kMinorOk);
    Bytes children(selection.begin() + static_cast<long>(pos), selection.begin() + static_cast<long>(cursor));
    // Eight spare bytes leave room for the new tag and length, and resize then trims to what was
    // written. If the header takes 2 bytes, w is 2, and the children follow from offset 2.
    Bytes shorter(8 + children.size());
    kvgss_buffer_desc_struct o{shorter.size(), shorter.data()};
    uint64_t w = 0;
    EXPECT_EQ(der_put_constructed(children.size(), tag = 3, 0, kDerPrivate, &w, &o), kMinorOk);
    shorter.resize(w);
    shorter.insert(shorter.end(), children.begin(), children.end());
    selection = shorter;
  }
  const dh_group* g = dh_group_for_bits(2048);
  Bytes p = dh_hex_bytes(g->prime_hex), gen = dh_hex_bytes(g->generator_hex);
  kvgss_buffer_desc_struct pb{p.size(), p.data()}, gb{gen.size(), gen.data()}, sb{selection.size(), selection.data()};
  der_builder* b = nullptr;
  der_builder_new(&b);
  const int8_t one = 1, two = 2, zero = 0;
  // The word is reversed before encoding, 0x15 becoming 0x15000000, so that it travels as 15 00 00
  // 00.
  const int32_t word = jwt_reverse_word(0x15);
  der_begin_constructed(b, 1);
  // Without this element the answer starts at field 1, which gives the empty-header case.
  if (with_header) {
    der_begin_constructed(b, 0);
    der_add_field(b, 0, kDerInt8, &one);
    der_add_field(b, 1, kDerInt8, &two);
    der_add_field(b, 2, kDerInt8, &one);
    der_add_field(b, 3, kDerInt32, &word);
    der_add_field(b, 4, kDerInt8, &zero);
    der_end_constructed(b, 0);
  }
  der_begin_constructed(b, 1);
  der_add_field(b, 0, kDerInt8, &algorithm);
  der_begin_constructed(b, 1);
  der_add_field(b, 0, kDerOctets, &pb);
  der_add_field(b, 1, kDerOctets, &gb);
  der_add_field(b, 2, kDerOctets, &gb);  // any value in range serves as the server's public value
  der_end_constructed(b, 1);
  der_end_constructed(b, 1);
  der_add_field(b, 2, kDerOctets, &sb);
  der_end_constructed(b, 1);
  kvgss_buffer_desc_struct out{};
  EXPECT_EQ(der_builder_finish(&b, &out), kMinorOk);
  return Take(&out);
}

// The first case is the control: it shows that a token from ServerInfo is accepted as built, so
// each later refusal comes from the one argument that differs from it.
TEST_F(JwtTest, ServerInformationRefusals) {
  struct Case {
    bool header;
    int8_t algorithm;
    int qops;
    uint32_t major, minor;
  } cases[] = {{true, 0, 4, kGssComplete, kJwtOk},
               {true, 1, 4, kGssFailure, kJwtBadKeyExchange},
               {true, 0, 2, kGssFailure, kJwtBadQopCount},
               {false, 0, 4, kGssFailure, kJwtEmptyHeader}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.minor);
    Client c("token=abc");
    Bytes first, out;
    ASSERT_EQ(c.Step(nullptr, &first), kGssContinueNeeded);
    Bytes info = ServerInfo(first, k.header, k.algorithm, k.qops);
    EXPECT_EQ(c.Step(&info, &out), k.major);
    EXPECT_EQ(c.minor, k.minor);
    if (k.major) {
      // A refused answer keeps the context, still waiting for the server, instead of deleting it.
      EXPECT_EQ(c.C()->state, jwt::kOfferSent);
    }
  }
}

TEST_F(JwtTest, StatusTextsAndUnimplementedSlots) {
  const kvgss_mech_function_table* t = Table();
  // The message context starts at 5 so that the later check for 0 proves display_status wrote it.
  uint32_t minor = 0, mc = 5;
  kvgss_buffer_desc_struct text{};
  // Three refusals come first: a foreign OID, status type 1 in place of 2, and a code with no JWT
  // text.
  EXPECT_EQ(t->display_status(&minor, kJwtNoToken, 2, kv2_oid(), &mc, &text), kGssBadMech);
  EXPECT_EQ(minor, kJwtNotJwtOid);
  EXPECT_EQ(t->display_status(&minor, kJwtNoToken, 1, jwt_oid(), &mc, &text), kGssBadStatus);
  EXPECT_EQ(minor, kJwtNotJwtOid);
  EXPECT_EQ(t->display_status(&minor, 0xE3000478, 2, jwt_oid(), &mc, &text), kGssBadStatus);
  EXPECT_EQ(minor, kJwtNotJwtStatus);
  ASSERT_EQ(t->display_status(&minor, 0xE300046D, 2, jwt_oid(), &mc, &text), 0u);
  // The trailing space is part of the expected text.
  EXPECT_EQ(std::string(static_cast<const char*>(text.value), text.length), "JWT Token expired ");
  EXPECT_EQ(mc, 0u);
  gssp_release_buffer(nullptr, &text);
  EXPECT_EQ(t->accept_sec_context(&minor, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr),
            kGssUnavailable);
  EXPECT_EQ(minor, kJwtNotImplemented);
  EXPECT_EQ(t->cred_op(&minor, nullptr, nullptr, nullptr, nullptr, nullptr), kGssUnavailable);
  EXPECT_EQ(t->export_cred(&minor, nullptr, nullptr, 0), kGssUnavailable);
  // 21 is 0x15; reversing the four bytes moves it from the lowest to the highest.
  EXPECT_EQ(jwt_reverse_word(21), 0x15000000);
  EXPECT_EQ(JWT_map_shared_status(26), kJwtTokenTwice);
}

// Turns the property on, expects the first step to fail without leaving a context, then turns it
// off again.
TEST_F(JwtTest, IgnoresQopRefusesTheFirstStep) {
  const kvgss_mech_function_table* t = Table();
  auto set = [](int32_t value) {
    const uint8_t* rec = nullptr;
    uint32_t minor = 0;
    ASSERT_EQ(gssp_find_mech_property(&minor, jwt_oid(), kPropMechanismIgnoresQop, &rec), 0u);
    // The value sits 8 bytes into the property record and is written in place, lowest byte first:
    // 1 becomes 01 00 00 00.
    auto* p = const_cast<uint8_t*>(rec) + 8;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  };
  uint32_t minor = 0;
  set(1);
  // Called after each change to the property, so that the mechanism is configured with the new
  // value.
  ASSERT_EQ(t->configure(&minor, 1, nullptr, nullptr), 0u);
  {
    Client c("token=abc");
    Bytes out;
    EXPECT_EQ(c.Step(nullptr, &out), kGssFailure);
    EXPECT_EQ(c.minor, 0xE10000ECu);
    EXPECT_EQ(c.ctx, nullptr);
  }
  set(0);
  // The property record outlives this test, so the value is put back for tests that run later in
  // the same process.
  ASSERT_EQ(t->configure(&minor, 1, nullptr, nullptr), 0u);
}

}  // namespace
}  // namespace kvgss
