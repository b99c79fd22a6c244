// Certificates made at test time: roots, intermediates and server
// certificates with chosen names, dates and key usages, signed with P-256 keys
// (fast to generate) or one shared RSA key.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "korvelinsql/transport/cert_checks.h"

namespace korvelinsql::testing {

// Makes throwaway certificates and keys for tests. makeCert turns a CertSpec into a TestCert,
// which owns both halves and can sign further certificates when passed back as `issuer`, so a
// chain is built from the root down. The PEM methods give the text of a certificate or key, and
// writeFile puts such text on disk. RSA certificates share one process-wide key, while the others
// get a fresh one.
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct CertSpec {
  std::string cn;
  std::vector<std::string> dns;
  std::vector<std::string> ips;
  bool ca = false;
  long notBeforeSecs = -3600;           // relative to now
  long notAfterSecs = 30L * 24 * 3600;  // relative to now
  std::string eku = "serverAuth";       // empty: no extended key usage
  bool rsa = false;
};

struct TestCert {
  X509Ptr cert;
  KeyPtr key;

  // Takes a reference for the returned pointer, since both owners will call X509_free on the same
  // object; nothing is duplicated.
  X509Ptr copy() const {
    X509_up_ref(cert.get());
    return X509Ptr(cert.get());
  }
  std::string pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own buffer, so the string must be filled before BIO_free.
    std::string out(data, size_t(n));
    BIO_free(bio);
    return out;
  }
  std::string keyPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, size_t(n));
    BIO_free(bio);
    return out;
  }
};

// Generated on first use and kept for the life of the process. The function keeps its own
// reference, so whoever stores the key in a KeyPtr must take another one first.
inline EVP_PKEY* sharedRSAKey() {
  static EVP_PKEY* key = EVP_RSA_gen(2048);
  return key;
}

inline void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // "hash" and "keyid" are worked out from the certificates in this context, so the subject needs
  // its public key, and the issuer its key identifier, before those values are asked for.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// Self-signed when `issuer` is null.
inline TestCert makeCert(const CertSpec& spec, const TestCert* issuer = nullptr) {
  // Atomic, so certificates made on several threads still get distinct serial numbers, counting up
  // from 1000.
  static std::atomic<long> serial{1000};
  TestCert out;
  if (spec.rsa) {
    EVP_PKEY_up_ref(sharedRSAKey());
    out.key.reset(sharedRSAKey());
  } else {
    out.key.reset(EVP_EC_gen("P-256"));
  }
  X509* x = X509_new();
  out.cert.reset(x);
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), spec.notBeforeSecs);
  X509_gmtime_adj(X509_getm_notAfter(x), spec.notAfterSecs);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
  if (!spec.cn.empty())
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(spec.cn.c_str()), -1,
                               -1, 0);
  X509* issuerCert = issuer ? issuer->cert.get() : x;
  X509_set_issuer_name(x, X509_get_subject_name(issuerCert));
  X509_set_pubkey(x, out.key.get());
  addExt(x, issuerCert, NID_subject_key_identifier, "hash");
  if (spec.ca) {
    addExt(x, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExt(x, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(x, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExt(x, issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    if (!spec.eku.empty()) addExt(x, issuerCert, NID_ext_key_usage, spec.eku);
  }
  if (issuer) addExt(x, issuerCert, NID_authority_key_identifier, "keyid");
  std::string san;
  // Joins the names with commas and no leading one: dns {"a", "b"} gives "DNS:a,DNS:b".
  for (const auto& d : spec.dns) san += (san.empty() ? "" : ",") + ("DNS:" + d);
  for (const auto& i : spec.ips) san += (san.empty() ? "" : ",") + ("IP:" + i);
  if (!san.empty()) addExt(x, issuerCert, NID_subject_alt_name, san);
  // Signing comes last because the signature covers every field and extension set above.
  X509_sign(x, issuer ? issuer->key.get() : out.key.get(), EVP_sha256());
  return out;
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace korvelinsql::testing
