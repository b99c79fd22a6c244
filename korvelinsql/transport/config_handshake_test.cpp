/*
 * Checks the configuration handshake at two levels. The first tests feed hand-built bytes straight
 * to the parsers and compare the request with a copy written out independently of the builders.
 * The Handshake fixture then runs the exchange over loopback against a test gateway, plain and
 * TLS, with a certificate made once for the suite. Its tests cover the normal reply, a refused
 * mechanism and a table of faults, which also checks that no descriptor or thread stays behind.
 */
#include "korvelinsql/transport/config_handshake.h"

#include <dirent.h>
#include <unistd.h>

#include <poll.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <openssl/ssl.h>

#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/transport/dial.h"
#include "korvelinsql/transport/network_io.h"
#include "tools/testgateway/gateway.h"
#include "tools/testgateway/test_certs.h"

namespace korvelinsql {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// High byte first, as the parsers read: 0x1234 becomes 0x12, 0x34.
Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The length word counts the data alone, so an empty item is four bytes long. Gateway items count
// differently and have their own helper in their test.
Bytes item(uint16_t code, const Bytes& data) { return cat({be16(code), be16(uint16_t(data.size())), data}); }
// The fixed part with no processors, AMPs or character sets.
Bytes emptyFixed() { return cat({be32(7), be32(1), be16(3), be16(0), be16(0), {191, 0}, be16(0), {'N', 0}}); }

// The count includes the descriptor the directory iterator itself holds. That adds the same amount
// to each call, so comparing two counts is still sound. Both counters need Linux's /proc.
int openDescriptors() {
  int n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}
int threads() {
  int n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/task")) (void)e, ++n;
  return n;
}
// The thread count once it has come down to `want`, or as it stands after a
// bounded wait: a joined thread can still be listed for a moment while it
// leaves the kernel, more so on a loaded machine.
int threadsSettledAt(int want) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int n = threads();
  // Leaves early once the count matches. After five seconds it gives back the last count seen, so
  // the caller's check fails with the real number.
  while (n != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = threads();
  }
  return n;
}

// Stands in for the security client: it records each offer and answers with the status the test
// has set. Zero in refuseMajor means accepted. The handshake calls neither wrap nor unwrap, so
// those just return 1.
class Hooks : public SecurityHooks {
 public:
  uint32_t appendCommonMechsList(uint64_t, uint32_t& minor, ByteView p) override {
    // A copy, because the tests look at the offers after the handshake has returned and its reply
    // buffer is gone.
    mechs.emplace_back(p.begin(), p.end());
    minor = refuseMinor;
    return refuseMajor;
  }
  uint32_t wrap(uint32_t&, bool, uint32_t, ByteView, bool&, Bytes&) override { return 1; }
  uint32_t unwrap(uint32_t&, ByteView, const std::function<void(ByteView)>&, bool&, uint32_t&) override { return 1; }
  std::vector<Bytes> mechs;
  uint32_t refuseMajor = 0, refuseMinor = 0;
};

// The first Config request of a connection, written out byte by byte.
Bytes handWrittenConfigRequest() {
  // A 52-byte header followed by a 54-byte parcel, 106 bytes in all. 0x36 is 54 and appears twice:
  // in the header, and as the parcel's own length, which counts its four header bytes plus the
  // 50-byte body.
  Bytes m(52, 0);
  m[0] = 3;
  m[1] = 1;
  m[2] = 10;
  m[5] = 7;
  m[9] = 0x36;
  m[37] = 191;
  Bytes body = {0x00, 0xA6, 0x00, 0x36, 0, 0, 0, 1, 0, 2, 0, 4, 0x0E, 0x0A, 0, 1, 0, 1, 0, 12};
  for (char c : std::string("RXU 15.00.00")) body.push_back(uint8_t(c));
  for (uint8_t b : {0, 4, 0, 0, 0, 8, 0, 1, 1, 0, 11, 0, 1, 1, 0, 14, 0, 0, 0, 15, 0, 0}) body.push_back(b);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// The expected bytes avoid makeFeature and makeParcel, so a mistake in those helpers cannot cancel
// itself out. The request carries nonce 0, and the counter must then stand at 1.
TEST(ConfigRequest, ConstantBytes) {
  KorvelinConnection conn;
  EXPECT_EQ(configRequestMessage(conn), handWrittenConfigRequest());
  EXPECT_EQ(conn.m_uCryptoNonce, 1u);
}

TEST(ConfigResponse, ItemRules) {
  KorvelinConnection conn;
  // Exactly the eight fixed bytes of item 7, with no tail, so the tail fields must stay zero.
  Bytes limits8 = cat({{'V', 0}, be16(9), be32(1000)});
  // Adds an eight-byte tail. The first field takes 64000, the LOB size finds only four bytes left
  // and is passed over, and the request size then reads 777 from those four.
  Bytes limits16 = cat({limits8, be32(64000), be32(777)});
  Bytes flags12(12, 1), flags26(26, 0);
  // Each byte holds its position plus one, so the value found in a field tells which byte it was
  // read from.
  for (size_t i = 0; i < 26; ++i) flags26[i] = uint8_t(i + 1);
  Bytes version = Bytes(30, ' ');
  std::string dbv = "  17.20.03.19";
  version.insert(version.end(), dbv.begin(), dbv.end());
  // Two leading spaces, the version and padding up to 62 bytes; trimming has to work at both ends.
  version.resize(62, ' ');

  // An empty item 1 sits before a good item 6, to show that a short item does not stop the walk.
  auto c8 = parseConfigResponse(conn, cat({emptyFixed(), item(7, limits8), item(1, {}), item(6, {1, 'I'})}));
  ASSERT_TRUE(c8.ok()) << c8.error().Text();
  EXPECT_EQ(c8->M_sDefaultRowSize, "V");
  EXPECT_EQ(c8->M_uMaxMultiTSRSegmentCount, 9);
  EXPECT_EQ(c8->M_uMaxMultiTSRSegmentSize, 1000u);
  EXPECT_EQ(c8->M_uMaxRowSizeInBytes, 0u);
  EXPECT_EQ(c8->M_sDefaultTransactionSemantics, "");  // zero-length item 1; the walk goes on
  EXPECT_EQ(c8->M_sDefaultDateForm, "I");

  // Twelve flag bytes are enough for item 10, while the eleven bytes used further down are too
  // few. Fields beyond the twelfth byte stay zero.
  auto c16 = parseConfigResponse(conn, cat({emptyFixed(), item(7, limits16), item(10, flags12), item(13, version)}));
  ASSERT_TRUE(c16.ok());
  EXPECT_EQ(c16->M_uMaxRowSizeInBytes, 64000u);
  EXPECT_EQ(c16->M_uMaxLOBSizeInBytes, 0u);  // did not fit: the next field took its place
  EXPECT_EQ(c16->M_uMaxRequestSizeInBytes, 777u);
  EXPECT_EQ(c16->M_uQueryBandProxyUserSupport, 1);
  EXPECT_EQ(c16->M_uUserDefinedIndexSupport, 0);
  EXPECT_EQ(c16->M_sDatabaseVersion, "17.20.03.19");
  EXPECT_EQ(c16->M_uDatabaseVersionNumber, 172003u);

  // The second item 10 is full of nines; had it been accepted, it would have overwritten the
  // values from the first.
  auto c26 = parseConfigResponse(conn, cat({emptyFixed(), item(10, flags26), item(10, Bytes(11, 9))}));
  ASSERT_TRUE(c26.ok());
  EXPECT_EQ(c26->M_uAtomicUpsertSupport, 1);              // the short second item 10 is skipped
  EXPECT_EQ(c26->M_uTemporalEnabledLevel, 18);
  // Byte 18 is counted from zero. It holds 19, which is why the values of these two fields jump
  // from 18 to 20.
  EXPECT_EQ(c26->M_uPartitionLevelLockingSupport, 20);    // byte 18 passed over
  EXPECT_EQ(c26->M_uCSVDatasetDataTypeSupport, 26);

  // Item 6 claims 200 bytes but only two follow. That ends the walk without an error, and item 1,
  // read earlier, is kept.
  auto pastEnd = parseConfigResponse(conn, cat({emptyFixed(), item(1, {'A'}), be16(6), be16(200), {1, 'X'}}));
  ASSERT_TRUE(pastEnd.ok());
  EXPECT_EQ(pastEnd->M_sDefaultTransactionSemantics, "A");
  EXPECT_EQ(pastEnd->M_sDefaultDateForm, "");

  // Counts that promise more than the parcel holds.
  Bytes cutFixed = cat({be32(7), be32(1), be16(3), be16(5), be32(0)});
  // Five processors need 20 bytes and only four follow, so the count check fails before any entry
  // is read.
  EXPECT_THAT(parseConfigResponse(conn, cutFixed).error().Text(), HasSubstr("cut short"));
  // Stops after the in-doubt byte. The extension byte belongs to the fixed part, so its absence is
  // an error, unlike a missing item.
  Bytes noExtension = cat({be32(7), be32(1), be16(3), be16(0), be16(0), {191, 0}, be16(0), {'N'}});
  EXPECT_FALSE(parseConfigResponse(conn, noExtension).ok());

  // Text from the peer that is not UTF-8 is replaced, not thrown on.
  Bytes badName(30, ' ');
  badName[0] = 0xFF;
  Bytes oneCharset = cat({be32(7), be32(1), be16(3), be16(0), be16(0), {191, 0}, be16(1), {5, 0}, badName, {0xE9, 0}});
  auto bad = parseConfigResponse(conn, oneCharset);
  ASSERT_TRUE(bad.ok()) << bad.error().Text();
  // The name byte 0xFF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The
  // in-doubt byte 0xE9 survives as C3 A9, because the parser has already turned it into proper
  // UTF-8.
  EXPECT_THAT(configResponseJson(*bad), HasSubstr("\"Charsets\":[{\"Name\":\"\xEF\xBF\xBD\",\"Code\":5}],\"InDoubtSessionsExist\":\"\xC3\xA9\""));

  auto empty = parseConfigResponse(conn, emptyFixed());
  ASSERT_TRUE(empty.ok());
  std::string json = configResponseJson(*empty);
  EXPECT_THAT(json, HasSubstr("\"VProcs\":null"));
  EXPECT_THAT(json, HasSubstr("\"AMPNumbers\":null"));
  EXPECT_THAT(json, HasSubstr("\"Charsets\":null"));
  // Fixes the order of the leading keys as well as their values.
  EXPECT_THAT(json, StartsWith(R"({"FirstSessionNumber":7,"FirstRequestNumber":1,"MaxSessionCount":3,"IFPCount":0,)"));
  // The extension byte is parsed but kept out of the JSON form.
  EXPECT_EQ(json.find("ExtensionAreaFollows"), std::string::npos);
}

// Covers the lead word, which switches the whole list on or off, and the rules for short, unknown
// and broken items.
TEST(GtwConfig, LeadWordAndItems) {
  KorvelinConnection conn;
  auto gtw = [](uint32_t lead, Bytes items) { return makeParcel(PCLGTWCONFIG, {cat({be32(lead), items})}); };
  // Adds 4 because a gateway item's length includes its own header; an empty item therefore says
  // 4, not 0.
  auto it = [](uint16_t code, Bytes d) { return cat({be16(code), be16(uint16_t(d.size() + 4)), d}); };
  // Two strings in a row, each with a two-byte length in front: "cid" and "https".
  Bytes idp = cat({be16(3), {'c', 'i', 'd'}, be16(5), {'h', 't', 't', 'p', 's'}});
  // With a zero lead word the item after it is ignored, although it is well formed.
  GtwConfig none = parseGtwConfig(conn, gtw(0, it(1, {1})));
  EXPECT_EQ(none.m_uSSO, 0);
  GtwConfig g = parseGtwConfig(conn, gtw(1, cat({it(1, {1}), it(3, {}), it(4, {0x12, 0x34}), it(15, idp), it(16, {0, 0}),
                                               it(12, {}), it(12, {2}), it(99, {7})})));
  EXPECT_EQ(g.m_uSSO, 1);
  EXPECT_TRUE(g.m_bUTF16Creds);
  EXPECT_EQ(g.m_uNodeId, 0x1234);
  EXPECT_EQ(g.m_sIdentityProviderClientID, "cid");
  EXPECT_EQ(g.m_sIdentityProviderURL, "https");
  EXPECT_TRUE(g.m_bSupportsTLS);  // even with both ports zero
  EXPECT_EQ(g.m_uNegoMech, 2);    // the short item 12 was skipped
  // Item 12 claims a length of 2. The walk cannot tell where the next item starts, so the sound
  // item 10 behind it is never reached.
  GtwConfig stop = parseGtwConfig(conn, gtw(1, cat({it(1, {5}), be16(12), be16(2), it(10, {3})})));
  EXPECT_EQ(stop.m_uSSO, 5);
  EXPECT_EQ(stop.m_uSecurityPolicy, 0);  // an item length below 4 ends the walk
}

// Gateway fixtures: plain and TLS, certificate made at test time.
class Handshake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    // The path is created here and deleted in TearDownTestSuite, so certPath and keyPath work only
    // between the two.
    dir_ = new fs::path(fs::temp_directory_path() / fmt::format("kvhs-{}", ::getpid()));
    fs::create_directories(*dir_);
    testgateway::CertSpec spec{.commonName = "localhost", .dnsNames = {"localhost"}, .ipAddresses = {"127.0.0.1"}};
    auto cert = testgateway::makeCertificate(spec, nullptr);
    ASSERT_TRUE(cert.ok());
    ASSERT_TRUE(testgateway::writeFile(certPath(), cert->certPem).ok());
    ASSERT_TRUE(testgateway::writeFile(keyPath(), cert->keyPem).ok());
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string certPath() { return (*dir_ / "cert.pem").string(); }
  static std::string keyPath() { return (*dir_ / "key.pem").string(); }

  // Starts a gateway that lives as long as the returned pointer. Each entry of mechs is the body
  // of one AuthMech parcel.
  std::unique_ptr<testgateway::TestGateway> start(testgateway::Mode mode, bool tls,
                                                  std::vector<testgateway::Buf> mechs = {}) {
    testgateway::GatewayOptions o;
    o.scenario.mode = mode;
    o.scenario.authMechBodies = std::move(mechs);
    if (tls) {
      o.certFile = certPath();
      o.keyFile = keyPath();
    }
    auto g = testgateway::TestGateway::Start(o);
    EXPECT_TRUE(g.ok()) << g.error().Text();
    return std::move(*g);
  }

  static inline fs::path* dir_ = nullptr;
};

std::string golden() {
  // ctest runs in the folder of this file; by hand it may be the checkout.
  std::ifstream f("testdata/config_response.json");
  // A successful open clears the failed state left by the first try. If neither path exists, the
  // text is empty and the comparison with it fails.
  if (!f) f.open("korvelinsql/transport/testdata/config_response.json");
  std::stringstream s;
  s << f.rdbuf();
  std::string t = s.str();
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

// Runs the same exchange with and without TLS and expects identical JSON, gateway settings and
// request bytes.
TEST_F(Handshake, PlainAndTlsAgreeWithGolden) {
  for (bool tls : {false, true}) {
    auto gw = start(testgateway::Mode::Normal, tls, {{1, 2, 3}, {4, 5}});
    KorvelinConnection conn;
    auto* hooks = new Hooks;
    // The connection takes ownership here. The raw pointer is kept only to read the recorded
    // offers and is valid while conn lives.
    conn.m_pSecurity.reset(hooks);
    auto s = dialAddress(conn, "127.0.0.1", gw->Port(), tls, "localhost", Clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(s.ok()) << s.error().Text();
    EXPECT_EQ((*s)->IsTLS(), tls);
    ASSERT_TRUE(configMessageHandshake(conn, s->get()).ok()) << tls;
    EXPECT_EQ(configResponseJson(conn.m_config), golden()) << tls;
    EXPECT_EQ(conn.m_config.M_uDatabaseVersionNumber, 172003u);
    EXPECT_EQ(conn.m_gtwConfig.m_abyKVGSSVersion, (Bytes{0x11, 0, 0, 0x0F}));
    EXPECT_EQ(conn.m_gtwConfig.m_uNegoMech, 1);
    EXPECT_TRUE(conn.m_gtwConfig.m_bSupportsTLS);
    // Both AuthMech parcels, whole and in order.
    ASSERT_EQ(hooks->mechs.size(), 2u);
    // The two-byte flavor 167, then the length 7, which is four header bytes plus the three body
    // bytes. This shows that the hook gets the parcel with its header.
    EXPECT_EQ(hooks->mechs[0], (Bytes{0, 167, 0, 7, 1, 2, 3}));
    EXPECT_EQ(hooks->mechs[1], (Bytes{0, 167, 0, 6, 4, 5}));
    auto got = gw->Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], handWrittenConfigRequest());
  }
}

// Builds the TLS session with OpenSSL directly and hands it over, instead of using dialAddress.
// The WebSocket upgrade is then a separate step and has to come before the Config request.
TEST_F(Handshake, AdoptedTlsSession) {
  auto gw = start(testgateway::Mode::Normal, true);
  auto fd = connectTcp("127.0.0.1", gw->Port(), Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(fd.ok());
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the session keeps its own reference
  SSL_set_fd(ssl, *fd);
  ASSERT_EQ(SSL_connect(ssl), 1);
  auto s = adoptTlsSocket(*fd, ssl, fmt::format("127.0.0.1:{}", gw->Port()));
  EXPECT_TRUE(s->IsTLS());
  EXPECT_EQ(peerCertificateChain(*s).size(), 1u);
  EXPECT_NE(negotiatedVersion(*s), 0);
  KorvelinConnection conn;
  ASSERT_TRUE(webSocketUpgrade(conn, *s).ok());
  ASSERT_TRUE(configMessageHandshake(conn, s.get()).ok());
  EXPECT_EQ(conn.m_config.M_uFirstSessionNumber, 1000u);
}

TEST_F(Handshake, RefusedMechanismIsSecurityError) {
  auto gw = start(testgateway::Mode::Normal, false);
  KorvelinConnection conn;
  auto* hooks = new Hooks;
  // A nonzero major status is what the handshake takes as a refusal; the error text shows 1206 in
  // hex as 0x4B6.
  hooks->refuseMajor = 1206;
  conn.m_pSecurity.reset(hooks);
  auto s = dialAddress(conn, "127.0.0.1", gw->Port(), false, "", Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(s.ok());
  kv::Error e = configMessageHandshake(conn, s->get());
  EXPECT_THAT(e.Text(), HasSubstr("from gss_append_common_mechs_list maj_stat=1206 (0x4B6)"));
  EXPECT_EQ(conn.m_config.M_uFirstSessionNumber, 1000u);  // replaced before the refusal
}

// Each case makes the gateway misbehave in one way, then checks the error text and that everything
// opened for the case is released again.
TEST_F(Handshake, FaultScenarios) {
  struct Case {
    const char* name;
    testgateway::Mode mode;
    bool tls;
    // Tells whether the error is expected from the dial or from the handshake after it.
    bool dialFails;
    std::string want;
  } cases[] = {
      {"silent plain", testgateway::Mode::Silent, false, false, "Failure receiving message header"},
      {"silent tls", testgateway::Mode::Silent, true, false, "Failure receiving WebSocket frame"},
      {"mid-body close", testgateway::Mode::CloseMidBody, false, false, "Failure receiving Config Response message body"},
      {"mid-body close tls", testgateway::Mode::CloseMidBody, true, false, "Failure receiving Config Response message body"},
      {"error parcel first", testgateway::Mode::ErrorFirst, false, false,
       "The Korvelin Database did not provide the expected Config Response parcel"},
      {"HTTP/1.0 upgrade", testgateway::Mode::Http10, true, true,
       "The database returned an unexpected 129-byte length HTTP response HTTP/1.0 101 Switching Protocols\nUpgrade: "
       "websocket\nConnection: Upgrade\nSec-WebSocket-Accept: "},
      {"refused", testgateway::Mode::Refuse, false, false, "Failure sending Config Request message"},
  };
  // The baseline is taken before the first gateway starts, and every case is measured against it.
  int fds = openDescriptors(), tasks = threads();
  for (const auto& c : cases) {
    {
      // The gateway, connection and socket live in this inner block, so they are destroyed before
      // the counts below are taken.
      auto gw = start(c.mode, c.tls);
      KorvelinConnection conn;
      // An unusual number, so that the prefix checked below shows the session was taken from this
      // connection.
      conn.m_uSessionNo = 77;
      // Long enough that a loaded machine still finishes the TLS dial and
      // upgrade well inside it; the silent cases wait it out.
      auto deadline = Clock::now() + std::chrono::seconds(c.mode == testgateway::Mode::Silent ? 5 : 10);
      auto s = dialAddress(conn, "127.0.0.1", gw->Port(), c.tls, "localhost", deadline);
      kv::Error e;
      if (!s.ok()) {
        e = s.error();
      } else {
        if (c.mode == testgateway::Mode::Refuse) {
          // Wait (bounded) until the gateway's reset has arrived, so that the
          // send below meets it however loaded the machine is.
          pollfd p{(*s)->Fd(), POLLIN, 0};
          ::poll(&p, 1, 5000);
        }
        // The socket goes into the connection first because the mid-body case checks that a failed
        // receive clears conn.m_socket.
        conn.m_socket = std::move(*s);
        e = configMessageHandshake(conn, conn.m_socket.get());
      }
      ASSERT_FALSE(e.ok()) << c.name;
      if (c.mode == testgateway::Mode::Refuse && !s.ok()) {
        // The reset can overtake the end of the dial on a loaded machine:
        // then the dial itself reports it.
        EXPECT_THAT(e.Text(), HasSubstr("Connection reset by peer")) << c.name;
      } else {
        EXPECT_EQ(!s.ok(), c.dialFails) << c.name;
        EXPECT_THAT(e.Text(), HasSubstr("[Version 17.20.7] [Session 77] [Korvelin SQL Driver] " + c.want)) << c.name;
      }
      if (c.mode == testgateway::Mode::CloseMidBody) {
        // A close in the middle of the body must give error code 503 and leave the connection
        // without a socket.
        EXPECT_EQ(getErrorCode(e), 503) << c.name;
        EXPECT_EQ(conn.m_socket, nullptr) << c.name;
      }
    }
    EXPECT_EQ(openDescriptors(), fds) << c.name;
    // Descriptors are compared at once, while threads get a bounded time to disappear.
    EXPECT_EQ(threadsSettledAt(tasks), tasks) << c.name;
  }
}

TEST(TestGatewayHost, LoopbackOnly) {
  testgateway::GatewayOptions o;
  o.host = "0.0.0.0";
  EXPECT_FALSE(testgateway::TestGateway::Start(o).ok());
}

}  // namespace
}  // namespace korvelinsql
