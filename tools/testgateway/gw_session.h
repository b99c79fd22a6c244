// The gateway's side of a session after the configuration handshake: Assign
// with the first security token, the SSO rounds, Connect (unwrapped when the
// client protected it, then decoded parcel by parcel), Start requests that
// carry session commands, and Logoff. Logons use the scripted test
// mechanism: client tokens "C0", "C1", ... answered by "S0", "S1", ...;
// a protected token is 'W', the confidentiality byte, the 4-byte QOP, then
// the payload, XORed with 0x5A when confidentiality was applied.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/testgateway/gw_wire.h"
#include "util/error.h"

namespace testgateway {

enum class LogonMech { Scripted, KV2, Ldap, Jwt, Kvnego, Krb5 };

struct LogonScript {
  LogonMech mech = LogonMech::Scripted;
  uint32_t sessionNumber = 4242;
  uint16_t hostId = 0x0123;
  bool omitAssignSsoResp = false;          // Assign reply without its SSO Response
  std::optional<Buf> assignExtraParcels;   // put before the SSO Response
  std::optional<Buf> connectParcels;       // replaces the Connect reply's parcels
  std::optional<Buf> logoffParcels;        // replaces the Logoff reply's parcels
  bool silentLogoff = false;               // never answer the Logoff
  std::map<std::string, Buf> startParcels; // reply parcels by request text
  // Known users and their passwords. Empty: any credential logs on; else a
  // Connect whose user is unknown or whose password differs is refused
  // with the invalid-logon failure.
  std::map<std::string, std::string> users;
  // JWT logons: the HMAC-SHA256 key their tokens must be signed with. Empty:
  // every JWT logon is refused.
  std::string jwtKey;
  // Kerberos logons: the flags of the server's first reply header (0x01
  // stream form, 0x20 long messages in pieces).
  uint8_t krb5ReplyFlags = 0;
  // KVNEGO logons: the candidates the gateway accepts ("KRB5", "JWT",
  // "LDAP", "KV2"); the negotiation settles on the first of KVNEGO's order
  // that the client can run too.
  std::vector<std::string> kvnegoMechs = {"KV2"};
};

// The user and password of a Connect credential text: comma-separated
// items (user, password, account), each optionally in double quotes with
// doubled quotes inside.
struct Credential {
  std::string user, password;
};
Credential parseCredential(const std::string& logon);
// Users and passwords from a JSON object file {"user": "password", ...}.
kv::Result<std::map<std::string, std::string>> loadUsers(const std::string& path);

// What the gateway saw of one session.
struct SessionRecord {
  std::vector<std::pair<uint8_t, std::string>> ssoSteps;  // (step, token), Assign's first
  std::vector<uint32_t> assignRequestNumbers, ssoRequestNumbers;
  std::vector<uint32_t> ssoSessionNumbers;
  bool connectSeen = false;
  bool connectProtected = false, connectConfidential = false;
  uint32_t connectRequestNumber = 0, connectSessionNumber = 0;
  std::vector<uint16_t> connectFlavors;
  std::string logon;                 // the credential text
  Buf sessionOptions, connect;       // parcel bodies
  std::optional<std::string> logonSource;
  std::optional<Buf> clientAttributes;
  std::vector<std::string> startTexts;
  std::vector<uint32_t> startRequestNumbers;
  int logoffs = 0;
  int protectedAnswers = 0, clearAnswers = 0;  // answers to SQL requests, by their protection
  std::vector<uint64_t> nonces;      // message counter of every message, in order
  std::string negotiated;            // KVNEGO: the candidate the logon settled on
  // Client files the database elicited: (name, bytes; empty when not sent).
  std::vector<std::pair<std::string, std::string>> receivedFiles;
};

// The gateway's side of one session's security context.
class SessionMech {
 public:
  virtual ~SessionMech() = default;
  // The answer to the client's token; nullopt ends the session.
  virtual std::optional<Buf> step(const Buf& token) = 0;
  virtual std::optional<Buf> wrap(const Buf& plain, bool conf) = 0;
  virtual std::optional<Buf> unwrap(const Buf& token, bool* conf) = 0;
  // Mechanisms that check the user's credential during the exchange (LDAP,
  // JWT) refuse a logon by a failure answer instead of ending the session;
  // their Connect carries no credential to check again.
  virtual bool checksLogon() const { return false; }
  virtual std::optional<std::pair<uint16_t, std::string>> refusal() const { return std::nullopt; }
  // A negotiating mechanism: the mechanism it settled on, once it has.
  virtual std::string negotiated() const { return {}; }
};
// Null when the mechanism cannot be set up.
std::unique_ptr<SessionMech> makeSessionMech(LogonMech mech);
// The same with the script's users for the mechanisms that check them.
std::unique_ptr<SessionMech> makeSessionMech(const LogonScript& script);

// An AuthMech parcel body offering KV2 (layout 1, its identifier, a true
// default-mechanism sub-record).
Buf kv2AuthMechBody();

Buf scriptedWrap(bool conf, uint32_t qop, const Buf& payload);
std::optional<Buf> scriptedUnwrap(const Buf& token, bool* conf = nullptr);

// Attribute items of a client-attributes body by code (the last wins); empty
// when the list does not parse.
std::map<uint16_t, Buf> decodeAttributes(const Buf& body);

Buf successParcel(uint16_t statement = 1);
// A statement-status parcel with `status` (0 is success).
Buf statementStatusParcel(uint8_t status);

// Answers one clear request of the session kinds (Start only for the
// session commands: DATABASE, the ping and the isolation texts, or a text in
// `startParcels`); false otherwise. `m` is the message with its protection
// removed. Every Start text is recorded, answered here or not.
bool answerSessionMessage(const LogonScript& script, SessionMech& mech, SessionRecord& rec, const Buf& m,
                          Buf& reply);

}  // namespace testgateway
