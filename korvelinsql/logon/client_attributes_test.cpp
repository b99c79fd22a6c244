/*
 * Checks the logon descriptions against bytes and strings written out by hand. Every test that
 * builds a parcel or a logon source passes in fixed facts, so the results do not depend on the
 * process or on a real socket. One test compares a whole parcel byte for byte; the others vary a
 * few inputs and look only at the items or text that these affect. Connections are default-built,
 * so fields a test leaves alone take part with their defaults.
 */
#include "korvelinsql/logon/client_attributes.h"

#include <gtest/gtest.h>

#include "korvelinsql/outcome/driver_utils.h"

namespace korvelinsql {
namespace {

// Only the answer of IsTLS matters to these tests. The descriptor is -1 because no test reads
// addresses from the socket; they come from facts().
class FakeSocket final : public Socket {
 public:
  explicit FakeSocket(bool tls) : tls_(tls) {}
  bool IsTLS() const override { return tls_; }
  kv::Error WriteAll(ByteView) override { return {}; }
  void SetDeadline(std::optional<Clock::time_point>) override {}
  void Close() override {}
  int Fd() const override { return -1; }

 protected:
  kv::Result<size_t> readRaw(std::span<uint8_t>) override { return ErrEndOfStream(); }

 private:
  bool tls_;
};

// The two bytes of each port differ, 0xC3 0x50 and 0x04 0x01, so a swapped byte order would show.
// moduleSummary stays empty, and the program item is then the bare path.
ClientFacts facts() {
  ClientFacts f;
  f.processId = 4321;
  f.userName = "alice";
  f.programPath = "/opt/kernel/bin/korvkernel";
  f.localAddress = "127.0.0.1";
  f.localPort = 0xC350;
  f.remoteAddress = "127.0.0.2";
  f.remotePort = 1025;
  return f;
}

// Builds the expected item without serializeStringAttribute, so an error there cannot appear on
// both sides of a comparison. The + 1 in the length is the charset byte 191: "4321" has length 5.
Bytes item(uint16_t code, std::string_view text) {
  Bytes b = {uint8_t(code >> 8), uint8_t(code), uint8_t((text.size() + 1) >> 8), uint8_t(text.size() + 1), 191};
  b.reserve(b.size() + text.size());
  b.insert(b.end(), text.begin(), text.end());
  return b;
}
void add(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

TEST(ClientAttributes, StringItemCarriesCharsetAndIsCutTo500Characters) {
  EXPECT_EQ(serializeStringAttribute(7, "ab"), (Bytes{0, 7, 0, 3, 191, 'a', 'b'}));
  // Empty text is still sent, as a value holding only the charset byte.
  EXPECT_EQ(serializeStringAttribute(9, ""), (Bytes{0, 9, 0, 1, 191}));
  // 600 two-byte characters: 500 characters are 1000 bytes.
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "\xC3\xA9";
  Bytes it = serializeStringAttribute(7, wide);
  // 500 characters of two bytes plus the charset byte. A cut at 500 bytes would give 501 here.
  EXPECT_EQ(getU16(it, 2), 1001);
  EXPECT_EQ(it.size(), 4u + 1001u);
}

TEST(ClientAttributes, WholeParcelBytes) {
  KorvelinConnection conn;
  conn.m_params.M_sHostName = "db.example";
  conn.m_params.M_sSSLMode = "disable";
  conn.m_params.m_nSSLModeLevel = 1;
  conn.m_sConnectedHostName = "dbcop1.example";
  Bytes body;
  add(body, item(7, "db.example"));
  add(body, item(8, "4321"));
  add(body, item(9, "alice"));
  add(body, item(10, "/opt/kernel/bin/korvkernel"));
  add(body, item(11, "linux amd64"));
  add(body, item(22, runtimeText()));
  add(body, item(28, "G"));
  // Has to change together with kDriverVersion.
  add(body, item(29, "17.20.7"));
  // DP, HP and the N flags come from the defaults of the connection's parameters and
  // configuration, so a changed default fails here.
  add(body, item(30, "CPP=" + runtimeText() +
                         ";SCS=UTF8;CCS=UTF8;LOB=N;SIP=N;TM=T;ENC=N;DP=1025;HP=443;SSL=1;SSLM=disable;CERT=U;BA=N;"));
  add(body, item(31, "127.0.0.1"));
  add(body, Bytes{0, 32, 0, 2, 0xC3, 0x50});
  add(body, item(33, "127.0.0.2"));
  add(body, Bytes{0, 34, 0, 2, 0x04, 0x01});
  add(body, item(45, "dbcop1.example"));
  // The indicator is a bare byte of length 1, without the charset byte that text items carry.
  add(body, Bytes{0, 58, 0, 1, 'U'});
  add(body, Bytes{0x7F, 0xFF, 0, 0});
  // The parcel length includes its own four head bytes, unlike the item lengths, which count only
  // the value.
  Bytes expected = {0, 189, uint8_t((body.size() + 4) >> 8), uint8_t(body.size() + 4)};
  add(expected, body);
  EXPECT_EQ(composeClientAttributesParcel(conn, facts()), expected);
}

TEST(ClientAttributes, OverridesAndProgramStack) {
  KorvelinConnection conn;
  conn.m_params.M_sClientOsName = "os/2";
  conn.m_params.M_sClientVmName = "vm9";
  conn.m_params.M_sClientKind = "K";
  conn.m_params.M_sClientStack = "nb 1.0";
  ClientFacts f = facts();
  f.moduleSummary = "korvkernel x86_64-linux-gnu/libzmq.so.5";
  Bytes p = composeClientAttributesParcel(conn, f);
  // The whole item is searched for, head included, so a longer value that merely starts with the
  // expected text does not match.
  auto has = [&](const Bytes& it) { return std::search(p.begin(), p.end(), it.begin(), it.end()) != p.end(); };
  EXPECT_TRUE(has(item(10, "/opt/kernel/bin/korvkernel nb 1.0 korvkernel x86_64-linux-gnu/libzmq.so.5")));
  EXPECT_TRUE(has(item(11, "os/2")));
  EXPECT_TRUE(has(item(22, "vm9")));
  EXPECT_TRUE(has(item(28, "K")));
}

TEST(ClientAttributes, ConnectedHostNameSentOnlyWhenItDiffersByteForByte) {
  struct Case {
    std::string host, connected;
    bool sent;
  } cases[] = {{"db.example", "", false},
               {"db.example", "db.example", false},
               {"db.example", "DB.example", true},
               {"db.example", "dbcop2.example", true}};
  for (const auto& c : cases) {
    KorvelinConnection conn;
    conn.m_params.M_sHostName = c.host;
    conn.m_sConnectedHostName = c.connected;
    Bytes p = composeClientAttributesParcel(conn, facts());
    bool found = false;
    // Walk the items rather than search bytes.
    for (size_t at = 4; at + 4 <= p.size();) {
      uint16_t code = getU16(p, at), n = getU16(p, at + 2);
      found |= code == 45;
      at += 4 + n;
    }
    EXPECT_EQ(found, c.sent) << c.connected;
  }
}

// Rows with level 5 or 6 show that the level wins over TLS and encryption; levels 3 and 4 over TLS
// show that TLS wins over encryption.
TEST(ClientAttributes, SecurityIndicatorTable) {
  struct Case {
    int level;
    bool tls, enc;
    char want;
  } cases[] = {{6, true, false, 'V'}, {5, true, true, 'C'},  {4, true, false, 'R'}, {3, true, true, 'R'},
               {3, false, true, 'F'}, {4, false, false, 'H'}, {2, false, true, 'E'}, {1, false, false, 'U'},
               {6, false, false, 'V'}};
  for (const auto& c : cases) {
    KorvelinConnection conn;
    conn.m_params.m_nSSLModeLevel = c.level;
    conn.m_params.M_bEncryptData = c.enc;
    conn.m_socket = std::make_unique<FakeSocket>(c.tls);
    EXPECT_EQ(securityIndicator(conn), c.want) << c.level << c.tls << c.enc;
  }
}

TEST(ClientAttributes, OptionString) {
  struct Case {
    std::string tmode, semantics, extra, cert;
    bool lob, sip, enc, browser;
    uint8_t dbLob, dbSip;
    std::string want;  // after the run-time text
  } cases[] = {
      {"KORV", "A", "", "", true, true, false, false, 1, 1, ";SCS=UTF8;CCS=UTF8;LOB=Y;SIP=Y;TM=T;ENC=N;"},
      {"ANSI", "T", "", "", true, false, true, false, 1, 1, ";SCS=UTF8;CCS=UTF8;LOB=Y;SIP=N;TM=A;ENC=Y;"},
      {"DEFAULT", "A", "", "", true, true, false, false, 0, 1, ";SCS=UTF8;CCS=UTF8;LOB=N;SIP=Y;TM=A;ENC=N;"},
      {"DEFAULT", "T", "", "", false, true, false, false, 1, 0, ";SCS=UTF8;CCS=UTF8;LOB=N;SIP=N;TM=T;ENC=N;"},
  };
  for (const auto& c : cases) {
    KorvelinConnection conn;
    conn.m_params.M_sTMode = c.tmode;
    conn.m_params.M_bLOBSupport = c.lob;
    conn.m_params.M_bSIPSupport = c.sip;
    conn.m_params.M_bEncryptData = c.enc;
    conn.m_config.M_sDefaultTransactionSemantics = c.semantics;
    conn.m_config.M_uMultipartParcelAndLOBSupport = c.dbLob;
    conn.m_config.M_uSIPResponseSupport = c.dbSip;
    std::string s = clientOptionString(conn);
    // rfind with position 0 can match only at the start, so this is a prefix test; ports and TLS
    // fields are checked separately below.
    EXPECT_EQ(s.rfind("CPP=" + runtimeText() + c.want, 0), 0u) << s;
  }
  // The extra text runs straight into the run-time key; TLS facts at the end.
  KorvelinConnection conn;
  conn.m_params.M_sClientExtra = "APP=nb;";
  conn.m_params.M_sSSLMode = "Require";
  conn.m_params.m_nSSLModeLevel = 4;
  conn.m_params.M_uDbsPort = 2000;
  conn.m_params.M_uHTTPSPort = 8443;
  conn.m_sCertStatus = "V,PU,DU,SR,CN,HN,RN,IN,FN";
  conn.m_bBrowserAuth = true;
  std::string s = clientOptionString(conn);
  EXPECT_EQ(s.rfind("APP=nb;CPP=", 0), 0u);
  EXPECT_TRUE(s.ends_with(";DP=2000;HP=8443;SSL=4;SSLM=Require;CERT=V,PU,DU,SR,CN,HN,RN,IN,FN;BA=Y;")) << s;
  // Without a closing semicolon the extra text merges with the key, giving XCPP.
  conn.m_params.M_sClientExtra = "X";
  EXPECT_EQ(clientOptionString(conn).rfind("XCPP=", 0), 0u);
}

TEST(LogonSource, FieldsAreCutOnCharacterBoundaries) {
  KorvelinConnection conn;
  conn.m_params.M_sHostName = std::string(600, 'h');
  ClientFacts f = facts();
  // 12 two-byte characters and one more byte: 25 bytes, cut to 20.
  f.userName = "";
  for (int i = 0; i < 12; ++i) f.userName += "\xC3\xA9";
  f.userName += "x";
  f.programPath = "/a/b/" + std::string(40, 'p');
  // The ten two-byte characters that fit fill the 20 bytes exactly. Host and program name are cut
  // to 30 and 32, and only the last part of the path is used.
  EXPECT_EQ(logonSourceText(conn, f),
            std::string(30, 'h') + " 4321 " + f.userName.substr(0, 20) + " " + std::string(32, 'p') + " 01 LSS");
  f.userName = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";  // 7 x 3 bytes
  // Six characters take 18 bytes and a seventh would need 21. The blank after them proves that no
  // part of the seventh is left.
  EXPECT_NE(logonSourceText(conn, f).find(" " + f.userName.substr(0, 18) + " "), std::string::npos);
  KorvelinConnection plain;
  plain.m_params.M_sHostName = "db";
  EXPECT_EQ(logonSourceText(plain, facts()), "db 4321 alice korvkernel 01 LSS");
}

}  // namespace
}  // namespace korvelinsql
