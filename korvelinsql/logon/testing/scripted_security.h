// Tests only: a scripted security client. It stands in for the security
// library behind the driver's entry points and speaks the test gateway's
// scripted mechanism: client tokens "C0", "C1", ... answered by "S0", "S1",
// ...; a protected token is 'W', the confidentiality byte, the 4-byte QOP and
// the payload, XORed with 0x5A under confidentiality. Every call is recorded
// by name, and records are counted so a test sees each one terminated.
// Used from one thread at a time, as the logon uses the security client.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "korvelinsql/logon/security_client.h"

namespace korvelinsql::testing {

// Plays the security library's side of a logon from plain fields: a test sets the script, runs the
// driver and reads back what was handed in. The first appendCommonMechsList creates the record,
// later steps that need one return 1201 without it, and gssTerm deletes it. Output from gssCall,
// getActualMechName, wrap and unwrap is allocated in give and freed in releaseBuffer. Most entry
// points note their name and look up a scripted status; wrap and unwrap only count, and
// releaseBuffer leaves no trace.
class ScriptedSecurity final : public SecurityClient {
 public:
  // How many client tokens the context sends before it completes.
  int rounds = 2;
  bool finalToken = false;      // complete with one last token "CF"
  bool firstCompletes = false;  // the first step completes at once
  uint32_t generatedCredentials = 0;
  // Keys are the strings passed to failed, such as "gss_call", not the method names. Wrap, unwrap,
  // releaseBuffer and genCredFromLogon never look here, so an entry for them has no effect.
  std::map<std::string, uint32_t> fail;  // entry point -> major status to return

  // What the driver handed in.
  std::vector<std::string> calls;
  std::string mechName, logonData, host, user, password;
  size_t userLength = 0, passwordLength = 0;
  uint32_t charSet = 0, negoLevel = 0, flagsSeen = 0;
  std::vector<Bytes> authMechParcels;
  std::vector<std::string> inputTokens;
  int recordsMade = 0, recordsTerminated = 0, wraps = 0, unwraps = 0;

  struct Record {
    char eye[8] = "SCRIPT";
  };

  uint32_t inquireVersion(uint32_t flags, uint32_t* minor, kvgss_version_desc_struct* v,
                          kvgss_buffer_desc_struct* messages) override {
    note("do_gss_inquire_version_v2");
    flagsSeen = flags;
    *minor = 0;
    *v = {17, 20, 0, 7};
    messages->length = 0;
    messages->value = nullptr;
    return failed("do_gss_inquire_version_v2");
  }
  uint32_t getAvailableMechs(void** record, uint32_t, uint32_t* minor, uint8_t** records, uint32_t* length,
                             uint32_t size) override {
    note("gss_get_available_mechs");
    (void)record;
    *minor = 0;
    *records = static_cast<uint8_t*>(std::calloc(1, size));
    // Copies ten characters without a terminator, so the caller's record size must be at least 10;
    // calloc leaves the rest zero.
    std::memcpy(*records, "SCRIPT  DN", 10);
    *length = size;
    return failed("gss_get_available_mechs");
  }
  uint32_t setUserMechInfo(void** record, uint32_t, uint32_t*, const char* name, const uint8_t* data,
                           size_t n) override {
    note("gss_set_user_mech_info");
    if (!*record) return 1201;
    mechName.assign(name, std::strlen(name));
    logonData.assign(reinterpret_cast<const char*>(data), n);
    return failed("gss_set_user_mech_info");
  }
  uint32_t setMechCharSet(void** record, uint32_t*, uint32_t code) override {
    note("gss_set_mech_char_set");
    if (!*record) return 1201;
    charSet = code;
    return failed("gss_set_mech_char_set");
  }
  uint32_t setGtwNegoMechLevel(void** record, uint32_t level) override {
    note("gss_set_gtw_negomech_level");
    if (!*record) return 1201;
    negoLevel = level;
    return failed("gss_set_gtw_negomech_level");
  }
  uint32_t appendCommonMechsList(void** record, uint32_t, uint32_t* minor, const uint8_t* parcel,
                                 size_t n) override {
    note("gss_append_common_mechs_list");
    *minor = 0;
    // A second call on the same connection reuses the record, so recordsMade counts records, not
    // calls. The record exists even when a failure is scripted below, and the driver still has to
    // terminate it.
    if (!*record) {
      *record = new Record;
      ++recordsMade;
    }
    authMechParcels.emplace_back(parcel, parcel + n);
    return failed("gss_append_common_mechs_list");
  }
  uint32_t gssInit(void** record, uint32_t, uint32_t* minor, uint32_t*, void*, const char* h, size_t ul,
                   const char* u, size_t pl, const char* pw, size_t, const char*) override {
    note("gss_init");
    *minor = 0;
    if (!*record) return 1201;
    host = h;
    userLength = ul;
    passwordLength = pl;
    // Copied by the lengths given, because the driver frees its own texts after the call; only the
    // host relies on its terminator.
    user.assign(u, ul);
    password.assign(pw, pl);
    step_ = 0;
    return failed("gss_init");
  }
  uint32_t gssCall(void** record, uint32_t, uint32_t* minor, const kvgss_buffer_desc_struct* in,
                   kvgss_buffer_desc_struct* out) override {
    note("gss_call");
    *minor = 0;
    out->length = 0;
    out->value = nullptr;
    if (!*record) return 1201;
    // A scripted failure returns before the input is stored, so the call shows in calls but its
    // token is missing from inputTokens, and the output stays empty.
    if (uint32_t f = failed("gss_call")) {
      *minor = 0xE3000010;
      return f;
    }
    std::string input(static_cast<const char*>(in->value), static_cast<const char*>(in->value) + in->length);
    inputTokens.push_back(input);
    std::string token;
    uint32_t status = 1;
    if (input.empty()) {
      token = "C0";
      if (firstCompletes) status = 0;
    } else {
      // The number after the first letter is the step being answered. With rounds at 2, "S0" gives
      // 0 + 1 < 2 and so "C1" with status 1; "S1" gives 2, which is not below 2, so the context
      // completes with status 0 and an empty token, or "CF" if finalToken is set.
      int answered = std::atoi(input.c_str() + 1);
      if (answered + 1 < rounds) {
        token = "C" + std::to_string(answered + 1);
      } else {
        status = 0;
        if (finalToken) token = "CF";
      }
    }
    give(token, out);
    return status;
  }
  uint32_t genCredFromLogon(void**) override {
    note("gss_gen_cred_from_logon");
    return generatedCredentials;
  }
  uint32_t getActualMechName(void** record, uint32_t, uint32_t* minor, kvgss_buffer_desc_struct* name) override {
    note("gss_get_actual_mech_name");
    *minor = 0;
    if (!*record) return 1201;
    // The name is filled in even when a failure is scripted, so it needs releasing either way.
    give("SCRIPT", name);
    return failed("gss_get_actual_mech_name");
  }
  uint32_t wrap(void** record, uint32_t* minor, int conf, int qop, const kvgss_buffer_desc_struct* in,
                int* confState, kvgss_buffer_desc_struct* out) override {
    ++wraps;
    *minor = 0;
    if (!*record) return 1201;
    // The QOP goes high byte first. Wrapping "A" (0x41) with confidentiality and QOP 0 gives the
    // bytes 57 01 00 00 00 00 1B.
    std::string t = {'W', char(conf ? 1 : 0), char(qop >> 24), char(qop >> 16), char(qop >> 8), char(qop)};
    const auto* p = static_cast<const uint8_t*>(in->value);
    for (size_t i = 0; i < in->length; ++i) t += char(conf ? (p[i] ^ 0x5A) : p[i]);
    *confState = conf;
    give(t, out);
    return 0;
  }
  uint32_t unwrap(void** record, uint32_t* minor, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                  int* confState, int* qopState) override {
    ++unwraps;
    *minor = 0;
    if (!*record) return 1201;
    const auto* p = static_cast<const uint8_t*>(in->value);
    // The length test comes first so that an empty input, whose pointer may be null, is never
    // read. Exactly six bytes is valid and yields an empty payload.
    if (in->length < 6 || p[0] != 'W') return 0xD0000;
    bool conf = p[1] == 1;
    std::string t;
    for (size_t i = 6; i < in->length; ++i) t += char(conf ? (p[i] ^ 0x5A) : p[i]);
    *confState = conf;
    *qopState = 0;
    give(t, out);
    return 0;
  }
  uint32_t releaseBuffer(uint32_t* minor, kvgss_buffer_desc_struct* b) override {
    *minor = 0;
    std::free(b->value);
    // Clearing the pointer makes a second release of the same buffer harmless.
    b->value = nullptr;
    b->length = 0;
    return 0;
  }
  uint32_t gssTerm(void** record, uint32_t, uint32_t* minor) override {
    note("gss_term");
    *minor = 0;
    // Without a record the call is noted but not counted as a termination, so count("gss_term")
    // can exceed recordsTerminated.
    if (!*record) return 0;
    delete static_cast<Record*>(*record);
    *record = nullptr;
    ++recordsTerminated;
    // The record is already gone when a scripted failure is reported, which is why
    // SecuritySession::term drops its pointer whatever the status.
    return failed("gss_term");
  }

  int count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
  }

 private:
  void note(const char* name) { calls.emplace_back(name); }
  uint32_t failed(const std::string& name) const {
    auto it = fail.find(name);
    return it == fail.end() ? 0 : it->second;
  }
  static void give(const std::string& s, kvgss_buffer_desc_struct* out) {
    out->length = s.size();
    // Must be malloc, since releaseBuffer uses free. Empty text becomes a null pointer with length
    // 0, and no terminator is added.
    out->value = s.empty() ? nullptr : std::malloc(s.size());
    if (out->value) std::memcpy(out->value, s.data(), s.size());
  }
  int step_ = 0;
};

}  // namespace korvelinsql::testing
