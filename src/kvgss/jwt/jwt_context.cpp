// JWT credentials, context establishment, configuration and status texts.
//
// One round trip: client information token [0] {header, QOP offer} ->
// server information token [1] {header, key exchange {0, DH {p, g, Y}}, QOP
// choice} -> encrypted-JWT token [2] {header, key exchange {0, DH {X}}, the
// token wrapped with QOP 0}, after which the context is complete.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/kvgss/asn1/der.h"
#include "src/kvgss/core/protected_buffer.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/jwt/jwt.h"
#include "src/kvgss/jwt/jwt_internal.h"
#include "src/kvgss/logonstr/logon_string.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/slot_helpers.h"
#include "src/kvgss/mech/qop.h"
#include "src/kvgss/mechconfig/mech_config.h"
#include "src/kvgss/status/status_text.h"

namespace kvgss {

using jwt::context;
using jwt::credential;

namespace {

// Storage behind g_oid. Configure refuses an OID longer than these 32 bytes before it copies.
uint8_t g_oid_bytes[32];
// Its address is handed out by jwt_oid and InitSecContext, so callers must not free it. Configure
// rewrites the contents in place, and pointers given out earlier then see the new value.
kvgss_OID_desc_struct g_oid{0, g_oid_bytes};
// Null until Configure has loaded it; InitSecContext therefore tests the pointer before reading a
// setting.
mech_config* g_config = nullptr;

// Returned when the configuration says the mechanism ignores QOP; no context is created then.
constexpr uint32_t kMinorIgnoresQop = 0xE10000EC;

uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}
// Overwrites before clearing, since clear() sets the size to zero and the number of bytes to wipe
// would be lost.
void Wipe(std::vector<uint8_t>* v) {
  if (!v->empty()) protect_wipe(v->data(), v->size());
  v->clear();
}

// Frees the parse tree on each early return of ServerInfo. The nodes looked up inside the tree are
// not released separately.
struct Tree {
  asn1_node* root = nullptr;
  ~Tree() { der_tree_free(&root); }
};
// Discards a builder that a failed step left unfinished, by finishing it without an output. After
// a normal finish through the same pointer, b is expected to be null and the destructor does
// nothing.
struct Builder {
  der_builder* b = nullptr;
  ~Builder() {
    if (b) der_builder_finish(&b, nullptr);
  }
};
// Wipes as well as frees, because these buffers also carry the plain token. Use it only for
// buffers the library allocated, never for one that points into a vector.
struct Owned {
  kvgss_buffer_desc_struct b{};
  ~Owned() { gssp_wipe_release_buffer(nullptr, &b); }
};

// The header element [0] with its five fields.
uint32_t AddHeader(der_builder* b, int8_t kind, int8_t type, int8_t step, uint32_t features, int8_t flags) {
  // The offer 0x15 becomes 0x15000000 and is written as the integer 352321536.
  const int32_t word = jwt_reverse_word(features);
  // Each step runs only if the one before succeeded, so s keeps the first failure. The token
  // builders below use the same chain.
  uint32_t s = der_begin_constructed(b, 0);
  if (s == kMinorOk) s = der_add_field(b, 0, kDerInt8, &kind);
  if (s == kMinorOk) s = der_add_field(b, 1, kDerInt8, &type);
  if (s == kMinorOk) s = der_add_field(b, 2, kDerInt8, &step);
  if (s == kMinorOk) s = der_add_field(b, 3, kDerInt32, &word);
  if (s == kMinorOk) s = der_add_field(b, 4, kDerInt8, &flags);
  if (s == kMinorOk) s = der_end_constructed(b, 0);
  return s;
}

// Builds the first token: the header and the QOP offer inside element [0]. The state moves to
// kOfferSent only once the token is finished, so a failure leaves the context in kNew.
uint32_t ClientInfo(uint32_t* minor, context* c, uint32_t request_flags, kvgss_buffer_desc_struct* out) {
  Owned offer;
  uint32_t m = 0;
  if (uint32_t major = qop_build_offer(&m, &offer.b)) return St(minor, m, major);
  Builder b;
  uint32_t s = der_builder_new(&b.b);
  if (s == kMinorOk) s = der_begin_constructed(b.b, 0);
  // The low byte of the request flags travels as a signed byte: 0xB0 is written as -80.
  if (s == kMinorOk) s = AddHeader(b.b, 1, 1, 0, kJwtOffered, static_cast<int8_t>(request_flags & 0xFF));
  if (s == kMinorOk) s = der_add_field(b.b, 1, kDerOctets, &offer.b);
  if (s == kMinorOk) s = der_end_constructed(b.b, 0);
  if (s == kMinorOk) s = der_builder_finish(&b.b, out);
  if (s != kMinorOk) return St(minor, s, kGssFailure);
  c->state = jwt::kOfferSent;
  return St(minor, kJwtContinueNeeded, kGssContinueNeeded);
}

// Reads the server information token and answers with the encrypted JWT.
uint32_t ServerInfo(uint32_t* minor, context* c, credential* cred, const kvgss_OID_desc_struct* mech,
                    uint32_t request_flags, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out) {
  Tree t;
  asn1_node *top = nullptr, *header = nullptr, *kex = nullptr, *dh = nullptr;
  int32_t count = 0;
  uint32_t s = der_parse(&t.root, in);
  if (s != kMinorOk) return St(minor, s, kGssFailure);
  // The server's element [1] holds the header at 0, the key exchange at 1 and the QOP choice at 2.
  if (der_get_sequence(t.root, 1, &top, &count) != kMinorOk) return St(minor, kJwtEmptyServerInfo, kGssFailure);
  if (der_get_sequence_of(top, 0, &header, &count) != kMinorOk) return St(minor, kJwtEmptyHeader, kGssFailure);
  int8_t h0 = 0, h1 = 0, h2 = 0, h4 = 0;
  int32_t word = 0;
  s = kMinorOk;
  // The first failing read gives its status.
  auto read = [&s](asn1_node* n, int32_t tag, int32_t type, void* out) {
    if (s == kMinorOk) s = der_get_field(n, tag, type, out);
    return s == kMinorOk;
  };
  read(header, 0, kDerInt8, &h0);
  read(header, 1, kDerInt8, &h1);
  read(header, 2, kDerInt8, &h2);
  read(header, 3, kDerInt32, &word);
  // Testing the last read is enough: once one has failed, the later ones do nothing and return
  // false. A header that lacks any of its five fields is therefore refused.
  if (!read(header, 4, kDerInt8, &h4)) return St(minor, s, kGssFailure);
  if (der_get_sequence_of(top, 1, &kex, &count) != kMinorOk) return St(minor, kJwtEmptyKeyExchange, kGssFailure);
  // Starts at -1 so that it cannot be mistaken for 0, the Diffie-Hellman choice. For another value
  // no DH element is looked up; the value is recorded in the context and the step then fails with
  // kJwtBadKeyExchange.
  int8_t algorithm = -1;
  if (!read(kex, 0, kDerInt8, &algorithm)) return St(minor, s, kGssFailure);
  if (algorithm == 0 && der_get_sequence_of(kex, 1, &dh, &count) != kMinorOk)
    return St(minor, kJwtEmptyDh, kGssFailure);
  Owned p, g, y, selection;
  if (algorithm == 0) {
    read(dh, 0, kDerOctets, &p.b);
    read(dh, 1, kDerOctets, &g.b);
    if (!read(dh, 2, kDerOctets, &y.b)) return St(minor, s, kGssFailure);
  }
  if (!read(top, 2, kDerOctets, &selection.b)) return St(minor, s, kGssFailure);

  // A step retried after a failure starts from nothing.
  forget_key_agreement(c);
  // An earlier attempt may have stored a name here, which the duplicate below would otherwise
  // overwrite and leak.
  gssp_release_name(nullptr, &c->source_name);
  uint32_t m = 0;
  if (cred->name && gssp_duplicate_name(&m, cred->name, &c->source_name)) return St(minor, m, kGssFailure);
  c->acceptor = 0;
  c->mechanism = mech;
  c->features = static_cast<uint32_t>(jwt_reverse_word(static_cast<uint32_t>(word)));
  c->key_exchange = algorithm;
  if (algorithm != 0) return St(minor, kJwtBadKeyExchange, kGssFailure);

  const uint64_t plen = p.b.length;
  // Keeps g and Y between 1 and plen bytes, so the padding offsets below, plen minus the length,
  // cannot wrap around.
  if (!supported_prime_length(plen) || !g.b.length || g.b.length > plen || !y.b.length || y.b.length > plen)
    return St(minor, kJwtUnexpectedToken, kGssFailure);
  c->prime_length = static_cast<uint32_t>(plen);
  // Both values are right-aligned in buffers as long as the prime, because alg_dh_set is given
  // prime_length for them. If plen were 256, a one-byte generator 02 would become 255 zero bytes
  // followed by 02.
  std::vector<uint8_t> gp(plen, 0), yp(plen, 0);
  std::memcpy(gp.data() + (plen - g.b.length), g.b.value, g.b.length);
  std::memcpy(yp.data() + (plen - y.b.length), y.b.value, y.b.length);
  c->dh = alg_dh_create(static_cast<int>(plen * 8), &m);
  std::vector<uint8_t> z(plen, 0);
  uint32_t zlen = c->prime_length;
  // The order matters: prime and generator must be set before the own key is generated, and that
  // key must exist before the secret with the server's Y is computed.
  if (!c->dh || !alg_dh_set(c->dh, kDhWhichP, static_cast<const uint8_t*>(p.b.value), c->prime_length, &m) ||
      !alg_dh_set(c->dh, kDhWhichG, gp.data(), c->prime_length, &m) || !alg_dh_generate_key(c->dh, &m) ||
      !alg_dh_compute_secret(c->dh, yp.data(), c->prime_length, &m) ||
      !alg_dh_get(c->dh, kDhWhichSecret, z.data(), &zlen, &m)) {
    if (c->dh) alg_dh_free(c->dh, nullptr);
    c->dh = nullptr;
    return St(minor, m, kGssFailure);
  }
  // Until they are stored in the context, the records belong to this function, so both refusals
  // below free them and wipe the shared secret.
  uint32_t qcount = 0;
  alg_qop* records = nullptr;
  if (uint32_t major = qop_token_to_alg_checked(&m, &g_oid, &selection.b, &qcount, &records)) {
    std::free(records);
    Wipe(&z);
    return St(minor, m, major);
  }
  // One record for each of the four session keys; another count cannot be used.
  if (qcount != 4) {
    std::free(records);
    Wipe(&z);
    return St(minor, kJwtBadQopCount, kGssFailure);
  }
  // From here the context owns the records, so later failures return without freeing them. A retry
  // drops them through forget_key_agreement.
  c->qops = records;
  c->qop_count = qcount;
  c->send_sequence = 1;
  // The initiator always protects in the sequenced, structured form with four
  // keys, so its keys carry the digests that form needs whatever the answer.
  if (uint32_t major = build_session_keys(JWT_map_shared_status, minor, kGssNoContext, kJwtInternal, true, c->qops,
                                          alg_qop_head{}, z.data(), z.size(), c->features | kJwtOffered, c->objects,
                                          c->keys)) {
    Wipe(&z);
    return major;
  }
  // The secret is no longer needed once the session keys exist, and this also covers the returns
  // further down.
  Wipe(&z);
  std::vector<uint8_t> own(plen, 0);
  uint32_t olen = c->prime_length;
  if (!alg_dh_get(c->dh, kDhWhichPublic, own.data(), &olen, &m)) return St(minor, m, kGssFailure);
  // Set before the token is wrapped, since Wrap already works with this context's keys.
  c->ready = 1;

  // The token element, wrapped with QOP 0 (send number 1, so the caller's
  // first message carries 2).
  Owned plain, inner, wrapped;
  // The credential keeps the token encrypted, so it is in clear only from here until the inner
  // element is built.
  if (uint32_t major = gssp_decrypt_buffer(&m, &cred->token, &plain.b)) return St(minor, m, major);
  Builder ib;
  s = der_builder_new(&ib.b);
  if (s == kMinorOk) s = der_begin_constructed(ib.b, 0);
  if (s == kMinorOk) s = der_add_field(ib.b, 0, kDerOctets, &plain.b);
  // The second text is optional; when it is empty, field 1 is left out of the element altogether.
  if (s == kMinorOk && cred->second.length) s = der_add_field(ib.b, 1, kDerOctets, &cred->second);
  if (s == kMinorOk) s = der_end_constructed(ib.b, 0);
  if (s == kMinorOk) s = der_builder_finish(&ib.b, &inner.b);
  // Wiped before the status is examined, so success and failure both pass through it. The inner
  // element also contains the token and is wiped by its Owned destructor.
  gssp_wipe_release_buffer(nullptr, &plain.b);
  if (s != kMinorOk) return St(minor, s, kGssFailure);
  int conf = 0;
  // Wrap has already set the caller's minor status, so it is returned without being translated.
  if (uint32_t major = jwt::Wrap(minor, c, 1, 0, &inner.b, &conf, &wrapped.b)) return major;

  // Points into the vector own, which must outlive the builder's use of it. It is deliberately not
  // an Owned, whose destructor would try to free the vector's memory.
  kvgss_buffer_desc_struct pub{own.size(), own.data()};
  Builder b;
  s = der_builder_new(&b.b);
  int8_t zero = 0;
  if (s == kMinorOk) s = der_begin_constructed(b.b, 2);
  // This header carries the feature word 1, unlike the 0x15 of the first token.
  if (s == kMinorOk) s = AddHeader(b.b, 3, 1, 0, 1, static_cast<int8_t>(request_flags & 0xFF));
  if (s == kMinorOk) s = der_begin_constructed(b.b, 1);
  if (s == kMinorOk) s = der_add_field(b.b, 0, kDerInt8, &zero);
  // Nested inside the key exchange, which is also numbered 1. The client's public value takes
  // field 2, the position that Y has in the server's token, and fields 0 and 1 are left out
  // because the server chose p and g. The two ends that follow close the DH element first and then
  // the key exchange.
  if (s == kMinorOk) s = der_begin_constructed(b.b, 1);
  if (s == kMinorOk) s = der_add_field(b.b, 2, kDerOctets, &pub);
  if (s == kMinorOk) s = der_end_constructed(b.b, 1);
  if (s == kMinorOk) s = der_end_constructed(b.b, 1);
  if (s == kMinorOk) s = der_add_field(b.b, 2, kDerOctets, &wrapped.b);
  if (s == kMinorOk) s = der_end_constructed(b.b, 2);
  if (s == kMinorOk) s = der_builder_finish(&b.b, out);
  if (s != kMinorOk) return St(minor, s, kGssFailure);
  // Reached only with a finished token. Any earlier failure leaves the state at kOfferSent, so the
  // step can be repeated with a server token.
  c->state = jwt::kEstablished;
  return St(minor, kJwtOk, kGssComplete);
}

}  // namespace

const kvgss_OID_desc_struct* jwt_oid() { return &g_oid; }

// Swaps the byte order, so 0x12345678 gives 0x78563412. Applying it twice restores the word, which
// is why the same function serves for sending and for reading.
int32_t jwt_reverse_word(uint32_t w) {
  const uint32_t r = (w >> 24) | ((w >> 8) & 0xFF00) | ((w << 8) & 0xFF0000) | (w << 24);
  return static_cast<int32_t>(r);
}

// Passed as a callback to the shared logon-string and session-key helpers, whose small numbers it
// turns into JWT codes: 26 becomes kJwtTokenTwice. Success becomes kJwtOk, which is not zero, so
// minor codes cannot be tested for zero. Other values pass through unchanged.
uint32_t JWT_map_shared_status(uint32_t v) {
  switch (v) {
    case 0: return kJwtOk;
    case 1: return kJwtNoMemory;
    case 2: return kJwtUnexpectedToken;
    case 3: return kJwtBadHeader;
    case 4: return kJwtNullBuffer;
    case 6: return kJwtNoAccess;
    case 16: return kJwtUnknownProperty;
    case 26: return kJwtTokenTwice;
    default: return v;
  }
}

const char* JWT_status_text(uint32_t minor) {
  static const gssp_status_text_entry kTexts[] = {
#include "src/kvgss/jwt/jwt_texts.inc"
  };
  return gssp_find_status_text(kTexts, minor);
}

namespace jwt {
namespace {

// The members go first, because wiping the structure destroys the pointers to them. AcquireCred
// also uses this for a half-built credential, whose unset members are still zero from calloc.
void ReleaseCredential(credential* c) {
  gssp_release_name(nullptr, &c->name);
  gssp_release_oid_set(nullptr, &c->mechs);
  gssp_wipe_release_buffer(nullptr, &c->token);
  gssp_wipe_release_buffer(nullptr, &c->second);
  protect_wipe(c, sizeof *c);
  std::free(c);
}

// Builds a credential from the first component of the name, a logon string that must contain a
// token. The outputs are cleared at the start, and *cred is set only on success. A credential of
// usage 2 needs no name and holds no token, so InitSecContext later refuses it.
uint32_t AcquireCred(uint32_t* minor, void* desired_name, uint32_t, const kvgss_OID_set_desc_struct*, int usage,
                     void** cred, kvgss_OID_set* actual_mechs, uint32_t* time_rec) {
  if (actual_mechs) *actual_mechs = nullptr;
  if (time_rec) *time_rec = 0;
  if (!cred) return St(minor, kJwtNullInput, kGssCallInaccessibleWrite | kGssFailure);
  *cred = nullptr;
  if (usage < 0 || usage > 2) return St(minor, kJwtNullInput, kGssFailure);
  auto* c = static_cast<credential*>(std::calloc(1, sizeof(credential)));
  if (!c) return St(minor, kJwtNoMemory, kGssFailure);
  uint32_t m = 0;
  gssp_inquire_version(&m, &c->version);
  c->lifetime = kIndefinite;
  c->usage = usage;
  // Undoes everything done so far, including a mechanism set already copied to the caller. It may
  // be used only after c has been allocated.
  auto fail = [&](uint32_t code, uint32_t major = kGssFailure) {
    if (actual_mechs) gssp_release_oid_set(nullptr, actual_mechs);
    ReleaseCredential(c);
    return St(minor, code, major);
  };
  if (gssp_create_empty_oid_set(&m, &c->mechs) || gssp_add_oid_set_member(&m, &g_oid, &c->mechs)) return fail(m);
  if (actual_mechs && gssp_duplicate_oid_set(&m, c->mechs, actual_mechs)) return fail(m);
  if (time_rec) *time_rec = kIndefinite;
  if (usage != 2) {
    auto* name = static_cast<gssp_name*>(desired_name);
    if (!name || !name->count) return fail(kJwtNoToken);
    if (gssp_duplicate_name(&m, name, &c->name)) return fail(m);
    const kvgss_buffer_desc_struct& first = name->components[0].value;
    // The parser takes a C string, while the component has a length and no promised terminator,
    // hence the extra zero byte: nine bytes of text get a buffer of ten.
    std::vector<char> text(first.length + 1, '\0');
    if (first.length) std::memcpy(text.data(), first.value, first.length);
    char* token = nullptr;
    const uint32_t major = parse_logon_string_status(JWT_map_shared_status, &m, text.data(), nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     &token, kLogonPrincipal);
    // The copy holds the token in clear, so it is wiped before the parser's result is looked at.
    protect_wipe(text.data(), text.size());
    if (major) return fail(m, major);
    if (!token) return fail(kJwtNoToken);
    kvgss_buffer_desc_struct plain{std::strlen(token), token};
    const uint32_t enc = gssp_encrypt_buffer(&m, &plain, &c->token);
    // Released before the encryption result is tested, so the clear token does not stay behind on
    // either path.
    logon_string_release(&token);
    if (enc) return fail(m, enc);
  }
  *cred = c;
  return St(minor, kJwtOk, kGssComplete);
}

// A null cred is a bad argument, while a null handle behind it is a missing credential. The handle
// is set to null after the release, so a second call gets the latter answer and does not free
// twice.
uint32_t ReleaseCred(uint32_t* minor, void** cred) {
  if (!cred) return St(minor, kJwtNullInput, kGssCallInaccessibleWrite | kGssFailure);
  if (!*cred) return St(minor, kJwtNoCredential, kGssNoCred);
  ReleaseCredential(static_cast<credential*>(*cred));
  *cred = nullptr;
  return St(minor, kJwtOk, kGssComplete);
}

// Clears the answers before the credential is checked, so a refused call leaves no old values in
// them. The lifetime is reported as indefinite.
uint32_t InquireCred(uint32_t* minor, void* cred, void** name, uint32_t* lifetime, int* usage, kvgss_OID_set* mechs) {
  slot_clear_cred_answers(name, lifetime, 0, usage, mechs);
  if (!cred) return St(minor, kJwtNoCredential, kGssNoCred);
  auto* c = static_cast<credential*>(cred);
  if (lifetime) *lifetime = kIndefinite;
  if (usage) *usage = c->usage;
  return slot_copy_cred_name_and_mechs(minor, kJwtOk, c->name, c->mechs, name, mechs);
}

// Drives the exchange by the state stored in the context: the first call sends the offer, the
// second consumes the server's answer and sends the token. The same credential must be supplied
// again on the second call, because that is when its token is decrypted.
uint32_t InitSecContext(uint32_t* minor, void* cred, void** ctx, void*, const kvgss_OID_desc_struct* mech,
                        uint32_t request_flags, uint32_t, void*, const kvgss_buffer_desc_struct* input,
                        kvgss_OID* actual_mech, kvgss_buffer_desc_struct* output, uint32_t* ret_flags,
                        uint32_t* time_rec) {
  if (ret_flags) *ret_flags = 0;
  if (time_rec) *time_rec = kIndefinite;
  if (!ctx) return St(minor, kJwtBadArgument, kGssCallInaccessibleWrite | kGssFailure);
  auto* cr = static_cast<credential*>(cred);
  // Checked before a context is created, so a call without a token leaves *ctx as it was.
  if (!cr || !cr->token.length) return St(minor, kJwtNoCredential, kGssNoCred);
  if (actual_mech) *actual_mech = &g_oid;
  // The new context is all zero bytes and must enter the switch at kNew, so that state has to keep
  // the value zero.
  if (!*ctx) {
    if (g_config && g_config->MechanismIgnoresQop) return St(minor, kMinorIgnoresQop, kGssFailure);
    *ctx = std::calloc(1, sizeof(context));
    if (!*ctx) return St(minor, kJwtNoMemory, kGssFailure);
  }
  auto* c = static_cast<context*>(*ctx);
  const bool has_input = input && input->value && input->length;
  uint32_t major;
  switch (c->state) {
    case kNew:
      major = keyed_first_step(minor, ctx, input, output, kJwtUnexpectedToken, kJwtUnexpectedToken, DeleteContext,
                               [&] { return ClientInfo(minor, c, request_flags, output); });
      // Once the keys exist, the later states report 0xB0, which is these bits plus 0x80.
      if (major == kGssContinueNeeded && ret_flags) *ret_flags = 0x30;
      return major;
    case kOfferSent:
      if (!has_input) return St(minor, kJwtUnexpectedToken, kGssDefectiveToken);
      if (!output) return St(minor, kJwtUnexpectedToken, kGssFailure);
      // Emptied first, so a failing step does not leave the caller's old token in the output.
      protect_empty(output);
      major = ServerInfo(minor, c, cr, mech, request_flags, input, output);
      if (major) return major;
      if (ret_flags) *ret_flags = 0xB0;
      return major;
    // A further call after completion succeeds again with an empty output; the input is ignored
    // and no second token is made.
    case kEstablished:
      if (!output) return St(minor, kJwtUnexpectedToken, kGssFailure);
      protect_empty(output);
      if (ret_flags) *ret_flags = 0xB0;
      return St(minor, kJwtOk, kGssComplete);
    default:
      protect_empty(output);
      return St(minor, output ? kJwtInternal : kJwtUnexpectedToken, kGssFailure);
  }
}

// Common answer of the slots this initiator does not support; they leave their output arguments
// unwritten.
uint32_t NotImplemented(uint32_t* minor) { return St(minor, kJwtNotImplemented, kGssUnavailable); }
uint32_t AcceptSecContext(uint32_t* minor, void**, void*, const kvgss_buffer_desc_struct*, void*, void**, kvgss_OID*,
                          kvgss_buffer_desc_struct*, uint32_t*, uint32_t*, void**) {
  return NotImplemented(minor);
}
uint32_t ExportCred(uint32_t* minor, void*, kvgss_buffer_desc_struct*, int) { return NotImplemented(minor); }
uint32_t ImportCred(uint32_t* minor, const kvgss_buffer_desc_struct*, void**, kvgss_OID*) {
  return NotImplemented(minor);
}
uint32_t CredOp(uint32_t* minor, void*, void*, void*, void*, void*) { return NotImplemented(minor); }

uint32_t DisplayStatus(uint32_t* minor, uint32_t value, int type, const kvgss_OID_desc_struct* mech,
                       uint32_t* message_context, kvgss_buffer_desc_struct* text) {
  // Without a configured OID there is nothing to compare the caller's mechanism with, so the
  // request fails before the shared helper runs.
  if (!g_oid.length) return St(minor, kJwtInternal, kGssFailure);
  return slot_mech_status(minor, {kJwtOk, kJwtNoMemory, kJwtNotJwtOid, kJwtNotJwtStatus, kJwtNullBuffer}, &g_oid,
                          JWT_status_text, false, value, type, mech, message_context, text);
}

// May run again: the new OID replaces the old one in place and the previous configuration is
// released before the next is loaded. The OID is stored first, so it stays set even when loading
// the configuration fails.
uint32_t Configure(uint32_t* minor, int, const kvgss_buffer_desc_struct*, kvgss_buffer_desc_struct*) {
  const kvgss_OID_desc_struct* oid = nullptr;
  uint32_t m = 0;
  if (uint32_t major = gssp_mechstr_to_oid(&m, "JWT", &oid)) return St(minor, m, major);
  if (oid->length > sizeof g_oid_bytes) return St(minor, kJwtInternal, kGssFailure);
  std::memcpy(g_oid_bytes, oid->elements, oid->length);
  g_oid.length = oid->length;
  release_mech_config(&g_config);
  if (load_mech_config(&m, "JWT", &g_config)) return St(minor, m, kGssFailure);
  return St(minor, kJwtOk, kGssComplete);
}

}  // namespace
}  // namespace jwt

bool jwt_register_builtin() { return kvgss_set_builtin_init("JWT_init", JWT_init); }

// Every mechanism publishes its table this way; the slots it fills are its own.
// JWT alone hands its credentials over and answers credential operations.
const kvgss_mech_function_table* JWT_init() {
  // One static table for the whole process, filled again on each call and returned at the same
  // address; callers must not free it.
  static kvgss_mech_function_table table;
  kvgss_begin_mech_table(&table, jwt::AcquireCred, jwt::ReleaseCred, jwt::InquireCred, jwt::InitSecContext);
  slot_keyed_table(&table, jwt::AcceptSecContext, jwt::Configure, jwt::DisplayStatus, jwt::FillMessageSlots);
  // Assigned after both helpers have run, so nothing they write can replace these three slots.
  table.export_cred = jwt::ExportCred;
  table.import_cred = jwt::ImportCred;
  table.cred_op = jwt::CredOp;
  return &table;
}

}  // namespace kvgss
