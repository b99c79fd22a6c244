// The security client as the logon sees it: the fourteen entry points, each
// taking the address of the connection's opaque record pointer where it works
// on one connection. The production implementation forwards to the security
// library's entry points; tests install a scripted one. Only the logon,
// `Close` and the message protection call these.
//
// The rules the driver keeps: texts handed in are zero-terminated copies the
// driver frees; output buffers are given back only through releaseBuffer; the
// record is created by the first appendCommonMechsList (or gssInit) and ends
// with gssTerm, which every connection that has a record calls exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/transport/transport.h"
#include "src/kvgss/core/gss_types.h"

namespace korvelinsql {

using kvgss::kvgss_buffer_desc_struct;
using kvgss::kvgss_version_desc_struct;

// `record` is the address of the connection's record pointer (null until the
// security client creates the record).
class SecurityClient {
 public:
  virtual ~SecurityClient() = default;
  virtual uint32_t inquireVersion(uint32_t flags, uint32_t* minor, kvgss_version_desc_struct* version,
                                  kvgss_buffer_desc_struct* messages) = 0;
  virtual uint32_t getAvailableMechs(void** record, uint32_t flags, uint32_t* minor, uint8_t** records,
                                     uint32_t* length, uint32_t recordSize) = 0;
  virtual uint32_t setUserMechInfo(void** record, uint32_t flags, uint32_t* minor, const char* mechName,
                                   const uint8_t* logonData, size_t logonLength) = 0;
  virtual uint32_t setMechCharSet(void** record, uint32_t* minor, uint32_t code) = 0;
  virtual uint32_t setGtwNegoMechLevel(void** record, uint32_t level) = 0;
  virtual uint32_t appendCommonMechsList(void** record, uint32_t flags, uint32_t* minor, const uint8_t* parcel,
                                         size_t parcelLength) = 0;
  virtual uint32_t gssInit(void** record, uint32_t flags, uint32_t* minor, uint32_t* maxTokenSize, void* unused,
                           const char* host, size_t userLength, const char* user, size_t passwordLength,
                           const char* password, size_t signonLength, const char* signon) = 0;
  virtual uint32_t gssCall(void** record, uint32_t flags, uint32_t* minor, const kvgss_buffer_desc_struct* input,
                           kvgss_buffer_desc_struct* output) = 0;
  virtual uint32_t genCredFromLogon(void** record) = 0;
  virtual uint32_t getActualMechName(void** record, uint32_t flags, uint32_t* minor,
                                     kvgss_buffer_desc_struct* name) = 0;
  virtual uint32_t wrap(void** record, uint32_t* minor, int conf, int qop, const kvgss_buffer_desc_struct* in,
                        int* confState, kvgss_buffer_desc_struct* out) = 0;
  virtual uint32_t unwrap(void** record, uint32_t* minor, const kvgss_buffer_desc_struct* in,
                          kvgss_buffer_desc_struct* out, int* confState, int* qopState) = 0;
  virtual uint32_t releaseBuffer(uint32_t* minor, kvgss_buffer_desc_struct* buffer) = 0;
  virtual uint32_t gssTerm(void** record, uint32_t flags, uint32_t* minor) = 0;
};

// The security library's entry points.
SecurityClient& korvssoSecurityClient();

// The latest time that the security calls of this thread may wait on
// another party (the Kerberos KDC) while the scope lives: the logon sets the
// connection's time limit around gss_init and each gss_call. A call that
// runs past it fails with minor status kSecurityNoAuthority.
class SecurityCallDeadline {
 public:
  explicit SecurityCallDeadline(Clock::time_point deadline);
  ~SecurityCallDeadline();
  SecurityCallDeadline(const SecurityCallDeadline&) = delete;
  SecurityCallDeadline& operator=(const SecurityCallDeadline&) = delete;

 private:
  struct Scope;
  std::unique_ptr<Scope> scope_;
};
// The minor status of a security call that could reach no KDC, or none in
// time.
inline constexpr uint32_t kSecurityNoAuthority = 0x80090311;

// The client new connections use: the security library's unless a test has
// set another; null puts the library's back.
SecurityClient* defaultSecurityClient();
void setDefaultSecurityClient(SecurityClient* client);

// One connection's security context: the record pointer and the client it
// belongs to. Implements the hooks that the handshake and the message
// protection call.
class SecuritySession final : public SecurityHooks {
 public:
  explicit SecuritySession(SecurityClient& client) : client_(client) {}
  SecuritySession(const SecuritySession&) = delete;
  SecuritySession& operator=(const SecuritySession&) = delete;
  ~SecuritySession() override;

  SecurityClient& Client() { return client_; }
  void** Record() { return &record_; }
  bool HasRecord() const { return record_ != nullptr; }

  uint32_t appendCommonMechsList(uint64_t flags, uint32_t& minor, ByteView authMechParcel) override;
  uint32_t wrap(uint32_t& minor, bool confidentiality, uint32_t qop, ByteView input, bool& confApplied,
                Bytes& output) override;
  uint32_t unwrap(uint32_t& minor, ByteView input, const std::function<void(ByteView)>& take, bool& confApplied,
                  uint32_t& qopApplied) override;

  // gss_term when a record exists; afterwards the record is gone, so a second
  // call does nothing and returns 0.
  uint32_t term(uint32_t flags, uint32_t& minor);

 private:
  SecurityClient& client_;
  void* record_ = nullptr;
};

// The connection's session, or null when it has none.
SecuritySession* securitySession(KorvelinConnection& conn);

}  // namespace korvelinsql
