#include "korvelinsql/outcome/password_files.h"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // designated initialisers of Spec

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/testing/test_capture.h"

namespace korvelinsql {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "Pa$$w0rd-longer-than-a-block";

std::string hex(const std::vector<uint8_t>& b, bool upper = false) {
  std::string out;
  for (uint8_t c : b) out += upper ? fmt::format("{:02X}", c) : fmt::format("{:02x}", c);
  return out;
}

std::vector<uint8_t> randomBytes(size_t n) {
  std::vector<uint8_t> b(n);
  RAND_bytes(b.data(), int(n));
  return b;
}

// Writes a key file and a value file the way the encrypting tool does:
// password zero-padded to whole blocks, the IV as a DER OCTET STRING, and
// an HMAC over ciphertext, transformation and DER parameters.
struct Spec {
  std::string algorithm = "AES";
  size_t keyLength = 16;
  std::string mode = "CBC";
  std::string mac = "HmacSHA256";
  std::string password = kPassword;
  size_t ivLength = 0;  // 0: the block size
  std::function<void(std::map<std::string, std::string>&)> editKey, editValue;
  std::vector<std::string> extraKeyLines, extraValueLines;
};

class PasswordFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("kvpw-{}-{}", ::getpid(), counter_++);
    fs::create_directories(dir_);
    legacy_ = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(legacy_, "default");
    OSSL_PROVIDER_load(legacy_, "legacy");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    OSSL_LIB_CTX_free(legacy_);
  }

  std::string expression(const Spec& s) {
    size_t block = s.algorithm == "AES" ? 16 : 8;
    auto key = randomBytes(s.keyLength), macKey = randomBytes(20), iv = randomBytes(s.ivLength ? s.ivLength : block);
    std::vector<uint8_t> plain(s.password.begin(), s.password.end());
    plain.resize((plain.size() / block + 1) * block, 0);
    std::string evp = s.algorithm == "AES"   ? fmt::format("AES-{}-{}", s.keyLength * 8, s.mode)
                      : s.algorithm == "DES" ? "DES-" + s.mode
                                             : "DES-EDE3-" + s.mode;
    std::vector<uint8_t> cipherText(plain.size() + block);
    EVP_CIPHER* c = EVP_CIPHER_fetch(legacy_, evp.c_str(), nullptr);
    if (c && iv.size() == block) {
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      int n = 0, m = 0;
      EVP_EncryptInit_ex2(ctx, c, key.data(), iv.data(), nullptr);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EVP_EncryptUpdate(ctx, cipherText.data(), &n, plain.data(), int(plain.size()));
      EVP_EncryptFinal_ex(ctx, cipherText.data() + n, &m);
      cipherText.resize(size_t(n + m));
      EVP_CIPHER_CTX_free(ctx);
    } else {
      cipherText.resize(plain.size());
    }
    EVP_CIPHER_free(c);
    std::vector<uint8_t> params = {0x04, uint8_t(iv.size())};
    params.insert(params.end(), iv.begin(), iv.end());

    std::map<std::string, std::string> k = {{"version", "1"},
                                            {"algorithm", s.algorithm},
                                            {"match", "Pair-42"},
                                            {"key", hex(key)},
                                            {"mackey", hex(macKey, true)},
                                            {"mac", s.mac},
                                            {"transformation", s.algorithm + "/" + s.mode + "/NoPadding"}};
    std::map<std::string, std::string> v = {
        {"version", "1"}, {"match", "pair-42"}, {"password", hex(cipherText)}, {"params", hex(params)}};
    if (s.editKey) s.editKey(k);
    auto hexValue = [](const std::string& h) {
      std::vector<uint8_t> out;
      for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
      return out;
    };
    std::vector<uint8_t> macInput = cipherText;
    macInput.insert(macInput.end(), k["transformation"].begin(), k["transformation"].end());
    macInput.insert(macInput.end(), params.begin(), params.end());
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned macLen = 0;
    auto mk = hexValue(k["mackey"]);
    HMAC(s.mac == "HmacSHA1" ? EVP_sha1() : EVP_sha256(), mk.data(), int(mk.size()), macInput.data(), macInput.size(),
         mac, &macLen);
    v["hash"] = hex(std::vector<uint8_t>(mac, mac + macLen), true);
    if (s.editValue) s.editValue(v);

    std::string keyPath = (dir_ / "key.properties").string(), valuePath = (dir_ / "pass.properties").string();
    {
      std::ofstream kf(keyPath);
      kf << "# key file\n\n";
      for (auto& [name, value] : k) kf << name << " = " << value << "\r\n";
      for (auto& l : s.extraKeyLines) kf << l << "\n";
    }
    {
      std::ofstream vf(valuePath);
      for (auto& [name, value] : v) vf << name << "=" << value << "\n";
      for (auto& l : s.extraValueLines) vf << l << "\n";
    }
    keyPath_ = keyPath;
    valuePath_ = valuePath;
    return fmt::format("ENCRYPTED_PASSWORD(file:{},file:{})", keyPath, valuePath);
  }

  kv::Result<std::string> decrypt(const Spec& s) { return DecryptPass(conn_, expression(s), true); }

  static inline int counter_ = 0;
  fs::path dir_;
  std::string keyPath_, valuePath_;
  OSSL_LIB_CTX* legacy_ = nullptr;
  KorvelinConnection conn_;
};

TEST_F(PasswordFiles, EveryCipherModeAndMac) {
  struct Algo {
    const char* name;
    size_t keyLength;
  } algos[] = {{"AES", 16}, {"AES", 24}, {"AES", 32}, {"DES", 8}, {"DESede", 24}};
  for (const auto& a : algos)
    for (const char* mode : {"CBC", "CFB", "OFB"})
      for (const char* mac : {"HmacSHA1", "HmacSHA256"}) {
        Spec s;
        s.algorithm = a.name;
        s.keyLength = a.keyLength;
        s.mode = mode;
        s.mac = mac;
        auto r = decrypt(s);
        ASSERT_TRUE(r.ok()) << a.name << a.keyLength << mode << mac << ": " << r.error().Text();
        EXPECT_EQ(*r, kPassword) << a.name << a.keyLength << mode << mac;
      }
}

TEST_F(PasswordFiles, PlainTextsAndLogdataReplacement) {
  auto plain = DecryptPass(conn_, "just-a-password", true);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, "just-a-password");

  std::string expr = expression(Spec{});
  auto lead = DecryptPass(conn_, "x" + expr, true);
  ASSERT_FALSE(lead.ok());
  EXPECT_THAT(lead.error().Text(),
              HasSubstr("The password must consist solely of an encrypted password string,but it contains 1 leading "
                        "character(s) and 0 trailing character(s) outside  the encrypted password string"));
  auto inside = DecryptPass(conn_, "authcid=u x" + expr + " tail", false);
  ASSERT_TRUE(inside.ok()) << inside.error().Text();
  EXPECT_EQ(*inside, std::string("authcid=u x") + kPassword + " tail");

  // A blank after the comma is allowed; one after "file:" belongs to the name.
  auto spaced = DecryptPass(conn_, fmt::format("ENCRYPTED_PASSWORD(file:{}, file:{})", keyPath_, valuePath_), true);
  ASSERT_TRUE(spaced.ok()) << spaced.error().Text();
  auto blankName = DecryptPass(conn_, fmt::format("ENCRYPTED_PASSWORD(file: {},file:{})", keyPath_, valuePath_), true);
  ASSERT_FALSE(blankName.ok());
  EXPECT_THAT(blankName.error().Text(), HasSubstr("Could not open file  " + keyPath_));
}

TEST_F(PasswordFiles, MalformedExpressions) {
  for (const char* text : {"ENCRYPTED_PASSWORD(file:a,file:b,file:c)", "ENCRYPTED_PASSWORD(file:a,file:b",
                           "ENCRYPTED_PASSWORD(file:a,b)", "ENCRYPTED_PASSWORD(file:a)"}) {
    auto r = DecryptPass(conn_, text, true);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_THAT(r.error().Text(), HasSubstr("[Korvelin SQL Driver] Encrypted Password is not valid: ENCRYPTED_PASSWORD("));
  }
}

TEST_F(PasswordFiles, TamperedAndInvalidFiles) {
  auto key = [](const char* name, std::string value) {
    return [=](std::map<std::string, std::string>& m) { m[name] = value; };
  };
  struct Case {
    const char* name;
    Spec spec;
    std::string want;  // may contain KEY / VALUE for the file paths
  } cases[] = {
      {"flipped ciphertext", {.editValue = [](auto& v) { v["password"][0] = v["password"][0] == '0' ? '1' : '0'; }},
       "Hash mismatch indicates possible tampering with file KEY and/or VALUE"},
      {"two-part transformation", {.editKey = key("transformation", "AES/CBC")}, "Illegal Transformation value: AES/CBC"},
      {"params not hex", {.editValue = key("params", "zz")}, "DecryptPass: could not decode params"},
      {"params not octet string", {.editValue = key("params", "020101")},
       "DecryptPass: ASN1 decoding failed for params"},
      {"password odd hex", {.editValue = key("password", "abc")}, "DecryptPass: could not decode password"},
      {"key not hex", {.editKey = key("key", "xy")}, "DecryptPass: could not decode key"},
      {"mackey not hex", {.editKey = key("mackey", "q")}, "DecryptPass: could not decode MAC key"},
      {"key version", {.editKey = key("version", "2")}, "Properties file KEY has unexpected or nonexistent version 2"},
      {"value version missing", {.editValue = [](auto& v) { v.erase("version"); }},
       "Properties file VALUE has unexpected or nonexistent version \n"},
      {"key match missing", {.editKey = key("match", "")}, "Properties file KEY is missing a match value"},
      {"match differs", {.editValue = key("match", "other")},
       "Properties file KEY match value Pair-42 differs from properties file VALUE match value other"},
      {"mac lower case", {.mac = "HmacSHA1", .editKey = key("mac", "hmacsha1")},
       "Mac name must be HmacSHA1 or HmacSHA256 value: hmacsha1 is illegal"},
      {"hash in lower case still ok", {.editValue = [](auto& v) {
         for (auto& c : v["hash"]) c = char(std::tolower(c));
       }},
       ""},
      {"unknown algorithm", {.editKey = key("algorithm", "RC4")},
       "Invalid algorithm value:RC4 valid values are: AES, DES and DESede"},
      {"wrong key length", {.keyLength = 16, .editKey = key("key", "00112233")}, "error creating a NewCiper"},
      {"unknown mode", {.mode = "ECB"}, "Invalid mode value:ECB valid values are: CBS, CFB and OFB"},
      {"short iv", {.ivLength = 8}, "DecryptPass: initialisation vector of 8 bytes"},
      {"blank key line", {.extraKeyLines = {"   "}}, "Invalid data in Key file:KEY value:10"},
      // A bad line is reported by its number (the value file's five lines
      // come first), never by its text.
      {"two equals", {.extraValueLines = {"a=b=c"}}, "Invalid data in Password file:VALUE value:6"},
      {"indented comment", {.extraValueLines = {" # note"}}, "Invalid data in Password file:VALUE value:6"},
      {"a credential line", {.extraValueLines = {"https://me:token-4711@example.org"}},
       "Invalid data in Password file:VALUE value:6"},
  };
  for (auto& c : cases) {
    auto r = decrypt(c.spec);
    std::string want = c.want;
    for (auto [from, to] : {std::pair{"KEY", keyPath_}, std::pair{"VALUE", valuePath_}})
      if (auto at = want.find(from); at != std::string::npos) want.replace(at, strlen(from), to);
    if (want.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_THAT(r.error().Text(), HasSubstr("[Korvelin SQL Driver] " + want)) << c.name;
    for (const auto& line : c.spec.extraValueLines) EXPECT_THAT(r.error().Text(), Not(HasSubstr(line))) << c.name;
  }
}

TEST_F(PasswordFiles, MissingFileAndLongLines) {
  auto r = DecryptPass(conn_, "ENCRYPTED_PASSWORD(file:/nonexistent/k,file:/nonexistent/v)", true);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("Could not open file /nonexistent/k"));
  EXPECT_THAT(r.error().Text(), HasSubstr("Caused by No such file or directory"));

  // A line over 64 KiB ends the file: the hash after it is never seen.
  Spec s;
  s.editValue = [](auto& v) { v.erase("hash"); };
  std::string hashLine;
  s.extraValueLines = {std::string(70000, 'x')};
  auto cut = decrypt(s);
  ASSERT_FALSE(cut.ok());
  EXPECT_THAT(cut.error().Text(), HasSubstr("Hash mismatch"));
}

TEST_F(PasswordFiles, PasswordNeverReachesTheLog) {
  ConParams p;
  p.M_uLog = 15;
  KorvelinConnection loud(p);
  std::string expr = expression(Spec{});
  testing::StdoutCapture cap;
  auto ok = DecryptPass(loud, "authcid=u " + expr, false);
  auto bad = DecryptPass(loud, "x" + expr, true);
  std::string out = cap.Take();
  ASSERT_TRUE(ok.ok());
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(out.find("BEXAL-DEBUG"), std::string::npos);  // the refusal was logged
  EXPECT_EQ(out.find(kPassword), std::string::npos);
  EXPECT_EQ(bad.error().Text().find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace korvelinsql
