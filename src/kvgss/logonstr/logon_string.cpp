// The logon-text parser shared by the JWT, negotiation and Kerberos
// mechanisms. It never changes the text it reads; values are copied out.
// Values may be passwords or tokens: they are gathered in strings whose
// every freed block is wiped.
#include "src/kvgss/logonstr/logon_string.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "src/kvgss/core/secret_memory.h"
#include "src/kvgss/logonstr/principal_list.h"

namespace kvgss {
namespace {

bool Blank(unsigned char c) { return c != 0 && c <= ' '; }

// Reads one value at `p`; returns the position after the value and the
// white space that follows it.
const char* ReadValue(const char* p, SecretString* out) {
  // White space before the value is dropped too, so a key with nothing after it takes the next
  // word: "authcid= password=x" gives authcid the value "password=x".
  out->clear();
  while (Blank(static_cast<unsigned char>(*p))) ++p;
  const char q = *p;
  // Between quotes, commas and blanks belong to the value, and a missing closing quote lets it run
  // to the end of the text. Without quotes it ends at a comma or blank; the comma is left at `p`,
  // because the caller gives it a meaning.
  if (q == '"' || q == '\'') {
    ++p;
    while (*p) {
      if (*p == q) {
        if (p[1] == q) {
          out->push_back(q);
          p += 2;
          continue;
        }
        ++p;
        break;
      }
      out->push_back(*p++);
    }
  } else if (q != ',' && static_cast<unsigned char>(q) > ' ') {
    while (*p && *p != ',' && static_cast<unsigned char>(*p) > ' ') out->push_back(*p++);
  }
  while (Blank(static_cast<unsigned char>(*p))) ++p;
  return p;
}

void Wipe(SecretString* s) { s->wipe(); }

// An empty value becomes an empty string, so null stands only for a failed malloc.
char* Copy(const char* p, size_t n) {
  char* c = static_cast<char*>(std::malloc(n + 1));
  if (!c) return nullptr;
  if (n) std::memcpy(c, p, n);
  c[n] = '\0';
  return c;
}

// `key` must be in lower case, since only the text is folded. A NUL in the text ends the
// comparison before anything past it is read.
bool StartsWithKey(const char* p, const char* key) {
  const size_t n = std::strlen(key);
  for (size_t i = 0; i < n; ++i) {
    const char a = p[i];
    if (!a) return false;
    const char lower = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
    if (lower != key[i]) return false;
  }
  return p[n] != '\0';  // a key needs at least one character after it
}

// Fills authcid and password from a leading value read as a principal list.
bool FromPrincipal(const SecretString& value, char** authcid, char** password) {
  principal_list* l = principal_list_parse(value.c_str(), kLogonPrincipal);
  // Exactly one entry is accepted: "a/b" gives two and an empty value gives none, and both fail.
  bool ok = l && principal_list_count(l) == 1;
  if (ok && authcid) {
    const principal_field* u = principal_list_user(l, 0);
    const principal_field* d = principal_list_domain(l, 0);
    SecretString a;
    // Room for both parts and the "@" is reserved at once, so the appends need not move the text
    // to a larger block.
    a.reserve((u ? u->length : 0) + (d ? d->length + 1 : 0));
    if (u) a.append(u->value, u->length);
    if (d) a.append("@").append(d->value, d->length);
    *authcid = Copy(a.data(), a.size());
    ok = *authcid != nullptr;
    Wipe(&a);
  }
  if (ok && password) {
    // An entry without a password is no failure; *password stays null, and a later password= item
    // can still fill it.
    if (const principal_field* pw = principal_list_password(l, 0)) {
      *password = Copy(pw->value, pw->length);
      ok = *password != nullptr;
    }
  }
  principal_list_free(l);
  return ok;
}

// Splits at the last "@@": authcid before it, password after it with its
// backslash escapes resolved.
bool SplitAtAt(const SecretString& value, char** authcid, char** password) {
  if (!authcid || !password || value.size() < 2) return false;
  // In "a@@b@@c" the last "@@" is at 4, so authcid is "a@@b" and the password starts at 6. With
  // nothing before the separator ("@@pw") or nothing after it ("a@@") the split fails.
  const size_t at = value.rfind("@@");
  if (at == SecretString::npos || at == 0 || at + 2 >= value.size()) return false;
  SecretString pw;
  for (size_t i = at + 2; i < value.size(); ++i) {
    char c = value[i];
    // A lone backslash at the end is kept. An escape not listed gives the character after the
    // backslash, so "\@" becomes "@".
    if (c == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      c = n == 'n' ? '\n' : n == 'b' ? '\b' : n == 't' ? '\t' : n == '0' ? '\0' : n;
    }
    pw.push_back(c);
  }
  *authcid = Copy(value.data(), at);
  *password = Copy(pw.data(), pw.size());
  Wipe(&pw);
  return *authcid && *password;
}

}  // namespace

void logon_string_release(char** text) {
  if (!text || !*text) return;
  OPENSSL_cleanse(*text, std::strlen(*text));
  std::free(*text);
  *text = nullptr;
}

uint32_t parse_logon_string(uint32_t* status, const char* text, char** positional, char** authcid, char** password,
                            char** realm, char** authzid, char** mech, char** user, char** profile,
                            char** userproperties, char** cred, char** token, int flags) {
  struct Key {
    const char* name;
    char** out;
    uint32_t twice;
  };
  // Each name includes its "=", so "user=" cannot match the start of "userproperties=" and the
  // order of the rows does not matter.
  Key keys[] = {{"authcid=", authcid, kLogonTwiceAuthcid},
                {"password=", password, kLogonTwicePassword},
                {"realm=", realm, kLogonTwiceRealm},
                {"authzid=", authzid, kLogonTwiceAuthzid},
                {"mech=", mech, kLogonTwiceMech},
                {"user=", user, kLogonTwiceUser},
                {"profile=", profile, kLogonTwiceProfile},
                {"userproperties=", userproperties, kLogonTwiceUserProperties},
                {"cred=", cred, kLogonTwiceCred},
                {"token=", token, kLogonTwiceToken}};
  char** all[] = {positional, authcid, password, realm, authzid, mech, user, profile, userproperties, cred, token};
  // The nulls are relied on twice: done() releases whatever is no longer null, and the loop below
  // takes a non-null output as a key already given.
  for (char** o : all)
    if (o) *o = nullptr;
  uint32_t st = kLogonOk;
  // Reads `st` at the moment of the call, so a failure must set `st` before returning through
  // here. kLogonOk is not zero, so success is tested by comparing with it.
  auto done = [&]() -> uint32_t {
    if (status) *status = st;
    if (st == kLogonOk) return kGssComplete;
    for (char** o : all) logon_string_release(o);
    return kGssFailure;
  };
  if (!text) return done();
  const char* p = text;
  SecretString value;
  // A single leading comma means there is nothing to read: the call succeeds with the outputs
  // null.
  if (p[0] == ',' && p[1] != ',') return done();
  // A leading ",," item is read and dropped, but a comma must follow it: ",,word,user=bob" goes on
  // at "user", while ",,word user=bob" fails.
  if (p[0] == ',' && p[1] == ',') {
    p = ReadValue(p + 2, &value);
    Wipe(&value);
    if (*p != ',') {
      st = kLogonBadLeading;
      return done();
    }
    ++p;
  }
  while (*p == ' ') ++p;
  for (bool first = true; *p; first = false) {
    const Key* hit = nullptr;
    for (const Key& k : keys)
      if (StartsWithKey(p, k.name)) {
        hit = &k;
        break;
      }
    if (hit) {
      p = ReadValue(p + std::strlen(hit->name), &value);
      // An item whose output is null is still read past, and its repeats go unnoticed. The leading
      // value may already have set authcid or password: with kLogonPrincipal, "alice authcid=bob"
      // ends in kLogonTwiceAuthcid.
      if (hit->out) {
        if (*hit->out) {
          st = hit->twice;
        } else if (!(*hit->out = Copy(value.data(), value.size()))) {
          st = kSharedNoMemory;
        }
      }
      Wipe(&value);
      if (st != kLogonOk) return done();
    } else {
      // A comma after a value ends the parse with success: "token=abc,ignored rest" yields only
      // the token.
      if (*p == ',') return done();
      if (!first) {
        st = kLogonUnknown;
        return done();
      }
      p = ReadValue(p, &value);
      if (positional && !*positional && !(*positional = Copy(value.data(), value.size()))) {
        Wipe(&value);
        st = kSharedNoMemory;
        return done();
      }
      bool ok = true;
      // This test must come first: 7 also contains the kLogonSplitAtAt bit (7 & 2 is 2), so in the
      // other order FromPrincipal would never be reached.
      if (flags == kLogonPrincipal)
        ok = FromPrincipal(value, authcid, password);
      else if (flags & kLogonSplitAtAt)
        ok = SplitAtAt(value, authcid, password);
      Wipe(&value);
      if (!ok) {
        st = kLogonUnknown;
        return done();
      }
    }
    while (*p == ' ') ++p;
  }
  return done();
}

uint32_t parse_logon_string_status(shared_status_mapper map, uint32_t* minor, const char* text, char** positional,
                                   char** authcid, char** password, char** realm, char** authzid, char** mech,
                                   char** user, char** profile, char** userproperties, char** cred, char** token,
                                   int flags) {
  uint32_t status = kLogonOk;
  const uint32_t major = parse_logon_string(&status, text, positional, authcid, password, realm, authzid, mech, user,
                                            profile, userproperties, cred, token, flags);
  if (minor) *minor = map ? map(status) : status;
  return major;
}

uint32_t logon_has_explicit_credentials(shared_status_mapper map, uint32_t* minor, const char* text) {
  // This is a plain search, not a parse: the key text counts wherever it stands, even inside a
  // quoted value or after the comma at which parse_logon_string stops.
  const bool explicit_creds = text && (std::strstr(text, "authcid=") || std::strstr(text, "password="));
  const uint32_t status = explicit_creds ? kLogonUnknown : kLogonOk;
  if (minor) *minor = map ? map(status) : status;
  return explicit_creds ? kGssFailure : kGssComplete;
}

}  // namespace kvgss
