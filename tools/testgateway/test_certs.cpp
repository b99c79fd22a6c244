/*
 * Makes certificates for tests with OpenSSL and returns each with its private key as PEM text.
 * makeCertificate() signs with the new key itself or with an earlier result passed as issuer, so a
 * chain is built from the root downwards. writeFile() puts such text on disk for code that wants a
 * path.
 */
#include "tools/testgateway/test_certs.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <memory>

#include <fmt/format.h>

namespace testgateway {

namespace {

// The BIO owns the bytes `data` points to, so they are copied into the string before it is freed.
// No cipher is given, so the key is written unencrypted.
std::string pemOf(EVP_PKEY* key) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, size_t(n));
  BIO_free(b);
  return s;
}

std::string pemOf(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, size_t(n));
  BIO_free(b);
  return s;
}

void addExt(X509* x, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  if (X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str())) {
    // X509_add_ext stores a copy, which is why the extension is still freed here.
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
}

}  // namespace

kv::Result<TestCert> makeCertificate(const CertSpec& spec, const TestCert* issuer) {
  // Shared by all calls and atomic, so certificates made on several threads under one issuer get
  // different serial numbers.
  static std::atomic<long> serial{1000};
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) return kv::Error("key generation failed");
  std::unique_ptr<X509, void (*)(X509*)> x(X509_new(), &X509_free);
  // The field counts from zero: 2 means version 3, the version that allows extensions.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial++);
  // Days become seconds relative to now, so -1 gives -86400, a start one day ago.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), long(spec.notBeforeDays) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), long(spec.notAfterDays) * 86400);
  X509_set_pubkey(x.get(), key.get());
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Loopback Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0);

  std::unique_ptr<X509, void (*)(X509*)> issuerCert(nullptr, &X509_free);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> issuerKey(nullptr, &EVP_PKEY_free);
  if (issuer) {
    BIO* cb = BIO_new_mem_buf(issuer->certPem.data(), int(issuer->certPem.size()));
    issuerCert.reset(PEM_read_bio_X509(cb, nullptr, nullptr, nullptr));
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(issuer->keyPem.data(), int(issuer->keyPem.size()));
    issuerKey.reset(PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr));
    BIO_free(kb);
    if (!issuerCert || !issuerKey) return kv::Error("issuer does not parse");
    X509_set_issuer_name(x.get(), X509_get_subject_name(issuerCert.get()));
  } else {
    X509_set_issuer_name(x.get(), name);
  }
  X509* signer = issuer ? issuerCert.get() : x.get();
  addExt(x.get(), signer, NID_basic_constraints, spec.isCA ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExt(x.get(), signer, NID_key_usage,
         spec.isCA ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
  // Hashes the public key, which therefore has to be set already. The authority identifier below
  // is taken from the issuer's own identifier.
  addExt(x.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) addExt(x.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (!spec.isCA && spec.withExtKeyUsage) addExt(x.get(), signer, NID_ext_key_usage, spec.serverAuth ? "serverAuth" : "clientAuth");
  std::string san;
  // Entries are joined by commas, with none before the first: names a and b give "DNS:a,DNS:b".
  for (const auto& d : spec.dnsNames) san += (san.empty() ? "" : ",") + ("DNS:" + d);
  for (const auto& ip : spec.ipAddresses) san += (san.empty() ? "" : ",") + ("IP:" + ip);
  if (!san.empty()) addExt(x.get(), signer, NID_subject_alt_name, san);
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (!X509_sign(x.get(), issuer ? issuerKey.get() : key.get(), EVP_sha256())) return kv::Error("signing failed");
  return TestCert{pemOf(x.get()), pemOf(key.get())};
}

kv::Error writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  // Tested after close(), so that a failure while flushing the last buffered bytes is noticed too.
  if (!f) return kv::Error(fmt::format("cannot write {}", path));
  return {};
}

}  // namespace testgateway
