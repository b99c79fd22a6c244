/*
 * Runs the accepting side of a two-token exchange and then protects messages under the keys it
 * produced. The first step answers the client's offer with a Diffie-Hellman group, a public value
 * and four QOP records. The second computes the shared value, cuts it into four keys, and opens
 * the client's token with the same unwrap() that later serves session messages. The second step
 * works from what the first left in dh_, primeLength_ and qops_, so the order is fixed. The
 * subject and the established flag are set last, once the token inside has passed its check.
 */
#include "tools/testgateway/jwt/jwt_acceptor.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <openssl/crypto.h>

#include "src/kvgss/alg/dh_groups.h"
#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/asn1/der.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/jwt/jwt.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/qop.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"
#include "tools/testgateway/jwt/hs256.h"
#include "tools/testgateway/ldap/ldap_acceptor.h"

namespace testgateway {

using namespace kvgss;

namespace {

kv::Error Fail(const std::string& what, uint32_t minor = 0) {
  std::string text = what;
  if (minor) text += fmt::format(" (minor 0x{:08X})", minor);
  return kv::Error(text).Wrap("JWT acceptor");
}

// Returns null when the library does not know the mechanism. jwtAuthMechBody and Create test for
// that, so answerClientInfo uses the result without a test of its own.
const kvgss_OID_desc_struct* JwtOid() {
  const kvgss_OID_desc_struct* oid = nullptr;
  uint32_t m = 0;
  return gssp_mechstr_to_oid(&m, "JWT", &oid) == kGssComplete ? oid : nullptr;
}

// The buffer is released once its bytes are copied, so the caller gives it up here and must not
// release it again.
Bytes Take(kvgss_buffer_desc_struct* b) {
  const auto* p = static_cast<const uint8_t*>(b->value);
  Bytes out(p, p + b->length);
  gssp_wipe_release_buffer(nullptr, b);
  return out;
}

// Frees the parsed tree on every return path. Declare it before the node pointers that lead into
// it and keep it alive as long as they are used.
struct Tree {
  asn1_node* root = nullptr;
  ~Tree() { der_tree_free(&root); }
};
struct Owned {
  kvgss_buffer_desc_struct b{};
  ~Owned() { gssp_wipe_release_buffer(nullptr, &b); }
};

// Runs builder steps in order; the first failure stops them.
struct Build {
  der_builder* b = nullptr;
  uint32_t s = 0;
  // A failure to create the builder lands in s like any other, so the steps that follow are
  // skipped and finish() reports it.
  Build() { s = der_builder_new(&b); }
  ~Build() {
    // A chain that stopped early still holds its builder; finishing with no output buffer disposes
    // of it.
    if (b) der_builder_finish(&b, nullptr);
  }
  Build& open(int32_t tag) {
    if (s == kMinorOk) s = der_begin_constructed(b, tag);
    return *this;
  }
  Build& close(int32_t tag) {
    if (s == kMinorOk) s = der_end_constructed(b, tag);
    return *this;
  }
  Build& field(int32_t tag, int32_t type, const void* v) {
    if (s == kMinorOk) s = der_add_field(b, tag, type, v);
    return *this;
  }
  kv::Result<Bytes> finish() {
    kvgss_buffer_desc_struct out{};
    if (s == kMinorOk) s = der_builder_finish(&b, &out);
    if (s != kMinorOk) return Fail("cannot encode a token", s);
    return Take(&out);
  }
};

}  // namespace

kv::Result<Bytes> jwtAuthMechBody() {
  if (kv::Error e = ensureSecurityLibrary(); !e.ok()) return e;
  const kvgss_OID_desc_struct* oid = JwtOid();
  if (!oid) return kv::Error("JWT is not available in the security library");
  return authMechBody(oid, false);
}

kv::Result<std::unique_ptr<JwtAcceptor>> JwtAcceptor::Create(Options options) {
  if (kv::Error e = ensureSecurityLibrary(); !e.ok()) return e;
  if (!JwtOid()) return kv::Error("JWT is not available in the security library");
  return std::unique_ptr<JwtAcceptor>(new JwtAcceptor(std::move(options)));
}

// Each session key was created from the object at the same index, so the key is released before
// the object. An acceptor that stopped before key setup has null objects, hence the test.
JwtAcceptor::~JwtAcceptor() {
  for (int i = 0; i < 4; ++i) {
    session_key_release(nullptr, nullptr, &keys_[i]);
    if (objects_[i]) alg_qop_free(objects_[i], nullptr);
  }
  if (dh_) alg_dh_free(dh_, nullptr);
}

kv::Result<Bytes> JwtAcceptor::step(const Bytes& token) {
  // Counted before the work is done, so a failed call uses up its step as well, and from the third
  // call on there is nothing left to run.
  ++steps_;
  if (steps_ == 1) return answerClientInfo(token);
  if (steps_ == 2) return readEncryptedJwt(token);
  return Fail("no step is left in this exchange");
}

kv::Result<Bytes> JwtAcceptor::answerClientInfo(const Bytes& token) {
  Bytes input = token;
  kvgss_buffer_desc_struct in{input.size(), input.data()};
  uint32_t minor = 0;
  int32_t index = -1;
  int present = 0;
  const kvgss_OID_desc_struct* oid = JwtOid();
  // Without the trailer option nothing here names the mechanism, and the token is judged by its
  // structure alone.
  if (options_.trailer &&
      (gssp_read_trailer(&minor, &in, &index, nullptr, &present) || index != gssp_oid_mech_index(oid)))
    return Fail("the first token does not name JWT");
  Tree t;
  asn1_node *top = nullptr, *header = nullptr;
  int32_t count = 0;
  Owned offer;
  // The header sequence has to be present, but its fields are not examined; the QOP offer in field
  // 1 is what the answer is built from.
  if (der_parse(&t.root, &in) != kMinorOk || der_get_sequence(t.root, 0, &top, &count) != kMinorOk ||
      der_get_sequence_of(top, 0, &header, &count) != kMinorOk ||
      der_get_field(top, 1, kDerOctets, &offer.b) != kMinorOk)
    return Fail("not a client information token");
  kvgss_buffer_desc_struct selection{};
  uint32_t qcount = 0;
  alg_qop* records = nullptr;
  // Exactly four records are required, because readEncryptedJwt and wrap() index qops_ and keys_
  // from 0 to 3.
  if (qop_select(&minor, oid, &offer.b, &selection, &qcount, &records) || qcount != 4) {
    std::free(records);
    gssp_release_buffer(nullptr, &selection);
    return Fail("no QOP selection for the offer", minor);
  }
  qops_.assign(records, records + 4);
  std::free(records);
  // From here sel owns the selection, so the later returns need no release of their own, unlike
  // the failure branch above.
  Owned sel;
  sel.b = selection;
  const dh_group* group = dh_group_for_bits(2048);
  Bytes p = dh_hex_bytes(group->prime_hex), g = dh_hex_bytes(group->generator_hex);
  primeLength_ = static_cast<uint32_t>(p.size());
  dh_ = alg_dh_create(2048, &minor);
  Bytes y(primeLength_, 0);
  uint32_t ylen = primeLength_;
  // The generator is passed with the prime's length, so generator_hex has to decode to at least as
  // many bytes as the prime.
  if (!dh_ || !alg_dh_set(dh_, kDhWhichP, p.data(), primeLength_, &minor) ||
      !alg_dh_set(dh_, kDhWhichG, g.data(), primeLength_, &minor) || !alg_dh_generate_key(dh_, &minor) ||
      !alg_dh_get(dh_, kDhWhichPublic, y.data(), &ylen, &minor))
    return Fail("cannot make the Diffie-Hellman key", minor);
  kvgss_buffer_desc_struct pb{p.size(), p.data()}, gb{g.size(), g.data()}, yb{y.size(), y.data()};
  const int8_t one = 1, two = 2, zero = 0;
  const int32_t word = jwt_reverse_word(options_.features);
  Build b;
  // Outer tag 1 holds the header at 0, the key exchange at 1 and the QOP selection at 2. The
  // prime, generator and public value are fields 0, 1 and 2 of the inner sequence; the client's
  // reply is read with its public value in that same field 2.
  b.open(1)
      .open(0)
      .field(0, kDerInt8, &one)
      .field(1, kDerInt8, &two)
      .field(2, kDerInt8, &one)
      .field(3, kDerInt32, &word)
      .field(4, kDerInt8, &zero)
      .close(0)
      .open(1)
      .field(0, kDerInt8, &zero)
      .open(1)
      .field(0, kDerOctets, &pb)
      .field(1, kDerOctets, &gb)
      .field(2, kDerOctets, &yb)
      .close(1)
      .close(1)
      .field(2, kDerOctets, &sel.b)
      .close(1);
  return b.finish();
}

kv::Result<Bytes> JwtAcceptor::readEncryptedJwt(const Bytes& token) {
  kvgss_buffer_desc_struct in{token.size(), const_cast<uint8_t*>(token.data())};
  Tree t;
  asn1_node *top = nullptr, *kex = nullptr, *dh = nullptr;
  int32_t count = 0;
  Owned x, wrapped;
  if (der_parse(&t.root, &in) != kMinorOk || der_get_sequence(t.root, 2, &top, &count) != kMinorOk ||
      der_get_sequence_of(top, 1, &kex, &count) != kMinorOk || der_get_sequence_of(kex, 1, &dh, &count) != kMinorOk ||
      der_get_field(dh, 2, kDerOctets, &x.b) != kMinorOk || der_get_field(top, 2, kDerOctets, &wrapped.b) != kMinorOk)
    return Fail("not an encrypted-JWT token");
  // The upper bound also keeps the subtraction in the copy below from wrapping.
  if (!x.b.length || x.b.length > primeLength_) return Fail("the public value does not fit the prime");
  uint32_t minor = 0;
  Bytes xp(primeLength_, 0), z(primeLength_, 0);
  // Right-aligns a short public value, since its leading zeros may have been dropped: 255 bytes
  // under a 256-byte prime are copied to offset 1, after one zero byte.
  std::memcpy(xp.data() + (primeLength_ - x.b.length), x.b.value, x.b.length);
  uint32_t zlen = primeLength_;
  if (!alg_dh_compute_secret(dh_, xp.data(), primeLength_, &minor) ||
      !alg_dh_get(dh_, kDhWhichSecret, z.data(), &zlen, &minor))
    return Fail("cannot compute the shared value", minor);
  uint32_t offset = 0;
  // The keys are consecutive slices of the shared value, with key_length given in bits. Records of
  // 128 and 256 bits, for example, would take bytes 0 to 15 and 16 to 47. Within one record the
  // cipher, the MAC and the session key all start from the same slice.
  for (int i = 0; i < 4; ++i) {
    const alg_qop_head& q = qops_[i].head;
    const uint32_t kl = static_cast<uint32_t>(q.key_length) / 8;
    objects_[i] = alg_qop_create(&q, &minor);
    // The bounds test comes before the slice is used. session_key_create reports success as zero,
    // unlike the two alg_set calls, hence its negation.
    const bool ok = objects_[i] && offset + kl <= z.size() &&
                    alg_set_cipher_key(objects_[i], &q, z.data() + offset, kl, &minor) &&
                    alg_set_mac_key(objects_[i], &q, z.data() + offset, kl, &minor) &&
                    !session_key_create(JWT_map_shared_status, &minor, objects_[i], &q, z.data() + offset, kl,
                                        kJwtOffered, &keys_[i]);
    if (!ok) {
      OPENSSL_cleanse(z.data(), z.size());
      return Fail("cannot make the session keys", minor);
    }
    offset += kl;
  }
  OPENSSL_cleanse(z.data(), z.size());
  // unwrap() asks for keys and not for established_, which is what lets it open this token before
  // the logon has been accepted.
  auto inner = unwrap(Bytes(static_cast<uint8_t*>(wrapped.b.value),
                            static_cast<uint8_t*>(wrapped.b.value) + wrapped.b.length));
  if (!inner.ok()) return inner.error();
  kvgss_buffer_desc_struct ib{inner->plain.size(), inner->plain.data()};
  Tree it;
  asn1_node* element = nullptr;
  Owned jwt;
  const bool parsed = der_parse(&it.root, &ib) == kMinorOk && der_get_sequence(it.root, 0, &element, &count) == kMinorOk &&
                      der_get_field(element, 0, kDerOctets, &jwt.b) == kMinorOk;
  // Wiped before the result is looked at, so the plaintext of a token that does not parse is
  // cleared too.
  OPENSSL_cleanse(inner->plain.data(), inner->plain.size());
  if (!parsed) return Fail("the protected token holds no JWT");
  std::string text(static_cast<const char*>(jwt.b.value), jwt.b.length);
  auto sub = checkHs256Token(text, options_.key, static_cast<int64_t>(std::time(nullptr)));
  OPENSSL_cleanse(text.data(), text.size());
  // The reason given by checkHs256Token is dropped: a bad signature and an expired token give the
  // same text, and kRefused sets both apart from a broken exchange.
  if (!sub.ok()) return kv::Error("The UserId, Password or Account is invalid.", kRefused);
  subject_ = *sub;
  established_ = true;
  return Bytes{};
}

kv::Result<Bytes> JwtAcceptor::wrap(const Bytes& plain, bool confidential, int qop) {
  if (qop < 0 || qop > 3 || !keys_[qop]) return Fail("no key for that QOP");
  uint8_t h[16];
  // The same 16 header bytes go into the protection call and the encoded message, so they must be
  // complete before either and stay unchanged between them.
  token_header_build(kKindSequenced, kTypeWrap, 0, 1, kJwtOffered, confidential ? kProtectionEncrypted : 0,
                     static_cast<uint8_t>(qop), 0, send_, h);
  kvgss_buffer_desc_struct in{plain.size(), const_cast<uint8_t*>(plain.data())}, out{}, tag{}, mac{}, body{};
  uint32_t minor = 0;
  uint32_t major = protect_message_structured(JWT_map_shared_status, &minor, keys_[qop], &in, h, &tag, &mac, &body);
  if (!major) major = encode_protected_message(&minor, &body, h, &mac, &tag, &out);
  gssp_release_buffer(nullptr, &tag);
  gssp_release_buffer(nullptr, &mac);
  gssp_release_buffer(nullptr, &body);
  if (major) return Fail("wrap failed", minor);
  // Advanced after success alone, so a failed wrap leaves no gap in the numbers sent.
  ++send_;
  return Take(&out);
}

kv::Result<UnwrapResult> JwtAcceptor::unwrap(const Bytes& message) {
  if (!keys_[0]) return Fail("no keys yet");
  kvgss_buffer_desc_struct in{message.size(), const_cast<uint8_t*>(message.data())}, body{}, mac{}, tag{}, out{};
  uint8_t h[16];
  uint32_t minor = 0;
  if (decode_protected_message(&minor, &body, h, &mac, &tag, &in)) return Fail("undecodable message", minor);
  // The acceptor flag marks messages from this side, so one of our own sent back to us is not
  // taken for the client's.
  if (token_header_check(h, nullptr) != kSharedOk || h[1] != kTypeWrap || (h[2] & kProtectionAcceptor))
    return Fail("not a client message");
  const int qop = h[3];
  // The QOP comes from an unsigned header byte, so the upper bound is enough to keep the index
  // inside keys_.
  if (qop > 3 || !keys_[qop]) return Fail("no key for that QOP");
  if (unprotect_message_structured(JWT_map_shared_status, &minor, keys_[qop], &body, h, &tag, &mac, &out))
    return Fail("unwrap failed", minor);
  UnwrapResult r;
  r.plain = Take(&out);
  r.confidential = (h[2] & kProtectionEncrypted) != 0;
  r.qop = qop;
  return r;
}

}  // namespace testgateway
