// KV2 credentials, context establishment (both roles), configuration and
// status texts.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/kv2/kv2_internal.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/slot_helpers.h"
#include "src/kvgss/mech/qop.h"
#include "src/kvgss/status/minor_layout.h"
#include "src/kvgss/status/status_text.h"

namespace kvgss {

using kv2::context;
using kv2::credential;

namespace {

const uint8_t kOidBytes[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x8c, 0x65, 0x01, 0x87, 0x74, 0x01, 0x01, 0x09};
// The descriptor's pointer is not const, hence the cast; the bytes must never be written. Callers
// receive this object's address as the mechanism, so it has to live as long as the process and
// must not be freed.
kvgss_OID_desc_struct g_oid{sizeof kOidBytes, const_cast<uint8_t*>(kOidBytes)};

// Zero until Configure succeeds. The two detection settings are copied into a context when it is
// created, so a later change affects new contexts only.
kv2_settings g_settings{0, 0, 0};

constexpr uint16_t kPropVerifyDh = 27;
// The acceptor takes the 2048 pair when four QOPs are in use and the plain pair otherwise.
constexpr uint16_t kPropDhP = 100, kPropDhG = 101, kPropDhP2048 = 102, kPropDhG2048 = 103;
constexpr uint32_t kMinorIgnoresQop = 0xE10000EC;
constexpr uint32_t kMinorNoLegacy = 0xE10000E9;
// Both first tokens have a 16-byte header and 64 bytes of fixed fields before the variable part.
// The header's length field excludes the 16 bytes: a 40-byte offer makes a 120-byte token that
// announces 104.
constexpr uint32_t kBodyOffset = 80;

// Returns the major it was given, so a status can be set and returned in one expression; a null
// minor is accepted.
uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

// Token integers are big-endian: 256 is written as 00 00 01 00.
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
// Each byte is widened to unsigned before the shift, so a first byte of 0x80 or more does not
// overflow a signed int.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// A failed step yields 0. The detection bits are added only for a sequenced context, so a complete
// one with both settings on gives 0x1B0 | 4 | 8 = 0x1BC, while the initiator's first step, before
// flags are agreed, gives plain 0x30.
uint32_t ReturnFlags(const context* c, bool continuing, bool complete) {
  uint32_t f = continuing ? 0x30 : complete ? 0x1B0 : 0;
  if (f && (c->flags & kCtxSequenced)) {
    if (c->replay_detection) f |= 4;
    if (c->sequence_detection) f |= 8;
  }
  return f;
}

// No constructor runs, so the type must stay usable from zeroed bytes: null pointers, cleared
// flags and state 0.
context* NewContext() {
  auto* c = static_cast<context*>(std::calloc(1, sizeof(context)));
  if (!c) return nullptr;
  c->replay_detection = g_settings.replay_detection;
  c->sequence_detection = g_settings.sequence_detection;
  return c;
}

// The context of a step: the caller's, or a new one (refused while QOPs
// are configured to be ignored).
uint32_t OpenContext(uint32_t* minor, void** ctx) {
  // An existing context skips the settings check, so an exchange already under way can finish
  // after the setting changes.
  if (*ctx) return kGssComplete;
  if (g_settings.ignores_qop) return St(minor, kMinorIgnoresQop, kGssFailure);
  *ctx = NewContext();
  return *ctx ? kGssComplete : St(minor, kKv2NoMemory, kGssFailure);
}

// The library's four version numbers into p[0..3] (left zero when unknown).
void PutVersion(uint8_t* p) {
  uint32_t m = 0;
  kvgss_version_desc_struct v{};
  if (gssp_inquire_version(&m, &v) != kGssComplete) return;
  p[0] = v.MajorRelease;
  p[1] = v.MinorRelease;
  p[2] = v.MaintenanceRelease;
  p[3] = v.EmergencyRelease;
}

// Left-pads `n` bytes to `width` (n <= width).
std::vector<uint8_t> Padded(const uint8_t* p, uint32_t n, uint32_t width) {
  std::vector<uint8_t> v(width, 0);
  // With n = 1 and width = 256 the byte lands at offset 255. A larger n would wrap the
  // subtraction, so callers bound the length first.
  std::memcpy(v.data() + (width - n), p, n);
  return v;
}

// Makes the DH object from p and g and generates the own key pair.
uint32_t MakeDh(uint32_t* minor, context* c, const uint8_t* p, uint32_t plen, const uint8_t* g, uint32_t glen) {
  uint32_t m = 0;
  // Kept for the rest of the exchange: the padding of public values, the size of the secret and
  // the split of the second token rely on it.
  c->prime_length = plen;
  // The object is sized in bits, so 256 bytes become 2048. It belongs to the context from here on,
  // also when a later step fails.
  c->dh = alg_dh_create(static_cast<int>(plen * 8), &m);
  if (!c->dh) return St(minor, m, kGssFailure);
  // The generator is widened because both parameters are passed with the prime's length; p and g
  // must be set before the key pair is generated.
  std::vector<uint8_t> gp = Padded(g, glen, plen);
  if (!alg_dh_set(c->dh, kDhWhichP, p, plen, &m) || !alg_dh_set(c->dh, kDhWhichG, gp.data(), plen, &m))
    return St(minor, m, kGssFailure);
  if (!alg_dh_generate_key(c->dh, &m)) return St(minor, m, kGssFailure);
  return kGssComplete;
}

// The shared secret from the peer's public value, left-padded to the prime.
uint32_t ComputeSecret(uint32_t* minor, context* c, const uint8_t* peer, uint32_t n, std::vector<uint8_t>* secret) {
  uint32_t m = 0;
  // Needs MakeDh to have run on this context. A peer value shorter than the prime is widened,
  // which keeps its number the same.
  std::vector<uint8_t> pv = Padded(peer, n, c->prime_length);
  if (!alg_dh_compute_secret(c->dh, pv.data(), c->prime_length, &m)) return St(minor, m, kGssFailure);
  // The vector keeps prime_length bytes whatever length comes back, so both sides later compare
  // secrets of equal size.
  secret->assign(c->prime_length, 0);
  uint32_t len = c->prime_length;
  if (!alg_dh_get(c->dh, kDhWhichSecret, secret->data(), &len, &m)) return St(minor, m, kGssFailure);
  return kGssComplete;
}

// Gives the public value at the full width of the prime, which is what lets the acceptor find the
// end of it in the second token without a length field.
uint32_t OwnPublic(uint32_t* minor, context* c, std::vector<uint8_t>* out) {
  uint32_t m = 0, len = c->prime_length;
  out->assign(len, 0);
  if (!alg_dh_get(c->dh, kDhWhichPublic, out->data(), &len, &m)) return St(minor, m, kGssFailure);
  return kGssComplete;
}

// Protection objects and session keys, cut from the shared secret.
uint32_t BuildKeys(uint32_t* minor, context* c, const std::vector<uint8_t>& secret) {
  // The context's flags and its QOPs must be set already, since they decide which objects and keys
  // are made. The mapping function turns the shared routine's status indexes into KV2 minors.
  return build_context_keys(KV2_map_shared_status, minor, kGssNoContext, kKv2InternalFailure, c, c->flags,
                            (c->flags & kCtxFourQops) != 0, (c->flags & kCtxSequenced) != 0, secret);
}

// A mechanism property of text type decoded from hexadecimal; empty when the
// property is absent or of another type.
std::vector<uint8_t> HexProperty(uint16_t id) {
  std::vector<uint8_t> out;
  kvgss_buffer_desc_struct props{};
  uint32_t m = 0;
  if (gssp_inquire_mech_properties(&m, &g_oid, &props) != kGssComplete) return out;
  uint32_t kind = 0;
  int32_t number = 0;
  char* text = nullptr;
  if (gssp_find_property_in_buffer(&m, &props, id, &kind, &number, &text) == kGssComplete && kind == 2 && text) {
    // The special value below is 160 digits, or 80 bytes; the swap moves the 5 from the highest
    // byte to the lowest.
    std::string t(text);
    // A generator written with its 5 first stands for the same value written last.
    if (id == kPropDhG && t == "05" + std::string(158, '0')) t = std::string(158, '0') + "05";
    auto digit = [](char ch) -> int {
      if (ch >= '0' && ch <= '9') return ch - '0';
      if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
      if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
      return -1;
    };
    // Two digits make one byte, so "0501" gives 05 01; an odd last digit is ignored. One bad digit
    // empties the whole result, which ReadOffer then refuses like an absent property.
    for (size_t i = 0; i + 1 < t.size(); i += 2) {
      int hi = digit(t[i]), lo = digit(t[i + 1]);
      if (hi < 0 || lo < 0) {
        out.clear();
        break;
      }
      out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
  }
  // The text is owned here and is freed whether or not it was usable; free accepts null.
  std::free(text);
  gssp_release_buffer(nullptr, &props);
  return out;
}

// Reads bytes 1 and 2, so the token's length must be checked first; callers do that earlier in the
// same || chain.
bool HeaderIs(const uint8_t* h, uint8_t type, uint8_t step) { return h[1] == type && h[2] == step; }

}  // namespace

const kvgss_OID_desc_struct* kv2_oid() { return &g_oid; }
kv2_settings* kv2_settings_for_testing() { return &g_settings; }

uint32_t KV2_map_shared_status(uint32_t v) {
  static const uint32_t kMap[] = {kKv2Ok,        kKv2NoMemory, kKv2UnexpectedToken, kKv2BadHeader,
                                  kKv2NullBuffer, kKv2MicError, kKv2NoOutput,        kKv2BadInput};
  // The bound must match the table's size. Index 5 becomes kKv2MicError, while a value that is
  // already a KV2 minor is far above 7 and passes through, so mapping twice does no harm.
  return v < 8 ? kMap[v] : v;
}

const char* KV2_status_text(uint32_t minor) {
  static const gssp_status_text_entry kTexts[] = {
#include "src/kvgss/kv2/kv2_texts.inc"
  };
  return gssp_find_status_text(kTexts, minor);
}

namespace kv2 {
namespace {

// ---- Credentials ----------------------------------------------------------------

uint32_t AcquireCred(uint32_t* minor, void* desired_name, uint32_t, const kvgss_OID_set_desc_struct*, int usage,
                     void** cred, kvgss_OID_set* actual_mechs, uint32_t* time_rec) {
  // Usage is limited to 0, 1 and 2. The requested lifetime and mechanism set are not looked at: a
  // credential is indefinite and for KV2 alone.
  if (usage < 0 || usage > 2 || !cred) return St(minor, kKv2BadInput, kGssFailure);
  *cred = nullptr;
  auto* c = static_cast<credential*>(std::calloc(1, sizeof(credential)));
  if (!c) return St(minor, kKv2NoMemory, kGssFailure);
  uint32_t m = 0;
  gssp_inquire_version(&m, &c->version);
  c->lifetime = kIndefinite;
  c->usage = usage;
  // The steps are chained through major, so the first failure skips the rest and its code survives
  // to the cleanup. The caller's set is duplicated last, which means no later step can fail and
  // leave that copy behind.
  uint32_t major = desired_name ? gssp_duplicate_name(&m, static_cast<gssp_name*>(desired_name), &c->name) : 0;
  if (!major) major = gssp_create_empty_oid_set(&m, &c->mechs);
  if (!major) major = gssp_add_oid_set_member(&m, &g_oid, &c->mechs);
  if (!major && actual_mechs) major = gssp_duplicate_oid_set(&m, c->mechs, actual_mechs);
  if (major) {
    gssp_release_name(nullptr, &c->name);
    gssp_release_oid_set(nullptr, &c->mechs);
    std::free(c);
    return St(minor, m, major);
  }
  if (time_rec) *time_rec = kIndefinite;
  *cred = c;
  return St(minor, kKv2Ok, kGssComplete);
}

// Tells a null handle address from an empty handle. Clearing the handle at the end makes a second
// release report kKv2NoCredential instead of freeing twice.
uint32_t ReleaseCred(uint32_t* minor, void** cred) {
  if (!cred) return St(minor, kKv2BadInput, 0x020D0000);
  if (!*cred) return St(minor, kKv2NoCredential, kGssNoCred);
  auto* c = static_cast<credential*>(*cred);
  gssp_release_name(nullptr, &c->name);
  gssp_release_oid_set(nullptr, &c->mechs);
  std::free(c);
  *cred = nullptr;
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t InquireCred(uint32_t* minor, void* cred, void** name, uint32_t* lifetime, int* usage, kvgss_OID_set* mechs) {
  slot_clear_cred_answers(name, lifetime, 0, usage, mechs);
  if (!cred) return St(minor, kKv2NoCredential, kGssNoCred);
  auto* c = static_cast<credential*>(cred);
  // Lifetime and usage are filled before the name and mechanisms are copied, so they are set even
  // when the copy fails.
  if (lifetime) *lifetime = c->lifetime;
  if (usage) *usage = c->usage;
  return slot_copy_cred_name_and_mechs(minor, kKv2Ok, c->name, c->mechs, name, mechs);
}

// ---- Initiator ----------------------------------------------------------------------

uint32_t FirstToken(uint32_t* minor, context* c, kvgss_buffer_desc_struct* out) {
  kvgss_buffer_desc_struct offer{};
  uint32_t m = 0;
  if (qop_build_offer(&m, &offer)) return St(minor, m, kGssFailure);
  std::vector<uint8_t> t(kBodyOffset + offer.length, 0);
  // The added 64 counts the fixed fields between the header and the offer.
  token_header_build(kKindPlain, kTypeInitiatorToken, 1, 0, kOfferedFlags, 0, 0,
                     static_cast<uint32_t>(offer.length + 64), 0, t.data());
  PutVersion(&t[16]);
  // ReadOffer reads the offer's length from this same offset, so the two must change together.
  PutU32(&t[36], static_cast<uint32_t>(offer.length));
  if (offer.length) std::memcpy(&t[kBodyOffset], offer.value, offer.length);
  gssp_release_buffer(nullptr, &offer);
  if (!give_token(t, out)) return St(minor, kKv2NoMemory, kGssFailure);
  // The state moves on only once the token has been handed over.
  c->state = kOfferSent;
  return St(minor, kKv2ContinueNeeded, kGssContinueNeeded);
}

// Reads the acceptor's answer and builds the second token.
uint32_t ReadAnswer(uint32_t* minor, context* c, credential* cred, const gssp_name* target,
                    const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out) {
  const auto* t = static_cast<const uint8_t*>(in->value);
  const uint64_t n = in->length;
  // The length test comes first because the header checks read the token's bytes.
  if (n < kBodyOffset || token_header_check(t, nullptr) != kSharedOk || !HeaderIs(t, kTypeAcceptorToken, 1))
    return St(minor, kKv2BadHeader, kGssDefectiveToken);
  // Zero is a valid answer and selects the single legacy QOP without sequencing. A nonzero answer
  // must include kCtxSequenced, so four QOPs without it are refused.
  const uint32_t flags = GetU32(t + 8);
  // The acceptor may only choose among the forms offered.
  if ((flags & ~kOfferedFlags) || ((flags & kCtxSequenced) == 0 && flags))
    return St(minor, kKv2UnexpectedToken, kGssDefectiveToken);
  // The lengths are summed in 64 bits below so that large values cannot wrap. With 256, 1, 256 and
  // a 40-byte selection the body is 553 bytes, so the token needs at least 633.
  const uint32_t plen = GetU32(t + 20), glen = GetU32(t + 24), publen = GetU32(t + 28);
  const uint32_t confirm = GetU32(t + 32), sellen = (flags & kCtxFourQops) ? GetU32(t + 36) : 0;
  // Every announced field must lie inside the token before any is read.
  if (!supported_prime_length(plen) || glen == 0 || glen > plen || publen == 0 || publen > plen ||
      uint64_t{plen} + glen + publen + sellen > n - kBodyOffset || confirm > 1)
    return St(minor, kKv2UnexpectedToken, kGssDefectiveToken);
  c->flags = flags;
  // The fields follow one another without separators, so this order has to match the one in which
  // ReadOffer appends them.
  const uint8_t* p = t + kBodyOffset;
  const uint8_t* g = p + plen;
  const uint8_t* pub = g + glen;
  const uint8_t* sel = pub + publen;
  uint32_t m = 0;
  if (cred && cred->name && gssp_duplicate_name(&m, cred->name, &c->source_name)) return St(minor, m, kGssFailure);
  if (target && gssp_duplicate_name(&m, target, &c->target_name)) return St(minor, m, kGssFailure);
  // The own key pair is made on the acceptor's p and g, as both public values must come from the
  // same group.
  if (uint32_t major = MakeDh(minor, c, p, plen, g, glen)) return major;
  c->key_confirmation = confirm;
  if (flags & kCtxFourQops) {
    // Borrows the token's memory and must not be released.
    kvgss_buffer_desc_struct selection{sellen, const_cast<uint8_t*>(sel)};
    uint32_t count = 0;
    alg_qop* records = nullptr;
    uint32_t major = qop_token_to_alg_checked(&m, &g_oid, &selection, &count, &records);
    if (major) {
      // Records may have been allocated even though the call failed, so they are freed here too.
      std::free(records);
      return St(minor, m, major);
    }
    if (count != 4) {
      std::free(records);
      return St(minor, kKv2BadQopCount, kGssFailure);
    }
    // Ownership of the records passes to the context.
    c->qops = records;
    c->qop_count = count;
  } else if (uint32_t major = gssp_get_algorithm_qop(&m, &g_oid, 0, &c->legacy_qop)) {
    return St(minor, m, major);
  }
  std::vector<uint8_t> secret;
  uint32_t major = ComputeSecret(minor, c, pub, publen, &secret);
  if (!major) major = BuildKeys(minor, c, secret);
  if (major) {
    protect_wipe(secret.data(), secret.size());
    return major;
  }
  // The first 16 bytes are held free for the header, which is built last because it carries the
  // final length. With a 256-byte public value and no confirmation the token is 272 bytes and
  // announces 256.
  std::vector<uint8_t> token(16, 0), own;
  if (uint32_t e = OwnPublic(minor, c, &own)) return e;
  token.insert(token.end(), own.begin(), own.end());
  // Set before the confirmation, since Wrap already works with the new keys of this context.
  c->ready = 1;
  if (confirm) {
    // The confirmation is the secret itself, wrapped under keys cut from it. The acceptor can
    // recover and match it only if it derived the same keys.
    kvgss_buffer_desc_struct plain{secret.size(), secret.data()}, wrapped{};
    int conf_state = 0;
    major = Wrap(minor, c, 1, 0, &plain, &conf_state, &wrapped);
    // Wiped before the result of Wrap is examined, so the error return leaves no copy in this
    // vector.
    protect_wipe(secret.data(), secret.size());
    if (major) return major;
    const auto* w = static_cast<const uint8_t*>(wrapped.value);
    token.insert(token.end(), w, w + wrapped.length);
    gssp_release_buffer(nullptr, &wrapped);
  }
  protect_wipe(secret.data(), secret.size());
  token_header_build((flags & kCtxSequenced) ? kKindSequenced : kKindPlain, kTypeInitiatorToken, 2, 0, 0, 0, 0,
                     static_cast<uint32_t>(token.size() - 16), 0, token.data());
  if (!give_token(token, out)) return St(minor, kKv2NoMemory, kGssFailure);
  // Without confirmation the initiator is established now, before the acceptor has read this
  // token; with it, one more token must come back.
  if (confirm) {
    c->state = kAwaitVerdict;
    return St(minor, kKv2ContinueNeeded, kGssContinueNeeded);
  }
  c->state = kEstablished;
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t InitSecContext(uint32_t* minor, void* cred, void** ctx, void* target, const kvgss_OID_desc_struct*, uint32_t,
                        uint32_t, void*, const kvgss_buffer_desc_struct* input, kvgss_OID* actual_mech,
                        kvgss_buffer_desc_struct* output, uint32_t* ret_flags, uint32_t* time_rec) {
  if (ret_flags) *ret_flags = 0;
  if (time_rec) *time_rec = kIndefinite;
  if (actual_mech) *actual_mech = &g_oid;
  if (!ctx) return St(minor, kKv2BadInput, kGssFailure);
  if (uint32_t refused = OpenContext(minor, ctx)) return refused;
  auto* c = static_cast<context*>(*ctx);
  const bool has_input = input && input->value && input->length;
  uint32_t major;
  // The normal path is kNew, kOfferSent, then kEstablished, with kAwaitVerdict in between when the
  // acceptor asked for confirmation. One call performs one step.
  switch (c->state) {
    case kNew:
      major = keyed_first_step(minor, ctx, input, output, kKv2UnexpectedToken, kKv2NullBuffer, DeleteContext,
                               [&] { return FirstToken(minor, c, output); });
      // The helper was given DeleteContext, so after anything but a continue the context must be
      // treated as gone and c not touched.
      if (major != kGssContinueNeeded) return major;
      break;
    case kOfferSent:
      if (!has_input) return St(minor, kKv2UnexpectedToken, kGssFailure);
      if (!output) return St(minor, kKv2NullBuffer, kGssFailure);
      protect_empty(output);
      major = ReadAnswer(minor, c, static_cast<credential*>(cred), static_cast<const gssp_name*>(target), input, output);
      // Majors above kGssContinueNeeded are errors. The context is kept for the caller to delete,
      // but later calls land in the default case.
      if (major > kGssContinueNeeded) {
        c->ready = 0;
        c->state = kFailed;
      }
      break;
    case kAwaitVerdict:
      if (!has_input || !output) return St(minor, kKv2UnexpectedToken, kGssFailure);
      protect_empty(output);
      // The verdict's first byte is 0 when the acceptor found the same secret; any other value is
      // a mismatch.
      if (static_cast<const uint8_t*>(input->value)[0] != 0) return St(minor, kKv2SecretMismatch, kGssFailure);
      c->state = kEstablished;
      major = St(minor, kKv2Ok, kGssComplete);
      break;
    // A repeated call on a finished context succeeds and produces no token.
    case kEstablished:
      protect_empty(output);
      major = St(minor, kKv2Ok, kGssComplete);
      break;
    default:
      protect_empty(output);
      return St(minor, output ? kKv2InternalFailure : kKv2UnexpectedToken, kGssFailure);
  }
  if (ret_flags) *ret_flags = ReturnFlags(c, major == kGssContinueNeeded, major == kGssComplete);
  return major;
}

// ---- Acceptor --------------------------------------------------------------------------

uint32_t ReadOffer(uint32_t* minor, context* c, credential* cred, const kvgss_buffer_desc_struct* in,
                   kvgss_buffer_desc_struct* out) {
  const auto* t = static_cast<const uint8_t*>(in->value);
  const uint64_t n = in->length;
  if (n < kBodyOffset || token_header_check(t, nullptr) != kSharedOk || !HeaderIs(t, kTypeInitiatorToken, 1))
    return St(minor, kKv2BadHeader, kGssDefectiveToken);
  const uint32_t offered = GetU32(t + 8);
  // Without kCtxSequenced the whole offer of flags falls to 0, and unknown bits are masked off, so
  // the answer never holds a combination the initiator would refuse.
  c->flags = (offered & kCtxSequenced) ? (offered & kOfferedFlags) : 0;
  c->direction = 1;
  if (c->flags & kCtxSequenced) c->send_sequence = c->receive_sequence = 1;
  uint32_t m = 0;
  kvgss_buffer_desc_struct selection{};
  if (c->flags & kCtxFourQops) {
    const uint32_t offer_length = GetU32(t + 36);
    // At least 80 bytes are known to be present, so the subtraction cannot wrap.
    if (offer_length > n - kBodyOffset) return St(minor, kKv2UnexpectedToken, kGssDefectiveToken);
    kvgss_buffer_desc_struct offer{offer_length, const_cast<uint8_t*>(t + kBodyOffset)};
    uint32_t count = 0;
    alg_qop* records = nullptr;
    // Two results come back: the selection, which travels to the initiator, and the records, which
    // the context keeps. Until the records are stored, a failure has to free both; afterwards only
    // the selection is left to release.
    uint32_t major = qop_select(&m, &g_oid, &offer, &selection, &count, &records);
    if (major) {
      std::free(records);
      gssp_release_buffer(nullptr, &selection);
      return St(minor, m, major);
    }
    // The initiator demands exactly four as well, so another count is stopped here before an
    // answer is sent.
    if (!selection.length || count != 4) {
      std::free(records);
      gssp_release_buffer(nullptr, &selection);
      return St(minor, kKv2BadQopCount, kGssFailure);
    }
    c->qops = records;
    c->qop_count = count;
  } else if (gssp_get_algorithm_qop(&m, &g_oid, 0, &c->legacy_qop)) {
    // A missing legacy QOP gets KV2's own minor; other minors pass unchanged.
    return St(minor, m == kMinorNoLegacy ? kKv2NoLegacyQop : m, kGssFailure);
  }
  const bool big = (c->flags & kCtxFourQops) != 0;
  std::vector<uint8_t> p = HexProperty(big ? kPropDhP2048 : kPropDhP), g = HexProperty(big ? kPropDhG2048 : kPropDhG);
  int32_t verify = 0;
  // A property that cannot be read counts as confirmation switched off.
  if (gssp_get_bool_mech_property(&m, &g_oid, kPropVerifyDh, &verify)) verify = 0;
  c->key_confirmation = verify ? 1 : 0;
  // An absent or malformed property arrives as an empty vector and ends here. A generator longer
  // than the prime must not reach MakeDh, whose padding needs it to fit.
  if (!supported_prime_length(static_cast<uint32_t>(p.size())) || g.empty() || g.size() > p.size()) {
    gssp_release_buffer(nullptr, &selection);
    return St(minor, kKv2DhSet, kGssFailure);
  }
  uint32_t major = MakeDh(minor, c, p.data(), static_cast<uint32_t>(p.size()), g.data(), static_cast<uint32_t>(g.size()));
  // On this side the own name is the target; the initiator stores its own credential's name as the
  // source.
  if (!major && cred && cred->name) major = gssp_duplicate_name(minor, cred->name, &c->target_name);
  std::vector<uint8_t> pub;
  if (!major) major = OwnPublic(minor, c, &pub);
  if (major) {
    gssp_release_buffer(nullptr, &selection);
    return major;
  }
  std::vector<uint8_t> a(kBodyOffset, 0);
  // The version fills bytes 16 to 19 and five integers follow at 20, 24, 28, 32 and 36, the
  // offsets at which ReadAnswer picks them up.
  PutVersion(&a[16]);
  PutU32(&a[20], static_cast<uint32_t>(p.size()));
  PutU32(&a[24], static_cast<uint32_t>(g.size()));
  PutU32(&a[28], static_cast<uint32_t>(pub.size()));
  PutU32(&a[32], c->key_confirmation);
  PutU32(&a[36], big ? static_cast<uint32_t>(selection.length) : 0);
  a.insert(a.end(), p.begin(), p.end());
  a.insert(a.end(), g.begin(), g.end());
  a.insert(a.end(), pub.begin(), pub.end());
  if (big) {
    const auto* s = static_cast<const uint8_t*>(selection.value);
    a.insert(a.end(), s, s + selection.length);
  }
  gssp_release_buffer(nullptr, &selection);
  // The agreed flags go into the header; the initiator takes its own flags from there.
  token_header_build((c->flags & kCtxSequenced) ? kKindSequenced : kKindPlain, kTypeAcceptorToken, 1, 1, c->flags, 0, 0,
                     static_cast<uint32_t>(a.size() - 16), 0, a.data());
  if (!give_token(a, out)) return St(minor, kKv2NoMemory, kGssFailure);
  c->state = kAnswerSent;
  return St(minor, kKv2ContinueNeeded, kGssContinueNeeded);
}

uint32_t ReadSecondToken(uint32_t* minor, context* c, const kvgss_buffer_desc_struct* in,
                         kvgss_buffer_desc_struct* out) {
  const auto* t = static_cast<const uint8_t*>(in->value);
  const uint64_t n = in->length;
  if (n < 16 || token_header_check(t, nullptr) != kSharedOk || !HeaderIs(t, kTypeInitiatorToken, 2))
    return St(minor, kKv2BadHeader, kGssDefectiveToken);
  // The public value has no length field: it takes exactly prime_length bytes after the header,
  // and the rest is the confirmation.
  if (n - 16 < c->prime_length) return St(minor, kKv2UnexpectedToken, kGssDefectiveToken);
  std::vector<uint8_t> secret;
  uint32_t major = ComputeSecret(minor, c, t + 16, c->prime_length, &secret);
  if (!major) major = BuildKeys(minor, c, secret);
  if (major) {
    protect_wipe(secret.data(), secret.size());
    return major;
  }
  // Set before Unwrap, which already needs the new keys; cleared again if the confirmation does
  // not match.
  c->ready = 1;
  if (c->key_confirmation) {
    const uint64_t rest = n - 16 - c->prime_length;
    kvgss_buffer_desc_struct wrapped{rest, const_cast<uint8_t*>(t + 16 + c->prime_length)}, plain{};
    int conf_state = 0, qop_state = 0;
    uint32_t m = 0;
    // A missing confirmation counts as a mismatch. The lengths are compared before memcmp so that
    // it stays inside both buffers.
    bool same = rest && Unwrap(&m, c, &wrapped, &plain, &conf_state, &qop_state) == kGssComplete &&
                plain.length == secret.size() && std::memcmp(plain.value, secret.data(), secret.size()) == 0;
    gssp_wipe_release_buffer(nullptr, &plain);
    protect_wipe(secret.data(), secret.size());
    std::vector<uint8_t> verdict{static_cast<uint8_t>(same ? 0 : 1)};
    // The verdict is handed over even on a mismatch, so this call can fail and still leave an
    // output token; sending that byte is how the initiator learns of it.
    if (!give_token(verdict, out)) return St(minor, kKv2NoMemory, kGssFailure);
    if (!same) {
      c->ready = 0;
      return St(minor, kKv2SecretMismatch, kGssFailure);
    }
  }
  protect_wipe(secret.data(), secret.size());
  c->state = kEstablished;
  kvgss_buffer_desc_struct props{};
  // The result is not examined, so the context is established even if its properties could not be
  // built. They belong to the context afterwards.
  build_mech_user_properties(KV2_map_shared_status, nullptr, nullptr, &props, 0, "KV2", "1.3.6.1.4.1.1637.1.1012.1.1.9",
                             &g_oid);
  c->user_properties = props;
  return St(minor, kKv2Ok, kGssComplete);
}

uint32_t AcceptSecContext(uint32_t* minor, void** ctx, void* cred, const kvgss_buffer_desc_struct* input, void*,
                          void** source, kvgss_OID* mech, kvgss_buffer_desc_struct* output, uint32_t* ret_flags,
                          uint32_t* time_rec, void** delegated) {
  if (mech) *mech = &g_oid;
  // No source name or delegated credential is set later on, so these stay null after success too.
  if (source) *source = nullptr;
  if (delegated) *delegated = nullptr;
  if (ret_flags) *ret_flags = 0;
  if (time_rec) *time_rec = kIndefinite;
  if (!ctx) return St(minor, kKv2BadInput, kGssFailure);
  if (!output) return St(minor, kKv2NullBuffer, kGssFailure);
  protect_empty(output);
  const bool has_input = input && input->value && input->length;
  if (uint32_t refused = OpenContext(minor, ctx)) return refused;
  auto* c = static_cast<context*>(*ctx);
  uint32_t major;
  // The path is kNew, kAnswerSent, kEstablished. The acceptor needs no extra state for
  // confirmation, as it checks the secret while reading the second token.
  switch (c->state) {
    case kNew:
      if (!has_input) {
        DeleteContext(nullptr, ctx, nullptr);
        return St(minor, kKv2UnexpectedToken, kGssFailure);
      }
      major = ReadOffer(minor, c, static_cast<credential*>(cred), input, output);
      if (major != kGssContinueNeeded) {
        // A refused first token deletes the context, so the caller has nothing to clean up; a
        // failure in the second step keeps it, marked as failed.
        DeleteContext(nullptr, ctx, nullptr);
        return major;
      }
      break;
    case kAnswerSent:
      if (!has_input) return St(minor, kKv2UnexpectedToken, kGssFailure);
      major = ReadSecondToken(minor, c, input, output);
      if (major > kGssContinueNeeded) {
        c->ready = 0;
        c->state = kFailed;
      }
      break;
    case kEstablished:
      major = St(minor, kKv2Ok, kGssComplete);
      break;
    default:
      return St(minor, kKv2InternalFailure, kGssFailure);
  }
  if (ret_flags) *ret_flags = ReturnFlags(c, major == kGssContinueNeeded, major == kGssComplete);
  return major;
}

// ---- Configuration and status texts -------------------------------------------------------

uint32_t Configure(uint32_t* minor, int, const kvgss_buffer_desc_struct*, kvgss_buffer_desc_struct*) {
  uint32_t m = 0;
  // The values are gathered in a local copy and stored together, so a failed read leaves the
  // earlier settings untouched.
  kv2_settings s{};
  if (uint32_t major = gssp_get_bool_mech_property(&m, &g_oid, kPropMechanismIgnoresQop, &s.ignores_qop))
    return St(minor, m, major);
  if (uint32_t major = gssp_get_bool_mech_property(&m, &g_oid, kPropReplayDetection, &s.replay_detection))
    return St(minor, m, major);
  if (uint32_t major = gssp_get_bool_mech_property(&m, &g_oid, kPropOutOfSequenceDetection, &s.sequence_detection))
    return St(minor, m, major);
  g_settings = s;
  return St(minor, kKv2Ok, kGssComplete);
}

// Warnings are not KV2 texts to hand out.
uint32_t DisplayStatus(uint32_t* minor, uint32_t value, int type, const kvgss_OID_desc_struct* mech,
                       uint32_t* message_context, kvgss_buffer_desc_struct* text) {
  return slot_mech_status(minor, {kKv2Ok, kKv2NoMemory, kKv2NotKv2Oid, kKv2NotKv2Status, kKv2NullBuffer}, &g_oid,
                          KV2_status_text, true, value, type, mech, message_context, text);
}

}  // namespace
}  // namespace kv2

// Registers only the name and the function; the table is not filled until KV2_init is called.
bool kv2_register_builtin() { return kvgss_set_builtin_init("KV2_init", KV2_init); }

// Every mechanism publishes its table this way; the slots it fills are its own.
const kvgss_mech_function_table* KV2_init() {
  // The table is static, so repeated calls fill and return the same object, and callers must not
  // free it.
  static kvgss_mech_function_table table;
  kvgss_begin_mech_table(&table, kv2::AcquireCred, kv2::ReleaseCred, kv2::InquireCred, kv2::InitSecContext);
  return slot_keyed_table(&table, kv2::AcceptSecContext, kv2::Configure, kv2::DisplayStatus, kv2::FillMessageSlots);
}

}  // namespace kvgss
