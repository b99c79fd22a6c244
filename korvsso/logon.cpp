// gss_init: chooses the mechanism, composes the logon name, acquires the
// initiator credential and names the target. Every composed text is sized
// from its pieces, wiped after its import, and shown in the log only with
// the password and logon-data bytes as asterisks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "korvsso/korvsso.h"
#include "korvsso/korvsso_log.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/secret_memory.h"

namespace kvgss {

namespace {

// Eight blanks stand for an unset mechanism name; ChooseMechanism compares the eight bytes of
// userlgn_mech_name with them.
constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Writes a composed text into `out` when it is set, else only counts its
// bytes; `shown` gets the same with the secret bytes as '*'. Every text is
// measured first and then written once into a buffer of its final size, so
// no growing buffer leaves a partial copy of a password behind.
struct Sink {
  uint8_t* out = nullptr;
  size_t n = 0;
  std::string* shown = nullptr;
  // Put does not check the room left: out must hold what a measuring pass with the same arguments
  // counted in n. An empty piece skips the copy.
  void Put(const void* p, size_t len, bool secret = false) {
    if (out && len) std::memcpy(out + n, p, len);
    if (shown) {
      if (secret) {
        shown->append(len, '*');
      } else {
        shown->append(static_cast<const char*>(p), len);
      }
    }
    n += len;
  }
};

// A field without its enclosing quotes: the driver quotes user and password
// with "...". A lone quote gives an empty field.
struct Field {
  const uint8_t* p;
  size_t n;
  bool opens, closes;
};
// Lengths are in bytes, and a two-byte quote needs a zero second byte. With unit 1, "ab" in its
// quotes has n = 4 and becomes ab with n = 2; a lone quote sets both opens and closes and leaves n
// = 0. The result points into s, which must outlive it.
Field Unquote(const char* s, size_t n, size_t unit) {
  const auto* b = reinterpret_cast<const uint8_t*>(s);
  auto is_quote = [&](const uint8_t* at) { return at[0] == '"' && (unit == 1 || at[1] == 0); };
  Field f{b, n, n >= unit && is_quote(b), n >= unit && is_quote(b + n - unit)};
  if (f.opens) {
    f.p = b + unit;
    f.n = n >= 2 * unit ? n - 2 * unit : 0;
  }
  return f;
}

// Escapes of the password: \ backspace tab line-feed / @.
char EscapeOf(uint8_t c) {
  // Returns the letter that follows the backslash, or 0 for a byte that goes out as it is: a slash
  // becomes \/ and a tab becomes \t.
  switch (c) {
    case '\\': return '\\';
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case '/': return '/';
    case '@': return '@';
    default: return 0;
  }
}

// With a unit of 2 the character comes first and a zero byte second, which is UTF-16 in
// little-endian order; a unit of 1 sends the first byte only.
void PutUnit(Sink* t, char c, size_t unit) {
  uint8_t u[2] = {static_cast<uint8_t>(c), 0};
  t->Put(u, unit);
}

// The direct sign-on text: ["]user@@password["][ logon-data], in units of 1
// (default and UTF-8 name types) or 2 bytes (UTF-16). Returns the number of
// escaped password units.
size_t DirectSignOn(Sink* t, const char* user, size_t u, const char* password, size_t pw,
                    const kvgss_buffer_desc_struct& data, size_t unit) {
  Field fu = Unquote(user, u, unit), fp = Unquote(password, pw, unit);
  size_t escaped = 0;
  // One pair of quotes encloses the whole text, whichever field brought it: "bob" in quotes and a
  // bare pw give "bob@@pw".
  if (fu.opens || fp.opens) PutUnit(t, '"', unit);
  // An odd last byte in UTF-16 is no whole unit and is dropped, here and by the bound of the
  // password loop.
  t->Put(fu.p, fu.n - fu.n % unit);
  PutUnit(t, '@', unit);
  PutUnit(t, '@', unit);
  for (size_t i = 0; i + unit <= fp.n; i += unit) {
    const uint8_t* c = fp.p + i;
    // In UTF-16 only a unit with a zero high byte can be an escaped character: the bytes 2F 00 are
    // a slash, 2F 01 are another letter.
    const char e = (unit == 1 || c[1] == 0) ? EscapeOf(c[0]) : 0;
    if (e) {
      ++escaped;
      // Laid out for UTF-16, backslash and letter each with a zero byte after it. With one-byte
      // units the letter moves up to index 1 and only two bytes go out.
      uint8_t esc[4] = {'\\', 0, static_cast<uint8_t>(e), 0};
      if (unit == 1) {
        esc[1] = static_cast<uint8_t>(e);
        t->Put(esc, 2, true);
      } else {
        t->Put(esc, 4, true);
      }
    } else {
      t->Put(c, unit, true);
    }
  }
  if (fu.closes || fp.closes) PutUnit(t, '"', unit);
  if (data.length) {
    // The logon data follows the blank byte for byte, neither escaped nor unquoted.
    PutUnit(t, ' ', unit);
    t->Put(data.value, data.length, true);
  }
  return escaped;
}

// The legacy indirect sign-on text: ["]user@signon@@password["]. Each field
// loses a leading quote only; one closing quote ends the text.
void IndirectSignOn(Sink* t, const char* user, size_t u, const char* password, size_t pw, const char* signon,
                    size_t st) {
  auto drop_lead = [](const char* f, size_t n) { return n && f[0] == '"' ? std::pair(f + 1, n - 1) : std::pair(f, n); };
  // The first and last bytes are read without a length check, so all three fields must be
  // non-empty; gss_init comes here only when the three lengths are set.
  const bool opens = user[0] == '"' || password[0] == '"' || signon[0] == '"';
  const bool closes = user[u - 1] == '"' || password[pw - 1] == '"' || signon[st - 1] == '"';
  auto [up, un] = drop_lead(user, u);
  auto [tp, tn] = drop_lead(signon, st);
  auto [pp, pn] = drop_lead(password, pw);
  if (opens) t->Put("\"", 1);
  t->Put(up, un);
  t->Put("@", 1);
  t->Put(tp, tn);
  t->Put("@@", 2);
  t->Put(pp, pn, true);
  if (closes) t->Put("\"", 1);
}

// The answer is in ok and the status in the return value. Callers look at the status first, since
// a failed inquiry leaves ok false too.
uint32_t SupportsNameType(uint32_t* minor, const kvgss_OID_desc_struct* mech, const kvgss_OID_desc_struct* type,
                          bool* ok) {
  *ok = false;
  kvgss_OID_set types = nullptr;
  uint32_t major = kvgss_inquire_names_for_mech(minor, mech, &types);
  if (major) return major;
  int present = 0;
  major = kvgss_test_oid_set_member(minor, type, types, &present);
  kvgss_release_oid_set(nullptr, &types);
  *ok = present != 0;
  return major;
}

// A null OID and a failed look-up both count as not common.
bool Common(security_struct* s, kvgss_OID oid) {
  int present = 0;
  return oid && kvgss_test_oid_set_member(nullptr, oid, s->common_mechs, &present) == kGssComplete && present;
}

// Empty when there is no OID or the look-up fails. The bytes are copied before the buffer is
// released.
std::string NameOf(kvgss_OID oid) {
  kvgss_buffer_desc_struct n{0, nullptr};
  std::string out;
  if (oid && kvgss_mech_name(nullptr, oid, &n, nullptr) == kGssComplete)
    out.assign(static_cast<const char*>(n.value), n.length);
  kvgss_release_buffer(nullptr, &n);
  return out;
}

// The choice's own look-ups write their minor status into a scratch slot:
// the caller's stays 0 for the entry-point codes the choice returns.
uint32_t ChooseMechanism(security_struct* s, uint32_t flags, size_t u, size_t pw) {
  // A mechanism the user named is taken or refused, with no fall-back to a default. Otherwise the
  // order is the client's negotiating default, the server's negotiating default (both only when
  // the gateway's level is not 0), the client's default, the server's default.
  uint32_t lookup = 0;
  const bool user_named = std::memcmp(s->userlgn_mech_name, kBlanks, 8) != 0;
  if (user_named) {
    kvgss_OID ntlm = nullptr, krb5 = nullptr, kv2 = nullptr;
    korvsso_find_mech(&lookup, s->common_mechs, "NTLM    ", &ntlm);
    korvsso_find_mech(&lookup, s->common_mechs, "KRB5    ", &krb5);
    korvsso_find_mech(&lookup, s->common_mechs, "KV2     ", &kv2);
    DEBUG("user selected: [%.*s]", 8, s->userlgn_mech_name);
    // n points into the record, so a replacement changes the stored name as well as the look-up
    // below. It happens only when the plain form is not common: NTLM becomes NTLMC, KRB5 becomes
    // KRB5C and KV2 becomes KV1.
    char* n = s->userlgn_mech_name;
    if (std::strncmp(n, "NTLM", 4) == 0 && !ntlm) {
      n[4] = 'C';
    } else if (std::strncmp(n, "KRB5", 4) == 0 && !krb5) {
      n[4] = 'C';
    } else if (std::strncmp(n, "KV2", 3) == 0 && !kv2) {
      n[2] = '1';
    }
    DEBUG("korvsso final: [%.*s]", 8, n);
    // This minor status goes into the record, because gss_init passes min_stat on to the caller
    // when the result is a major status.
    if (uint32_t major = korvsso_find_mech(&s->min_stat, s->common_mechs, n, &s->userlgn_mech)) return major;
    if (!s->userlgn_mech) return KORVSSO_USERMECH_FAIL;
  }
  DEBUG("V2R6+ detected");
  if (user_named) {
    mech_properties_struct props{};
    if (uint32_t major = get_mech_properties(flags, &s->min_stat, s->userlgn_mech, &props)) return major;
    // Gateway level 0 rules out negotiation, for a named mechanism here as for the defaults below.
    if (s->gtw_negomech_level == 0 && props.negotiation_supported) {
      DEBUG("user selected a negotiating mechanism, but negotiation is not supported by Gateway.");
      return KORVSSO_SECPKGMATCH_FAIL;
    }
    s->desired_mech = s->userlgn_mech;
    DEBUG("desired_mech = userlgn_mech: [%.*s]", 8, s->userlgn_mech_name);
    return kGssComplete;
  }
  bool client_default_set = false;
  // With no logon data, user or password this is single sign-on: KRB5 goes before NTLM, and with
  // neither in common the choice fails. The pick stands in for the client's default, so the loop
  // below only looks for the negotiating one.
  if (s->userlgn_data.length == 0 && u == 0 && pw == 0) {
    DEBUG("using legacy SSO");
    kvgss_OID krb5 = nullptr, ntlm = nullptr;
    korvsso_find_mech(&lookup, s->common_mechs, "KRB5    ", &krb5);
    korvsso_find_mech(&lookup, s->common_mechs, "NTLM    ", &ntlm);
    if (krb5) {
      s->client_default_mech = krb5;
      DEBUG("legacy SSO selected KRB5");
    } else if (ntlm) {
      s->client_default_mech = ntlm;
      DEBUG("legacy SSO selected NTLM");
    } else {
      return KORVSSO_SECPKGMATCH_FAIL;
    }
    client_default_set = true;
  }
  bool negomech_common = false, found_default = client_default_set, found_nego = false;
  // Ends once both defaults are known, and the first mechanism flagged for a role wins. The stored
  // pointers refer to elements of local_mechs, so that set must outlive them.
  for (uint64_t i = 0; s->local_mechs && i < s->local_mechs->count && !(found_default && found_nego); ++i) {
    kvgss_OID m = &s->local_mechs->elements[i];
    mech_properties_struct props{};
    if (uint32_t major = get_mech_properties(flags, &s->min_stat, m, &props)) return major;
    if (!found_default && props.DefaultMechanism) {
      found_default = true;
      // A client default outside common_mechs ends the choice at once, even where a negotiating
      // mechanism could still be picked; a negotiating default that is not common is only passed
      // over.
      if (!Common(s, m)) {
        DEBUG("client default mechanism not in common_mechs");
        return KORVSSO_SECPKGMATCH_FAIL;
      }
      s->client_default_mech = m;
      DEBUG("client_default_mech_name = [%s]", NameOf(m).c_str());
    }
    if (!found_nego && props.DefaultNegotiatingMechanism) {
      found_nego = true;
      s->client_default_negomech = m;
      negomech_common = Common(s, m);
      if (!negomech_common) DEBUG("client default negotiating mechanism not in common_mechs");
      DEBUG("client_default_negomech_name = [%s]", NameOf(m).c_str());
    }
  }
  if (s->gtw_negomech_level != 0) {
    // negomech_common is true only if the loop above found the mechanism, so a pointer carried
    // over in the record is not enough.
    if (s->client_default_negomech && negomech_common) {
      s->desired_mech = s->client_default_negomech;
      DEBUG("desired_mech = client_default_negomech");
      return kGssComplete;
    }
    if (s->server_default_negomech) {
      s->desired_mech = s->server_default_negomech;
      DEBUG("desired_mech = server_default_negomech");
      return kGssComplete;
    }
  }
  if (s->client_default_mech) {
    s->desired_mech = s->client_default_mech;
    DEBUG("desired_mech = client_default_mech");
  } else if (s->server_default_mech) {
    s->desired_mech = s->server_default_mech;
    DEBUG("desired_mech = server_default_mech");
  } else {
    DEBUG("no default mech found, returning KORVSSO_SECPKGMATCH_FAIL");
    return KORVSSO_SECPKGMATCH_FAIL;
  }
  return kGssComplete;
}

}  // namespace

// u, pw and t are the byte lengths of user, password and signon; host is a terminated string. The
// result is 0, one of the entry point's own codes or a major status. The record may be exchanged
// before a later step fails, so a caller must read *p again after a failure too.
uint32_t gss_init(security_struct** p, uint32_t flags, uint32_t* minor, uint32_t*, void*, const char* host,
                  size_t u, const char* user, size_t pw, const char* password, size_t t, const char* signon) {
  TRACE("> enter gss_init");
  if (!minor || !p || !*p) return KORVSSO_INVALID_ARG;
  *minor = 0;
  security_struct* old = *p;
  // A record made here carries using_cache and is reset in place on the next call. Another one is
  // replaced by a fresh record that takes over its mechanism sets, choices and logon data.
  if (old->using_cache) {
    korvsso_reset_struct(p, true);
  } else {
    security_struct* fresh = nullptr;
    // A failure here leaves *p and the old record as they were.
    if (uint32_t major = security_struct_init(flags, minor, &fresh, 0)) return major;
    fresh->using_cache = 1;
    // The sets move together with the mechanism pointers, since a client default can point into
    // the elements of local_mechs.
    fresh->local_mechs = old->local_mechs;
    fresh->common_mechs = old->common_mechs;
    fresh->client_default_mech = old->client_default_mech;
    fresh->client_default_negomech = old->client_default_negomech;
    fresh->server_default_mech = old->server_default_mech;
    fresh->server_default_negomech = old->server_default_negomech;
    fresh->gtw_negomech_level = old->gtw_negomech_level;
    fresh->userlgn_data = old->userlgn_data;
    fresh->userlgn_mech = old->userlgn_mech;
    fresh->desired_char_set = old->desired_char_set;
    fresh->desired_services_mask = old->desired_services_mask;
    // The names are handled as eight bytes padded with blanks, not as terminated strings.
    std::memcpy(fresh->userlgn_mech_name, old->userlgn_mech_name, 8);
    std::memcpy(fresh->server_default_mech_name, old->server_default_mech_name, 8);
    std::memcpy(fresh->server_default_negomech_name, old->server_default_negomech_name, 8);
    fresh->wallet_kvpid = old->wallet_kvpid;
    // The replaced record gave everything away: free it.
    old->local_mechs = old->common_mechs = nullptr;
    // Emptied before the reset, which must not find buffers that the fresh record now holds.
    old->userlgn_data = {0, nullptr};
    old->wallet_kvpid = {0, nullptr};
    old->userlgn_mech = nullptr;
    korvsso_reset_struct(&old, false);
    std::free(old);
    *p = fresh;
  }
  security_struct* s = *p;
  if (uint32_t code = ChooseMechanism(s, flags, u, pw)) {
    // A major status keeps its error in the upper 16 bits and so is at least 65536 (a general
    // failure is 13 * 65536 = 851968). Smaller codes are the entry point's own and have no minor
    // status.
    if (code >= 65536) *minor = s->min_stat;
    return code;
  }
  if (uint32_t major = get_mech_properties(flags, &s->min_stat, s->desired_mech, &s->mech_properties)) {
    *minor = s->min_stat;
    return major;
  }
  // The mask can only take services away, and it must follow the call above, which fills the
  // field.
  s->mech_properties.desired_services &= s->desired_services_mask;

  // The logon name.
  kvgss_name_t name = nullptr;
  {
    const kvgss_OID_desc_struct* type = s->desired_char_set;
    bool ok = false;
    SecretBytes text;
    // Stays empty without the debug flag.
    std::string shown;
    const bool debug = (flags & kKorvssoDebug) != 0;
    bool have_text = true;
    const kvgss_buffer_desc_struct* imported = nullptr;
    // The logon forms in order of precedence: all three lengths set give the indirect text, user
    // and password the direct one, and otherwise logon data is imported as it is.
    if (u && pw && t) {
      // The indirect text has one-byte separators, so it goes in under the default name type
      // whatever desired_char_set says.
      type = gssp_nt_default();
      if (uint32_t major = SupportsNameType(&s->min_stat, s->desired_mech, type, &ok)) return *minor = s->min_stat, major;
      if (!ok) return KORVSSO_NAMETYPE_FAIL;
      Sink measure;
      IndirectSignOn(&measure, user, u, password, pw, signon, t);
      // The name is as long as the three fields and three separators; what
      // the quotes leave over is zeros.
      text.assign(std::max(u + pw + t + 3, measure.n), 0);
      Sink write{text.data(), 0, debug ? &shown : nullptr};
      IndirectSignOn(&write, user, u, password, pw, signon, t);
      DEBUG("legacy third-party sign-on using SPN: [%.*s]", static_cast<int>(shown.size()), shown.data());
    } else {
      if (uint32_t major = SupportsNameType(&s->min_stat, s->desired_mech, type, &ok)) return *minor = s->min_stat, major;
      if (!ok) return KORVSSO_NAMETYPE_FAIL;
      const size_t unit = gssp_oid_same(type, gssp_nt_utf16()) ? 2 : 1;
      if (u && pw) {
        Sink measure;
        const size_t escaped = DirectSignOn(&measure, user, u, password, pw, s->userlgn_data, unit);
        // The separators, the escapes and the blank before the logon data
        // in units; the quotes the driver put around user and password are
        // left as trailing zeros that count in the name's length.
        const size_t d = s->userlgn_data.length;
        // With one-byte units, "bob" and "a/b" in their quotes are 5 bytes each: 5 + 5 + 1 * (2 +
        // 1) = 13. The text written, "bob@@a\/b" with its quotes, takes 11, so two zeros trail.
        const size_t size = u + pw + unit * (2 + escaped) + (d ? unit + d : 0);
        // The measured length can be the larger one: a user of one lone quote and the password ab
        // give 1 + 2 + 2 = 5, but "@@ab" with its quotes takes 6.
        text.assign(std::max(size, measure.n), 0);
        Sink write{text.data(), 0, debug ? &shown : nullptr};
        DirectSignOn(&write, user, u, password, pw, s->userlgn_data, unit);
        if (unit == 1) {
          DEBUG("direct sign-on spn = [%.*s]", static_cast<int>(shown.size()), shown.data());
        } else if (debug) {
          // The zero bytes of UTF-16 would end a %s text early, hence the hex form; a secret byte
          // appears as 2a, the asterisk.
          std::string hex;
          char b[8];
          for (char c : shown) {
            std::snprintf(b, sizeof b, " %02x", static_cast<uint8_t>(c));
            hex += b;
          }
          DEBUG("direct sign-on (UTF16) spn begin hex bytes");
          DEBUG("%s", hex.c_str());
          DEBUG("direct sign-on (UTF16) spn end hex bytes");
        }
      } else if (s->userlgn_data.length) {
        // Imported straight from the record, without a copy in text.
        imported = &s->userlgn_data;
        if (debug) shown.assign(s->userlgn_data.length, '*');
        DEBUG("externally authenticated logon spn = [%.*s]", static_cast<int>(shown.size()), shown.data());
      } else {
        // name stays null, and the credential is then acquired without a named user.
        have_text = false;
        DEBUG("single sign-on; desired_name = %p", static_cast<void*>(nullptr));
      }
    }
    if (have_text) {
      // b only borrows the bytes of text, so the import has to happen inside this block.
      kvgss_buffer_desc_struct b{text.size(), text.data()};
      if (!imported) imported = &b;
      if (uint32_t major = kvgss_import_name(&s->min_stat, imported, type, &name)) {
        DEBUG("kvgss_import_name() error maj_stat = 0x%X, min_stat = 0x%X", major, s->min_stat);
        *minor = s->min_stat;
        return major;
      }
    }
  }

  // The credential.
  kvgss_OID_set mechs = nullptr;
  // Each step runs only if the ones before it succeeded; the set and the name are released on
  // success and failure alike before the status is acted on.
  uint32_t major = kvgss_create_empty_oid_set(&s->min_stat, &mechs);
  if (!major) major = kvgss_add_oid_set_member(&s->min_stat, s->desired_mech, &mechs);
  if (!major) {
    major = kvgss_acquire_cred(&s->min_stat, name, s->mech_properties.desired_cred_time, mechs, 1, &s->cred_hdl,
                               nullptr, &s->actual_cred_time);
    if (major) DEBUG("kvgss_acquire_cred() error maj_stat = 0x%X, min_stat = 0x%X", major, s->min_stat);
  }
  kvgss_release_oid_set(nullptr, &mechs);
  kvgss_release_name(nullptr, &name);
  if (major) {
    *minor = s->min_stat;
    return major;
  }

  // The target name.
  if (host && *host) {
    // Without a host, or with a mechanism that lacks the host service name type, no target is
    // imported and the call still succeeds.
    bool ok = false;
    if ((major = SupportsNameType(&s->min_stat, s->desired_mech, gssp_nt_host_service(), &ok))) {
      *minor = s->min_stat;
      return major;
    }
    if (ok) {
      // The host db1 gives KORVELIN/db1.
      SecretString target("KORVELIN/");
      target += host;
      kvgss_buffer_desc_struct b{target.size(), target.data()};
      DEBUG("target_name = [%.*s]", static_cast<int>(target.size()), target.data());
      if ((major = kvgss_import_name(&s->min_stat, &b, gssp_nt_host_service(), &s->target_name))) {
        *minor = s->min_stat;
        return major;
      }
    }
  }
  TRACE("< leave gss_init maj_stat=%d (0x%X)", 0, 0);
  return kGssComplete;
}

}  // namespace kvgss
