/*
 * Runs KV2 logons between a client and Kv2Acceptor within one process, passing tokens directly
 * from one side to the other with no network. The fixture's tests use Client, which calls the
 * library's generic interface, and check round trips, changed messages and parallel sessions. The
 * last test goes through the driver's security client instead and resets the library around
 * itself. Library configuration and KV2 settings are shared by the whole process, so the tests set
 * them before creating either side.
 */
#include "tools/testgateway/kv2/kv2_acceptor.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "korvsso/korvsso.h"
#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/kv2/kv2_test_util.h"

namespace testgateway {
namespace {

using namespace kvgss;

// Copies the bytes out and then releases the library's buffer, so the caller owns the result and
// must not use the buffer again.
Bytes Take(kvgss_buffer_desc_struct* b) {
  const auto* p = static_cast<const uint8_t*>(b->value);
  Bytes out(p, p + b->length);
  kvgss_release_buffer(nullptr, b);
  return out;
}

// The client side as the driver runs it: the library's generic interface.
class Client {
 public:
  Client() {
    uint32_t minor = 0;
    EXPECT_EQ(kvgss_acquire_cred(&minor, nullptr, 0, nullptr, 1, &cred_, nullptr, nullptr), 0u) << std::hex << minor;
    std::string t = "KORVELIN/127.0.0.1";
    kvgss_buffer_desc_struct text{t.size(), t.data()};
    EXPECT_EQ(kvgss_import_name(&minor, &text, gssp_nt_host_service(), &target_), 0u) << std::hex << minor;
  }
  ~Client() {
    uint32_t minor = 0;
    // The context is deleted before the name and credential it was made with, and only if a step
    // has created one.
    if (ctx_) kvgss_delete_sec_context(&minor, &ctx_, nullptr);
    kvgss_release_name(&minor, &target_);
    kvgss_release_cred(&minor, &cred_);
  }
  // One step; the token to send (maybe empty) into *out.
  uint32_t Step(const Bytes& in, Bytes* out) {
    kvgss_buffer_desc_struct input{in.size(), const_cast<uint8_t*>(in.data())}, output{};
    uint32_t flags = 0, time = 0;
    uint32_t major = kvgss_init_sec_context(&minor_, cred_, &ctx_, target_, kv2_oid(), 0, 0, nullptr, &input, nullptr,
                                            &output, &flags, &time);
    *out = output.value ? Take(&output) : Bytes{};
    return major;
  }
  // The whole logon against `gw`; 0 when both sides are done.
  uint32_t Logon(Kv2Acceptor* gw) {
    // Both start empty, because the client speaks first and has no reply to read on its first
    // step. The two odd results come from this helper: 0xFFFFFFFF means the gateway refused a
    // token, 0xFFFFFFFE that the client finished but the gateway did not.
    Bytes in, out;
    uint32_t major;
    do {
      major = Step(in, &out);
      if (major > kGssContinueNeeded) return major;
      // Emptied so that an old gateway reply is not handed in again when the client has nothing to
      // send.
      in.clear();
      // Also runs on the step that completes the client, so its last token still reaches the
      // gateway before the loop ends.
      if (!out.empty()) {
        auto reply = gw->step(out);
        if (!reply.ok()) return 0xFFFFFFFF;
        in = *reply;
      }
    } while (major == kGssContinueNeeded);
    return gw->established() ? 0 : 0xFFFFFFFE;
  }
  Bytes Wrap(const Bytes& plain, int conf, int qop) {
    kvgss_buffer_desc_struct in{plain.size(), const_cast<uint8_t*>(plain.data())}, out{};
    int state = -1;
    EXPECT_EQ(kvgss_wrap(&minor_, ctx_, conf, qop, &in, &state, &out), 0u) << std::hex << minor_;
    return out.value ? Take(&out) : Bytes{};
  }
  uint32_t Unwrap(const Bytes& message, Bytes* plain, int* qop) {
    kvgss_buffer_desc_struct in{message.size(), const_cast<uint8_t*>(message.data())}, out{};
    int conf = 0;
    uint32_t major = kvgss_unwrap(&minor_, ctx_, &in, &out, &conf, qop);
    *plain = out.value ? Take(&out) : Bytes{};
    return major;
  }
  uint32_t minor() const { return minor_; }

 private:
  kvgss_cred_id_t cred_ = nullptr;
  kvgss_name_t target_ = nullptr;
  kvgss_ctx_id_t ctx_ = nullptr;
  uint32_t minor_ = 0;
};

class Kv2AcceptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::Error e = ensureSecurityLibrary();
    ASSERT_TRUE(e.ok()) << e.Text();
    // The setting outlives a test, and the round-trip test leaves it at 1, so each test starts
    // from 0 again.
    kv2test::SetKv2Bool(27, 0);
  }
};

TEST_F(Kv2AcceptorTest, LogonAndProtectedRoundTripsThroughTheLibrary) {
  for (int confirm = 0; confirm < 2; ++confirm) {
    SCOPED_TRACE(confirm ? "with confirmation" : "without confirmation");
    // Set before either side is created, so that the whole logon runs under it.
    kv2test::SetKv2Bool(27, confirm);
    auto gw = Kv2Acceptor::Create();
    ASSERT_TRUE(gw.ok()) << gw.error().Text();
    Client client;
    ASSERT_EQ(client.Logon(gw->get()), 0u) << std::hex << client.minor();
    const Bytes request = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '1'};
    for (int qop = 0; qop < 4; ++qop) {
      auto got = (*gw)->unwrap(client.Wrap(request, 1, qop));
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(got->plain, request);
      EXPECT_EQ(got->qop, qop);
      EXPECT_TRUE(got->confidential);
      EXPECT_EQ(got->verdict, 0u);
      // Replies at qop 0 and 2 are confidential and those at 1 and 3 are not, so both kinds of
      // message are read back by the client.
      auto reply = (*gw)->wrap(Bytes(5000, 'r'), qop % 2 == 0, qop);
      ASSERT_TRUE(reply.ok()) << reply.error().Text();
      Bytes plain;
      int back_qop = -1;
      EXPECT_EQ(client.Unwrap(*reply, &plain, &back_qop), 0u) << std::hex << client.minor();
      EXPECT_EQ(plain, Bytes(5000, 'r'));
      EXPECT_EQ(back_qop, qop);
    }
  }
}

TEST_F(Kv2AcceptorTest, RefusesTamperedMessagesAndForeignFirstTokens) {
  auto gw = Kv2Acceptor::Create();
  ASSERT_TRUE(gw.ok());
  Client client;
  ASSERT_EQ(client.Logon(gw->get()), 0u);
  Bytes wrapped = client.Wrap(Bytes(40, 'p'), 1, 0);
  // A single flipped bit has to be enough for the message to be refused.
  wrapped[12] ^= 0x08;
  auto got = (*gw)->unwrap(wrapped);
  ASSERT_FALSE(got.ok());
  // The error carries its code as a signed int, so it is cast back before being compared with a
  // value above 0x7FFFFFFF.
  EXPECT_EQ(static_cast<uint32_t>(got.error().Code()), 0xE4000146u);  // the GCM tag does not match
  // The client refuses a tampered reply the same way.
  auto reply = (*gw)->wrap(Bytes(40, 'q'), true, 1);
  ASSERT_TRUE(reply.ok());
  (*reply)[20] ^= 0x01;
  Bytes plain;
  int qop = 0;
  EXPECT_EQ(client.Unwrap(*reply, &plain, &qop), kGssFailure);
  // A refused message must not hand out any of its text.
  EXPECT_TRUE(plain.empty());

  // A first token without the library's trailer.
  auto other = Kv2Acceptor::Create();
  ASSERT_TRUE(other.ok());
  auto step = (*other)->step(Bytes(100, 1));
  EXPECT_FALSE(step.ok());
  EXPECT_FALSE((*other)->established());
}

// Sessions on threads of their own, as the gateway serves connections: each
// logs on and exchanges messages while the others do the same.
TEST_F(Kv2AcceptorTest, ConcurrentSessions) {
  // Integers rather than bool, since vector<bool> packs its elements and threads writing
  // neighbouring ones would race. An entry stays 0 if its thread returns early.
  std::vector<int> ok(6, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ok.size(); ++i) {
    // The index is captured by value, because the loop goes on changing its own while the thread
    // runs.
    threads.emplace_back([&ok, i] {
      auto gw = Kv2Acceptor::Create();
      if (!gw.ok()) return;
      Client client;
      if (client.Logon(gw->get()) != 0) return;
      for (int n = 0; n < 20; ++n) {
        // Filled with the thread's own number and 100 to 119 bytes long, so text mixed up between
        // sessions would not compare equal.
        const Bytes msg(100 + n, static_cast<uint8_t>(i));
        auto got = (*gw)->unwrap(client.Wrap(msg, 1, n % 4));
        if (!got.ok() || got->plain != msg || got->verdict != 0) return;
      }
      ok[i] = 1;
    });
  }
  // All threads are joined before the results are read, as each still writes to `ok`.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(6, 1));
}

// The driver's security client (its entry points as the logon calls them)
// with the program's own KV2, against the gateway's acceptor.
TEST(Kv2AcceptorDriverTest, SecurityClientLogsOnWithKv2) {
  // Earlier tests in this process may have configured the library already, so this one clears that
  // state before the driver's client uses it.
  kvgss_testing_reset_library();
  korvsso_testing_reset();
  kvgss_set_initialisers_for_testing(nullptr, 0);
  uint32_t minor = 0;
  kvgss_version_desc_struct v{};
  ASSERT_EQ(do_gss_inquire_version_v2(0, &minor, &v, nullptr), 0u) << std::hex << minor;
  auto gw = Kv2Acceptor::Create();
  ASSERT_TRUE(gw.ok()) << gw.error().Text();

  // The gateway's AuthMech parcel offering KV2 as its default.
  int32_t len = 0;
  uint8_t* der = nullptr;
  ASSERT_EQ(gssp_oid_string_to_der(nullptr, 0, 0, "1.3.6.1.4.1.1637.1.1012.1.1.9", &len, &der), 0u);
  // The last byte holds the length of the encoded mechanism identifier that follows. The fourth
  // byte is the parcel's total length and is filled in once everything has been added.
  const uint8_t head[] = {0, 167, 0, 0, 0, 0, 0, 1, 0, 0, 0, static_cast<uint8_t>(len)};
  // The 12 in the fourth byte is the length of this whole sub-record, its own four leading bytes
  // included.
  const uint8_t default_mech[] = {0, 16, 0, 12, 0, 0, 0, 0, 0, 0, 0, 1};  // sub-record: the gateway's default
  Bytes parcel;
  parcel.reserve(64);
  parcel.insert(parcel.end(), std::begin(head), std::end(head));
  parcel.insert(parcel.end(), der, der + len);
  // The encoding belongs to the library, so it is released only after its bytes have been copied
  // into the parcel.
  gssp_release_octets(der);
  parcel.insert(parcel.end(), std::begin(default_mech), std::end(default_mech));
  // The total is 12 + len + 12, so an encoding of 15 bytes would give 39. It is written as one
  // byte and must stay below 256.
  parcel[3] = static_cast<uint8_t>(parcel.size());
  security_struct* sec = nullptr;
  ASSERT_EQ(gss_append_common_mechs_list(&sec, 0, &minor, parcel.data(), parcel.size()), 0u) << std::hex << minor;
  ASSERT_EQ(gss_set_user_mech_info(&sec, 0, &minor, nullptr, nullptr, 0), 0u);
  ASSERT_EQ(gss_set_mech_char_set(&sec, &minor, 191), 0u);
  ASSERT_EQ(gss_set_gtw_negomech_level(&sec, 0), 0u);
  const std::string user = "dbc", password = "dbc-secret";
  uint32_t max = 0;
  ASSERT_EQ(gss_init(&sec, 3, &minor, &max, nullptr, "127.0.0.1", user.size(), user.data(), password.size(),
                     password.data(), 0, nullptr),
            0u)
      << std::hex << minor;

  // gss_call until it completes, every non-empty token sent to the gateway.
  Bytes reply;
  // The counter ends an exchange that never settles: the loop makes at most eight calls, and a
  // status still asking for more then fails the assertion after it.
  uint32_t major = 0;
  int rounds = 0;
  do {
    kvgss_buffer_desc_struct in{reply.size(), reply.data()}, out{};
    major = gss_call(&sec, 0, &minor, &in, &out);
    ASSERT_LE(major, kGssContinueNeeded) << std::hex << minor;
    // Cleared only after gss_call, because `in` points into this storage.
    reply.clear();
    if (out.length) {
      auto r = (*gw)->step(Bytes(static_cast<uint8_t*>(out.value), static_cast<uint8_t*>(out.value) + out.length));
      ASSERT_TRUE(r.ok()) << r.error().Text();
      reply = *r;
    }
    // Released on each pass, after the gateway has been given its own copy of the token.
    do_gss_release_buffer(&minor, &out);
  } while (major == kGssContinueNeeded && ++rounds < 8);
  ASSERT_EQ(major, 0u);
  EXPECT_TRUE((*gw)->established());
  kvgss_buffer_desc_struct name{};
  ASSERT_EQ(gss_get_actual_mech_name(&sec, 0, &minor, &name), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(name.value), name.length), "KV2");
  do_gss_release_buffer(&minor, &name);

  // A protected request and its protected reply.
  const std::string request = "SELECT * FROM t";
  kvgss_buffer_desc_struct msg{request.size(), const_cast<char*>(request.data())}, wrapped{}, back{};
  int conf = 0, qop = 0;
  ASSERT_EQ(korvsso_gss_wrap(&sec, &minor, 1, 0, &msg, &conf, &wrapped), 0u) << std::hex << minor;
  // Copied before the release below, which ends the life of the wrapped bytes.
  auto got = (*gw)->unwrap(Bytes(static_cast<uint8_t*>(wrapped.value), static_cast<uint8_t*>(wrapped.value) + wrapped.length));
  do_gss_release_buffer(&minor, &wrapped);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(std::string(got->plain.begin(), got->plain.end()), request);
  auto answer = (*gw)->wrap(Bytes(300, 'a'), true, 0);
  ASSERT_TRUE(answer.ok());
  kvgss_buffer_desc_struct ain{answer->size(), answer->data()};
  ASSERT_EQ(korvsso_gss_unwrap(&sec, &minor, &ain, &back, &conf, &qop), 0u) << std::hex << minor;
  EXPECT_EQ(back.length, 300u);
  do_gss_release_buffer(&minor, &back);
  // A tampered reply is refused.
  (*answer)[30] ^= 0x10;
  ain = {answer->size(), answer->data()};
  EXPECT_EQ(korvsso_gss_unwrap(&sec, &minor, &ain, &back, &conf, &qop), kGssFailure);
  ASSERT_EQ(gss_term(&sec, 0, &minor), 0u);
  // The acceptor goes before the library is reset, because its destructor fetches the function
  // table from the library and returns without releasing anything if there is none.
  gw->reset();
  kvgss_testing_reset_library();
  korvsso_testing_reset();
}

}  // namespace
}  // namespace testgateway
