#include "tools/testgateway/kv2/kv2_acceptor.h"

#include <gtest/gtest.h>

#include <string>

#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/kv2/kv2_test_util.h"

namespace testgateway {
namespace {

using namespace kvgss;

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
    Bytes in, out;
    uint32_t major;
    do {
      major = Step(in, &out);
      if (major > kGssContinueNeeded) return major;
      in.clear();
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
    ASSERT_FALSE(e) << e.Text();
    kv2test::SetKv2Bool(27, 0);
  }
};

TEST_F(Kv2AcceptorTest, LogonAndProtectedRoundTripsThroughTheLibrary) {
  for (int confirm = 0; confirm < 2; ++confirm) {
    SCOPED_TRACE(confirm ? "with confirmation" : "without confirmation");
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
  wrapped[12] ^= 0x08;
  auto got = (*gw)->unwrap(wrapped);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(static_cast<uint32_t>(got.error().Code()), 0xE4000146u);  // the GCM tag does not match
  // The client refuses a tampered reply the same way.
  auto reply = (*gw)->wrap(Bytes(40, 'q'), true, 1);
  ASSERT_TRUE(reply.ok());
  (*reply)[20] ^= 0x01;
  Bytes plain;
  int qop = 0;
  EXPECT_EQ(client.Unwrap(*reply, &plain, &qop), kGssFailure);
  EXPECT_TRUE(plain.empty());

  // A first token without the library's trailer.
  auto other = Kv2Acceptor::Create();
  ASSERT_TRUE(other.ok());
  auto step = (*other)->step(Bytes(100, 1));
  EXPECT_FALSE(step.ok());
  EXPECT_FALSE((*other)->established());
}

}  // namespace
}  // namespace testgateway
