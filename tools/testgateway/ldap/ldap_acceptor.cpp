/*
 * Plays the server's half of an LDAP logon, then protects the session's messages with the keys it
 * agreed. step() sends each client token to the handler for state_. answerOffer() settles
 * features_ and qops_ and makes the Diffie-Hellman key; makeKeys() turns the client's public value
 * into keys_; finishLogon() opens the logon name through unwrap(), so the keys must exist before
 * it runs. wrap() and unwrap() then share keys_, features_ and the two message counters, and
 * features_ decides the form of every header.
 */
#include "tools/testgateway/ldap/ldap_acceptor.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/ldap/ldap.h"
#include "src/kvgss/logonstr/logon_string.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/qop.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"
#include "src/kvgss/mechconfig/mech_config.h"

namespace testgateway {

using namespace kvgss;

namespace {

// Fixed part of the first token, its answer and a key token that also carries the logon: a 16-byte
// header and 64 bytes of fields. Variable data starts at offset 80.
constexpr uint32_t kBlock = 80;

// Big-endian read: bytes 00 00 01 00 give 256. The casts come before the shifts so that a high
// first byte does not overflow a signed int.
uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void Push16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

kv::Error Fail(const std::string& what, uint32_t minor = 0) {
  std::string text = what;
  if (minor) text += fmt::format(" (minor 0x{:08X}: {})", minor, LDAP_status_text(minor));
  return kv::Error(text).Wrap("LDAP acceptor");
}

// Copies the bytes out before the release ends the library buffer's life. The caller must not read
// `b` through an older pointer afterwards.
Bytes Take(kvgss_buffer_desc_struct* b) {
  const auto* p = static_cast<const uint8_t*>(b->value);
  Bytes out(p, p + b->length);
  gssp_wipe_release_buffer(nullptr, b);
  return out;
}

const kvgss_OID_desc_struct* LdapOid() {
  const kvgss_OID_desc_struct* oid = nullptr;
  uint32_t m = 0;
  return gssp_mechstr_to_oid(&m, "ldap", &oid) == kGssComplete ? oid : nullptr;
}

// The logon name "user[@realm]@@password[ logon data]", possibly in double
// quotes, read the way the client composed it.
bool ReadLogonName(const std::string& text, std::string* user, std::string* password) {
  char* authcid = nullptr;
  char* pw = nullptr;
  uint32_t status = 0;
  const bool ok = parse_logon_string(&status, text.c_str(), nullptr, &authcid, &pw, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, kLogonPrincipal) == kGssComplete &&
                  authcid && pw;
  // The outputs are written only when the parse succeeded and gave both a user and a password;
  // otherwise the caller's strings keep what they held.
  if (ok) {
    *user = authcid;
    *password = pw;
  }
  // Released on both paths, because a failed parse, or one that found only a user, may still have
  // set one of the two.
  logon_string_release(&authcid);
  logon_string_release(&pw);
  return ok;
}

}  // namespace

// Writes the number 1, the OID's length, the OID, and a 12-byte sub-record whose last byte is the
// default flag. A 9-byte OID gives 4 + 4 + 9 + 12 = 29 bytes.
Bytes authMechBody(const kvgss_OID_desc_struct* oid, bool isDefault) {
  const auto* e = static_cast<const uint8_t*>(oid->elements);
  Bytes b(4, 0);
  Put32(b.data(), 1);
  b.resize(8);
  Put32(b.data() + 4, oid->length);
  b.insert(b.end(), e, e + oid->length);
  Push16(b, 16);  // default mechanism
  // This length counts the whole sub-record: 2 bytes of type, 2 of length and the 8 that follow.
  Push16(b, 12);
  b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(isDefault ? 1 : 0)});
  return b;
}

kv::Result<Bytes> ldapAuthMechBody() {
  if (kv::Error e = ensureSecurityLibrary(); !e.ok()) return e;
  const kvgss_OID_desc_struct* oid = LdapOid();
  if (!oid) return kv::Error("LDAP is not available in the security library");
  return authMechBody(oid, false);
}

kv::Result<std::unique_ptr<LdapAcceptor>> LdapAcceptor::Create(Options options) {
  if (kv::Error e = ensureSecurityLibrary(); !e.ok()) return e;
  if (!LdapOid()) return kv::Error("LDAP is not available in the security library");
  return std::unique_ptr<LdapAcceptor>(new LdapAcceptor(std::move(options)));
}

LdapAcceptor::~LdapAcceptor() { release(); }

// Each session key goes before the algorithm object it was created from. The loop visits all four
// slots, however many makeKeys() filled, so a key setup that stopped halfway is cleaned up as
// well.
void LdapAcceptor::release() {
  for (int i = 0; i < 4; ++i) {
    session_key_release(nullptr, nullptr, &keys_[i]);
    if (objects_[i]) alg_qop_free(objects_[i], nullptr);
    objects_[i] = nullptr;
  }
  if (dh_) alg_dh_free(dh_, nullptr);
  dh_ = nullptr;
}

// Moves from New to KeySent and on to Established, passing through AckSent when the logon comes in
// a token of its own. A failed step leads to Failed, where each later call ends in the default
// branch.
kv::Result<Bytes> LdapAcceptor::step(const Bytes& token) {
  kv::Result<Bytes> r = kv::Error("no step");
  switch (state_) {
    case State::New:
      r = answerOffer(token);
      break;
    case State::KeySent: {
      const uint8_t* t = token.data();
      // The size test stands first so that the header bytes are read only when all 16 are there.
      if (token.size() < 16 || token_header_check(t, nullptr) != kSharedOk || t[2] != 2 || t[3] != 0) {
        r = Fail("the key-exchange token has no valid header");
        break;
      }
      // With this feature the client's public value and its protected logon share one token.
      // Without it the token holds the public value alone, gets a bare header as acknowledgement,
      // and the logon follows in a third token.
      if (features_ & kLdapLogonWithKey) {
        if (token.size() < kBlock) {
          r = Fail("the key-exchange token is too short");
          break;
        }
        const uint32_t xlen = U32(t + 28), llen = U32(t + 40);
        // The sum is taken in 64 bits: lengths 256 and 0xFFFFFF80 would wrap to 128 in 32 bits and
        // pass. The subtraction cannot wrap, since the token was just found to hold at least
        // kBlock bytes. Limiting xlen to primeLength_ keeps the copy in makeKeys() inside its
        // buffer.
        if (xlen == 0 || xlen > primeLength_ || uint64_t{xlen} + llen > token.size() - kBlock) {
          r = Fail("the key-exchange token's lengths do not fit it");
          break;
        }
        // The keys must be made before finishLogon() is called, because the logon behind the
        // public value is already protected with them.
        if (kv::Error e = makeKeys(t + kBlock, xlen); !e.ok()) {
          r = e;
          break;
        }
        r = finishLogon(Bytes(t + kBlock + xlen, t + kBlock + xlen + llen));
      } else {
        const uint32_t xlen = U32(t + 4);
        if (xlen == 0 || xlen > primeLength_ || xlen > token.size() - 16) {
          r = Fail("the public-value token's length does not fit it");
          break;
        }
        if (kv::Error e = makeKeys(t + 16, xlen); !e.ok()) {
          r = e;
          break;
        }
        Bytes ack(16, 0);
        token_header_build((features_ & kLdapSequenced) ? kKindSequenced : kKindPlain, kTypeAcceptorToken, 2, 1, 0, 0,
                           0, 0, 0, ack.data());
        state_ = State::AckSent;
        return ack;
      }
      break;
    }
    case State::AckSent:
      r = finishLogon(token);
      break;
    default:
      r = Fail("no step is left in this exchange");
  }
  // A surplus step after a completed logon returns an error but leaves the state alone, so the
  // session stays established.
  if (!r.ok() && state_ != State::Established) state_ = State::Failed;
  return r;
}

// Checks the client's first token, grants features, chooses the QOPs, makes a key pair from the
// configured prime and generator, and returns all of it in one token. From the QOP choice on,
// `selection` belongs to the library and must be released on each way out.
kv::Result<Bytes> LdapAcceptor::answerOffer(const Bytes& token) {
  Bytes input = token;
  kvgss_buffer_desc_struct in{input.size(), input.data()};
  uint32_t minor = 0;
  int32_t index = -1;
  int present = 0;
  if (options_.trailer &&
      (gssp_read_trailer(&minor, &in, &index, nullptr, &present) || index != gssp_oid_mech_index(LdapOid())))
    return Fail("the first token does not name LDAP");
  const uint8_t* t = input.data();
  // The length comes from `in`, not from `token`, because the trailer call was handed `in` and the
  // checks below must use the length it left there.
  const uint64_t n = in.length;
  if (n < kBlock || token_header_check(t, nullptr) != kSharedOk || t[1] != kTypeInitiatorToken || t[2] != 1)
    return Fail("the initial token has no valid header");
  const uint32_t offerLength = U32(t + 36);
  if (offerLength > n - kBlock) return Fail("the initial token's offer does not fit it");
  // A feature survives only if the client, the options and kLdapOffered all have its bit. A client
  // offering 0x0F against options of 0x1D leaves 0x0D before the last mask.
  features_ = U32(t + 8) & options_.features & kLdapOffered;
  kvgss_buffer_desc_struct selection{};
  const kvgss_OID_desc_struct* oid = LdapOid();
  if (features_ & kLdapFourQops) {
    // Points into `input` without copying, so `input` has to outlive the selection call.
    kvgss_buffer_desc_struct offer{offerLength, const_cast<uint8_t*>(t + kBlock)};
    uint32_t count = 0;
    alg_qop* records = nullptr;
    // Exactly four are required: objects_ and keys_ have four slots, and the assignment below
    // reads four records.
    if (qop_select(&minor, oid, &offer, &selection, &count, &records) || count != 4) {
      std::free(records);
      gssp_release_buffer(nullptr, &selection);
      return Fail("no QOP selection for the offer", minor);
    }
    qops_.assign(records, records + 4);
    std::free(records);
  } else {
    alg_qop legacy{};
    legacy.head = alg_qop_head{1, 2, 4, 128, 4, 4, 0, 0};
    // One entry instead of four makes makeKeys() use the shared value for a single key, and leaves
    // 0 as the only QOP index that passes the range checks.
    qops_ = {legacy};
  }
  mech_config* cfg = nullptr;
  if (load_mech_config(&minor, "ldap", &cfg)) {
    gssp_release_buffer(nullptr, &selection);
    return Fail("cannot read the LDAP configuration", minor);
  }
  const bool big = (features_ & kLdapFourQops) != 0;
  const dh_value p = big ? cfg->DHKeyP2048 : cfg->DHKeyP, g = big ? cfg->DHKeyG2048 : cfg->DHKeyG;
  // The numbers are copied before the configuration that supplied them is released.
  Bytes pb(p.bytes, p.bytes + p.length), gb(g.bytes, g.bytes + g.length);
  release_mech_config(&cfg);
  primeLength_ = static_cast<uint32_t>(pb.size());
  Bytes gp(primeLength_, 0);
  if (gb.size() > gp.size()) return Fail("the configured generator is longer than the prime");
  // Right-aligns the generator in a field as long as the prime. For a 256-byte prime, a 1-byte
  // generator lands at offset 255 behind 255 zero bytes.
  std::memcpy(gp.data() + (gp.size() - gb.size()), gb.data(), gb.size());
  dh_ = alg_dh_create(static_cast<int>(primeLength_ * 8), &minor);
  Bytes y(primeLength_, 0);
  uint32_t ylen = primeLength_;
  if (!dh_ || !alg_dh_set(dh_, kDhWhichP, pb.data(), primeLength_, &minor) ||
      !alg_dh_set(dh_, kDhWhichG, gp.data(), primeLength_, &minor) || !alg_dh_generate_key(dh_, &minor) ||
      !alg_dh_get(dh_, kDhWhichPublic, y.data(), &ylen, &minor)) {
    gssp_release_buffer(nullptr, &selection);
    return Fail("cannot make the Diffie-Hellman key", minor);
  }
  Bytes a(kBlock, 0);
  a[16] = 17, a[17] = 20, a[18] = 0, a[19] = 101;
  // Prime, generator and public value all travel at the prime's length, so the three fields hold
  // the same number.
  Put32(&a[20], primeLength_);
  Put32(&a[24], primeLength_);
  Put32(&a[28], primeLength_);
  Put32(&a[36], big ? static_cast<uint32_t>(selection.length) : 0);
  a.insert(a.end(), pb.begin(), pb.end());
  a.insert(a.end(), gp.begin(), gp.end());
  a.insert(a.end(), y.begin(), y.end());
  if (big) {
    const auto* s = static_cast<const uint8_t*>(selection.value);
    a.insert(a.end(), s, s + selection.length);
  }
  gssp_release_buffer(nullptr, &selection);
  // Built last because the header states the finished length without its own 16 bytes. A 256-byte
  // prime and a 40-byte selection give 80 + 768 + 40 = 888 bytes, so 872 is written.
  token_header_build((features_ & kLdapSequenced) ? kKindSequenced : kKindPlain, kTypeAcceptorToken, 1, 1, features_,
                     0, 0, static_cast<uint32_t>(a.size() - 16), 0, a.data());
  state_ = State::KeySent;
  return a;
}

// Computes the shared value and cuts the session keys from it. `length` must lie between 1 and
// primeLength_, which step() checks before both calls.
kv::Error LdapAcceptor::makeKeys(const uint8_t* peer, uint32_t length) {
  uint32_t minor = 0;
  Bytes x(primeLength_, 0), z(primeLength_, 0);
  // Left-pads a short public value with zeros: 255 bytes under a 256-byte prime are copied to
  // offset 1.
  std::memcpy(x.data() + (primeLength_ - length), peer, length);
  uint32_t zlen = primeLength_;
  if (!alg_dh_compute_secret(dh_, x.data(), primeLength_, &minor) ||
      !alg_dh_get(dh_, kDhWhichSecret, z.data(), &zlen, &minor))
    return Fail("cannot compute the shared value", minor);
  const bool four = qops_.size() == 4;
  uint32_t offset = 0;
  for (size_t i = 0; i < qops_.size(); ++i) {
    const alg_qop_head& q = qops_[i].head;
    const uint32_t kl = static_cast<uint32_t>(q.key_length) / 8;
    // Four QOPs take consecutive slices: with 128-bit keys they start at 0, 16, 32 and 48. A
    // single QOP starts at 0, and its session key is given the whole shared value.
    const uint8_t* material = four ? z.data() + offset : z.data();
    objects_[i] = alg_qop_create(&q, &minor);
    bool ok = objects_[i] && alg_set_cipher_key(objects_[i], &q, material, kl, &minor);
    if (ok && four) ok = alg_set_mac_key(objects_[i], &q, material, kl, &minor);
    if (ok)
      ok = !session_key_create(LDAP_map_shared_status, &minor, objects_[i], &q, material,
                               four ? kl : primeLength_, features_, &keys_[i]);
    // Objects and keys made in earlier rounds stay in their slots for release() to free.
    if (!ok) {
      OPENSSL_cleanse(z.data(), z.size());
      return Fail("cannot make the session keys", minor);
    }
    offset += kl;
  }
  OPENSSL_cleanse(z.data(), z.size());
  if (features_ & kLdapSequenced) send_ = receive_ = 1;
  return {};
}

// Opens the logon with unwrap(), which also advances receive_, so in sequenced form the logon is
// message 1 and the client's next message is 2. The reply is not wrapped and leaves send_ as it
// was.
kv::Result<Bytes> LdapAcceptor::finishLogon(const Bytes& logon) {
  auto plain = unwrap(logon);
  if (!plain.ok()) return plain.error();
  if (plain->verdict) return Fail("the logon token is out of sequence");
  std::string text(plain->plain.begin(), plain->plain.end());
  OPENSSL_cleanse(plain->plain.data(), plain->plain.size());
  if (!(features_ & kLdapLogonWithKey)) {
    // The separate logon token is a header of its own, the text and a zero byte.
    const auto* h = reinterpret_cast<const uint8_t*>(text.data());
    // 17 is the smallest size, a header and the zero byte. For "a@@b" the text is 21 bytes, the
    // header must say 5, and 4 characters remain after the cut below.
    if (text.size() < 17 || token_header_check(h, nullptr) != kSharedOk || h[1] != 5 || text.back() != '\0' ||
        U32(h + 4) != text.size() - 16) {
      OPENSSL_cleanse(text.data(), text.size());
      return Fail("the logon token is malformed");
    }
    text = text.substr(16, text.size() - 17);
  }
  std::string user, password;
  const bool read = ReadLogonName(text, &user, &password);
  OPENSSL_cleanse(text.data(), text.size());
  // An unreadable logon name and a missing check both count as a refusal, and the client gets the
  // same message as for a wrong password.
  const bool allowed = read && options_.check && options_.check(user, password);
  OPENSSL_cleanse(password.data(), password.size());
  if (!allowed) return kv::Error("The UserId, Password or Account is invalid.", kRefused);
  user_ = user;
  // One user-property record naming the mechanism, big-endian as servers send it.
  Bytes r;
  const std::string name = "ldap";
  Push16(r, 15);
  // Counts the record's three 2-byte fields and the name: 6 + 4 = 10 bytes for "ldap".
  Push16(r, static_cast<uint16_t>(6 + name.size()));
  Push16(r, static_cast<uint16_t>(name.size()));
  r.insert(r.end(), name.begin(), name.end());
  Bytes t(16, 0);
  token_header_build((features_ & kLdapSequenced) ? kKindSequenced : kKindPlain, kTypeAcceptorToken, 2, 1, 0, 0, 0,
                     static_cast<uint32_t>(r.size()), 0, t.data());
  t.insert(t.end(), r.begin(), r.end());
  state_ = State::Established;
  return t;
}

// Builds the header in the form features_ calls for and protects the message under the chosen
// QOP's key. It fails until makeKeys() has filled that slot.
kv::Result<Bytes> LdapAcceptor::wrap(const Bytes& plain, bool confidential, int qop) {
  if (qop < 0 || static_cast<size_t>(qop) >= qops_.size() || !keys_[qop]) return Fail("no key for that QOP");
  uint8_t h[16];
  const uint8_t protection = confidential ? kProtectionEncrypted : 0;
  if (features_ & kLdapSequenced)
    token_header_build(kKindSequenced, kTypeWrap, 0, 1, features_, protection, static_cast<uint8_t>(qop), 0, send_, h);
  else
    token_header_build(kKindPlain, kTypeLegacyWrap, 2, 1, 0, protection, 0, 0, 0, h);
  kvgss_buffer_desc_struct in{plain.size(), const_cast<uint8_t*>(plain.data())}, out{};
  uint32_t minor = 0, major;
  if (features_ & kLdapStructured) {
    kvgss_buffer_desc_struct tag{}, mac{}, body{};
    major = protect_message_structured(LDAP_map_shared_status, &minor, keys_[qop], &in, h, &tag, &mac, &body);
    if (!major) major = encode_protected_message(&minor, &body, h, &mac, &tag, &out);
    gssp_release_buffer(nullptr, &tag);
    gssp_release_buffer(nullptr, &mac);
    gssp_release_buffer(nullptr, &body);
  } else {
    major = protect_message(LDAP_map_shared_status, &minor, keys_[qop], &in, h, &out);
  }
  if (major) return Fail("wrap failed", minor);
  // Reached only after success, so a failed wrap does not use up a sequence number.
  ++send_;
  return Take(&out);
}

// Finds the header first, since it tells which key to use, and removes the protection afterwards.
// A message out of sequence is still returned, with a nonzero verdict for the caller to judge.
kv::Result<UnwrapResult> LdapAcceptor::unwrap(const Bytes& message) {
  if (!keys_[0]) return Fail("no keys yet");
  kvgss_buffer_desc_struct in{message.size(), const_cast<uint8_t*>(message.data())}, body{}, mac{}, tag{}, out{};
  uint8_t h[16];
  uint32_t minor = 0;
  if (features_ & kLdapStructured) {
    if (decode_protected_message(&minor, &body, h, &mac, &tag, &in)) return Fail("undecodable message", minor);
  } else {
    if (message.size() < 16) return Fail("message too short");
    // In the unstructured form the header is the last 16 bytes: in a 100-byte message it starts at
    // 84.
    std::memcpy(h, message.data() + message.size() - 16, 16);
  }
  const bool sequenced = (features_ & kLdapSequenced) != 0;
  // Only the client's own messages: its direction, this context's form.
  const bool fromClient = sequenced ? (h[1] == kTypeWrap && !(h[2] & kProtectionAcceptor))
                                    : (h[1] == kTypeLegacyWrap && h[3] == 0);
  if (token_header_check(h, nullptr) != kSharedOk || !fromClient) return Fail("not a client message");
  const int qop = sequenced ? h[3] : static_cast<int>(token_header_word(h));
  if (qop < 0 || static_cast<size_t>(qop) >= qops_.size() || !keys_[qop]) return Fail("no key for that QOP");
  const uint32_t major =
      (features_ & kLdapStructured)
          ? unprotect_message_structured(LDAP_map_shared_status, &minor, keys_[qop], &body, h, &tag, &mac, &out)
          : unprotect_message(LDAP_map_shared_status, &minor, keys_[qop], &in, &out);
  if (major) return Fail("unwrap failed", minor);
  UnwrapResult r;
  r.plain = Take(&out);
  r.confidential = (token_header_param_raw(h) & kProtectionEncrypted) != 0;
  r.qop = qop;
  r.verdict = sequenced ? token_sequence_status(receive_, token_header_sequence(h), true, true) : 0;
  // Advances once per message that could be opened, whatever its verdict; messages rejected above
  // do not count.
  ++receive_;
  return r;
}

}  // namespace testgateway
