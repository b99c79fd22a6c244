// The test gateway's side of a Kerberos or Negotiate logon, in place of a
// database server: it accepts the client's context tokens with the
// service keytab (KRB5_KTNAME) through GSS-API, answers with the server
// header that grants logon data and chooses the message form, opens the
// logon data of the completing token, and then protects the session's
// messages in the same layout.
//
// Written from the token and message layouts over GSS-API directly, not
// over the client's mechanism or its provider layer, so that a fault in one
// side does not hide behind the same fault in the other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/testgateway/kv2/kv2_acceptor.h"
#include "util/error.h"

namespace testgateway {

// An AuthMech parcel body offering KRB5 (the security library is
// configured on first use).
kv::Result<Bytes> krb5AuthMechBody();

class Krb5Acceptor {
 public:
  struct Options {
    uint8_t replyFlags = 0;  // 0x01: messages in the stream form, 0x20: long messages in pieces
    uint32_t caps = 0x02;    // 0x02: the server takes logon data
    bool trailer = true;     // the first token ends in the library's trailer
    uint32_t pieceSize = 64512;
  };
  static kv::Result<std::unique_ptr<Krb5Acceptor>> Create(Options options);
  ~Krb5Acceptor();
  Krb5Acceptor(const Krb5Acceptor&) = delete;
  Krb5Acceptor& operator=(const Krb5Acceptor&) = delete;

  // One step with the client's token; the first carries the library's
  // trailer, which must name the mechanism.
  kv::Result<Bytes> step(const Bytes& token);
  bool established() const { return established_; }
  // The authenticated client principal (user@REALM) and the logon data.
  const std::string& client() const { return client_; }
  const std::string& logonData() const { return logonData_; }
  bool sawLogonData() const { return sawLogonData_; }

  kv::Result<Bytes> wrap(const Bytes& plain, bool confidential);
  kv::Result<UnwrapResult> unwrap(const Bytes& message);
  // Integrity codes: our header (type 4) and the GSS-API MIC.
  kv::Result<Bytes> mic(const Bytes& message);
  kv::Error verifyMic(const Bytes& message, const Bytes& token);

 private:
  explicit Krb5Acceptor(Options o) : options_(o) {}
  kv::Result<Bytes> accept(const uint8_t* token, size_t length, bool firstReply);
  kv::Result<Bytes> readLogonData(const uint8_t* body, size_t length);
  kv::Result<Bytes> wrapOne(const uint8_t* data, size_t length, bool confidential);
  kv::Result<UnwrapResult> unwrapOne(const uint8_t* message, size_t length);

  Options options_;
  void* ctx_ = nullptr;  // gss_ctx_id_t
  bool established_ = false, sawLogonData_ = false;
  std::string client_, logonData_;
};

}  // namespace testgateway
