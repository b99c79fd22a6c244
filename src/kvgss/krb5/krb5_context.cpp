// Kerberos/Negotiate credentials, context establishment, configuration,
// names, properties and status texts.
//
// The exchange: our token (header step 1, capability "can send logon
// data") -> the server's reply, whose first header says what it accepts ->
// further provider steps until the provider completes; when the server
// takes logon data, the completing token carries it protected with the new
// context. An explicit user, domain and password reach the provider only as
// an identity record built from the logon name's principal list; every
// plaintext copy is zeroed before release, and the logon data is kept in
// the credential only encrypted.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "src/kvgss/core/protected_buffer.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/secret_memory.h"
#include "src/kvgss/core/text_convert.h"
#include "src/kvgss/krb5/krb5.h"
#include "src/kvgss/krb5/krb5_internal.h"
#include "src/kvgss/logonstr/logon_string.h"
#include "src/kvgss/logonstr/principal_list.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/slot_helpers.h"
#include "src/kvgss/mechconfig/mech_config.h"
#include "src/kvgss/status/status_text.h"
#include "src/kvgss/protect/protect.h"

namespace kvgss {

using krb5::context;
using krb5::credential;

namespace {

// These arrays and the two descriptors over them are static because pointers to the descriptors
// leave the file: InquireContext hands them out as the context's mechanism. A caller must
// therefore not free or change what it gets.
uint8_t kKrb5OidBytes[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
uint8_t kSpnegoOidBytes[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
kvgss_OID_desc_struct kKrb5Oid{sizeof kKrb5OidBytes, kKrb5OidBytes};
kvgss_OID_desc_struct kSpnegoOid{sizeof kSpnegoOidBytes, kSpnegoOidBytes};

// Room kept for the mechanism's own header in front of provider bytes. Buffer sizes, token offsets
// and the length check on replies all use it, so it must agree with what krb5::PutHeader fills.
constexpr uint32_t kHeader = 16;
// Returned as a lifetime when there is no limit to report. It is also the largest 32-bit value,
// which lets ExpiryToSeconds use it as its ceiling.
constexpr uint32_t kIndefinite = 0xFFFFFFFF;

// Counts entries into Configure so that only the first one does the work; atomic because the count
// is tested and raised in one step.
std::atomic<int> g_configure_calls{0};
// The settings of KRB5 and SPNEGO, read once and kept for the process.
mech_config* g_configs[2] = {nullptr, nullptr};

// Stores the minor status and yields the major, so an exit is a single return statement. A null
// `minor` is accepted, which internal callers such as DeleteOwn rely on.
uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

void Wipe(std::string* s) {
  // Zeroing has to come before clear(), which only resets the length and would leave the old
  // characters in the string's storage.
  if (!s->empty()) protect_wipe(s->data(), s->size());
  s->clear();
}

// Seconds left until a provider expiry.
uint32_t ExpiryToSeconds(uint32_t* minor, int64_t expiry, uint32_t* seconds) {
  const int64_t now = sspi::CurrentProvider().Now();
  // Provider times count ten million ticks to the second. An expiry 36,000,000,000 ticks ahead
  // gives 3600 seconds, and less than one full second left gives 0 but still succeeds. An expiry
  // equal to the current time already counts as expired.
  if (now < expiry) {
    const uint64_t s = uint64_t(expiry - now) / 10000000ull;
    // An expiry beyond the 32-bit range is as good as indefinite.
    *seconds = s > kIndefinite ? kIndefinite : uint32_t(s);
    return St(minor, kSspiOk, kGssComplete);
  }
  *seconds = 0;
  return St(minor, kSspiExpired, kGssContextExpired);
}

// `value` quoted the way the logon data expects it, appended to `out`.
void AppendQuoted(SecretString* out, const char* value) {
  const std::string_view v(value);
  // Picks the quote by content: O'Brien is put in double quotes, a value holding a double quote in
  // single quotes, one with a blank in double quotes, and a plain word such as scott gets none.
  const char* q = v.find('\'') != v.npos ? "\"" : v.find('"') != v.npos ? "'" : v.find(' ') != v.npos ? "\"" : "";
  out->append(q).append(v).append(q);
}

// Maps a configured mechanism name to the provider's package name. The comparison is exact, case
// included, and null or an unknown name gives null, which SelectPackage treats as "not ours, try
// the next".
const char* PackageFor(const char* mech_name) {
  if (!mech_name) return nullptr;
  if (std::strcmp(mech_name, "KRB5") == 0) return "Kerberos";
  if (std::strcmp(mech_name, "SPNEGO") == 0) return "Negotiate";
  return nullptr;
}

// Builds a set holding just `oid`. When adding the member fails, the new set is released here, so
// callers own a set only after success.
uint32_t OneOidSet(uint32_t* minor, const kvgss_OID_desc_struct* oid, kvgss_OID_set* out) {
  if (uint32_t major = gssp_create_empty_oid_set(minor, out)) return major;
  if (uint32_t major = gssp_add_oid_set_member(minor, oid, out)) {
    gssp_release_oid_set(nullptr, out);
    return major;
  }
  return kGssComplete;
}

// Releases the record's own memory but not the credential behind the provider handle. Once
// AcquireCredentials has succeeded, the caller must call the provider's FreeCredentials first,
// while the handle still exists. The record comes from calloc, so a partly built one has null
// members and can be passed here too.
void FreeCredential(credential* c) {
  if (!c) return;
  delete c->handle;
  gssp_release_oid_set(nullptr, &c->actual_mechs);
  std::free(c->package_name);
  gssp_wipe_release_buffer(nullptr, &c->logon_data);
  std::free(c);
}

// The identity text, principal list flavour and logon data of a desired name.
struct Desired {
  SecretString text;
  // Set when the text was produced by converting the whole name to UTF-8. AcquireCred then turns
  // the identity into UTF-16 and builds the wide kind of principal list; otherwise the text is
  // used byte for byte.
  bool utf16 = false;
  SecretString identity, logon_data;
};

uint32_t ReadDesiredName(uint32_t* minor, const gssp_name* name, Desired* d) {
  uint32_t m = 0;
  bool found = false;
  // Looks for the first non-empty component of the default name type and takes its bytes as they
  // are. Only if there is none is the name as a whole converted to UTF-8 below.
  for (uint64_t i = 0; i < name->count && !found; ++i) {
    const gssp_name_component& c = name->components[i];
    if (c.type && gssp_oid_same(c.type, gssp_nt_default()) && c.value.length) {
      d->text.assign(static_cast<const char*>(c.value.value), c.value.length);
      found = true;
    }
  }
  if (!found) {
    kvgss_buffer_desc_struct utf8{0, nullptr};
    gssp_conversion conv{0, kFormUtf8, 0};
    if (gssp_utf_convert_name(&m, name, &utf8, &conv)) return St(minor, m, kGssNoCred);
    d->text.assign(static_cast<const char*>(utf8.value), utf8.length);
    // The converted text can hold a password, so it is wiped as it is released. The copy kept in
    // `d` is a SecretString.
    gssp_wipe_release_buffer(nullptr, &utf8);
    d->utf16 = true;
  }
  // The logon name may end in zeros that count in its length; a zero before
  // its end would cut the text short.
  while (!d->text.empty() && d->text.back() == '\0') d->text.pop_back();
  if (d->text.empty() || d->text.find('\0') != SecretString::npos) return St(minor, kSspiBadParameter, kGssNoCred);
  if (logon_has_explicit_credentials(SSPI_map_shared_status, &m, d->text.c_str())) return St(minor, m, kGssNoCred);
  char *positional = nullptr, *user = nullptr, *profile = nullptr;
  if (parse_logon_string_status(SSPI_map_shared_status, &m, d->text.c_str(), &positional, nullptr, nullptr, nullptr,
                                nullptr, nullptr, &user, &profile, nullptr, nullptr, nullptr, kLogonPrincipal))
    return St(minor, m, kGssNoCred);
  // The positional part of the logon name becomes the identity that AcquireCred parses as a
  // principal list. Without it `identity` stays empty and the provider gets no explicit identity.
  if (positional) d->identity = positional;
  // The logon data is a run of name=value items, each followed by a blank so that the next can be
  // appended directly. User scott with profile admin gives "user=scott profile=admin " with the
  // final blank kept.
  if (user) {
    d->logon_data.append("user=");
    AppendQuoted(&d->logon_data, user);
    d->logon_data.append(" ");
  }
  if (profile) {
    d->logon_data.append("profile=");
    AppendQuoted(&d->logon_data, profile);
    d->logon_data.append(" ");
  }
  logon_string_release(&positional);
  logon_string_release(&user);
  logon_string_release(&profile);
  return kGssComplete;
}

// Chooses the provider package from the desired mechanisms.
uint32_t SelectPackage(uint32_t* minor, const kvgss_OID_set_desc_struct* mechs, credential* c) {
  // The list is fetched on each call, so the choice follows what the provider offers at that
  // moment.
  std::vector<std::string> installed;
  if (sspi::Status s = sspi::CurrentProvider().EnumeratePackages(&installed)) return St(minor, s, kGssFailure);
  // The caller's order is the preference order: the first mechanism whose package is installed
  // wins. With SPNEGO listed before KRB5 and both installed, the result is "Negotiate". An OID
  // that cannot be turned into a mechanism name ends the search with an error, while a known name
  // without an installed package is passed over.
  for (uint64_t i = 0; mechs && i < mechs->count; ++i) {
    const char* name = nullptr;
    uint32_t m = 0;
    if (uint32_t major = gssp_oid_to_mechstr(&m, &mechs->elements[i], &name)) return St(minor, m, major);
    const char* package = PackageFor(name);
    if (!package || std::find(installed.begin(), installed.end(), package) == installed.end()) continue;
    // The package name and the one-member set belong to the credential from here on. If either
    // cannot be made, the caller's FreeCredential cleans up whichever exists.
    c->package_name = strdup(package);
    if (!c->package_name || OneOidSet(&m, &mechs->elements[i], &c->actual_mechs))
      return St(minor, kSspiNoMemory, kGssNoCred);
    return kGssComplete;
  }
  // Reached with a null or empty set, or when nothing matched. The credential then has neither a
  // package name nor actual mechanisms, and that is not reported as an error here.
  return kGssComplete;
}

// Works in a fixed order: read the name, build the identity, make the record, choose the package,
// ask the provider, then encrypt the logon data. The requested lifetime is ignored, and `time_rec`
// is set to 0 and left there. `*cred` is written only at the very end, so a failed call leaves it
// null.
uint32_t AcquireCred(uint32_t* minor, void* desired_name, uint32_t, const kvgss_OID_set_desc_struct* mechs, int usage,
                     void** cred, kvgss_OID_set* actual_mechs, uint32_t* time_rec) {
  if (!cred) return St(minor, kSspiInvalidHandle, kGssCallInaccessibleWrite);
  *cred = nullptr;
  if (actual_mechs) *actual_mechs = nullptr;
  if (time_rec) *time_rec = 0;
  if (usage < 0 || usage > 2) return St(minor, kSspiBadParameter, kGssFailure);
  Desired d;
  principal_list* list = nullptr;
  if (desired_name) {
    if (uint32_t major = ReadDesiredName(minor, static_cast<const gssp_name*>(desired_name), &d)) return major;
    if (!d.identity.empty()) {
      // A name given in the default type keeps its bytes and makes a narrow list. A converted one
      // goes from UTF-8 to UTF-16 first, and the wide copy is wiped once the list has been parsed
      // from it.
      if (!d.utf16) {
        list = principal_list_parse(d.identity.c_str(), 7);
      } else {
        kvgss_buffer_desc_struct in{d.identity.size(), d.identity.data()}, wide{0, nullptr};
        gssp_conversion conv{kFormUtf8, kFormUtf16, 0};
        uint32_t m = 0;
        if (gssp_utf_convert(&m, &in, &wide, &conv)) return St(minor, m, kGssNoCred);
        list = principal_list_parse_utf16(wide.value, wide.length, 7);
        gssp_wipe_release_buffer(nullptr, &wide);
      }
      if (!list) return St(minor, kSspiThirdPartyCred, kGssNoCred);
    }
  }
  struct FreeList {
    principal_list*& l;
    ~FreeList() { principal_list_free(l); }
  } free_list{list};
  // The identity only borrows: its pointers lead into `list`, which therefore has to outlive the
  // AcquireCredentials call.
  sspi::AuthIdentity id;
  if (list) {
    // One credential stands for one user, so a list naming several principals, or none, is
    // refused.
    if (principal_list_count(list) != 1) return St(minor, kSspiThirdPartyCred, kGssNoCred);
    // The logon name must name a user; a realm or password alone is not one.
    if (!principal_list_user(list, 0)) return St(minor, kSspiUnknownProperty, kGssNoCred);
    const bool wide = principal_list_is_utf16(list) == 1;
    // Lengths count bytes, or UTF-16 code units (a surrogate pair is two).
    auto put = [&](const principal_field* f, const void** p, uint32_t* n) {
      // An absent domain or password leaves the identity's pointer and length as they were
      // constructed.
      if (!f) return;
      *p = f->value;
      *n = uint32_t(wide ? f->length / 2 : f->length);
    };
    put(principal_list_user(list, 0), &id.user, &id.user_length);
    put(principal_list_domain(list, 0), &id.domain, &id.domain_length);
    put(principal_list_password(list, 0), &id.password, &id.password_length);
    id.flags = wide ? sspi::kIdentityUnicode : sspi::kIdentityAnsi;
    // The length is that of the text without its closing zero: 8 for the first name, 1 for the
    // comma and 9 for the second make 18. Change both lines together.
    id.package_list = "KERBEROS,NEGOTIATE";
    id.package_list_length = 18;
  }
  auto* c = static_cast<credential*>(std::calloc(1, sizeof(credential)));
  if (!c) return St(minor, kSspiNoMemory, kGssNoCred);
  c->handle = new (std::nothrow) sspi::Handle();
  if (!c->handle) {
    FreeCredential(c);
    return St(minor, kSspiNoMemory, kGssNoCred);
  }
  if (uint32_t major = SelectPackage(minor, mechs, c)) {
    FreeCredential(c);
    return major;
  }
  // Usage follows the GSS numbering: 1 is initiate, 2 is accept and 0 is both.
  const int use = usage == 1 ? sspi::kCredOutbound : usage == 2 ? sspi::kCredInbound : sspi::kCredBoth;
  int64_t expiry = 0;
  const sspi::Status s =
      sspi::CurrentProvider().AcquireCredentials(c->package_name, use, list ? &id : nullptr, c->handle, &expiry);
  // Clear the borrowed pointers before the list goes, so the identity does not refer to freed
  // memory. The list holds the plaintext password and is dropped as soon as the provider has
  // answered. Setting `list` to null matters because `free_list` holds a reference to this
  // variable and would otherwise free it a second time at scope end.
  id = {};
  principal_list_free(list);
  list = nullptr;
  if (s) {
    FreeCredential(c);
    return St(minor, s, SSPI_major_status(s));
  }
  c->usage = uint32_t(usage);
  // Layout 2 tells InitSecContext to put the 16-byte header in front of outgoing tokens and to
  // expect it on replies. A context copies this value from its credential.
  c->layout = 2;
  // Done only after the provider has accepted the credential. From here on, failure has two things
  // to undo: the provider's credential first, then the record that holds its handle.
  if (!d.logon_data.empty()) {
    kvgss_buffer_desc_struct plain{d.logon_data.size(), d.logon_data.data()};
    uint32_t m = 0;
    if (gssp_encrypt_buffer(&m, &plain, &c->logon_data)) {
      sspi::CurrentProvider().FreeCredentials(c->handle);
      FreeCredential(c);
      return St(minor, m, kGssFailure);
    }
  }
  uint32_t m = 0;
  // The caller gets a copy of the set, so releasing it does not touch the one the credential
  // keeps.
  if (actual_mechs && gssp_duplicate_oid_set(&m, c->actual_mechs, actual_mechs)) {
    sspi::CurrentProvider().FreeCredentials(c->handle);
    FreeCredential(c);
    return St(minor, m, kGssFailure);
  }
  *cred = c;
  return St(minor, kSspiOk, kGssComplete);
}

// Releasing a null credential succeeds, so a second release through the same variable is harmless:
// the first one set it to null.
uint32_t ReleaseCred(uint32_t* minor, void** cred) {
  if (!cred) return St(minor, kSspiInvalidHandle, kGssCallInaccessibleWrite);
  if (!*cred) return St(minor, kSspiOk, kGssComplete);
  auto* c = static_cast<credential*>(*cred);
  const sspi::Status s = sspi::CurrentProvider().FreeCredentials(c->handle);
  FreeCredential(c);
  // The record is gone whatever the provider said: never leave it dangling.
  *cred = nullptr;
  // A provider failure is still reported to the caller, although the record has already been freed
  // and must not be released again.
  return St(minor, s ? s : kSspiOk, SSPI_major_status(s));
}

uint32_t InquireCred(uint32_t* minor, void* cred, void** name, uint32_t* lifetime, int* usage, kvgss_OID_set* mechs) {
  if (name) *name = nullptr;
  if (mechs) *mechs = nullptr;
  if (!cred) return St(minor, kSspiInquireCred, kGssCallInaccessibleRead | kGssNoCred);
  auto* c = static_cast<credential*>(cred);
  uint32_t m = 0;
  if (name) {
    std::string text;
    // The name is asked from the provider rather than remembered, so it is also available for a
    // credential acquired without a desired name. It comes back as a new host-based name that the
    // caller releases.
    if (sspi::Status s = sspi::CurrentProvider().QueryCredentialsName(*c->handle, &text))
      return St(minor, s, SSPI_major_status(s));
    kvgss_buffer_desc_struct b{text.size(), text.data()};
    gssp_name* n = nullptr;
    if (gssp_import_name(&m, &b, gssp_nt_host_service(), &n)) return St(minor, m, kGssDefectiveCredential);
    *name = n;
  }
  // No expiry is kept in the credential, so its lifetime is reported as unlimited.
  if (lifetime) *lifetime = kIndefinite;
  if (usage) *usage = int(c->usage);
  if (mechs && gssp_duplicate_oid_set(&m, c->actual_mechs, mechs)) {
    // The name was already handed out above. Take it back, so that a failed call leaves the caller
    // nothing to release.
    if (name) gssp_release_name(nullptr, reinterpret_cast<gssp_name**>(name));
    return St(minor, m, kGssDefectiveCredential);
  }
  return St(minor, kSspiOk, kGssComplete);
}

// The provider target: the host-based service text with its host part
// (after the first "/" up to the first "@") in lower case.
bool TargetText(const gssp_name* name, std::string* out) {
  // The first component of the host-based type is preferred. Failing that, only a first component
  // without any type is accepted; a name whose first component has another type makes the call
  // fail.
  const gssp_name_component* chosen = nullptr;
  for (uint64_t i = 0; i < name->count && !chosen; ++i)
    if (name->components[i].type && gssp_oid_same(name->components[i].type, gssp_nt_host_service()))
      chosen = &name->components[i];
  if (!chosen) {
    if (!name->count || name->components[0].type) return false;
    chosen = &name->components[0];
  }
  out->assign(static_cast<const char*>(chosen->value.value), chosen->value.length);
  // The text goes to the provider as a zero-terminated string, so a zero inside it would silently
  // shorten the target to a different one.
  if (out->find('\0') != std::string::npos) return false;
  const size_t slash = out->find('/');
  const size_t from = slash == std::string::npos ? 0 : slash + 1;
  const size_t at = out->find('@');
  const size_t to = at == std::string::npos ? out->size() : at;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (size_t i = from; i < to; ++i) (*out)[i] = char(std::tolower(static_cast<unsigned char>((*out)[i])));
  return true;
}

// Tears down a context at any stage of its construction. The provider is told only when it has
// issued a valid handle, and the credential is released only when InitSecContext acquired it
// itself; one passed in by the caller stays the caller's.
void DeleteOwn(context* c) {
  if (!c) return;
  if (c->handle && c->handle->valid()) sspi::CurrentProvider().DeleteContext(c->handle);
  delete c->handle;
  if (c->owns_cred) {
    // ReleaseCred takes an untyped pointer by address and sets it to null, so it gets a local copy
    // instead of the typed member.
    void* cr = c->cred;
    ReleaseCred(nullptr, &cr);
  }
  std::free(c);
}

// The completing token when the server takes logon data.
uint32_t AttachLogonData(uint32_t* minor, context* c, const std::vector<uint8_t>& sspi_token,
                         kvgss_buffer_desc_struct* output) {
  kvgss_buffer_desc_struct plain{0, nullptr};
  uint32_t m = 0;
  // The completing token has the same form with or without logon data: when the credential has
  // none, a single blank is protected and sent in its place.
  if (c->has_logon_data) {
    if (gssp_decrypt_buffer(&m, &c->cred->logon_data, &plain)) return St(minor, m, kGssFailure);
  } else if (gssp_buffer_from_string(&m, &plain, " ")) {
    return St(minor, kSspiNoMemory, kGssFailure);
  }
  kvgss_buffer_desc_struct wrapped{0, nullptr};
  int conf = 0;
  const uint32_t major = krb5::Wrap(&m, c, 1, 0, &plain, &conf, &wrapped);
  // Wipe before looking at the result, so the decrypted logon data is gone on the failure path as
  // well.
  gssp_wipe_release_buffer(nullptr, &plain);
  if (major) return St(minor, kSspiEncryptLogData, kGssFailure);
  const uint64_t p = wrapped.length, t = sspi_token.size();
  // When the provider also has a last token, the order is header, a 4-byte length of the protected
  // part, the protected part, then the provider's token. With p = 60 and t = 100 the total is 16 +
  // 4 + 60 + 100 = 180. Without a provider token the length field is left out and the protected
  // part fills the rest.
  const uint64_t total = kHeader + (t ? 4 : 0) + p + t;
  auto* buf = static_cast<uint8_t*>(std::malloc(total));
  if (!buf) {
    gssp_wipe_release_buffer(nullptr, &wrapped);
    return St(minor, kSspiNoMemory, kGssFailure);
  }
  const uint8_t flags = c->delegate ? kSspiFlagDelegate : 0;
  uint64_t at = kHeader;
  if (t) {
    krb5::PutU32(buf + at, uint32_t(p));
    at += 4;
  }
  std::memcpy(buf + at, wrapped.value, p);
  at += p;
  if (t) std::memcpy(buf + at, sspi_token.data(), t);
  // The length in the header leaves out the header itself, 164 in the example of 180 bytes.
  krb5::PutHeader(buf, kSspiContextToken, kSspiLogonDataStep, c->acceptor, uint32_t(total - kHeader), flags, 0);
  gssp_wipe_release_buffer(nullptr, &wrapped);
  // InitSecContext may already have stored an ordinary token with the same provider bytes here. It
  // is released because the combined one replaces it.
  gssp_release_buffer(nullptr, output);
  output->value = buf;
  output->length = total;
  c->state = krb5::kEstablished;
  return St(minor, kSspiOk, kGssComplete);
}

// One call performs one provider step. A null `*ctx` starts a new exchange; otherwise `input` must
// hold the server's reply. Until the provider accepts the first step, the new context belongs to
// this function, which deletes it on each failure. After that it belongs to the caller, who must
// delete it even when a later call fails.
uint32_t InitSecContext(uint32_t* minor, void* cred_arg, void** ctx, void* target, const kvgss_OID_desc_struct* mech,
                        uint32_t request_flags, uint32_t, void*, const kvgss_buffer_desc_struct* input,
                        kvgss_OID* actual_mech, kvgss_buffer_desc_struct* output, uint32_t* ret_flags,
                        uint32_t* time_rec) {
  if (!ctx) return St(minor, kSspiInvalidHandle, kGssCallInaccessibleWrite);
  if (actual_mech) *actual_mech = const_cast<kvgss_OID>(mech);
  std::string target_text;
  if (target && !TargetText(static_cast<const gssp_name*>(target), &target_text))
    return St(minor, kSspiBadTarget, kGssBadName);
  sspi::Provider& provider = sspi::CurrentProvider();
  const bool first = *ctx == nullptr;
  context* c = static_cast<context*>(*ctx);
  const uint8_t* reply = nullptr;
  uint64_t reply_length = 0;
  if (first) {
    // The initiator speaks first, so nothing can have arrived from the server yet.
    if (input && input->length) return St(minor, kSspiBadToken, kGssDefectiveToken);
    c = static_cast<context*>(std::calloc(1, sizeof(context)));
    if (!c) return St(minor, kSspiNoMemory, kGssNoContext);
    c->handle = new (std::nothrow) sspi::Handle();
    if (!c->handle) {
      std::free(c);
      return St(minor, kSspiNoMemory, kGssNoContext);
    }
    // Without a caller's credential the context acquires an initiate-only one for just this
    // mechanism and marks it as owned, so that DeleteOwn releases it. The mark is set only after
    // success; the failure path can therefore call DeleteOwn with no credential to release.
    if (!cred_arg) {
      kvgss_OID_set set = nullptr;
      uint32_t m = 0;
      void* own = nullptr;
      uint32_t major = OneOidSet(&m, mech, &set);
      if (!major) major = AcquireCred(&m, nullptr, kIndefinite, set, 1, &own, nullptr, nullptr);
      gssp_release_oid_set(nullptr, &set);
      if (major) {
        DeleteOwn(c);
        return St(minor, kSspiOwnCred, kGssNoCred);
      }
      c->cred = static_cast<credential*>(own);
      c->owns_cred = 1;
    } else {
      c->cred = static_cast<credential*>(cred_arg);
    }
    c->chunk_size = krb5::kChunkSize;
    c->chunk_limit = krb5::kChunkLimit;
    // Noted at the start, since it decides later whether a server that takes no logon data ends
    // the exchange.
    c->has_logon_data = c->cred->logon_data.length ? 1 : 0;
    uint32_t m = 0;
    if (uint32_t major = gssp_get_bool_mech_property(&m, mech, kPropMechanismIgnoresQop, &c->ignores_qop)) {
      DeleteOwn(c);
      return St(minor, m, major);
    }
    c->delegate = (request_flags & 1) ? 1 : 0;
  } else {
    // These checks run before the provider sees the reply, so a rejected reply leaves the context
    // as it was.
    if (!input || !input->value || !input->length) return St(minor, kSspiBadToken, kGssDefectiveToken);
    reply = static_cast<const uint8_t*>(input->value);
    reply_length = input->length;
    if (c->layout == 2) {
      // A reply without room for our header is a defective token.
      if (reply_length < kHeader) return St(minor, kSspiBadToken, kGssDefectiveToken);
      // Byte 2 of the header is the step and the capability word starts at byte 9. Only the
      // server's first reply states capabilities. If the credential carries logon data and the
      // server does not take it, the exchange stops instead of silently dropping the data.
      if (reply[2] == kSspiFirstStep && c->has_logon_data && !(krb5::GetU32(reply + 9) & kSspiCanSendLogonData))
        return St(minor, kSspiNoLogDataCapability, kGssFailure);
    }
  }
  credential* cr = cred_arg ? static_cast<credential*>(cred_arg) : c->cred;
  uint32_t max_token = 0;
  // The provider's upper bound for a token of this package sizes the output buffer below.
  if (sspi::Status s = provider.QueryPackageMaxToken(cr->package_name ? cr->package_name : "", &max_token)) {
    if (first) DeleteOwn(c);
    return St(minor, s, kGssFailure);
  }
  if (!output) {
    if (first) DeleteOwn(c);
    return St(minor, kSspiNullOutput, kGssFailure);
  }
  *output = {0, nullptr};
  // The provider writes its token directly behind the space left for the header, so the header can
  // be filled in afterwards without moving the token.
  const uint32_t offset = cr->layout == 2 ? kHeader : 0;
  std::vector<uint8_t> out(uint64_t(max_token) + offset, 0);
  // Bit values are those of GSS: 1 delegation, 2 mutual authentication, 16 confidentiality, 32
  // integrity. Mutual authentication is requested in every case, and asking for either protection
  // asks for both. A request of 1 becomes 3, and 16 becomes 16 + 32 + 2 = 50.
  uint32_t flags = request_flags;
  if (flags & 1) flags |= 2;
  if ((flags & 16) && !(flags & 32)) flags |= 32;
  if ((flags & 32) && !(flags & 16)) flags |= 16;
  flags |= 2;
  sspi::Buffer in_buf{0, sspi::kBufferToken, nullptr};
  if (!first) {
    // The provider sees only its own bytes, past our header. The subtraction cannot wrap, because
    // a reply shorter than the header was refused above for this layout.
    in_buf.data = const_cast<uint8_t*>(reply + offset);
    in_buf.length = uint32_t(std::min<uint64_t>(reply_length - offset, 0xFFFFFFFFu));
  }
  sspi::Buffer out_buf{max_token, sspi::kBufferToken, out.data() + offset};
  uint32_t attributes = 0;
  int64_t expiry = 0;
  // The provider fills a separate handle, and it is copied into the context only for the statuses
  // that mean progress. A failed step thus leaves the context's previous handle in place.
  sspi::Handle fresh;
  sspi::Status s = provider.InitializeContext(*cr->handle, first ? nullptr : c->handle,
                                              target ? target_text.c_str() : nullptr, sspi::FlagsFromGeneric(flags),
                                              first ? nullptr : &in_buf, &fresh, &out_buf, &attributes, &expiry);
  if (s == sspi::kOk || s == sspi::kContinueNeeded || s == sspi::kCompleteNeeded || s == sspi::kCompleteAndContinue)
    *c->handle = fresh;
  // The provider may want the token finished before it is sent. Once that is done, "complete
  // needed" turns into plain success, while "complete and continue" stays as it is and means
  // another round.
  if (s == sspi::kCompleteNeeded || s == sspi::kCompleteAndContinue) {
    const sspi::Status done = provider.CompleteAuthToken(*c->handle, &out_buf);
    if (done) s = done;
    else if (s == sspi::kCompleteNeeded) s = sspi::kOk;
  }
  if (s != sspi::kOk && s != sspi::kContinueNeeded && s != sspi::kCompleteAndContinue) {
    if (first) DeleteOwn(c);
    return St(minor, s, SSPI_major_status(s));
  }
  *ctx = c;
  // From here the context has been handed out, so the remaining failures no longer delete it. The
  // guard keeps an already established context from falling back to "under way".
  if (c->state != krb5::kEstablished) c->state = krb5::kUnderWay;
  c->layout = cr->layout;
  if (reply && c->layout == 2) {
    // Remembered once seen: a later reply without this flag does not turn it off.
    if (reply[8] & kSspiFlagChunked) c->chunked = 1;
    // The server's capabilities and the form it reads messages in are taken from its first reply
    // only and kept for the context's lifetime. A stream_form of 2 means one stream, 1 means
    // explicit lengths.
    if (reply[2] == kSspiFirstStep) {
      c->peer_caps = krb5::GetU32(reply + 9);
      c->stream_form = (reply[8] & kSspiFlagStream) ? 2 : 1;
    }
  }
  // Never trust a reported length beyond the space that was offered; the copies below use it as a
  // bound.
  const uint32_t t = std::min(out_buf.length, max_token);
  std::vector<uint8_t> token;
  if (c->layout == 2) {
    // When the provider produced nothing, no token is made at all, not even a bare header. The
    // header's length counts the provider's bytes only, and the capability word is sent with the
    // first step alone.
    if (t) {
      krb5::PutHeader(out.data(), kSspiContextToken, first ? kSspiFirstStep : kSspiLaterStep, c->acceptor, t,
                      c->delegate ? kSspiFlagDelegate : 0, first ? kSspiCanSendLogonData : 0);
      token.assign(out.begin(), out.begin() + kHeader + t);
    }
  } else {
    token.assign(out.begin(), out.begin() + t);
  }
  if (ret_flags) *ret_flags = sspi::FlagsToGeneric(attributes);
  if (!token.empty()) {
    void* p = std::malloc(token.size());
    if (!p) return St(minor, kSspiNoMemory, kGssFailure);
    std::memcpy(p, token.data(), token.size());
    *output = {token.size(), p};
  }
  // Asking for the lifetime makes expiry an error: a context already past its time yields no
  // token, and the one just stored is released.
  if (time_rec) {
    uint32_t m = 0;
    if (ExpiryToSeconds(&m, expiry, time_rec)) {
      gssp_release_buffer(nullptr, output);
      return St(minor, kSspiExpired, kGssContextExpired);
    }
  }
  // The provider has finished and the server's first reply asked for logon data. This must follow
  // the handle update above, because the data is protected with the completed context. The
  // provider's bytes are passed without our header, since AttachLogonData writes a new one.
  if (s == sspi::kOk && (c->peer_caps & kSspiCanSendLogonData)) {
    std::vector<uint8_t> sspi_token;
    if (t) sspi_token.assign(out.begin() + offset, out.begin() + offset + t);
    return AttachLogonData(minor, c, sspi_token, output);
  }
  const uint32_t major = SSPI_major_status(s);
  // Reached for completion without logon data; with it, AttachLogonData sets this state after its
  // token has been built.
  if (major == kGssComplete) c->state = krb5::kEstablished;
  return St(minor, s, major);
}

uint32_t DeleteSecContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* output) {
  // Deleting is local: no token for the peer is produced, and `output` comes back empty.
  if (!ctx || !*ctx) return St(minor, kSspiDeleteContext, kGssCallInaccessibleRead | kGssNoContext);
  DeleteOwn(static_cast<context*>(*ctx));
  *ctx = nullptr;
  if (output) *output = {0, nullptr};
  return St(minor, kSspiOk, kGssComplete);
}

uint32_t InquireContext(uint32_t* minor, void* ctx, void** source, void** target, uint32_t* lifetime, kvgss_OID* mech,
                        uint32_t* flags, int* local, int* open) {
  auto* c = static_cast<context*>(ctx);
  if (!c) return St(minor, kSspiInquireContext, kGssCallInaccessibleRead | kGssNoContext);
  sspi::Provider& p = sspi::CurrentProvider();
  // A context without a provider handle is queried through this empty one, which leaves it to the
  // provider's answers below to decide the result.
  sspi::Handle none;
  const sspi::Handle& h = c->handle ? *c->handle : none;
  uint32_t m = 0;
  gssp_name* src = nullptr;
  // The source name is handed out before the later queries run. Their failure paths call this to
  // take it back.
  auto drop_source = [&] {
    gssp_release_name(nullptr, &src);
    if (source) *source = nullptr;
  };
  std::string client, server;
  // Names the provider cannot supply do not fail the call, in contrast to the package name and
  // flags further down. Each name is imported as a new host-based name that the caller releases.
  if (p.QueryNativeNames(h, &client, &server) == sspi::kOk) {
    if (source) {
      kvgss_buffer_desc_struct b{client.size(), client.data()};
      if (uint32_t major = gssp_import_name(&m, &b, gssp_nt_host_service(), &src)) return St(minor, m, major);
      *source = src;
    }
    if (target) {
      kvgss_buffer_desc_struct b{server.size(), server.data()};
      gssp_name* dst = nullptr;
      if (uint32_t major = gssp_import_name(&m, &b, gssp_nt_host_service(), &dst)) {
        drop_source();
        return St(minor, m, major);
      }
      *target = dst;
    }
  }
  int64_t start = 0, expiry = 0;
  if (p.QueryLifespan(h, &start, &expiry) == sspi::kOk) {
    uint32_t seconds = 0;
    // An expired context fails the whole inquiry, even if the caller did not ask for the lifetime.
    // A provider that has no lifespan to report is answered with "indefinite" instead.
    if (ExpiryToSeconds(&m, expiry, &seconds)) {
      drop_source();
      return St(minor, kSspiExpired, kGssContextExpired);
    }
    if (lifetime) *lifetime = seconds;
  } else if (lifetime) {
    *lifetime = kIndefinite;
  }
  std::string package;
  if (p.QueryPackageName(h, &package)) {
    drop_source();
    return St(minor, sspi::LastError(), kGssNoContext);
  }
  // Points at the static descriptors above, not at a copy. A package other than the two known ones
  // gives null.
  if (mech) *mech = package == "Kerberos" ? &kKrb5Oid : package == "Negotiate" ? &kSpnegoOid : nullptr;
  uint32_t f = 0;
  if (p.QueryFlags(h, &f)) {
    drop_source();
    return St(minor, sspi::LastError(), kGssNoContext);
  }
  if (flags) *flags = sspi::FlagsToGeneric(f);
  if (local) *local = c->acceptor ? 0 : 1;
  // Reported as 2 once established and 0 before.
  if (open) *open = c->state == krb5::kEstablished ? 2 : 0;
  return St(minor, kSspiOk, kGssComplete);
}

uint32_t ContextTime(uint32_t* minor, void* ctx, uint32_t* seconds) {
  auto* c = static_cast<context*>(ctx);
  if (!c) return St(minor, kSspiInvalidHandle, kGssCallInaccessibleWrite);
  if (!seconds) return St(minor, kSspiBadParameter, kGssCallInaccessibleWrite);
  // Before the provider has issued a handle there is no lifespan to ask for, so the time is set to
  // 0 and the call fails.
  if (!c->handle || !c->handle->valid()) {
    *seconds = 0;
    return St(minor, kSspiContextTime, kGssCallInaccessibleRead | kGssNoContext);
  }
  int64_t start = 0, expiry = 0;
  if (sspi::CurrentProvider().QueryLifespan(*c->handle, &start, &expiry)) return St(minor, sspi::LastError(), kGssFailure);
  return ExpiryToSeconds(minor, expiry, seconds);
}

// The answer is the same for KRB5 and SPNEGO, so the mechanism argument is ignored.
uint32_t InquireNamesForMech(uint32_t* minor, const kvgss_OID_desc_struct*, kvgss_OID_set* types) {
  if (!types) return St(minor, kSspiNoOutputAccess, kGssCallInaccessibleWrite);
  const kvgss_OID_desc_struct* names[] = {gssp_nt_host_service(), gssp_nt_default(), gssp_nt_utf8(),
                                          gssp_nt_utf16(),        gssp_nt_utf32(),   gssp_nt_ibm1047()};
  return slot_oid_set(minor, kSspiOk, names, std::size(names), types);
}

uint32_t IndicateMechs(uint32_t* minor, kvgss_OID_set* mechs) {
  uint32_t m = 0;
  if (!mechs) return St(minor, kSspiNoOutputAccess, kGssCallInaccessibleWrite);
  if (uint32_t major = gssp_create_empty_oid_set(&m, mechs)) return St(minor, m, major);
  // A mechanism is listed if a nameless initiate credential can be acquired for it right now; the
  // credential is released again at once. Failures only leave the mechanism out, so the call can
  // succeed with an empty set.
  for (const char* name : {"KRB5", "SPNEGO"}) {
    const kvgss_OID_desc_struct* oid = nullptr;
    if (gssp_mechstr_to_oid(&m, name, &oid) != kGssComplete) continue;
    kvgss_OID_set one = nullptr;
    if (OneOidSet(&m, oid, &one)) continue;
    void* cred = nullptr;
    if (AcquireCred(&m, nullptr, 0, one, 1, &cred, nullptr, nullptr) == kGssComplete) {
      gssp_add_oid_set_member(&m, oid, mechs);
      ReleaseCred(&m, &cred);
    }
    gssp_release_oid_set(nullptr, &one);
  }
  return St(minor, kSspiOk, kGssComplete);
}

uint32_t DisplayStatus(uint32_t* minor, uint32_t value, int type, const kvgss_OID_desc_struct*,
                       uint32_t* message_context, kvgss_buffer_desc_struct* text) {
  // Type 2 is the GSS code for a mechanism status, the only kind explained here.
  if (type != 2) return St(minor, kSspiBadStatusType, kGssBadStatus);
  const char* t = SSPI_status_text(value);
  if (!text) return St(minor, kSspiNullOutput, kGssFailure);
  // The text is stored before the check for "?", the mark for an unknown code. For such a code the
  // caller gets both a bad-status result and a "?" text, which it still has to release.
  if (gssp_buffer_from_string(nullptr, text, t)) return St(minor, kSspiNoMemory, kGssFailure);
  if (std::strcmp(t, "?") == 0) return St(minor, kSspiNotOurStatus, kGssBadStatus);
  if (message_context) *message_context = 0;
  return St(minor, kSspiOk, kGssComplete);
}

uint32_t Configure(uint32_t* minor, int, const kvgss_buffer_desc_struct*, kvgss_buffer_desc_struct* warning) {
  if (warning) gssp_release_buffer(nullptr, warning);
  // The framework calls once per configuration element sharing this table.
  if (g_configure_calls.fetch_add(1) != 0) return St(minor, kSspiOk, kGssComplete);
  std::string text;
  // The position in this array is also the index into `g_configs`.
  const char* names[] = {"KRB5", "SPNEGO"};
  for (int i = 0; i < 2; ++i) {
    const char* name = names[i];
    const kvgss_OID_desc_struct* oid = nullptr;
    uint32_t m = 0;
    if (gssp_mechstr_to_oid(&m, name, &oid) != kGssComplete) continue;
    mech_config*& cfg = g_configs[i];
    // Settings that cannot be loaded disable that one mechanism without a warning, and the loop
    // goes on to the other.
    if (load_mech_config(&m, name, &cfg)) {
      if (uint32_t major = gssp_disable_mech(&m, oid)) return St(minor, m, major);
      continue;
    }
    // Authorization without an LDAP configuration needs a configured system name. If it is
    // missing, the mechanism is disabled and a line is added to the warning; both mechanisms can
    // add theirs, each starting on a new line.
    if (cfg->AuthorizationSupported && !cfg->UseLdapConfig && !cfg->LdapSystemFQDN) {
      if (uint32_t major = gssp_disable_mech(&m, oid)) return St(minor, m, major);
      text += std::string("\n") + name + " Mechanism Disabled:(" + SSPI_status_text(kSspiNoSystemFqdn) + ")";
    }
  }
  if (warning && !text.empty() && gssp_buffer_from_string(nullptr, warning, text.c_str()))
    return St(minor, kSspiNoMemory, kGssFailure);
  return St(minor, kSspiOk, kGssComplete);
}

// The context's client as domain and user, UTF-8.
uint32_t ClientDomainUser(uint32_t* minor, context* c, std::string* domain, std::string* user) {
  if (!c || !c->handle || !c->handle->valid() || !domain || !user)
    return St(minor, kSspiInvalidHandle, kGssCallInaccessibleRead | kGssNoContext);
  std::u16string name;
  if (sspi::CurrentProvider().QueryUserName(*c->handle, &name)) return St(minor, sspi::LastError(), kGssFailure);
  // The provider gives the client as domain and user joined by a backslash, split at the first
  // one: EXAMPLE\scott gives EXAMPLE and scott. A name without a backslash fails the call.
  const size_t slash = name.find(u'\\');
  if (slash == std::u16string::npos) return St(minor, sspi::LastError(), kGssFailure);
  auto convert = [&](const std::u16string& part, std::string* out) -> uint32_t {
    out->clear();
    // An empty part is a valid result and skips the converter. Otherwise the length passed on is
    // in bytes, two for each UTF-16 unit.
    if (part.empty()) return kGssComplete;
    kvgss_buffer_desc_struct in{part.size() * 2, const_cast<char16_t*>(part.data())}, utf8{0, nullptr};
    gssp_conversion conv{kFormUtf16, kFormUtf8, 0};
    uint32_t m = 0;
    if (gssp_utf_convert(&m, &in, &utf8, &conv)) return St(minor, m, kGssFailure);
    out->assign(static_cast<const char*>(utf8.value), utf8.length);
    gssp_wipe_release_buffer(nullptr, &utf8);
    return kGssComplete;
  };
  if (uint32_t major = convert(name.substr(0, slash), domain)) return major;
  return convert(name.substr(slash + 1), user);
}

void PutRecord(std::vector<uint8_t>* out, uint16_t type, const std::string& value) {
  // The cap keeps the record size within its 16-bit field: 65520 + 10, rounded down to a multiple
  // of 4, is 65528.
  const uint16_t n = uint16_t(std::min<size_t>(value.size(), 0xFFF0));
  // Six bytes of head, the value and at least one zero, rounded up to a multiple of 4. The value
  // scott has n = 5, and 15 rounds down to 12, exactly 6 + 5 + 1. With n = 6 the size is 16.
  const uint16_t size = uint16_t((n + 7 + 3) & ~3u);
  const size_t at = out->size();
  // Growing with zeros supplies the terminator and the padding. The three fields are then copied
  // in the machine's own byte order.
  out->resize(at + size, 0);
  std::memcpy(out->data() + at, &type, 2);
  std::memcpy(out->data() + at + 2, &size, 2);
  std::memcpy(out->data() + at + 4, &n, 2);
  std::memcpy(out->data() + at + 6, value.data(), n);
}

uint32_t InquireProperties(uint32_t* minor, void* ctx, kvgss_buffer_desc_struct* records, int) {
  auto* c = static_cast<context*>(ctx);
  if (!c) return St(minor, kSspiProperties, kGssCallInaccessibleRead | kGssNoContext);
  if (!c->handle || !c->handle->valid()) return St(minor, kSspiInvalidHandle, kGssCallInaccessibleRead | kGssNoContext);
  if (!records) return St(minor, kSspiBadParameter, kGssCallInaccessibleWrite);
  *records = {0, nullptr};
  // Before the exchange is complete there is no client to describe, so the caller gets success
  // with an empty buffer.
  if (c->state != krb5::kEstablished) return St(minor, kSspiOk, kGssComplete);
  std::string domain, user;
  if (uint32_t major = ClientDomainUser(minor, c, &domain, &user)) return major;
  // The mechanism comes from the credential's set, whose first member is the one SelectPackage
  // chose. With no credential or an empty set the call fails below.
  const kvgss_OID_desc_struct* oid =
      c->cred && c->cred->actual_mechs && c->cred->actual_mechs->count ? &c->cred->actual_mechs->elements[0] : nullptr;
  const char* name = nullptr;
  const char* dotted = nullptr;
  uint32_t m = 0;
  if (!oid || gssp_oid_to_mechstr(&m, oid, &name) || gssp_find_mech_oidstr(&m, name, &dotted)) {
    Wipe(&user);
    return St(minor, m ? m : kSspiProperties, kGssFailure);
  }
  kvgss_buffer_desc_struct mech_records{0, nullptr};
  if (uint32_t major =
          build_mech_user_properties(SSPI_map_shared_status, &m, nullptr, &mech_records, 1, name, dotted, oid)) {
    Wipe(&user);
    return St(minor, m, major);
  }
  // The result is the user record, the domain record and then the mechanism's own records, joined
  // into one block that the caller releases. The working copy is wiped after being copied out
  // because it contains the user's name.
  std::vector<uint8_t> out;
  PutRecord(&out, 9, user);
  PutRecord(&out, 10, domain);
  const auto* r = static_cast<const uint8_t*>(mech_records.value);
  out.insert(out.end(), r, r + mech_records.length);
  gssp_release_buffer(nullptr, &mech_records);
  Wipe(&user);
  void* p = std::malloc(out.size());
  if (!p) return St(minor, kSspiNoMemory, kGssDefectiveToken);
  std::memcpy(p, out.data(), out.size());
  protect_wipe(out.data(), out.size());
  *records = {out.size(), p};
  return St(minor, kSspiOk, kGssComplete);
}

uint32_t QopLevelFromName(uint32_t* minor, const kvgss_OID_desc_struct* mech, const kvgss_buffer_desc_struct*,
                          int32_t* level) {
  uint32_t m = 0;
  const uint32_t major = gssp_check_qop_level(&m, mech, nullptr, level);
  // The upper 16 bits of a GSS major status hold the errors and the lower ones only extra
  // information. Anything without an error bit is reported as plain success.
  if (major & 0xFFFF0000u) return St(minor, m, major);
  return St(minor, kSspiOk, major & 0xFFFF0000u);
}

uint32_t QopLevelToName(uint32_t* minor, const kvgss_OID_desc_struct* mech, int32_t level,
                        kvgss_buffer_desc_struct* name) {
  uint32_t m = 0;
  const uint32_t major = gssp_default_qop_name(&m, mech, level, name);
  if (major & 0xFFFF0000u) return St(minor, m, major);
  return St(minor, kSspiOk, major & 0xFFFF0000u);
}

}  // namespace

// Turns the result numbers of shared helpers into this mechanism's codes; it is passed to the
// logon name and property helpers as a callback. The position in the table is the number, so
// entries must not be reordered: 0 gives kSspiOk, 1 gives kSspiNoMemory and 7 gives
// kSspiBadParameter. A value beyond the table is returned unchanged, which lets a finished status
// code pass through.
uint32_t SSPI_map_shared_status(uint32_t index) {
  static const uint32_t kMap[] = {0x23000258, 0xE3000264, 0xE300025A, 0xE3000275, 0xE300025A, 0xE300026D, 0xE300028D,
                                  0xE300025F, 0xE300027C, 0xE300027D, 0xE300027E, 0xE300027F, 0xE3000280, 0xE3000281,
                                  0xE3000282, 0xE3000283, 0xE3000284, 0xE3000285, 0xE3000286, 0xE300028B, 0xE3000287,
                                  0xE3000289, 0xE3000288, 0xE300028A, 0xE300028C, 0};
  return index < std::size(kMap) ? kMap[index] : index;
}

uint32_t SSPI_major_status(uint32_t status) {
  // "Complete needed" has no case and would count as a failure, so InitSecContext turns it into
  // success before asking here.
  switch (status) {
    case sspi::kOk: return kGssComplete;
    case sspi::kContinueNeeded:
    case sspi::kCompleteAndContinue: return kGssContinueNeeded;
    case sspi::kInvalidHandle: return kGssNoContext;
    case sspi::kUnsupportedFunction: return kGssUnavailable;
    case sspi::kInvalidToken: return kGssDefectiveToken;
    case sspi::kQopNotSupported: return kGssBadQop;
    case sspi::kNoCredentials: return kGssCredentialsExpired;
    // The supplementary GSS bit for a token out of sequence. It lies in the lower half, so a
    // caller testing only the error bits does not see it as a failure.
    case sspi::kOutOfSequence: return 8;
    case sspi::kBadPackageId: return kGssBadMech;
    case sspi::kContextExpired: return kGssContextExpired;
    case sspi::kIncompleteMessage: return kGssBadMic;
    case sspi::kWrongPrincipal: return kGssBadName;
    case sspi::kWrongCredentialHandle: return kGssDefectiveCredential;
    case sspi::kBadBindings: return kGssBadBindings;
    default: return kGssFailure;
  }
}

const char* SSPI_status_text(uint32_t minor) {
  static const gssp_status_text_entry kTexts[] = {
#include "src/kvgss/krb5/krb5_texts.inc"
  };
  // DisplayStatus compares the result with "?" to recognise a code that has no text, so that
  // answer must stay in step with the lookup.
  return gssp_find_status_text(kTexts, minor);
}

bool sspi_register_builtin() { return kvgss_set_builtin_init("SSPI_init", SSPI_init); }

const kvgss_mech_function_table* SSPI_init() {
  // The one table serves both mechanisms and lives as long as the process, so the returned pointer
  // stays valid. Each call fills it again with the same entries.
  static kvgss_mech_function_table table;
  kvgss_begin_mech_table(&table, AcquireCred, ReleaseCred, InquireCred, InitSecContext);
  table.delete_sec_context = DeleteSecContext;
  table.inquire_context = InquireContext;
  table.context_time = ContextTime;
  table.inquire_names_for_mech = InquireNamesForMech;
  table.indicate_mechs = IndicateMechs;
  table.display_status = DisplayStatus;
  table.configure = Configure;
  table.inquire_properties_for_user = InquireProperties;
  table.qop_level_from_name = QopLevelFromName;
  table.qop_level_to_name = QopLevelToName;
  // The slots for protecting messages are filled by the krb5 code that also provides Wrap, which
  // AttachLogonData calls directly.
  krb5::FillMessageSlots(&table);
  return &table;
}

}  // namespace kvgss
