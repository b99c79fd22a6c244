/*
 * Drives the LDAP mechanism through its function table against an acceptor running in the same
 * process. Client obtains a credential and makes the initiator's calls, Server builds an acceptor
 * with a chosen feature set and two known accounts, and Handshake carries tokens between them
 * until the client completes. The tests then use the finished context for messages, queries and
 * export, or alter a reply to see which status comes back. The fixture must load the security
 * library before a Client is made, because Client takes the table at construction. Configuration
 * is shared by the whole process, so the test that changes it also restores it.
 */
#include "src/kvgss/ldap/ldap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/asn1/der.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/ldap/ldap_internal.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"
#include "src/kvgss/protect/der_fields.h"
#include "tools/testgateway/ldap/ldap_acceptor.h"

namespace kvgss {
namespace {

using Bytes = std::vector<uint8_t>;
using testgateway::LdapAcceptor;

// Gives null when the mechanism is not registered or not usable; the fixture stops a test in that
// case before any Client can use the pointer.
const kvgss_mech_function_table* Table() {
  kvgss_mech_record* r = kvgss_registry_record(gssp_oid_mech_index(ldap_oid()));
  return r && r->usable ? &r->table : nullptr;
}

// Copies first and releases afterwards, so the result outlives the library's buffer. The buffer
// must not be used again after this.
Bytes Take(kvgss_buffer_desc_struct* b) {
  const auto* p = static_cast<const uint8_t*>(b->value);
  Bytes out(p, p + b->length);
  gssp_release_buffer(nullptr, b);
  return out;
}

// The client side over the mechanism's table, with a credential for `name`.
struct Client {
  // Initialised before the constructor body runs, which already calls through it.
  const kvgss_mech_function_table* t = Table();
  void* cred = nullptr;
  void* ctx = nullptr;
  uint32_t minor = 0, flags = 0;
  uint32_t request_flags = 0;
  // The text includes its own double quotes, and a double @ separates user from password.
  explicit Client(const std::string& name = "\"alice@@s3cret\"") {
    kvgss_buffer_desc_struct text{name.size(), const_cast<char*>(name.data())};
    gssp_name* n = nullptr;
    EXPECT_EQ(gssp_import_name(&minor, &text, gssp_nt_default(), &n), 0u);
    // Usage 1 asks for an initiating credential. No server is contacted here, so a wrong password
    // is still accepted at this point.
    EXPECT_EQ(t->acquire_cred(&minor, n, 0, nullptr, 1, &cred, nullptr, nullptr), 0u) << std::hex << minor;
    // The name can go at once, as the credential does not rely on the caller's copy.
    gssp_release_name(nullptr, &n);
  }
  // The context goes before the credential it was made with. After an export ctx is already null,
  // which the delete call accepts.
  ~Client() {
    t->delete_sec_context(&minor, &ctx, nullptr);
    if (cred) t->release_cred(&minor, &cred);
  }
  // A null `in` is passed on as a null token pointer, which is not the same as an empty buffer.
  // The output token is returned without a trailer.
  uint32_t Step(const Bytes* in, Bytes* out) {
    kvgss_buffer_desc_struct i{in ? in->size() : 0, in ? const_cast<uint8_t*>(in->data()) : nullptr}, o{};
    uint32_t time = 0;
    const uint32_t major =
        t->init_sec_context(&minor, cred, &ctx, nullptr, ldap_oid(), request_flags, 0, nullptr, in ? &i : nullptr,
                            nullptr, &o, &flags, &time);
    *out = o.value ? Take(&o) : Bytes{};
    return major;
  }
  // The first token as the library sends it: with its trailer.
  uint32_t First(Bytes* out) {
    // The input here is an empty buffer rather than a null pointer, the other way a caller may
    // begin.
    kvgss_buffer_desc_struct o{}, i{};
    uint32_t time = 0;
    const uint32_t major = t->init_sec_context(&minor, cred, &ctx, nullptr, ldap_oid(), request_flags, 0, nullptr, &i,
                                               nullptr, &o, &flags, &time);
    // The trailer goes only on a token that will be sent, so a failed first call leaves the buffer
    // alone.
    if (major == kGssContinueNeeded) {
      EXPECT_EQ(gssp_append_trailer(&minor, &o, gssp_oid_mech_index(ldap_oid())), 0u);
    }
    *out = o.value ? Take(&o) : Bytes{};
    return major;
  }
  // Opens the mechanism's private record to the tests. The pointer is good only until the context
  // is deleted or exported.
  ldap::context* C() const { return static_cast<ldap::context*>(ctx); }
};

std::unique_ptr<LdapAcceptor> Server(uint32_t features, std::string* seen = nullptr) {
  LdapAcceptor::Options o;
  o.features = features;
  // Keeps the bare pointer, so the string behind `seen` must live at least as long as the
  // acceptor.
  o.check = [seen](const std::string& u, const std::string& p) {
    if (seen) *seen = u;
    // The second account has an @ in both user and password and a slash in the password, to
    // exercise the escapes in the logon name.
    return (u == "alice" && p == "s3cret") || (u == "bob@R" && p == "p@ss/w");
  };
  auto a = LdapAcceptor::Create(o);
  EXPECT_TRUE(a.ok()) << a.error().Text();
  return a.ok() ? std::move(*a) : nullptr;
}

// Runs the exchange; returns the number of client tokens sent, or -1.
int Handshake(Client& c, LdapAcceptor& s) {
  Bytes out, in;
  if (c.First(&out) != kGssContinueNeeded) return -1;
  // The token from First is already waiting in `out`, so the count begins at one.
  int sent = 1;
  for (;;) {
    auto reply = s.step(out);
    if (!reply.ok()) {
      ADD_FAILURE() << reply.error().Text();
      return -1;
    }
    in = *reply;
    const uint32_t major = c.Step(&in, &out);
    // Completion must leave nothing to send; a token produced together with kGssComplete counts as
    // a failure.
    if (major == kGssComplete) return out.empty() ? sent : -1;
    if (major != kGssContinueNeeded) {
      ADD_FAILURE() << std::hex << "client step " << major << " minor " << c.minor;
      return -1;
    }
    // Counts the token Step has just left in `out`, which the next pass delivers. With features
    // 0x1D that is First's token and one more, so the result is 2.
    ++sent;
  }
}

class LdapTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test meets a null table.
  void SetUp() override {
    ASSERT_TRUE(testgateway::ensureSecurityLibrary().ok());
    ASSERT_NE(Table(), nullptr);
  }
};

TEST_F(LdapTest, ExchangeAndProtectionForEachFeatureSet) {
  // The sets containing 0x08 finish in two client tokens: 0x1D, 0x09 and 0x08. Those without it,
  // 0x15, 0x01 and 0x00, need a third.
  struct Case {
    uint32_t features;
    int tokens;  // client tokens until complete
  } cases[] = {{0x1D, 2}, {0x15, 3}, {0x09, 2}, {0x08, 2}, {0x01, 3}, {0x00, 3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.features);
    Client c;
    std::string seen;
    auto s = Server(k.features, &seen);
    // Must come first: the context, its features and its flags are examined only after a completed
    // exchange.
    ASSERT_EQ(Handshake(c, *s), k.tokens);
    EXPECT_EQ(seen, "alice");
    EXPECT_EQ(c.C()->features, k.features);
    // These bits use the caller's numbering, not that of context::flags, where confidentiality is
    // 0x0002.
    EXPECT_EQ(c.flags & 0x1B0, 0x1B0u);  // confidentiality, integrity, ready, complete
    EXPECT_EQ(c.flags & 1, 0u);          // no delegation by default

    // A further step completes again with nothing to send.
    Bytes out;
    EXPECT_EQ(c.Step(nullptr, &out), kGssComplete);
    EXPECT_TRUE(out.empty());

    // The server's records arrive with their header fields in host order.
    kvgss_buffer_desc_struct props{};
    ASSERT_EQ(c.t->inquire_properties_for_user(&c.minor, c.ctx, &props, 0), 0u);
    Bytes p = Take(&props);
    // Two bytes of type, two of size and six of data; the size field counts the whole record,
    // hence 10 again below.
    ASSERT_EQ(p.size(), 10u);
    uint16_t type = 0, size = 0;
    // Copying the bytes avoids reading through a misaligned pointer and takes them in host order.
    std::memcpy(&type, p.data(), 2);
    std::memcpy(&size, p.data() + 2, 2);
    EXPECT_EQ(type, 15);
    EXPECT_EQ(size, 10);

    const int top = (k.features & kLdapFourQops) ? 3 : 0;
    // Runs one index past the top to meet the refusal as well: 0 to 4 with four QOPs, 0 to 1
    // otherwise.
    for (int qop = 0; qop <= top + 1; ++qop) {
      Bytes msg = {'h', 'e', 'l', 'l', 'o', uint8_t(qop)};
      kvgss_buffer_desc_struct in{msg.size(), msg.data()}, w{};
      int conf = 0;
      const uint32_t major = c.t->wrap(&c.minor, c.ctx, 1, qop, &in, &conf, &w);
      if (qop > top) {
        EXPECT_EQ(major, kGssBadQop);
        EXPECT_EQ(c.minor, kLdapBadInput);
        // A refused wrap produced no token, so there is nothing to deliver or release.
        continue;
      }
      ASSERT_EQ(major, 0u) << std::hex << c.minor;
      if ((k.features & kLdapSequenced) && qop == 0) {  // the logon used number 1
        // The logon took number 1 and this wrap number 2, so the next is 3. Later QOPs share the
        // counter and move it on, which is why only the first pass checks it.
        EXPECT_EQ(c.C()->send_sequence, 3u);
      }
      auto got = s->unwrap(Take(&w));
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(got->plain, msg);
      EXPECT_TRUE(got->confidential);
      EXPECT_EQ(got->qop, qop);
      EXPECT_EQ(got->verdict, 0u);
      // The answer is sent without confidentiality, so unwrap has to turn `conf` back to 0 after
      // wrap has set it to 1.
      auto back = s->wrap(msg, false, qop);
      ASSERT_TRUE(back.ok());
      kvgss_buffer_desc_struct bin{back->size(), back->data()}, plain{};
      // Starts at a value no message can name, so that even QOP 0 has to be written to pass.
      int qop_state = -1;
      EXPECT_EQ(c.t->unwrap(&c.minor, c.ctx, &bin, &plain, &conf, &qop_state), 0u) << std::hex << c.minor;
      EXPECT_EQ(Take(&plain), msg);
      EXPECT_EQ(conf, 0);
      EXPECT_EQ(qop_state, qop);
    }
    // Our own message handed back is refused.
    Bytes msg = {'m', 'e'};
    kvgss_buffer_desc_struct mine{msg.size(), msg.data()}, w2{}, plain2{};
    int conf = 0, qop_state = 0;
    ASSERT_EQ(c.t->wrap(&c.minor, c.ctx, 0, 0, &mine, nullptr, &w2), 0u);
    // The token is intact and its key is the right one. Expected refuses it for its direction
    // before any unwrapping starts.
    EXPECT_EQ(c.t->unwrap(&c.minor, c.ctx, &w2, &plain2, &conf, &qop_state), kGssFailure);
    EXPECT_EQ(c.minor, kLdapBadHeader);
    gssp_release_buffer(nullptr, &w2);
  }
}

TEST_F(LdapTest, MicsAndSizeLimit) {
  Client a, b;
  auto s = Server(0x1D);
  ASSERT_EQ(Handshake(a, *s), 2);
  Bytes msg = {1, 2, 3};
  kvgss_buffer_desc_struct m{msg.size(), msg.data()}, tok{};
  // QOP 3 is the highest index that 0x1D allows, and differs from the 0 a forgotten output might
  // show.
  ASSERT_EQ(a.t->get_mic(&a.minor, a.ctx, 3, &m, &tok), 0u);
  // A MIC is checked by the peer; our own comes back refused for its direction.
  int qop = -1;
  EXPECT_EQ(a.t->verify_mic(&a.minor, a.ctx, &m, &tok, &qop), kGssFailure);
  // VerifyMic reports the QOP before it tests the direction, so the value is there despite the
  // failure.
  EXPECT_EQ(qop, 3);
  gssp_release_buffer(nullptr, &tok);
  // Starts non-zero to prove that the call itself writes the zero.
  uint32_t largest = 99;
  // One byte less than the 16-byte header: the call succeeds, with no room for a message.
  EXPECT_EQ(a.t->wrap_size_limit(&a.minor, a.ctx, 1, 0, 15, &largest), 0u);
  EXPECT_EQ(largest, 0u);
  EXPECT_EQ(a.t->wrap_size_limit(&a.minor, a.ctx, 1, 3, 4096, &largest), 0u);
  // Only bounds are tested, since the exact overhead depends on the key and the QOP: some of the
  // 4096 bytes must go to it, but not a quarter.
  EXPECT_GT(largest, 3000u);
  EXPECT_LT(largest, 4096u);
  EXPECT_EQ(a.t->wrap_size_limit(&a.minor, a.ctx, 1, 4, 4096, &largest), kGssBadQop);
}

TEST_F(LdapTest, RefusedLogonsAndTheLogonNameForms) {
  // In the third name the single @ belongs to the user, and each backslash keeps the next
  // character literal, giving bob@R and p@ss/w. The blank after its closing quote is tolerated
  // too.
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"\"alice@@s3cret\"", true},
               {"\"alice@@wrong\"", false},
               {"\"bob@R@@p\\@ss\\/w\" ", true},
               {"\"mallory@@s3cret\"", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(k.name);
    auto s = Server(0x1D);
    Bytes out;
    ASSERT_EQ(c.First(&out), kGssContinueNeeded);
    auto reply = s->step(out);
    ASSERT_TRUE(reply.ok());
    // The client continues even with a wrong password, as it cannot judge the logon itself; the
    // refusal shows only when the server reads this token.
    ASSERT_EQ(c.Step(&*reply, &out), kGssContinueNeeded);
    auto last = s->step(out);
    EXPECT_EQ(last.ok(), k.ok);
    if (!k.ok) {
      // Tells a refused account apart from a token the server could not read, which would also
      // fail the step.
      EXPECT_EQ(last.error().Code(), LdapAcceptor::kRefused);
    }
  }
}

TEST_F(LdapTest, StepRefusals) {
  // A first call ignores its input; a later one without input fails and keeps its state.
  {
    Client c;
    Bytes junk = {1, 2, 3}, out;
    // Uses Step instead of First, because only Step can hand junk to a first call.
    ASSERT_EQ(c.Step(&junk, &out), kGssContinueNeeded);
    EXPECT_GE(out.size(), 80u);
    EXPECT_EQ(c.Step(nullptr, &out), kGssFailure);
    EXPECT_EQ(c.minor, kLdapNullBuffer);
    // The failed call neither advanced nor destroyed the context, so the same one serves for the
    // checks that follow.
    EXPECT_EQ(c.C()->state, ldap::kOfferSent);
    // A reply whose header is not one gives the header status.
    Bytes bad(80, 0);
    // The eighty bytes are as long as the fixed part of a reply, so it is the header that is
    // refused and not the length.
    EXPECT_EQ(c.Step(&bad, &out), kGssFailure);
    EXPECT_EQ(c.minor, kLdapBadHeader);
    // Export before the keys exist is refused and keeps the context.
    kvgss_buffer_desc_struct tok{};
    EXPECT_EQ(c.t->export_sec_context(&c.minor, &c.ctx, &tok), kGssFailure);
    EXPECT_EQ(c.minor, kLdapNotReady);
    // The pointer must survive the refusal; a successful export would have cleared it.
    EXPECT_NE(c.ctx, nullptr);
  }
  // A reply whose lengths run past the token.
  {
    Client c;
    auto s = Server(0x1D);
    Bytes out;
    ASSERT_EQ(c.First(&out), kGssContinueNeeded);
    Bytes reply = *s->step(out);
    // Only the tail is cut. The lengths written at the front still count the ten missing bytes.
    Bytes cut(reply.begin(), reply.end() - 10);
    EXPECT_EQ(c.Step(&cut, &out), kGssFailure);
    EXPECT_EQ(c.minor, kLdapUnexpectedToken);
  }
  // The structured layout without the four QOPs is refused.
  {
    Client c;
    // This is 0x1D without 0x04, so everything else the client sees matches the set that works.
    auto s = Server(0x19);
    Bytes out;
    ASSERT_EQ(c.First(&out), kGssContinueNeeded);
    Bytes reply = *s->step(out);
    EXPECT_EQ(c.Step(&reply, &out), kGssFailure);
    EXPECT_EQ(c.minor, kLdapUnexpectedToken);
  }
  // A QOP choice of three records.
  {
    Client c;
    auto s = Server(0x1D);
    Bytes out;
    ASSERT_EQ(c.First(&out), kGssContinueNeeded);
    Bytes answer = *s->step(out);
    // Reads a big-endian field of the reply at a byte offset.
    auto u32 = [&](size_t at) {
      return uint32_t{answer[at]} << 24 | uint32_t{answer[at + 1]} << 16 | uint32_t{answer[at + 2]} << 8 |
             answer[at + 3];
    };
    // The QOP choice comes last, after 80 fixed bytes and three fields whose lengths stand at
    // offsets 20, 24 and 28.
    const size_t sel_at = 80 + u32(20) + u32(24) + u32(28);
    Bytes sel(answer.begin() + static_cast<long>(sel_at), answer.end());
    kvgss_buffer_desc_struct sb{sel.size(), sel.data()};
    uint64_t pos = 0, len = 0, consumed = 0;
    int cls = 0, constructed = 0, present = 0;
    uint32_t tag = 0;
    // Leaves `pos` at the first record inside the outer element and `len` at the size of its
    // content.
    ASSERT_EQ(der_get_header(&sb, &pos, &len, &cls, &constructed, &tag), kMinorOk);
    uint64_t cursor = pos;
    // Steps over three records, so `cursor` ends right behind the third and the fourth is left
    // out.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(der_next_element(&sb, &cursor, len, &tag, &consumed, &present), kMinorOk);
    Bytes children(sel.begin() + static_cast<long>(pos), sel.begin() + static_cast<long>(cursor));
    Bytes three(8 + children.size());
    kvgss_buffer_desc_struct o{three.size(), three.data()};
    uint64_t w = 0;
    // Writes a new outer header for the shorter content, with tag 3 in the private class; `w`
    // receives its size.
    ASSERT_EQ(der_put_constructed(children.size(), tag = 3, 0, kDerPrivate, &w, &o), kMinorOk);
    // Eight bytes were set aside for the header. The unused ones must go before the records are
    // appended, or they would end up inside the element.
    three.resize(w);
    three.insert(three.end(), children.begin(), children.end());
    answer.resize(sel_at);
    answer.insert(answer.end(), three.begin(), three.end());
    // The choice's own length is at offset 36, most significant byte first: i = 0 stores bits 24
    // to 31 and i = 3 the lowest eight.
    for (int i = 0; i < 4; ++i) answer[36 + i] = static_cast<uint8_t>(three.size() >> (24 - 8 * i));
    // The token length leaves out the 16-byte header. Both lengths have to agree with the new
    // size, so that the number of records is the only thing wrong.
    token_header_set_length(static_cast<uint32_t>(answer.size() - 16), answer.data());
    EXPECT_EQ(c.Step(&answer, &out), kGssFailure);
    EXPECT_EQ(c.minor, kLdapBadQopCount);
  }
}

TEST_F(LdapTest, ContextServicesAndStatusTexts) {
  Client c;
  auto s = Server(0x1D);
  ASSERT_EQ(Handshake(c, *s), 2);
  int open = 0, local = 0;
  uint32_t lifetime = 0, flags = 0;
  // Names and mechanism are passed as null to show that a caller may ask for just some of the
  // answers.
  EXPECT_EQ(c.t->inquire_context(&c.minor, c.ctx, nullptr, nullptr, &lifetime, nullptr, &flags, &local, &open), 0u);
  EXPECT_EQ(open, 1);
  EXPECT_EQ(local, 1);
  EXPECT_EQ(lifetime, 0xFFFFFFFFu);
  // Compares the flags of a query with those the last step returned, which must agree once the
  // context is complete.
  EXPECT_EQ(flags, c.flags);

  // The credential's name comes back with its text in the clear.
  void* name = nullptr;
  int usage = -1;
  ASSERT_EQ(c.t->inquire_cred(&c.minor, c.cred, &name, nullptr, &usage, nullptr), 0u);
  auto* n = static_cast<gssp_name*>(name);
  const auto& last = n->components[n->count - 1].value;
  EXPECT_EQ(std::string(static_cast<const char*>(last.value), last.length), "\"alice@@s3cret\"");
  EXPECT_EQ(usage, 1);
  // inquire_cred handed over a copy, so the test releases it; the credential's own name, read
  // next, stays valid.
  gssp_release_name(nullptr, &n);
  // ... and is kept encrypted inside the credential.
  auto* cr = static_cast<ldap::credential*>(c.cred);
  const auto& kept = cr->name->components[cr->name->count - 1].value;
  EXPECT_EQ(std::string(static_cast<const char*>(kept.value), kept.length).find("s3cret"), std::string::npos);

  kvgss_buffer_desc_struct tok{};
  // Comes after the context queries because it ends the context. The table and the credential
  // remain usable below.
  ASSERT_EQ(c.t->export_sec_context(&c.minor, &c.ctx, &tok), 0u);
  EXPECT_EQ(tok.length, 4u + 256u);
  EXPECT_EQ(c.ctx, nullptr);
  gssp_wipe_release_buffer(nullptr, &tok);

  EXPECT_EQ(c.t->accept_sec_context(&c.minor, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr),
            kGssUnavailable);
  EXPECT_EQ(c.minor, kLdapNotSupported);
  kvgss_buffer_desc_struct text{};
  // Starts non-zero so that the 0 expected later, meaning no further text, must have been written
  // by the call.
  uint32_t mc = 7;
  // The 2 marks the code as a minor, mechanism-specific status rather than a major one.
  ASSERT_EQ(c.t->display_status(&c.minor, kLdapBadQopCount, 2, ldap_oid(), &mc, &text), 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(text.value), text.length),
            "Invalid number of QOPs (Quality of Protection) are returned.");
  EXPECT_EQ(mc, 0u);
  gssp_release_buffer(nullptr, &text);
  EXPECT_EQ(c.t->display_status(&c.minor, 0xE3000234, 2, ldap_oid(), &mc, &text), kGssBadStatus);
  EXPECT_EQ(c.minor, kLdapNotLdapStatus);
  EXPECT_EQ(LDAP_map_shared_status(16), 0xE3000212u);
  EXPECT_EQ(LDAP_map_shared_status(27), 0xE300022Eu);
  // A shared status without an LDAP counterpart passes through unchanged.
  EXPECT_EQ(LDAP_map_shared_status(99), 99u);

  kvgss_OID_set set = nullptr;
  ASSERT_EQ(c.t->indicate_mechs(&c.minor, &set), 0u);
  ASSERT_EQ(set->count, 1u);
  EXPECT_TRUE(gssp_oid_same(&set->elements[0], ldap_oid()));
  gssp_release_oid_set(nullptr, &set);

  // Without a name only an accepting credential can be had.
  void* none = nullptr;
  // Usage 1 again asks for an initiating credential, which needs a name to log on with.
  EXPECT_EQ(c.t->acquire_cred(&c.minor, nullptr, 0, nullptr, 1, &none, nullptr, nullptr), kGssCallInaccessibleRead);
  EXPECT_EQ(c.minor, kLdapNoName);
}

// Sets the yes/no property `id` of the mechanism's configuration records.
void SetBool(const kvgss_OID_desc_struct* oid, uint16_t id, int32_t value) {
  const uint8_t* rec = nullptr;
  uint32_t minor = 0;
  // On failure this leaves only the helper, not the test that called it.
  ASSERT_EQ(gssp_find_mech_property(&minor, oid, id, &rec), 0u);
  // The value sits 8 bytes into the record. It is changed in place, so the new setting reaches
  // every user of the configuration in this process.
  auto* p = const_cast<uint8_t*>(rec) + 8;
  // Stores the lowest byte first: a value of 1 becomes 1, 0, 0, 0.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

TEST_F(LdapTest, IgnoresQopRefusesTheFirstStep) {
  const kvgss_mech_function_table* t = Table();
  uint32_t minor = 0;
  SetBool(ldap_oid(), kPropMechanismIgnoresQop, 1);
  // Configuring again after the change makes the mechanism take up the new property value before
  // the client starts.
  ASSERT_EQ(t->configure(&minor, 1, nullptr, nullptr), 0u);
  {
    Client c;
    Bytes out;
    EXPECT_EQ(c.Step(nullptr, &out), kGssFailure);
    EXPECT_EQ(c.minor, 0xE10000ECu);
    // The refusal comes before a context exists, unlike a later failed step, which keeps its
    // context.
    EXPECT_EQ(c.ctx, nullptr);
  }
  // Put back and configured once more, since tests run later in the same process would otherwise
  // fail at their first step.
  SetBool(ldap_oid(), kPropMechanismIgnoresQop, 0);
  ASSERT_EQ(t->configure(&minor, 1, nullptr, nullptr), 0u);
}

}  // namespace
}  // namespace kvgss
