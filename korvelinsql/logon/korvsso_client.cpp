// The production security client: the security library's own entry points.
// The driver's opaque record pointer is the library's security_struct*.
#include "korvelinsql/logon/security_client.h"
#include "korvsso/korvsso.h"
#include "src/kvgss/sspi/sspi.h"

namespace korvelinsql {

// Keeps the library's deadline type out of the header; the deadline object lives exactly as long
// as its Scope.
struct SecurityCallDeadline::Scope {
  kvgss::sspi::CallDeadline deadline;
};
// The CallDeadline is built directly inside the new Scope, with no copy or move of it.
SecurityCallDeadline::SecurityCallDeadline(Clock::time_point deadline) : scope_(new Scope{kvgss::sspi::CallDeadline(deadline)}) {}
// Defaulted here, where Scope is complete, because destroying a Scope needs its full definition.
SecurityCallDeadline::~SecurityCallDeadline() = default;
// The driver has its own copy of this value; the build stops if it and the library's drift apart.
static_assert(kSecurityNoAuthority == kvgss::sspi::kNoAuthority);

namespace {

// Casts the address of the caller's pointer, not the pointer itself, so a record pointer the
// library stores or clears changes the caller's own variable.
kvgss::security_struct** rec(void** p) { return reinterpret_cast<kvgss::security_struct**>(p); }

// Forwards to the library and hands its status back unchanged. It holds no state of its own: what
// belongs to a session sits behind the record pointer passed in with the call.
class KorvssoClient final : public SecurityClient {
 public:
  uint32_t inquireVersion(uint32_t flags, uint32_t* minor, kvgss_version_desc_struct* version,
                          kvgss_buffer_desc_struct* messages) override {
    return kvgss::do_gss_inquire_version_v2(flags, minor, version, messages);
  }
  uint32_t getAvailableMechs(void** p, uint32_t flags, uint32_t* minor, uint8_t** records, uint32_t* length,
                             uint32_t recordSize) override {
    return kvgss::gss_get_available_mechs(rec(p), flags, minor, records, length, recordSize);
  }
  uint32_t setUserMechInfo(void** p, uint32_t flags, uint32_t* minor, const char* mechName, const uint8_t* data,
                           size_t length) override {
    return kvgss::gss_set_user_mech_info(rec(p), flags, minor, mechName, data, length);
  }
  uint32_t setMechCharSet(void** p, uint32_t* minor, uint32_t code) override {
    return kvgss::gss_set_mech_char_set(rec(p), minor, code);
  }
  // Has no minor status, as with genCredFromLogon, so the returned code is the only result.
  uint32_t setGtwNegoMechLevel(void** p, uint32_t level) override {
    return kvgss::gss_set_gtw_negomech_level(rec(p), level);
  }
  uint32_t appendCommonMechsList(void** p, uint32_t flags, uint32_t* minor, const uint8_t* parcel,
                                 size_t length) override {
    return kvgss::gss_append_common_mechs_list(rec(p), flags, minor, parcel, length);
  }
  // Each length stands before its text. User, password and signon have the same types, so a
  // swapped pair would still compile.
  uint32_t gssInit(void** p, uint32_t flags, uint32_t* minor, uint32_t* maxTokenSize, void* unused, const char* host,
                   size_t userLength, const char* user, size_t passwordLength, const char* password,
                   size_t signonLength, const char* signon) override {
    return kvgss::gss_init(rec(p), flags, minor, maxTokenSize, unused, host, userLength, user, passwordLength,
                           password, signonLength, signon);
  }
  uint32_t gssCall(void** p, uint32_t flags, uint32_t* minor, const kvgss_buffer_desc_struct* input,
                   kvgss_buffer_desc_struct* output) override {
    return kvgss::gss_call(rec(p), flags, minor, input, output);
  }
  uint32_t genCredFromLogon(void** p) override { return kvgss::gss_gen_cred_from_logon(rec(p)); }
  uint32_t getActualMechName(void** p, uint32_t flags, uint32_t* minor, kvgss_buffer_desc_struct* name) override {
    return kvgss::gss_get_actual_mech_name(rec(p), flags, minor, name);
  }
  // conf is the protection asked for, confState receives the library's answer. Here confState
  // comes before the output buffer, while in unwrap it comes after.
  uint32_t wrap(void** p, uint32_t* minor, int conf, int qop, const kvgss_buffer_desc_struct* in, int* confState,
                kvgss_buffer_desc_struct* out) override {
    return kvgss::korvsso_gss_wrap(rec(p), minor, conf, qop, in, confState, out);
  }
  uint32_t unwrap(void** p, uint32_t* minor, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                  int* confState, int* qopState) override {
    return kvgss::korvsso_gss_unwrap(rec(p), minor, in, out, confState, qopState);
  }
  // Takes no record, so a buffer can be released without one at hand.
  uint32_t releaseBuffer(uint32_t* minor, kvgss_buffer_desc_struct* buffer) override {
    return kvgss::do_gss_release_buffer(minor, buffer);
  }
  uint32_t gssTerm(void** p, uint32_t flags, uint32_t* minor) override {
    return kvgss::gss_term(rec(p), flags, minor);
  }
};

}  // namespace

// The one client is built on the first call, which the language makes safe across threads. Callers
// share it and must not delete it.
SecurityClient& korvssoSecurityClient() {
  static KorvssoClient client;
  return client;
}

}  // namespace korvelinsql
