// The driver's entry points over the generic security services layer.
#include "korvsso/korvsso.h"

#include <openssl/crypto.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <string>

#include "korvsso/korvsso_log.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/jwt/jwt.h"
#include "src/kvgss/kvnego/kvnego.h"
#include "src/kvgss/krb5/krb5.h"
#include "src/kvgss/ldap/ldap.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/mech_table.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/protect/protect.h"

namespace kvgss {

namespace {

bool g_configured = false;  // the driver serialises the first call with its own lock
constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// The parcel flavor of the database's AuthMech parcel.
constexpr uint16_t kAuthMechFlavor = 167;

// For buffers that can hold logon data or a password. A plain release would hand the bytes back to
// the allocator as they are.
void Wipe(kvgss_buffer_desc_struct* b) { gssp_wipe_release_buffer(nullptr, b); }

// Integers in the parcel are big-endian whatever the host: bytes 00 A7 give 167. The property
// records of the library are read in host order instead, with memcpy.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Copies up to 8 characters of a mechanism's name, blank-padded.
void CopyName(char dst[8], const kvgss_buffer_desc_struct& name) {
  // The blanks go in first, so KV2 ends up followed by five of them, and a longer name is cut at
  // eight. No terminator is written, so readers must bound the field at 8. name.value must not be
  // null.
  std::memcpy(dst, kBlanks, 8);
  std::memcpy(dst, name.value, name.length < 8 ? name.length : 8);
}

}  // namespace

// Clears only this file's flag, so that the next do_gss_inquire_version_v2 calls kvgss_configure
// again.
void korvsso_testing_reset() { g_configured = false; }

void korvsso_log(const char* level, int line, const char* format, ...) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  // Microseconds are cut to milliseconds and zero-padded: 12345 prints as .012.
  std::printf("%s.%03d [tid %ld] KORVSSO-%s %s:%d ", stamp, static_cast<int>(tv.tv_usec / 1000),
              static_cast<long>(syscall(SYS_gettid)), level, "korvsso", line);
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::printf("\n");
  std::fflush(stdout);
}

// Logs an object identifier as hex and in dotted form. A null one logs nothing, and bytes past the
// first 64 are left out, which bounds the line.
void korvsso_log_buffer(int line, const char* label, const kvgss_OID_desc_struct* oid) {
  if (!oid) return;
  std::string hex, dotted;
  const auto* b = static_cast<const uint8_t*>(oid->elements);
  char tmp[24];
  for (uint32_t i = 0; i < oid->length && i < 64; ++i) {
    std::snprintf(tmp, sizeof tmp, "%s%02x", i ? " " : "", b[i]);
    hex += tmp;
  }
  if (oid->length) {
    // The first byte packs two arcs: 0x2B is 43, which gives 1 and 3.
    dotted = std::to_string(b[0] / 40) + "." + std::to_string(b[0] % 40);
    uint64_t arc = 0;
    for (uint32_t i = 1; i < oid->length && i < 64; ++i) {
      // Later arcs are base 128 with the high bit set on every byte but the last: 8C 65 gives 12 *
      // 128 + 101 = 1637. The final byte closes its arc even with the high bit set, so a cut-off
      // encoding still shows what was gathered.
      arc = arc << 7 | (b[i] & 0x7F);
      if (!(b[i] & 0x80) || i + 1 == oid->length) {
        dotted += "." + std::to_string(arc);
        arc = 0;
      }
    }
  }
  korvsso_log("DEBUG", line, "%s length = %d (0x%02x) raw hex bytes = %s oid = %s", label, oid->length, oid->length,
              hex.c_str(), dotted.c_str());
}

uint32_t get_mech_properties(uint32_t flags, uint32_t* minor, const kvgss_OID_desc_struct* mech,
                             mech_properties_struct* out) {
  TRACE("> enter get_mech_properties");
  // Cleared before the inquiry, so a failed call leaves zeros and no values from an earlier
  // mechanism.
  std::memset(out, 0, sizeof *out);
  if (flags & kKorvssoDebug) korvsso_log_buffer(__LINE__, "get_mech_properties", mech);
  kvgss_buffer_desc_struct props{0, nullptr};
  uint32_t major = kvgss_inquire_properties_for_mech(minor, mech, &props);
  const auto* p = static_cast<const uint8_t*>(props.value);
  // Each record starts with 12 bytes: id, record length, kind and value. The loop body is skipped
  // when the inquiry failed or returned no data. The fields are copied out with memcpy because a
  // record need not be aligned.
  for (uint64_t at = 0; major == kGssComplete && p && at + 12 <= props.length;) {
    uint16_t id, len;
    uint32_t kind, value;
    std::memcpy(&id, p + at, 2);
    std::memcpy(&len, p + at + 2, 2);
    std::memcpy(&kind, p + at + 4, 4);
    std::memcpy(&value, p + at + 8, 4);
    // A length under 12 could not cover the header, and 0 would keep the loop in place for good.
    // Either that or a record running past the end stops the walk; what was read so far stays in
    // out.
    if (len < 12 || at + len > props.length) break;
    if (kind == kPropText) value = 0;  // a text is not a number
    // The services properties set the generic request flags: delegation 1,
    // mutual 2, replay 4, sequence 8, confidentiality 16, integrity 32,
    // anonymity 64.
    switch (id) {
      case kPropDefaultMechanism:
        out->DefaultMechanism = value;
        DEBUG("get_mech_properties kvgss_DataId=%d DefaultMechanism=%d", id, value);
        break;
      case kPropDefaultNegotiatingMechanism: out->DefaultNegotiatingMechanism = value; break;
      case kPropDelegateCredentials: if (value) out->desired_services |= 1; break;
      case kPropMutualAuthentication: if (value) out->desired_services |= 2; break;
      case kPropReplayDetection: if (value) out->desired_services |= 4; break;
      case kPropOutOfSequenceDetection: if (value) out->desired_services |= 8; break;
      case kPropConfidentialityDesired: if (value) out->desired_services |= 16; break;
      case kPropIntegrityDesired: if (value) out->desired_services |= 32; break;
      case kPropAnonymousAuthentication: if (value) out->desired_services |= 64; break;
      case kPropDesiredCredentialTime: out->desired_cred_time = value; break;
      case kPropDesiredContextTime: out->desired_ctx_time = value; break;
      case kPropGenerateCredentialFromLogon:
        out->generate_cred_from_logon = value;
        DEBUG("get_mech_properties kvgss_DataId=%d generate_cred_from_logon=%d", id, value);
        break;
      case kPropNegotiationSupported: out->negotiation_supported = value; break;
      // Unknown ids are passed over by their length, so further properties in the list do no harm.
      default: break;
    }
    at += len;
  }
  kvgss_release_buffer(nullptr, &props);
  TRACE("< leave get_mech_properties maj_stat=%d (0x%X)", major, major);
  return major;
}

// Finds a mechanism by its blank-padded name, ignoring case, so "ldap    " matches LDAP. Finding
// nothing is not an error: the result is kGssComplete with *out null, which callers must check. A
// hit points into the set and is valid only as long as the set is.
uint32_t korvsso_find_mech(uint32_t* minor, kvgss_OID_set set, const char name[8], kvgss_OID* out) {
  *out = nullptr;
  // Counts the characters before the first blank, 3 for "KV2     ". The lengths must agree below,
  // so KV2 does not match a longer name that begins with it.
  size_t n = 0;
  while (n < 8 && name[n] != ' ') ++n;
  // A blank name means that none was given, which is a valid state for the server defaults.
  if (n == 0 || !set) return kGssComplete;
  for (uint64_t i = 0; i < set->count; ++i) {
    kvgss_buffer_desc_struct mech_name{0, nullptr};
    uint32_t major = kvgss_mech_name(minor, &set->elements[i], &mech_name, nullptr);
    if (major) return major;
    const bool same = mech_name.length == n && strncasecmp(static_cast<const char*>(mech_name.value), name, n) == 0;
    kvgss_release_buffer(nullptr, &mech_name);
    if (same) {
      *out = &set->elements[i];
      break;
    }
  }
  return kGssComplete;
}

// Makes the record that the other entry points work on. calloc zeroes it, so only fields whose
// default is not zero are set here. With mode 1 it also gets the local mechanisms and an empty
// common set; on failure there *p is null and nothing is left allocated.
uint32_t security_struct_init(uint32_t flags, uint32_t* minor, security_struct** p, int mode) {
  auto* s = static_cast<security_struct*>(std::calloc(1, sizeof(security_struct)));
  DEBUG("security_struct_init allocated %p", static_cast<void*>(s));
  if (!s) return KORVSSO_NOMEM_FAIL;
  // Seven characters and the terminating zero.
  std::memcpy(s->eye_catcher, "KORVSSO", 8);
  s->desired_char_set = gssp_nt_default();
  std::memcpy(s->userlgn_mech_name, kBlanks, 8);
  std::memcpy(s->server_default_mech_name, kBlanks, 8);
  std::memcpy(s->server_default_negomech_name, kBlanks, 8);
  s->desired_services_mask = 0xFFFFFFFF;
  if (mode == 1) {
    uint32_t major = kvgss_indicate_mechs(&s->min_stat, &s->local_mechs);
    if (!major) major = kvgss_create_empty_oid_set(&s->min_stat, &s->common_mechs);
    if (major) {
      // Copied out before the free, since min_stat lives inside the record.
      if (minor) *minor = s->min_stat;
      gssp_release_oid_set(nullptr, &s->local_mechs);
      std::free(s);
      *p = nullptr;
      return major;
    }
  }
  *p = s;
  return kGssComplete;
}

// Drops the state of one logon but leaves the mechanism sets and the server's defaults alone. With
// keep set, the user's mechanism choice, logon data and character set survive too. *p must point
// to a record; it is not checked.
uint32_t korvsso_reset_struct(security_struct** p, bool keep) {
  security_struct* s = *p;
  gssp_release_buffer(nullptr, &s->korvsso_status);
  s->input_bindings = nullptr;
  s->desired_mech = s->actual_mech = nullptr;
  s->max_token_size = s->actual_services = s->actual_ctx_time = s->actual_cred_time = s->min_stat = 0;
  s->io_buffers_local = 0;
  std::memset(&s->mech_properties, 0, sizeof s->mech_properties);
  // The wallet buffers can carry a user name and password, so they are wiped, while the status
  // buffer above gets a plain release.
  for (auto* b : {&s->wallet_username, &s->wallet_password, &s->wallet_userlgn_data, &s->wallet_error_desc,
                  &s->wallet_kvpid})
    Wipe(b);
  uint32_t major = kGssComplete;
  if (s->cred_hdl) major = kvgss_release_cred(&s->min_stat, &s->cred_hdl);
  if (!major && s->target_name) major = kvgss_release_name(&s->min_stat, &s->target_name);
  if (!major && s->context_hdl) major = kvgss_delete_sec_context(&s->min_stat, &s->context_hdl, nullptr);
  if (!keep) {
    s->userlgn_mech = nullptr;
    Wipe(&s->userlgn_data);
    std::memcpy(s->userlgn_mech_name, kBlanks, 8);
    s->desired_char_set = gssp_nt_default();
  }
  return major;
}

uint32_t do_gss_inquire_version_v2(uint32_t flags, uint32_t* minor, kvgss_version_desc_struct* version,
                                   kvgss_buffer_desc_struct* messages) {
  TRACE("> enter do_gss_inquire_version_v2");
  TRACE("> enter gss_configure_library_v2 g_isKVGSSInitialized=%d", g_configured ? 1 : 0);
  if (!g_configured) {
    // The mechanisms built into this program take their built-in entries.
    kvgss_set_builtin_init("KV2_init", KV2_init);
    ldap_register_builtin();
    jwt_register_builtin();
    kvnego_register_builtin();
    sspi_register_builtin();
    DEBUG("Calling kvgss_configure with client_server=%d", 1);
    kvgss_buffer_desc_struct msgs{0, nullptr};
    uint32_t major = kvgss_configure(minor, 1, nullptr, &msgs);
    DEBUG("kvgss_configure returned maj_stat=%d (0x%X) min_stat=%d (0x%X)", major, major, minor ? *minor : 0,
          minor ? *minor : 0);
    // Another part of this process (the test gateway's acceptor, or a host
    // program) may have configured the library first; it is then ready, and
    // the order of those callers must not matter.
    constexpr uint32_t kAlreadyConfigured = 0xE1000094;
    // Only this one minor code is turned into success. Without it g_configured would stay false
    // and each later call would fail here again. Other failures are returned, and the next call
    // tries to configure again.
    if (major != kGssComplete && minor && *minor == kAlreadyConfigured) {
      major = kGssComplete;
      *minor = 0x21000064;
    }
    if (major == kGssComplete) g_configured = true;
    // The messages pass to the caller if there are any and the caller gave a place for them;
    // otherwise they are released here.
    if (msgs.length && messages) {
      *messages = msgs;
    } else {
      kvgss_release_buffer(nullptr, &msgs);
    }
    TRACE("< leave gss_configure_library_v2 maj_stat=%d (0x%X) g_isKVGSSInitialized=%d", major, major,
          g_configured ? 1 : 0);
    if (major) return major;
  } else {
    TRACE("< leave gss_configure_library_v2 maj_stat=%d (0x%X) g_isKVGSSInitialized=%d", 0, 0, 1);
  }
  uint32_t major = kvgss_inquire_version(minor, version);
  TRACE("< leave do_gss_inquire_version_v2");
  return major;
}

// Returns one block of fixed-size records: eight characters of name, D or blank for the default
// mechanism, Y or N for credentials from the logon, then zeros up to record_size. Ten bytes are
// always written, hence the lower limit. The block comes from calloc and belongs to the caller; on
// failure *records is null or untouched.
uint32_t gss_get_available_mechs(security_struct** p, uint32_t flags, uint32_t* minor, uint8_t** records,
                                 uint32_t* length, uint32_t record_size) {
  if (!p || !records || !length || !minor || record_size < 10) return KORVSSO_INVALID_ARG;
  *records = nullptr;
  *length = 0;
  kvgss_OID_set fresh = nullptr;
  kvgss_OID_set source = nullptr;
  if (*p) {
    // Once parcels have given common mechanisms, only those are listed; until then the local ones
    // are. These sets belong to the record, so fresh stays null and the release further down
    // leaves them alone.
    source = (*p)->common_mechs && (*p)->common_mechs->count ? (*p)->common_mechs : (*p)->local_mechs;
  } else {
    if (uint32_t major = kvgss_indicate_mechs(minor, &fresh)) return major;
    source = fresh;
  }
  const uint64_t count = source ? source->count : 0;
  // At least one record is allocated even for an empty list, so a null result can only mean that
  // memory ran out. The caller then gets a block with length 0.
  auto* out = static_cast<uint8_t*>(std::calloc(count ? count : 1, record_size));
  if (!out) {
    gssp_release_oid_set(nullptr, &fresh);
    return KORVSSO_NOMEM_FAIL;
  }
  kvgss_OID ntlm = nullptr, krb5 = nullptr, kv2 = nullptr;
  // These lookups only tell whether the current name is in the list as well. If one fails, its
  // pointer stays null and the legacy entry is reported.
  korvsso_find_mech(minor, source, "NTLM    ", &ntlm);
  korvsso_find_mech(minor, source, "KRB5    ", &krb5);
  korvsso_find_mech(minor, source, "KV2     ", &kv2);
  uint32_t written = 0, major = kGssComplete;
  for (uint64_t i = 0; i < count && major == kGssComplete; ++i) {
    kvgss_buffer_desc_struct name{0, nullptr};
    if ((major = kvgss_mech_name(minor, &source->elements[i], &name, nullptr))) break;
    std::string n(static_cast<const char*>(name.value), name.length);
    kvgss_release_buffer(nullptr, &name);
    // Legacy names are reported under the current one, once.
    if (n == "KV1") {
      // With KV1 and KV2 both present KV1 is dropped, as KV2 has its own entry. With KV1 alone it
      // is listed as KV2.
      if (kv2) continue;
      n = "KV2";
    } else if (n == "NTLMC") {
      if (ntlm) continue;
      n = "NTLM";
    } else if (n == "KRB5C") {
      if (krb5) continue;
      n = "KRB5";
    }
    // Placed by written, not by i, so skipped names leave no gap: the third mechanism after one
    // skip goes into the second record.
    uint8_t* rec = out + static_cast<size_t>(written) * record_size;
    std::memcpy(rec, kBlanks, 8);
    std::memcpy(rec, n.data(), n.size() < 8 ? n.size() : 8);
    mech_properties_struct props{};
    if ((major = get_mech_properties(flags, minor, &source->elements[i], &props))) break;
    rec[8] = props.DefaultMechanism == 1 ? 'D' : ' ';
    rec[9] = props.generate_cred_from_logon == 1 ? 'Y' : 'N';
    ++written;
  }
  gssp_release_oid_set(nullptr, &fresh);
  if (major) {
    std::free(out);
    return major;
  }
  *records = out;
  *length = written * record_size;
  return kGssComplete;
}

// Replaces the user's mechanism and logon data. mech_name must have eight readable characters,
// blank-padded, as they are copied without looking for a terminator. A null name keeps the present
// one, and a length of 0 clears the data.
uint32_t gss_set_user_mech_info(security_struct** p, uint32_t flags, uint32_t*, const char* mech_name,
                                const uint8_t* logon_data, size_t logon_length) {
  if (!p || !*p) return KORVSSO_INVALID_ARG;
  security_struct* s = *p;
  if (s->userlgn_mech) {
    s->userlgn_mech = nullptr;
    std::memcpy(s->userlgn_mech_name, kBlanks, 8);
  }
  // The old data must be wiped before its pointer is overwritten, or the block would leak with a
  // token in it.
  Wipe(&s->userlgn_data);
  if (mech_name) std::memcpy(s->userlgn_mech_name, mech_name, 8);
  if (logon_length > 65535) return KORVSSO_INVALID_ARG;
  if (logon_length) {
    if (!logon_data) return KORVSSO_INVALID_ARG;
    s->userlgn_data.value = std::malloc(logon_length);
    if (!s->userlgn_data.value) return KORVSSO_NOMEM_FAIL;
    std::memcpy(s->userlgn_data.value, logon_data, logon_length);
    s->userlgn_data.length = logon_length;
  }
  // Only the length of the logon data is logged, because the data itself may be a token or
  // password.
  DEBUG("gss_set_user_mech_info: userlgn_mech_name = [%.*s], userlgn_data.length = %d", 8, s->userlgn_mech_name,
        static_cast<int>(s->userlgn_data.length));
  return kGssComplete;
}

uint32_t gss_set_mech_char_set(security_struct** p, uint32_t*, uint32_t code) {
  if (!p || !*p) return KORVSSO_INVALID_ARG;
  // Only the low byte selects the set, so 447 (0x1BF) acts like 191. An unknown code leaves the
  // present choice in place.
  switch (code & 0xFF) {
    case 0: (*p)->desired_char_set = gssp_nt_default(); break;
    case 190: (*p)->desired_char_set = gssp_nt_utf16(); break;
    case 191: (*p)->desired_char_set = gssp_nt_utf8(); break;
    default: return KORVSSO_NAMETYPE_FAIL;
  }
  return kGssComplete;
}

uint32_t gss_set_gtw_negomech_level(security_struct** p, uint32_t level) {
  if (!p || !*p) return KORVSSO_INVALID_ARG;
  (*p)->gtw_negomech_level = level;
  return kGssComplete;
}

// Takes one parcel per call and adds its mechanism to common_mechs if this side has it too. The
// first call creates the record. It exists even if the parcel is then refused, so the caller still
// has to call gss_term.
uint32_t gss_append_common_mechs_list(security_struct** p, uint32_t flags, uint32_t* minor, const uint8_t* parcel,
                                      size_t n) {
  TRACE("> enter gss_append_common_mechs_list");
  if (!p || !parcel || !minor) return KORVSSO_INVALID_ARG;
  if (!*p) {
    if (uint32_t major = security_struct_init(flags, minor, p, 1)) return major;
  }
  security_struct* s = *p;
  if (n < 4) return KORVSSO_INVALID_ARG;
  const uint16_t flavor = Be16(parcel);
  DEBUG("gss_append_common_mechs_list() got parcel flavor %d", flavor);
  // Parcels of other flavors are ignored with success, so the caller need not sort them.
  if (flavor != kAuthMechFlavor) return kGssComplete;
  // Every field must lie inside both the parcel's own length and what arrived.
  const size_t total = Be16(parcel + 2);
  // The fixed part is 12 bytes: flavor and length of two bytes each, layout and identifier length
  // of four each. Bytes that arrived beyond the parcel's own length are ignored.
  if (total > n || total < 12) return KORVSSO_INVALID_ARG;
  const uint32_t layout = Be32(parcel + 4);
  const uint32_t l = Be32(parcel + 8);
  // Compared this way round because 12 + l would wrap in 32 bits: l = 0xFFFFFFFF would give 11 and
  // pass. total is at least 12 here, so the subtraction cannot go below zero.
  if (l == 0 || l > total - 12) return KORVSSO_INVALID_ARG;
  kvgss_OID_desc_struct oid{l, std::malloc(l)};
  if (!oid.elements) return KORVSSO_NOMEM_FAIL;
  std::memcpy(oid.elements, parcel + 12, l);
  uint32_t major = kGssComplete;
  kvgss_buffer_desc_struct name{0, nullptr};
  uint32_t m = 0;
  // A missing name is only logged, with its own minor code. The mechanism can still be added, but
  // it cannot become a default, since name.value stays null.
  if (uint32_t nm = kvgss_mech_name(&m, &oid, &name, nullptr)) {
    DEBUG("gss_append_common_mechs_list() could not obtain server_mech_name. maj_stat = 0x%X, min_stat = 0x%X", nm, m);
  } else {
    DEBUG("PclAUTHMECH contains server_mech_name = [%.*s]", static_cast<int>(name.length),
          static_cast<const char*>(name.value));
  }
  int present = 0;
  major = kvgss_test_oid_set_member(&s->min_stat, &oid, s->local_mechs, &present);
  // A mechanism that this side lacks is dropped without an error; the server may offer more than
  // the client has.
  if (!major && present) {
    major = kvgss_add_oid_set_member(&s->min_stat, &oid, &s->common_mechs);
    if (!major && layout == 1 && name.value) {
      // Sub-records follow the identifier directly. With l = 9 and total = 45 they start at 21,
      // which leaves room for two of 12 bytes.
      for (size_t at = 12 + l; at + 12 <= total;) {
        const uint16_t type = Be16(parcel + at);
        const uint16_t len = Be16(parcel + at + 2);
        if (len < 12 || at + len > total) break;  // a short or overlong sub-record ends the walk
        // The value is four bytes, and a bit set in any of them counts as true, so byte order does
        // not matter.
        const bool flag = parcel[at + 8] | parcel[at + 9] | parcel[at + 10] | parcel[at + 11];
        if (type == kPropDefaultMechanism && flag) {
          CopyName(s->server_default_mech_name, name);
          DEBUG("server_default_mech_name = [%.*s]", 8, s->server_default_mech_name);
        } else if (type == kPropDefaultNegotiatingMechanism && flag) {
          CopyName(s->server_default_negomech_name, name);
          DEBUG("server_default_negomech_name = [%.*s]", 8, s->server_default_negomech_name);
        }
        at += len;
      }
    }
    // Both defaults are pointers into common_mechs, so they are looked up again after each
    // addition, as growing the set may move its elements. A default that was not named or not
    // found stays null.
    if (!major) major = korvsso_find_mech(&s->min_stat, s->common_mechs, s->server_default_mech_name, &s->server_default_mech);
    if (!major)
      major = korvsso_find_mech(&s->min_stat, s->common_mechs, s->server_default_negomech_name, &s->server_default_negomech);
  }
  // Every path after the allocation of the identifier ends here, so both are released whatever
  // failed above. minor is written only on failure.
  kvgss_release_buffer(nullptr, &name);
  std::free(oid.elements);
  if (major) *minor = s->min_stat;
  return major;
}

// Takes one step of the logon: input is the server's last token, empty at first, and output is the
// token to send. The caller repeats it while kGssContinueNeeded comes back; context_hdl in the
// record carries the exchange from one call to the next.
uint32_t gss_call(security_struct** p, uint32_t flags, uint32_t* minor, const kvgss_buffer_desc_struct* input,
                  kvgss_buffer_desc_struct* output) {
  TRACE("> enter gss_call");
  if (minor) *minor = 0;
  if (!minor || !p || !*p) return KORVSSO_INVALID_ARG;
  security_struct* s = *p;
  if (flags & kKorvssoDebug) korvsso_log_buffer(__LINE__, "gss_call desired_mech", s->desired_mech);
  TRACE("> calling kvgss_init_sec_context");
  uint32_t major = kvgss_init_sec_context(&s->min_stat, s->cred_hdl, &s->context_hdl, s->target_name, s->desired_mech,
                                          s->mech_properties.desired_services, s->mech_properties.desired_ctx_time,
                                          nullptr, input, &s->actual_mech, output, &s->actual_services,
                                          &s->actual_ctx_time);
  TRACE("< completed kvgss_init_sec_context maj_stat=%d (0x%X)", major, major);
  // In GSS status codes the top byte holds calling errors and the next byte routine errors, while
  // the low sixteen bits only inform. So 0x000D0000 is a failure, and 1, continue needed, is not.
  if (major & 0x00FF0000 || major & 0xFF000000) {
    // Kept aside so that the caller gets the code of the failed step, whatever the debug inquiry
    // below returns.
    const uint32_t step_minor = s->min_stat;
    DEBUG("kvgss_init_sec_context() error: maj_stat=0x%X, min_stat=0x%X, context_hdl=%p", major, step_minor,
          static_cast<void*>(s->context_hdl));
    if ((flags & kKorvssoDebug) && s->context_hdl) {
      kvgss_buffer_desc_struct props{0, nullptr};
      uint32_t pm = 0;
      uint32_t pmaj = kvgss_inquire_properties_for_user(&pm, s->context_hdl, &props);
      if (pmaj) {
        DEBUG("kvgss_inquire_properties_for_user() error: maj_stat=0x%X, min_stat=0x%X", pmaj, pm);
      } else {
        // User-property records: 16-bit type, record size and value length,
        // then the value.
        const auto* b = static_cast<const uint8_t*>(props.value);
        for (uint64_t at = 0; b && at + 6 <= props.length;) {
          uint16_t id, len, tlen;
          std::memcpy(&id, b + at, 2);
          std::memcpy(&len, b + at + 2, 2);
          std::memcpy(&tlen, b + at + 4, 2);
          if (len < 6 || at + len > props.length) break;
          // The value has to fit inside its own record: a text of 10 bytes needs a record of at
          // least 16.
          if (id == kUserRecordNegotiationLog && 6u + tlen <= len)
            DEBUG("gss_call() KVNEGOLOG: [%.*s]", static_cast<int>(tlen), reinterpret_cast<const char*>(b + at + 6));
          at += len;
        }
      }
      kvgss_release_buffer(nullptr, &props);
    }
    *minor = step_minor;
    return major;
  }
  // Other informational bits are dropped, so the caller can compare the result with
  // kGssContinueNeeded directly. actual_mech is not read until the exchange is complete.
  if (major & kGssContinueNeeded) {
    *minor = s->min_stat;
    return kGssContinueNeeded;
  }
  // A negotiating mechanism can settle on another one, so the properties are read again for the
  // mechanism in use. gss_gen_cred_from_logon answers from them afterwards.
  major = get_mech_properties(flags, &s->min_stat, s->actual_mech, &s->mech_properties);
  if (flags & kKorvssoDebug) korvsso_log_buffer(__LINE__, "gss_call actual_mech", s->actual_mech);
  DEBUG("gss_call GenerateCredentialFromLogon = %d", s->mech_properties.generate_cred_from_logon);
  if (major) *minor = s->min_stat;
  return major;
}

uint32_t gss_gen_cred_from_logon(security_struct** p) {
  return (p && *p) ? (*p)->mech_properties.generate_cred_from_logon : 0;
}

// On success the name belongs to the caller, who gives it back with do_gss_release_buffer.
uint32_t gss_get_actual_mech_name(security_struct** p, uint32_t flags, uint32_t* minor, kvgss_buffer_desc_struct* name) {
  if (!p || !*p || !minor || !name) return KORVSSO_INVALID_ARG;
  uint32_t major = kvgss_mech_name(minor, (*p)->actual_mech, name, nullptr);
  if (!major && name->length)
    DEBUG("actual_mech_name = [%.*s]", static_cast<int>(name->length), static_cast<const char*>(name->value));
  return major;
}

// Needs the context that completed gss_call steps have built. The output is allocated by the
// library, and the caller returns it through do_gss_release_buffer; the same holds for
// korvsso_gss_unwrap.
uint32_t korvsso_gss_wrap(security_struct** p, uint32_t* minor, int conf, int qop, const kvgss_buffer_desc_struct* in,
                          int* conf_state, kvgss_buffer_desc_struct* out) {
  if (!p || !*p) return KORVSSO_INVALID_ARG;
  return kvgss_wrap(minor, (*p)->context_hdl, conf, qop, in, conf_state, out);
}

uint32_t korvsso_gss_unwrap(security_struct** p, uint32_t* minor, const kvgss_buffer_desc_struct* in,
                            kvgss_buffer_desc_struct* out, int* conf_state, int* qop_state) {
  if (!p || !*p) return KORVSSO_INVALID_ARG;
  return kvgss_unwrap(minor, (*p)->context_hdl, in, out, conf_state, qop_state);
}

uint32_t do_gss_release_buffer(uint32_t* minor, kvgss_buffer_desc_struct* buffer) {
  return kvgss_release_buffer(minor, buffer);
}

// Ends the session and frees the record. A missing record is a success, and *p is set to null at
// the end, so a second call does nothing.
uint32_t gss_term(security_struct** p, uint32_t flags, uint32_t* minor) {
  TRACE("> enter gss_term");
  if (!minor) return KORVSSO_INVALID_ARG;
  *minor = 0;
  if (!p || !*p) return kGssComplete;
  security_struct* s = *p;
  // The record owns its mechanism sets in every case: gss_init moves them
  // into the record it makes and frees the one it replaced.
  uint32_t major = gssp_release_oid_set(&s->min_stat, &s->local_mechs);
  if (!major) major = gssp_release_oid_set(&s->min_stat, &s->common_mechs);
  // These pointed into the sets released above and must not be used any more.
  s->server_default_mech = s->server_default_negomech = nullptr;
  s->client_default_mech = s->client_default_negomech = nullptr;
  s->userlgn_mech = nullptr;
  s->gtw_negomech_level = 0;
  Wipe(&s->userlgn_data);
  korvsso_reset_struct(p, false);
  DEBUG("gss_term freeing %p", static_cast<void*>(s));
  // A plain memset just before free may be removed by the compiler as a dead store;
  // OPENSSL_cleanse is not.
  OPENSSL_cleanse(s, sizeof *s);
  std::free(s);
  *p = nullptr;
  TRACE("< leave gss_term maj_stat=%d (0x%X)", major, major);
  return major;
}

}  // namespace kvgss

namespace kvgss {

uint32_t gss_set_desired_services(security_struct** p, uint32_t flags, void*, uint32_t mask) {
  if (!p || !*p) return KORVSSO_INVALID_ARG;
  DEBUG("gss_set_desired_services");
  (*p)->desired_services_mask = mask;
  return kGssComplete;
}

// Sets *out to 1 if a local mechanism can negotiate, otherwise 0. Without a record the list is
// fetched for this call and released at the end.
uint32_t gss_get_negomech_support(security_struct** p, uint32_t flags, uint32_t* minor, uint32_t* out) {
  if (!out) return KORVSSO_INVALID_ARG;
  *out = 0;
  kvgss_OID_set fresh = nullptr;
  kvgss_OID_set set = (p && *p) ? (*p)->local_mechs : nullptr;
  if (!p || !*p) {
    if (uint32_t major = kvgss_indicate_mechs(minor, &fresh)) return major;
    set = fresh;
  }
  // Stops at the first match. A mechanism whose properties cannot be read is passed over and does
  // not fail the call.
  for (uint64_t i = 0; set && i < set->count && !*out; ++i) {
    mech_properties_struct props{};
    if (get_mech_properties(flags, minor, &set->elements[i], &props) == kGssComplete && props.negotiation_supported == 1) {
      *out = 1;
      DEBUG("gss_get_negomech_support() found a negotiating mechanism");
    }
  }
  gssp_release_oid_set(nullptr, &fresh);
  return kGssComplete;
}

void korvsso_clear_mech_properties(mech_properties_struct* props) {
  if (props) std::memset(props, 0, sizeof *props);
}

// Looks up by identifier where korvsso_find_mech goes by name. No match is again kGssComplete with
// *out null, and a hit points into the set; only a null oid is an error.
uint32_t korvsso_find_oid(kvgss_OID_set set, const kvgss_OID_desc_struct* oid, kvgss_OID* out) {
  if (!oid) return kGssBadMech;
  if (out) *out = nullptr;
  for (uint64_t i = 0; set && i < set->count; ++i)
    if (gssp_oid_same(&set->elements[i], oid)) {
      if (out) *out = &set->elements[i];
      break;
    }
  return kGssComplete;
}

}  // namespace kvgss
