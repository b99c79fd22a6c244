/*
 * Feeds JSON connection strings to ParseConParams and checks what comes out: the record's fields
 * on success, the whole message on refusal. Other tests take the record onward, to LogText for
 * masking and to getDelegatedConParams for the copied keys, while validFieldDelimiter is tried
 * directly. The tests share no state. Those that parse start from a fresh ConParams, whose member
 * initializers supply whatever the JSON leaves out.
 */
#include "korvelinsql/outcome/conparams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ParseConParams, EmptyObjectGivesDefaults) {
  ConParams p;
  ASSERT_TRUE(ParseConParams("{}", p).ok());
  EXPECT_EQ(p.M_sLogMech, "KV2");
  EXPECT_EQ(p.M_sSSLMode, "PREFER");
  // Level 3 is kSSLPrefer, matching the text PREFER, and 0x0303 below is the protocol number of
  // TLS 1.2, so each derived field agrees with its text.
  EXPECT_EQ(p.m_nSSLModeLevel, 3);
  EXPECT_EQ(p.M_sSSLProtocol, "TLSv1.2");
  EXPECT_EQ(p.m_uTLSVersion, 0x0303);
  EXPECT_EQ(p.M_sTMode, "DEFAULT");
  EXPECT_EQ(p.M_uDbsPort, 1025u);
  EXPECT_EQ(p.M_uHTTPSPort, 443u);
  EXPECT_EQ(p.M_sPartition, "DBC/SQL");
  EXPECT_EQ(p.M_uMaxMessageBodySize, 2097000u);
  EXPECT_EQ(p.M_sFieldQuote, "\"");
  EXPECT_EQ(p.M_uConnectTimeoutMs, 10000u);
  EXPECT_TRUE(p.M_bCop);
  EXPECT_TRUE(p.m_auTLSCiphers.empty());
}

TEST(ParseConParams, AcceptedValues) {
  ConParams p;
  // The word after the closing brace belongs to the input: text that follows the complete object
  // does not make the parse fail.
  ASSERT_TRUE(ParseConParams(R"({"Host":"db1","sslmode":"verify-full","log":"3","dbs_port":"1026",
      "browser_tab_timeout":"-1","field_sep":"\t","cop":"false","host":"db2","sslprotocol":"TLSv1.3",
      "sslcipher":"TLS_AES_256_GCM_SHA384","connect_function":"65535","password":"p\"w"} trailing)",
                             p).ok());
  EXPECT_EQ(p.M_sHostName, "db2");  // last of the case-variant keys wins
  EXPECT_EQ(p.M_sSSLMode, "verify-full");  // caller's case kept
  EXPECT_EQ(p.m_nSSLModeLevel, 6);
  EXPECT_EQ(p.M_uLog, 3u);
  EXPECT_EQ(p.M_uDbsPort, 1026u);
  EXPECT_EQ(p.M_nBrowserTabTimeout, -1);
  EXPECT_EQ(p.M_sFieldSeparator, "\t");
  EXPECT_FALSE(p.M_bCop);
  // 0x0304 is the TLS 1.3 protocol number. The suite has to fit it: 0x1302 is a TLS 1.3 suite,
  // whereas a suite of TLS 1.2 or earlier is refused with this protocol.
  EXPECT_EQ(p.m_uTLSVersion, 0x0304);
  EXPECT_EQ(p.m_auTLSCiphers, (std::vector<uint16_t>{0x1302}));
  // The largest value a uint16_t field takes; 65536 is among the refusals below.
  EXPECT_EQ(p.M_uConnectFunction, 65535);
  EXPECT_EQ(p.M_sPassword, "p\"w");
}

// Covers both ways to fail. Decoding refuses an unknown key, a bare number or boolean, a leading
// zero or space, and a number past its field's width, such as 4294967296 for 32 bits. The later
// checks refuse well-formed values that are not allowed, and there sslcipher, sslprotocol and
// tmode are sensitive to case.
TEST(ParseConParams, Refusals) {
  const std::string decode = "Unable to parse JSON connection parameters";
  struct Case {
    const char* json;
    std::string want;  // prefix of the error text
  } cases[] = {
      {R"({"hostname":"x"})", decode},
      {R"({"dbs_port":1025})", decode},
      {R"({"cop":"yes"})", decode},
      {R"({"cop":true})", decode},
      {R"({"dbs_port":"-1"})", decode},
      {R"({"dbs_port":"4294967296"})", decode},
      {R"({"connect_function":"65536"})", decode},
      {R"({"dbs_port":"01"})", decode},
      {R"({"dbs_port":" 1"})", decode},
      {R"(["x"])", decode},
      {R"({"host":)", decode},
      {R"({"dbs_port":"443"})",
       "Different values must be specified for the dbs_port and https_port connection parameters, but the same value "
       "443 was specified"},
      {R"({"sslcipher":"NOT_A_SUITE"})", "Invalid argument NOT_A_SUITE was specified for the sslcipher connection parameter"},
      {R"({"sslcipher":"tls_aes_256_gcm_sha384"})", "Invalid argument tls_aes_256_gcm_sha384 was specified for the sslcipher connection parameter"},
      {R"({"sslcipher":"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256","sslprotocol":"TLSv1.3"})",
       "The sslcipher connection parameter TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256 names a cipher suite of TLS 1.2 or "
       "earlier, which cannot be used with sslprotocol TLSv1.3"},
      {R"({"sslmode":"SOMETIMES"})", "Invalid argument SOMETIMES was specified for the sslmode connection parameter"},
      {R"({"sslprotocol":"tlsv1.2"})", "Invalid argument tlsv1.2 was specified for the sslprotocol connection parameter"},
      {R"({"sslprotocol":"SSLv3"})", "Invalid argument SSLv3 was specified for the sslprotocol connection parameter"},
      {R"({"tmode":"ansi"})", "Invalid argument ansi was specified for the tmode connection parameter"},
      {R"({"field_quote":"ab"})", "Invalid argument ab was specified for the field_quote connection parameter"},
      {R"({"field_sep":"\n"})", "Invalid argument \n was specified for the field_sep connection parameter"},
      {R"({"field_sep":"\ufffd"})", "Invalid argument \xEF\xBF\xBD was specified for the field_sep connection parameter"},
      {R"({"field_sep":"\""})",
       "Different values must be specified for the field_quote and field_sep connection parameters, but the same value "
       "\" was specified"},
      // Check order: the port clash is reported before a bad sslmode, tmode before field_quote.
      {R"({"dbs_port":"443","sslmode":"bad"})",
       "Different values must be specified for the dbs_port and https_port connection parameters, but the same value "
       "443 was specified"},
      {R"({"sslmode":"bad","sslprotocol":"bad"})", "Invalid argument bad was specified for the sslmode connection parameter"},
      {R"({"tmode":"x","field_quote":"xx"})", "Invalid argument x was specified for the tmode connection parameter"},
  };
  for (const auto& c : cases) {
    ConParams p;
    kv::Error e = ParseConParams(c.json, p);
    ASSERT_FALSE(e.ok()) << c.json;
    // The frame line must follow directly, so `want` has to be the complete message and not just
    // its beginning.
    EXPECT_THAT(e.Text(), StartsWith(c.want + "\n at ")) << c.json;
    // Only a decoding failure wraps an underlying error; the checks on values raise their own
    // message with no cause.
    if (c.want == decode) {
      EXPECT_THAT(e.Text(), HasSubstr("\nCaused by ")) << c.json;
    } else {
      EXPECT_THAT(e.Text(), ::testing::Not(HasSubstr("Caused by"))) << c.json;
    }
  }
}

TEST(ParseConParams, DecodeErrorsDoNotQuoteSecrets) {
  ConParams p;
  // The string is cut off inside the password, so the decoder fails while it holds part of the
  // secret.
  kv::Error e = ParseConParams(R"({"password":"s3cr3t-value)", p);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.Text().find("s3cr3t"), std::string::npos) << e.Text();
  // A failed parse still yields a record, so its log text must be masked as well.
  EXPECT_EQ(p.LogText().find("s3cr3t"), std::string::npos);
  ASSERT_TRUE(ParseConParams(R"({"password":"s3cr3t","logdata":"authcid=u password=s3cr3t"})", p).ok());
  EXPECT_EQ(p.LogText().find("s3cr3t"), std::string::npos) << p.LogText();
  // The mask gives only the length: s3cr3t has 6 bytes.
  EXPECT_THAT(p.LogText(), HasSubstr("password:<6 bytes>"));
}

TEST(FieldDelimiter, Validity) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{",", true},  {"\t", true},        {"\xC3\xA9", true},        {"\xF0\x9F\x98\x80", true},
               {"\r", false}, {"\n", false},      {"", false},               {",,", false},
               {"\xFF", false}, {"\xC0\xAC", false} /* overlong comma */, {"\xED\xA0\x80", false} /* surrogate */,
               {"\xEF\xBF\xBD", false}};
  // Length is judged in characters, not bytes: the two-byte and four-byte UTF-8 sequences each
  // count as one, while two commas count as two.
  for (const auto& c : cases) EXPECT_EQ(validFieldDelimiter(c.text), c.valid) << c.text;
}

TEST(DelegatedConParams, TheTwentyEightKeys) {
  ConParams p;
  // The raw string needs the delimiter j because the password value ends in a parenthesis followed
  // by a quote, which would close a plain raw string early.
  ASSERT_TRUE(ParseConParams(R"j({"password":"ENCRYPTED_PASSWORD(file:a,file:b)","log":"5","cop":"false",
      "database":"d","tmode":"ANSI"})j",
                             p).ok());
  auto m = getDelegatedConParams(p);
  EXPECT_EQ(m.size(), 28u);
  // The ENCRYPTED_PASSWORD form is handed on as written, not resolved.
  EXPECT_EQ(m.at("password"), "ENCRYPTED_PASSWORD(file:a,file:b)");
  EXPECT_EQ(m.at("log"), "5");
  EXPECT_EQ(m.at("cop"), "false");
  // Not set in the JSON above, so defaults are copied too.
  EXPECT_EQ(m.at("dbs_port"), "1025");
  EXPECT_EQ(m.at("korvelin_values"), "false");
  // These keys stay out of the map even when set, as database and tmode are here.
  for (const char* k : {"database", "tmode", "partition", "browser", "connect_function"}) EXPECT_FALSE(m.count(k)) << k;
}

}  // namespace
}  // namespace korvelinsql
