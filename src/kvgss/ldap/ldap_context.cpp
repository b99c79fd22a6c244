// LDAP credentials, context establishment, configuration and status texts.
//
// The exchange: initial token (QOP offer, feature word 29) -> the server's
// key-exchange reply (p, g, its public value, the features it grants and,
// with four QOPs, its choice) -> with feature 0x08 one token carrying our
// public value and the protected logon name, else our public value and,
// after any acknowledgement, the protected logon token -> the server's
// user-property records. Every length the server announces is checked
// against the token before anything is read.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/kvgss/core/protected_buffer.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/ldap/ldap.h"
#include "src/kvgss/ldap/ldap_internal.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/qop.h"
#include "src/kvgss/mech/slot_helpers.h"
#include "src/kvgss/status/status_text.h"

namespace kvgss {

using ldap::context;
using ldap::credential;

namespace {

uint8_t g_oid_bytes[32];
// The descriptor always points at g_oid_bytes, and only its length and the bytes change.
// InitSecContext hands out its address as the actual mechanism, so callers must not free it.
kvgss_OID_desc_struct g_oid{0, g_oid_bytes};
kvgss_OID_set g_oid_set = nullptr;
mech_config* g_config = nullptr;
// Read from the mechanism's properties by Configure. When nonzero, InitSecContext refuses to start
// a context, while those already under way continue.
int32_t g_ignores_qop = 0;
// Template set up by Configure and copied into a context when the server does not grant four QOPs.
alg_qop_head g_legacy_qop{};

constexpr uint32_t kMinorIgnoresQop = 0xE10000EC;
// Size of the fixed part of the large tokens: the 16-byte header and 64 bytes of fields. Variable
// data starts at this offset.
constexpr uint32_t kBlock = 80;

// Lets a function set the minor status and return the major in one statement. A null minor is
// accepted.
uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}
// Token fields are big-endian whatever the host: 0x1D is written as 00 00 00 1D. GetU32 is the
// inverse.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
// The bytes are wiped first because clear() only resets the size and leaves the contents in the
// allocation.
void Wipe(std::vector<uint8_t>* v) {
  if (!v->empty()) protect_wipe(v->data(), v->size());
  v->clear();
}

// Writes four bytes, so the caller must have room for them at the given place. The literals stand
// if the inquiry leaves the structure as it is.
void PutVersion(uint8_t* at) {
  kvgss_version_desc_struct v{17, 20, 0, 101};
  gssp_inquire_version(nullptr, &v);
  at[0] = v.MajorRelease;
  at[1] = v.MinorRelease;
  at[2] = v.MaintenanceRelease;
  at[3] = v.EmergencyRelease;
}

uint8_t Kind(const context* c) { return (c->features & kLdapSequenced) ? kKindSequenced : kKindPlain; }
// The same bit is tested in byte 12 of the server's tokens, where InitSecContext reads the
// server's answer on delegation.
uint8_t FlagByte(const context* c) { return (c->flags & ldap::kDelegation) ? 0x10 : 0; }

// The credential name's canonical text, decrypted.
uint32_t PlainName(uint32_t* minor, const gssp_name* name, std::vector<uint8_t>* out) {
  // AcquireCred encrypts only the last component, so that is the one read here. An empty text is a
  // success with an empty result, while a name without components is an error. The result is plain
  // text, and the caller has to wipe it.
  out->clear();
  if (!name || !name->count) return St(minor, kLdapDefectiveCredential, kGssFailure);
  const kvgss_buffer_desc_struct& enc = name->components[name->count - 1].value;
  kvgss_buffer_desc_struct plain{};
  uint32_t m = 0;
  if (enc.length) {
    if (uint32_t major = gssp_decrypt_buffer(&m, &enc, &plain)) return St(minor, m, major);
    const auto* p = static_cast<const uint8_t*>(plain.value);
    out->assign(p, p + plain.length);
    gssp_wipe_release_buffer(nullptr, &plain);
  }
  return kGssComplete;
}

// The granted features, not the offered ones, decide between four QOPs and the single legacy one
// and whether sequencing applies, so c->features must be set before this call.
uint32_t BuildKeys(uint32_t* minor, context* c, const std::vector<uint8_t>& z) {
  return build_context_keys(LDAP_map_shared_status, minor, kGssFailure, kLdapUnexpectedToken, c, c->features,
                            (c->features & kLdapFourQops) != 0, (c->features & kLdapSequenced) != 0, z);
}

// Sends the QOP offer behind the fixed block. The header is of the plain kind because no feature
// has been granted yet.
uint32_t InitialToken(uint32_t* minor, context* c, kvgss_buffer_desc_struct* out) {
  kvgss_buffer_desc_struct offer{};
  uint32_t m = 0;
  if (uint32_t major = qop_build_offer(&m, &offer)) return St(minor, m, major);
  std::vector<uint8_t> t(kBlock + offer.length, 0);
  // The length field leaves out the 16-byte header: an offer of 100 bytes makes a token of 180 and
  // a length of 164.
  token_header_build(kKindPlain, kTypeInitiatorToken, 1, 0, kLdapOffered, FlagByte(c),
                     0, static_cast<uint32_t>(offer.length + 64), 0, t.data());
  PutVersion(&t[16]);
  // ReadReply finds the length of the server's selection at this same offset.
  PutU32(&t[36], static_cast<uint32_t>(offer.length));
  if (offer.length) std::memcpy(&t[kBlock], offer.value, offer.length);
  // Released before give_token so that its failure path has nothing left to free.
  gssp_release_buffer(nullptr, &offer);
  if (!give_token(t, out)) return St(minor, kLdapNoMemory, kGssFailure);
  c->state = ldap::kOfferSent;
  return St(minor, kLdapOk, kGssContinueNeeded);
}

// Wraps `plain` with QOP 0 and confidentiality into *protected_token.
uint32_t Protect(uint32_t* minor, context* c, std::vector<uint8_t>* plain, std::vector<uint8_t>* protected_token) {
  // The context's keys must exist by now, since the wrap uses them. ReadReply builds them before
  // any logon text reaches this point.
  kvgss_buffer_desc_struct in{plain->size(), plain->data()}, wrapped{};
  int conf = 0;
  const uint32_t major = ldap::Wrap(minor, c, 1, 0, &in, &conf, &wrapped);
  // Comes before the result is tested, so the plain text is gone whether or not the wrap
  // succeeded.
  Wipe(plain);
  if (major) return major;
  const auto* w = static_cast<const uint8_t*>(wrapped.value);
  protected_token->assign(w, w + wrapped.length);
  gssp_release_buffer(nullptr, &wrapped);
  return kGssComplete;
}

// Takes the server's key-exchange reply, checks its layout, agrees the secret, derives the keys
// and answers with our public value, together with the logon when that was granted. Nothing in the
// context changes until the lengths have passed.
uint32_t ReadReply(uint32_t* minor, context* c, credential* cred, const gssp_name* target,
                   const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out) {
  const auto* t = static_cast<const uint8_t*>(in->value);
  const uint64_t n = in->length;
  // Makes the fixed fields readable and keeps n - kBlock below from wrapping.
  if (n < kBlock) return St(minor, kLdapUnexpectedToken, kGssFailure);
  const uint32_t features = GetU32(t + 8);
  // The server may grant only what was offered. The structured layout needs
  // a MAC key, which the single legacy key does not have: a grant of it
  // without the four negotiated QOPs could protect nothing.
  if ((features & ~kLdapOffered) || ((features & kLdapStructured) && !(features & kLdapFourQops)))
    return St(minor, kLdapUnexpectedToken, kGssFailure);
  const uint32_t plen = GetU32(t + 20), glen = GetU32(t + 24), ylen = GetU32(t + 28);
  const uint32_t slen = (features & kLdapFourQops) ? GetU32(t + 36) : 0;
  // The sum is taken in 64 bits because four 32-bit lengths could wrap to a small number. With
  // lengths 256, 1, 256 and 36 the body must hold 549 bytes, so the token needs at least 629. The
  // limits on g and y also keep the padding offsets below from going negative.
  if (!supported_prime_length(plen) || !glen || glen > plen || !ylen || ylen > plen ||
      uint64_t{plen} + glen + ylen + slen > n - kBlock)
    return St(minor, kLdapUnexpectedToken, kGssFailure);
  // A step retried after a failure starts from nothing.
  forget_key_agreement(c);
  gssp_release_name(nullptr, &c->source_name);
  gssp_release_name(nullptr, &c->target_name);
  c->features = features;
  // The values follow each other without separators, so each start depends on the length before
  // it. The pointers refer to the input token and are good only during this call.
  const uint8_t* p = t + kBlock;
  const uint8_t* g = p + plen;
  const uint8_t* y = g + glen;
  const uint8_t* sel = y + ylen;
  uint32_t m = 0;
  if (cred->name && gssp_duplicate_name(&m, cred->name, &c->source_name)) return St(minor, m, kGssFailure);
  if (target && gssp_duplicate_name(&m, target, &c->target_name)) return St(minor, m, kGssFailure);
  c->acceptor = 0;
  c->prime_length = plen;
  c->dh = alg_dh_create(static_cast<int>(plen * 8), &m);
  if (!c->dh) return St(minor, m, kGssFailure);
  // g and y may arrive shorter than the prime but are passed on at its full length. They are
  // big-endian numbers, so zeros go in front: a g of one byte 02 with a 256-byte prime becomes 255
  // zeros and 02.
  std::vector<uint8_t> gp(plen, 0), yp(plen, 0);
  std::memcpy(gp.data() + (plen - glen), g, glen);
  std::memcpy(yp.data() + (plen - ylen), y, ylen);
  // The key pair depends on p and g, so both are set before it is generated. On failure the handle
  // is cleared as well as freed, so nobody frees it again.
  if (!alg_dh_set(c->dh, kDhWhichP, p, plen, &m) || !alg_dh_set(c->dh, kDhWhichG, gp.data(), plen, &m) ||
      !alg_dh_generate_key(c->dh, &m)) {
    alg_dh_free(c->dh, nullptr);
    c->dh = nullptr;
    return St(minor, m, kGssFailure);
  }
  if (features & kLdapFourQops) {
    kvgss_buffer_desc_struct selection{slen, const_cast<uint8_t*>(sel)};
    uint32_t count = 0;
    alg_qop* records = nullptr;
    uint32_t major = qop_token_to_alg_checked(&m, &g_oid, &selection, &count, &records);
    // Any count but four is refused, and the records are still local here, so they are freed on
    // the spot. After the assignment below the context owns them.
    if (major || count != 4) {
      std::free(records);
      return major ? St(minor, m, kGssFailure) : St(minor, kLdapBadQopCount, kGssFailure);
    }
    c->qops = records;
    c->qop_count = count;
  } else {
    c->legacy_qop = g_legacy_qop;
  }
  // Holds the shared secret and is wiped after the key derivation on success and failure alike.
  std::vector<uint8_t> z(plen, 0);
  uint32_t zlen = plen;
  uint32_t major = kGssComplete;
  if (!alg_dh_compute_secret(c->dh, yp.data(), plen, &m) || !alg_dh_get(c->dh, kDhWhichSecret, z.data(), &zlen, &m))
    major = St(minor, m, kGssFailure);
  if (!major) major = BuildKeys(minor, c, z);
  Wipe(&z);
  if (major) {
    // The pointer and count are reset with the free, so that later cleanup of the context does not
    // free the records twice.
    std::free(c->qops);
    c->qops = nullptr;
    c->qop_count = 0;
    return major;
  }
  // Set once the keys exist, and before Protect uses them below. ReturnFlags then tells the caller
  // that protection is available.
  c->flags |= ldap::kKeysReady;
  std::vector<uint8_t> own(plen, 0);
  uint32_t olen = plen;
  if (!alg_dh_get(c->dh, kDhWhichPublic, own.data(), &olen, &m)) return St(minor, m, kGssFailure);
  std::vector<uint8_t> token;
  if (features & kLdapLogonWithKey) {
    // The logon text goes straight from decryption into Protect, which wipes it. Only the wrapped
    // form enters the token.
    std::vector<uint8_t> name, logon;
    if ((major = PlainName(minor, cred->name, &name))) return major;
    if ((major = Protect(minor, c, &name, &logon))) return major;
    // The layout is the fixed block, our public value, then the wrapped logon, with the two
    // lengths at offsets 28 and 40. The header comes last because it needs the final size: a
    // public value of 256 and a logon of 120 make 456 bytes and a length field of 440.
    token.assign(kBlock, 0);
    PutVersion(&token[16]);
    PutU32(&token[28], plen);
    PutU32(&token[40], static_cast<uint32_t>(logon.size()));
    token.insert(token.end(), own.begin(), own.end());
    token.insert(token.end(), logon.begin(), logon.end());
    token_header_build(Kind(c), (features & kLdapSequenced) ? 5 : kTypeAcceptorToken, 2, 0, 0, FlagByte(c), 0,
                       static_cast<uint32_t>(token.size() - 16), 0, token.data());
    c->state = ldap::kLogonSent;
  } else {
    // The short form has only a header and the public value, so the length field is the prime
    // length. The logon follows from LogonToken on the next call.
    token.assign(16, 0);
    token.insert(token.end(), own.begin(), own.end());
    token_header_build(Kind(c), kTypeAcceptorToken, 2, 0, 0, FlagByte(c), 0, plen, 0, token.data());
    c->state = ldap::kKeySent;
  }
  if (!give_token(token, out)) return St(minor, kLdapNoMemory, kGssFailure);
  return St(minor, kLdapOk, kGssContinueNeeded);
}

// Second half of the split exchange, reached from kKeySent. It builds a complete inner token of
// header, name and a closing zero byte, then wraps all of it, so the inner header travels
// protected too.
uint32_t LogonToken(uint32_t* minor, context* c, credential* cred, kvgss_buffer_desc_struct* out) {
  std::vector<uint8_t> name, inner(16, 0), logon;
  if (uint32_t major = PlainName(minor, cred->name, &name)) return major;
  inner.insert(inner.end(), name.begin(), name.end());
  inner.push_back(0);
  Wipe(&name);
  // The length counts the name and its closing zero: a name of 3 bytes gives an inner token of 20
  // and a length of 4.
  token_header_build(Kind(c), 5, 2, 0, 0, FlagByte(c), 0, static_cast<uint32_t>(inner.size() - 16), 0, inner.data());
  if (uint32_t major = Protect(minor, c, &inner, &logon)) return major;
  if (!give_token(logon, out)) return St(minor, kLdapNoMemory, kGssFailure);
  c->state = ldap::kLogonSent;
  return St(minor, kLdapOk, kGssContinueNeeded);
}

// The server's last token: user-property records after the header, their
// three header fields turned from big-endian into host order.
uint32_t ReadProperties(uint32_t* minor, context* c, const kvgss_buffer_desc_struct* in,
                        kvgss_buffer_desc_struct* out) {
  const auto* t = static_cast<const uint8_t*>(in->value);
  // InitSecContext has already required 16 bytes of input, so the header can be read and the
  // subtraction in the next check cannot wrap.
  const uint32_t len = GetU32(t + 4);
  if (len > in->length - 16) return St(minor, kLdapUnexpectedToken, kGssFailure);
  std::vector<uint8_t> records(t + 16, t + 16 + len);
  // Walks the records by the size in their second field, which includes the 6-byte header. The
  // bytes 00 08 00 10 00 00 give a size of 16, so the next record starts 16 further on.
  for (size_t at = 0; records.size() - at > 6;) {
    uint16_t f[3];
    for (int i = 0; i < 3; ++i) f[i] = static_cast<uint16_t>(records[at + 2 * i] << 8 | records[at + 2 * i + 1]);
    // A size below 6 is refused because zero would keep the loop in place forever, and one beyond
    // the remaining bytes would lead past the end. The walk then stops, and the rest is kept as it
    // came.
    if (f[1] < 6 || f[1] > records.size() - at) break;
    std::memcpy(&records[at], f, 6);
    at += f[1];
  }
  // Drops records kept from an earlier attempt before new ones are stored. A token without records
  // is accepted and leaves the property buffer empty.
  gssp_wipe_release_buffer(nullptr, &c->user_properties);
  if (!records.empty() && !give_token(records, &c->user_properties)) return St(minor, kLdapNoMemory, kGssFailure);
  Wipe(&records);
  c->flags |= ldap::kComplete;
  c->state = ldap::kEstablished;
  // The exchange ends here, so there is nothing to send back to the server.
  protect_empty(out);
  return St(minor, kLdapOk, kGssComplete);
}

}  // namespace

// The address stays the same for the life of the process, while Configure rewrites what it points
// to.
const kvgss_OID_desc_struct* ldap_oid() { return &g_oid; }

// Translates status codes of the shared helpers into this mechanism's range, by position in the
// table: 1 becomes kLdapNoMemory. Code 27 lies beyond the table and is handled apart. Other values
// return unchanged, so a code that is already an LDAP one passes through.
uint32_t LDAP_map_shared_status(uint32_t v) {
  static const uint32_t kMap[] = {kLdapOk,    kLdapNoMemory, kLdapUnexpectedToken, kLdapBadHeader, kLdapNullBuffer,
                                  0xE3000204, kLdapNoAccess, kLdapBadInput,        0xE300020A,     0xE300020B,
                                  0xE300020C, 0xE300020D,    0xE300020E,           0xE300020F,     0xE3000210,
                                  0xE3000211, 0xE3000212,    0xE3000217,           0xE3000218,     0xE300021F,
                                  0xE3000219, 0xE300021B,    0xE300021A,           0xE300021C,     0xE300021D};
  if (v < std::size(kMap)) return kMap[v];
  return v == 27 ? 0xE300022E : v;
}

const char* LDAP_status_text(uint32_t minor) {
  static const gssp_status_text_entry kTexts[] = {
#include "src/kvgss/ldap/ldap_texts.inc"
  };
  // An unknown code comes back as "?", which DisplayStatus relies on to detect it.
  return gssp_find_status_text(kTexts, minor);
}

namespace ldap {

// Null until Configure has loaded a configuration, so users have to test it, as NewContext does.
const mech_config* Config() { return g_config; }

// Turns the internal bits into the GSS-API return flags. A finished context with keys,
// confidentiality and integrity alone gives 16 + 32 + 128 + 256 = 432. Mutual authentication (2)
// and anonymity (64) are not reported.
uint32_t ReturnFlags(const context* c) {
  uint32_t f = 0;
  if (c->flags & kDelegation) f |= 1;
  if (c->flags & kReplay) f |= 4;
  if (c->flags & kSequence) f |= 8;
  if (c->flags & kConfidentiality) f |= 16;
  if (c->flags & kIntegrity) f |= 32;
  if (c->flags & kKeysReady) f |= 128;
  if (c->flags & kComplete) f |= 256;
  return f;
}

namespace {

// Builds a credential around a private copy of the name, whose logon text is kept encrypted until
// PlainName needs it. The handle is written only at the end, so a failed call leaves it null.
uint32_t AcquireCred(uint32_t* minor, void* desired_name, uint32_t, const kvgss_OID_set_desc_struct*, int usage,
                     void** cred, kvgss_OID_set* actual_mechs, uint32_t* time_rec) {
  if (!cred) return St(minor, kLdapNoAccess, kGssCallInaccessibleWrite);
  *cred = nullptr;
  // Usage 2 is accept-only in GSS-API and is the one case allowed without a name. InitSecContext
  // refuses such a credential.
  if (!desired_name && usage != 2) return St(minor, kLdapNoName, kGssCallInaccessibleRead);
  if (usage < 0 || usage > 2) return St(minor, kLdapBadInput, kGssFailure);
  auto* c = static_cast<credential*>(std::calloc(1, sizeof(credential)));
  if (!c) return St(minor, kLdapNoMemory, kGssFailure);
  uint32_t m = 0;
  gssp_inquire_version(&m, &c->version);
  // Single exit for failures after the allocation: it frees what has been gathered so far, and
  // calloc has left the rest zero.
  auto fail = [&](uint32_t code) {
    gssp_release_name(nullptr, &c->name);
    gssp_release_oid_set(nullptr, &c->mechs);
    std::free(c);
    return St(minor, code, kGssFailure);
  };
  if (desired_name) {
    if (gssp_duplicate_name(&m, static_cast<gssp_name*>(desired_name), &c->name)) return fail(m);
    if (!c->name->count) return fail(kLdapDefectiveCredential);
    // The text is a reference into the copied name. The plain copy is wiped before the encrypted
    // buffer takes its place, and an empty text stays an empty buffer.
    kvgss_buffer_desc_struct& text = c->name->components[c->name->count - 1].value;
    kvgss_buffer_desc_struct enc{};
    if (text.length && gssp_encrypt_buffer(&m, &text, &enc)) return fail(m);
    gssp_wipe_release_buffer(nullptr, &text);
    text = enc;
  }
  c->lifetime = kIndefinite;
  c->usage = usage;
  if (gssp_duplicate_oid_set(&m, g_oid_set, &c->mechs)) return fail(m);
  if (actual_mechs && gssp_duplicate_oid_set(&m, c->mechs, actual_mechs)) return fail(m);
  if (time_rec) *time_rec = kIndefinite;
  *cred = c;
  return St(minor, kLdapOk, kGssComplete);
}

uint32_t ReleaseCred(uint32_t* minor, void** cred) {
  if (!cred || !*cred) return St(minor, kLdapNoCredential, kGssCallInaccessibleRead);
  auto* c = static_cast<credential*>(*cred);
  uint32_t m = 0, failed = 0;
  // Both releases are tried even if the first fails, and the last failure is reported at the end.
  // They come before the wipe, which would erase the pointers they need.
  if (gssp_release_name(&m, &c->name)) failed = m;
  if (gssp_release_oid_set(&m, &c->mechs)) failed = m;
  protect_wipe(c, sizeof *c);
  std::free(c);
  *cred = nullptr;
  if (failed) return St(minor, failed, kGssFailure);
  return St(minor, kLdapOk, kGssComplete);
}

uint32_t InquireCred(uint32_t* minor, void* cred, void** name, uint32_t* lifetime, int* usage, kvgss_OID_set* mechs) {
  // The answers are reset before any check, so an early error does not leave the caller with stale
  // values.
  slot_clear_cred_answers(name, lifetime, kIndefinite, usage, mechs);
  if (!cred) return St(minor, kLdapNoCredential, kGssCallInaccessibleRead);
  auto* c = static_cast<credential*>(cred);
  if (usage) *usage = c->usage;
  uint32_t m = 0;
  if (name && c->name) {
    gssp_name* copy = nullptr;
    // The copy still holds the encrypted text. It is exchanged below for the decrypted one, and
    // the credential's own name stays as it is. PlainName also refuses a name without components,
    // which makes the count - 1 index valid.
    if (gssp_duplicate_name(&m, c->name, &copy)) return St(minor, m, kGssFailure);
    std::vector<uint8_t> plain;
    if (uint32_t major = PlainName(minor, c->name, &plain)) {
      gssp_release_name(nullptr, &copy);
      return major;
    }
    kvgss_buffer_desc_struct& text = copy->components[copy->count - 1].value;
    gssp_wipe_release_buffer(nullptr, &text);
    if (!give_token(plain, &text)) {
      Wipe(&plain);
      gssp_release_name(nullptr, &copy);
      return St(minor, kLdapNoMemory, kGssFailure);
    }
    Wipe(&plain);
    *name = copy;
  }
  if (mechs && gssp_duplicate_oid_set(&m, c->mechs, mechs)) {
    // The name has already been handed over at this point, so it is taken back before the error is
    // returned.
    if (name) gssp_release_name(nullptr, reinterpret_cast<gssp_name**>(name));
    return St(minor, m, kGssFailure);
  }
  return St(minor, kLdapOk, kGssComplete);
}

// Starts from zeroed memory and sets no state, so kNew has to be the zero value for the first step
// to run. Replay, sequence and delegation come from the configuration and stay off when none is
// loaded.
context* NewContext(uint32_t request_flags) {
  auto* c = static_cast<context*>(std::calloc(1, sizeof(context)));
  if (!c) return nullptr;
  c->flags = kConfidentiality | kIntegrity;
  const mech_config* cfg = g_config;
  if (cfg && cfg->ReplayDetection) c->flags |= kReplay;
  if (cfg && cfg->OutOfSequenceDetection) c->flags |= kSequence;
  const bool delegate = cfg && cfg->DelegateCredentials;
  // A request of 255 leaves delegation to the configuration alone. Any other value needs both the
  // configuration and bit 1: with delegation configured, a request of 4 gives none and a request
  // of 5 gives it.
  if (request_flags == 255 ? delegate : (delegate && (request_flags & 1))) c->flags |= kDelegation;
  return c;
}

// Runs one step of the exchange per call, chosen by c->state. The caller passes each server token
// back in with the same context until the result is no longer kGssContinueNeeded.
uint32_t InitSecContext(uint32_t* minor, void* cred, void** ctx, void* target, const kvgss_OID_desc_struct*,
                        uint32_t request_flags, uint32_t, void*, const kvgss_buffer_desc_struct* input,
                        kvgss_OID* actual_mech, kvgss_buffer_desc_struct* output, uint32_t* ret_flags,
                        uint32_t* time_rec) {
  if (ret_flags) *ret_flags = 0;
  if (time_rec) *time_rec = kIndefinite;
  if (!cred) return St(minor, kLdapNoCredential, kGssCallInaccessibleRead);
  auto* cr = static_cast<credential*>(cred);
  if (!cr->name) return St(minor, kLdapDefectiveCredential, kGssCallInaccessibleRead);
  if (actual_mech) *actual_mech = &g_oid;
  if (!ctx) return St(minor, kLdapNoAccess, kGssCallInaccessibleWrite);
  if (!output) return St(minor, kLdapNoToken, kGssFailure);
  // A null handle marks the first call, which needs no input token. The QOP refusal applies only
  // there, before anything is allocated.
  const bool fresh = *ctx == nullptr;
  if (fresh) {
    if (g_ignores_qop) return St(minor, kMinorIgnoresQop, kGssFailure);
    *ctx = NewContext(request_flags);
    if (!*ctx) return St(minor, kLdapNoMemory, kGssFailure);
  }
  auto* c = static_cast<context*>(*ctx);
  protect_empty(output);
  // An established context skips the input checks, because a further call just reports completion
  // again.
  if (!fresh && c->state != kEstablished) {
    if (!input || !input->value || !input->length) return St(minor, kLdapNullBuffer, kGssFailure);
    const auto* h = static_cast<const uint8_t*>(input->value);
    // The length test has to come first, since the header check and the flag byte h[12] both read
    // inside the first 16 bytes.
    if (input->length < 16 || token_header_check(h, nullptr) != kSharedOk)
      return St(minor, LDAP_map_shared_status(kSharedBadHeader), kGssFailure);
    // Delegation survives only if the caller still wants it and the server's token carries bit
    // 0x10. Once cleared it stays off, as nothing sets it again on an existing context.
    if ((c->flags & kDelegation) && ((request_flags != 255 && !(request_flags & 1)) || !(h[12] & 0x10)))
      c->flags &= ~kDelegation;
  }
  uint32_t major;
  switch (c->state) {
    case kNew:
      major = InitialToken(minor, c, output);
      if (major != kGssContinueNeeded) {
        // A failed first step removes the context it has just created. Later failures keep theirs,
        // so the caller still has a handle to delete or to retry with.
        DeleteContext(nullptr, ctx, nullptr);
        return major;
      }
      break;
    case kOfferSent:
      major = ReadReply(minor, c, cr, static_cast<const gssp_name*>(target), input, output);
      break;
    case kKeySent:
      // The server's token at this step is only an acknowledgement: its header was checked above
      // and its contents are not passed on.
      major = LogonToken(minor, c, cr, output);
      break;
    case kLogonSent:
      major = ReadProperties(minor, c, input, output);
      break;
    case kEstablished:
      major = St(minor, kLdapOk, kGssComplete);
      break;
    default:
      return St(minor, kLdapBadState, kGssFailure);
  }
  // Complete and continue-needed are the two lowest results, so anything above them is an error
  // and must not leave a token for the caller to send.
  if (major > kGssContinueNeeded) gssp_release_buffer(nullptr, output);
  if (ret_flags) *ret_flags = ReturnFlags(c);
  return major;
}

uint32_t AcceptSecContext(uint32_t* minor, void**, void*, const kvgss_buffer_desc_struct*, void*, void**, kvgss_OID*,
                          kvgss_buffer_desc_struct*, uint32_t*, uint32_t*, void**) {
  return St(minor, kLdapNotSupported, kGssUnavailable);
}

// Rebuilds the global state of the mechanism: OID, OID set, legacy QOP, configuration and QOP
// property. The OID comes first because the property lookup uses it.
uint32_t Configure(uint32_t* minor, int, const kvgss_buffer_desc_struct*, kvgss_buffer_desc_struct*) {
  uint32_t m = 0;
  const kvgss_OID_desc_struct* oid = nullptr;
  // Looked up again on every configure: a reconfigured registry is a new one.
  gssp_release_oid_set(nullptr, &g_oid_set);
  g_oid.length = 0;
  // An unknown name or an OID of more than 32 bytes does not end the call here. It leaves the OID
  // empty and the set null.
  if (gssp_mechstr_to_oid(&m, "ldap", &oid) == kGssComplete && oid->length <= sizeof g_oid_bytes) {
    std::memcpy(g_oid_bytes, oid->elements, oid->length);
    g_oid.length = oid->length;
    if (!gssp_create_empty_oid_set(&m, &g_oid_set)) gssp_add_oid_set_member(&m, &g_oid, &g_oid_set);
  }
  g_legacy_qop = alg_qop_head{};
  g_legacy_qop.in_use = 1;
  g_legacy_qop.confidentiality = 2;
  g_legacy_qop.integrity = 4;
  g_legacy_qop.key_length = 128;
  g_legacy_qop.mode = 4;
  g_legacy_qop.padding = 4;
  release_mech_config(&g_config);
  uint32_t load_minor = 0;
  // The load result is held back so that the property is still refreshed when loading fails. If
  // both fail, the property error is the one returned.
  const uint32_t load = load_mech_config(&load_minor, "ldap", &g_config);
  if (uint32_t major = gssp_get_bool_mech_property(&m, &g_oid, kPropMechanismIgnoresQop, &g_ignores_qop))
    return St(minor, 0, major);
  if (load) return St(minor, load_minor, kGssFailure);
  return St(minor, kLdapOk, kGssComplete);
}

uint32_t DisplayStatus(uint32_t* minor, uint32_t value, int, const kvgss_OID_desc_struct*, uint32_t* message_context,
                       kvgss_buffer_desc_struct* text) {
  if (!text) return St(minor, kLdapNullBuffer, kGssCallInaccessibleWrite);
  const char* t = LDAP_status_text(value);
  // "?" stands for a code without a text, so it becomes a bad-status error instead of a message.
  if (std::strcmp(t, "?") == 0) return St(minor, kLdapNotLdapStatus, kGssBadStatus);
  return slot_status_text(minor, kLdapOk, kLdapNoMemory, t, message_context, text);
}

}  // namespace
}  // namespace ldap

bool ldap_register_builtin() { return kvgss_set_builtin_init("ldapv3_init", ldapv3_init); }

// Every mechanism publishes its table this way; the slots it fills are its own.
const kvgss_mech_function_table* ldapv3_init() {
  // Static because callers keep only a pointer to it. A repeated call fills the same table again.
  static kvgss_mech_function_table table;
  kvgss_begin_mech_table(&table, ldap::AcquireCred, ldap::ReleaseCred, ldap::InquireCred, ldap::InitSecContext);
  return slot_keyed_table(&table, ldap::AcceptSecContext, ldap::Configure, ldap::DisplayStatus, ldap::FillMessageSlots);
}

}  // namespace kvgss
