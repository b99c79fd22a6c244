/*
 * Plays the server's part in a logon: each parsed request is noted in a SessionRecord, and its
 * reply is built from the LogonScript and a SessionMech. The mechanism classes put different
 * acceptors behind that one interface, and makeSessionMech picks one from the script. Assign and
 * SSO requests go through securityStep, which takes the token out of the parcels and hands it to
 * the mechanism. An acceptor keeps its state between calls, so one mechanism object has to serve
 * all rounds of a session in order. Connect then checks the credential text, unless the mechanism
 * claims that check for itself.
 */
#include "tools/testgateway/gw_session.h"

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/kvgss/kv2/kv2.h"
#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/kv2/kv2_acceptor.h"
#include "tools/testgateway/jwt/jwt_acceptor.h"
#include "tools/testgateway/kvnego/kvnego_acceptor.h"
#include "tools/testgateway/krb5/krb5_acceptor.h"
#include "tools/testgateway/ldap/ldap_acceptor.h"

namespace testgateway {

namespace {

std::string text(const Buf& b) { return std::string(b.begin(), b.end()); }

// The token's length stands after four zero bytes, so the token starts at body offset 6, not at 4
// as in the client's request that ssoToken reads.
Buf ssoResponse(const Buf& token) {
  Buf body(4, 0);
  be16(body, uint16_t(token.size()));
  append(body, token);
  return parcel(PCLSSORESP, body);
}

// The server's answer to the client token "C<n>".
std::string answerTo(const std::string& token) {
  // "C12" gives "S12"; an empty token, a lone "C" or other text gives "S?", so a scripted step has
  // an answer for every input and does not end the logon.
  return token.size() >= 2 && token[0] == 'C' ? "S" + token.substr(1) : "S?";
}

class ScriptedMech final : public SessionMech {
 public:
  std::optional<Buf> step(const Buf& token) override {
    std::string s = answerTo(text(token));
    return Buf(s.begin(), s.end());
  }
  std::optional<Buf> wrap(const Buf& plain, bool conf) override { return scriptedWrap(conf, 0, plain); }
  std::optional<Buf> unwrap(const Buf& token, bool* conf) override { return scriptedUnwrap(token, conf); }
};

// A session protected by an acceptor's keys; a message the acceptor finds
// out of sequence is refused like one that does not unwrap.
template <class Acceptor>
class AcceptorMech : public SessionMech {
 public:
  // Takes over the acceptor, which must not be null: the methods use it unchecked, and
  // makeSessionMech returns before this point when Create fails.
  explicit AcceptorMech(std::unique_ptr<Acceptor> a) : a_(std::move(a)) {}
  std::optional<Buf> wrap(const Buf& plain, bool conf) override {
    auto r = a_->wrap(plain, conf);
    if (!r.ok()) return std::nullopt;
    return std::move(*r);
  }
  std::optional<Buf> unwrap(const Buf& token, bool* conf) override {
    auto r = a_->unwrap(token);
    if (!r.ok() || r->verdict != 0) return std::nullopt;
    // Written only on success, so a caller must not read it after nullopt; a null pointer means
    // the caller does not want it.
    if (conf) *conf = r->confidential;
    return std::move(r->plain);
  }
  // Has a value only after a step set refused_. The code and text equal those of a Connect refused
  // for its credential, so the client sees the same failure on both paths.
  std::optional<std::pair<uint16_t, std::string>> refusal() const override {
    if (!refused_) return std::nullopt;
    return std::pair<uint16_t, std::string>(kErrInvalidLogon, "The UserId, Password or Account is invalid.");
  }

 protected:
  std::unique_ptr<Acceptor> a_;
  // Set by a derived step just before it returns nullopt, and not cleared afterwards. It separates
  // a refused credential, which gets a failure answer, from a broken exchange, which gets none.
  bool refused_ = false;
};

// Leaves refused_ false and checksLogon at its default, so a failed step ends the logon without an
// answer, and the user and password are checked at Connect.
class Kv2Mech final : public AcceptorMech<Kv2Acceptor> {
 public:
  using AcceptorMech::AcceptorMech;
  std::optional<Buf> step(const Buf& token) override {
    auto r = a_->step(token);
    if (!r.ok()) return std::nullopt;
    return *r;
  }
};

// LDAP, JWT and KVNEGO: the acceptor decides on the credential during the
// exchange (LDAP checks the logon name's user and password against the
// script's users, JWT the token's signature under the script's key; KVNEGO
// can check neither and refuses when users are configured).
template <class Acceptor>
class CheckingMech : public AcceptorMech<Acceptor> {
 public:
  using AcceptorMech<Acceptor>::AcceptorMech;
  std::optional<Buf> step(const Buf& token) override {
    auto r = this->a_->step(token);
    if (!r.ok()) {
      // Only the acceptor's own refusal counts as a wrong credential; with any other error
      // refusal() stays empty and answerSessionMessage returns false.
      if (r.error().Code() == Acceptor::kRefused) this->refused_ = true;
      return std::nullopt;
    }
    return *r;
  }
  bool checksLogon() const override { return true; }
};

class KvnegoMech final : public CheckingMech<KvnegoAcceptor> {
 public:
  using CheckingMech::CheckingMech;
  std::string negotiated() const override { return a_->settled(); }
};

// Kerberos: the ticket proves the user; with users configured, the
// principal's user part must be one of them.
class Krb5Mech final : public AcceptorMech<Krb5Acceptor> {
 public:
  Krb5Mech(std::unique_ptr<Krb5Acceptor> a, std::map<std::string, std::string> users)
      : AcceptorMech(std::move(a)), users_(std::move(users)) {}
  std::optional<Buf> step(const Buf& token) override {
    auto r = a_->step(token);
    if (!r.ok()) return std::nullopt;
    // The check waits until the context is established; earlier rounds just pass the acceptor's
    // token on. With no users configured, any client the acceptor establishes gets through.
    if (a_->established() && !users_.empty()) {
      // "anna@REALM" gives "anna". Without an '@', find returns npos and substr keeps the whole
      // name. The realm is not compared, nor is the password stored for the user.
      const std::string user = a_->client().substr(0, a_->client().find('@'));
      if (!users_.count(user)) {
        refused_ = true;
        return std::nullopt;
      }
    }
    return *r;
  }
  bool checksLogon() const override { return true; }

 private:
  std::map<std::string, std::string> users_;
};

// Reads the first SSO request parcel of at least 4 bytes: byte 1 is the step, bytes 2 and 3 the
// token's length, then the token. The body 00 01 00 02 'C' '1' gives step 1 and token "C1". A
// length that runs past the body ends the search with nullopt and leaves `step` as it was; bytes
// after the token are ignored.
std::optional<Buf> ssoToken(const ParsedMessage& pm, uint8_t& step) {
  for (const auto& p : pm.parcels) {
    if (p.flavor != PCLSSOREQ || p.body.size() < 4) continue;
    size_t n = rd16(&p.body[2]);
    if (p.body.size() < 4 + n) return std::nullopt;
    step = p.body[1];
    return Buf(p.body.begin() + 4, p.body.begin() + 4 + long(n));
  }
  return std::nullopt;
}

Buf reply(uint8_t kind, uint32_t session, uint32_t request, const Buf& parcels) {
  Buf m = responseMessage(kind, session, request, parcels);
  m[5] = 6;  // not inside a transaction
  return m;
}

// One security step of an Assign or SSO request: the token it carries is
// recorded and handed to the mechanism. Nullopt when the logon cannot go
// on, with `refused` set to the failure to answer if the mechanism refused.
std::optional<Buf> securityStep(SessionMech& mech, SessionRecord& rec, const ParsedMessage& pm,
                                std::optional<Buf>& refused) {
  uint8_t step = 0;
  auto token = ssoToken(pm, step);
  // Recorded before the mechanism judges it, so the record also holds tokens that were refused.
  if (token) rec.ssoSteps.emplace_back(step, text(*token));
  // A request without a readable token still takes a step, with an empty token, and the mechanism
  // decides what that means.
  auto answer = mech.step(token.value_or(Buf{}));
  rec.negotiated = mech.negotiated();
  if (!answer)
    if (auto r = mech.refusal()) refused = failureParcel(r->first, r->second);
  return answer;
}

bool credentialAccepted(const LogonScript& script, const std::string& logon) {
  // An empty user map means that everybody may log on, which is why loadUsers rejects a file
  // without users.
  if (script.users.empty()) return true;
  Credential c = parseCredential(logon);
  auto it = script.users.find(c.user);
  return it != script.users.end() && it->second == c.password;
}

}  // namespace

// Splits at commas outside quotes, dropping the quotes. The text "a,b","p""q",acct gives the user
// a,b and the password p"q; the third item is parsed but not returned. Blanks are kept, and a
// quote left open takes in the rest of the text, commas included.
Credential parseCredential(const std::string& logon) {
  // Starts with one item so that items[0] exists even for an empty text, which gives an empty user
  // and password.
  std::vector<std::string> items(1);
  bool quoted = false;
  for (size_t i = 0; i < logon.size(); ++i) {
    char ch = logon[i];
    if (quoted) {
      // The doubled quote has to be tested before the closing one, or the first of the pair would
      // end the quoted part. The extra ++i steps over the second.
      if (ch == '"' && i + 1 < logon.size() && logon[i + 1] == '"') {
        items.back() += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        items.back() += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      items.emplace_back();
    } else {
      items.back() += ch;
    }
  }
  Credential c;
  c.user = items[0];
  if (items.size() > 1) c.password = items[1];
  return c;
}

kv::Result<std::map<std::string, std::string>> loadUsers(const std::string& path) {
  std::ifstream f(path);
  if (!f) return kv::Error(fmt::format("cannot read users file {}", path));
  try {
    // parse throws on malformed JSON; the catch below turns that into an error Result, so callers
    // need not handle exceptions.
    nlohmann::json j = nlohmann::json::parse(f);
    if (!j.is_object()) return kv::Error(fmt::format("users file {}: not a JSON object", path));
    std::map<std::string, std::string> users;
    for (const auto& [user, password] : j.items()) {
      if (!password.is_string())
        return kv::Error(fmt::format("users file {}: the password of \"{}\" is not a string", path, user));
      users[user] = password.get<std::string>();
    }
    if (users.empty()) return kv::Error(fmt::format("users file {}: no users", path));
    return users;
  } catch (const std::exception& e) {
    return kv::Error(fmt::format("users file {}: {}", path, e.what()));
  }
}

// Knows only two outcomes: Scripted, or a KV2 acceptor for every other value. Mechanisms that need
// settings from the script are built by the other overload.
std::unique_ptr<SessionMech> makeSessionMech(LogonMech mech) {
  if (mech == LogonMech::Scripted) return std::make_unique<ScriptedMech>();
  auto a = Kv2Acceptor::Create();
  if (!a.ok()) return nullptr;
  return std::make_unique<Kv2Mech>(std::move(*a));
}

std::unique_ptr<SessionMech> makeSessionMech(const LogonScript& script) {
  if (script.mech == LogonMech::Ldap) {
    LdapAcceptor::Options o;
    auto users = script.users;
    // The lambda owns a copy of the users, so the acceptor can call it after the script is gone.
    o.check = [users](const std::string& user, const std::string& password) {
      auto it = users.find(user);
      return it != users.end() && it->second == password;
    };
    auto a = LdapAcceptor::Create(std::move(o));
    if (!a.ok()) return nullptr;
    return std::make_unique<CheckingMech<LdapAcceptor>>(std::move(*a));
  }
  if (script.mech == LogonMech::Jwt) {
    JwtAcceptor::Options o;
    o.key = script.jwtKey;
    auto a = JwtAcceptor::Create(std::move(o));
    if (!a.ok()) return nullptr;
    return std::make_unique<CheckingMech<JwtAcceptor>>(std::move(*a));
  }
  if (script.mech == LogonMech::Kvnego) {
    KvnegoAcceptor::Options o;
    o.mechs = script.kvnegoMechs;
    o.users = script.users;
    o.jwtKey = script.jwtKey;
    auto a = KvnegoAcceptor::Create(std::move(o));
    if (!a.ok()) return nullptr;
    return std::make_unique<KvnegoMech>(std::move(*a));
  }
  if (script.mech == LogonMech::Krb5) {
    Krb5Acceptor::Options o;
    o.replyFlags = script.krb5ReplyFlags;
    auto a = Krb5Acceptor::Create(o);
    if (!a.ok()) return nullptr;
    // The acceptor gets only the reply flags; the users go to Krb5Mech, which compares the
    // principal with them itself.
    return std::make_unique<Krb5Mech>(std::move(*a), script.users);
  }
  // Scripted and KV2 need nothing else from the script and end up here.
  return makeSessionMech(script.mech);
}

Buf kv2AuthMechBody() {
  const auto* oid = kvgss::kv2_oid();
  const auto* e = static_cast<const uint8_t*>(oid->elements);
  Buf b;
  be32(b, 1);
  be32(b, oid->length);
  b.insert(b.end(), e, e + oid->length);
  be16(b, 16);  // default mechanism
  be16(b, 12);
  be32(b, 0);
  be32(b, 1);
  return b;
}

// The six header bytes stay clear; only the payload is XORed. With confidentiality and QOP 0, the
// payload 'A' (0x41) becomes 'W' 01 00 00 00 00 1B. XOR undoes itself, so scriptedUnwrap applies
// the same constant.
Buf scriptedWrap(bool conf, uint32_t qop, const Buf& payload) {
  Buf t = {'W', uint8_t(conf ? 1 : 0)};
  be32(t, qop);
  for (uint8_t b : payload) t.push_back(conf ? uint8_t(b ^ 0x5A) : b);
  return t;
}

std::optional<Buf> scriptedUnwrap(const Buf& token, bool* conf) {
  // Six bytes are the bare header, so a token of that size unwraps to an empty payload, not to
  // nullopt. The QOP in bytes 2 to 5 is not checked.
  if (token.size() < 6 || token[0] != 'W' || token[1] > 1) return std::nullopt;
  bool c = token[1] == 1;
  if (conf) *conf = c;
  Buf out;
  for (size_t i = 6; i < token.size(); ++i) out.push_back(c ? uint8_t(token[i] ^ 0x5A) : token[i]);
  return out;
}

// Each item is a 2-byte code, a 2-byte length and its bytes. The body 00 05 00 01 41 7F FF 00 00
// gives code 5 with "A" and code 32767 with nothing. An empty map can mean an empty body as well
// as a malformed one.
std::map<uint16_t, Buf> decodeAttributes(const Buf& body) {
  std::map<uint16_t, Buf> items;
  size_t at = 0;
  while (at + 4 <= body.size()) {
    uint16_t code = rd16(&body[at]);
    size_t n = rd16(&body[at + 2]);
    if (at + 4 + n > body.size()) return {};
    items[code] = Buf(body.begin() + long(at + 4), body.begin() + long(at + 4 + n));
    at += 4 + n;
    // Code 32767 ends the list and is itself kept in the map. Bytes after it make the size check
    // below fail, as do one to three stray bytes after the last item; a list without this code is
    // accepted if it ends exactly on an item.
    if (code == 32767) break;
  }
  if (at != body.size()) return {};
  return items;
}

Buf successParcel(uint16_t statement) {
  Buf body;
  be16(body, statement);
  be32(body, 0);  // activity count
  be16(body, 0);  // warning code
  be16(body, 0);  // field count
  be16(body, kActivityNone);
  be16(body, 0);  // warning text length
  return parcel(PCLSUCCESS, body);
}

Buf statementStatusParcel(uint8_t status) {
  Buf body = {status, 0, 0, 0};
  be32(body, 1);  // statement
  // Any nonzero status reports the same error code, whatever its value.
  be16(body, status ? kErrNoSuchObject : 0);
  be16(body, 0);
  be64(body, 0);
  be32(body, 0);
  be32(body, 0);
  return parcel(PCLSTMTSTATUS, body);
}

// True means the request was dealt with and `out` holds the answer, which is empty for a silent
// logoff. False leaves `out` untouched, though `rec` may already have changed.
bool answerSessionMessage(const LogonScript& script, SessionMech& mech, SessionRecord& rec, const Buf& m,
                          Buf& out) {
  auto pm = parseMessage(m);
  if (!pm || !pm->parcelsOk) return false;
  uint64_t nonce = 0;
  // Header bytes 24 to 31, highest first: six zeros, 01, 02 read as 258. Each case stores the
  // value itself, so a message of a kind not handled here leaves no trace in the record.
  for (int i = 0; i < 8; ++i) nonce = (nonce << 8) | m[24 + i];
  switch (pm->kind) {
    case kAssign: {
      rec.nonces.push_back(nonce);
      rec.assignRequestNumbers.push_back(pm->request);
      std::optional<Buf> refused;
      auto answer = securityStep(mech, rec, *pm, refused);
      if (!answer) {
        // No refusal means the exchange itself broke, and the caller gets false; a refusal goes
        // back to the client as an ordinary Assign reply.
        if (!refused) return false;
        out = reply(kAssign, script.sessionNumber, pm->request, *refused);
        return true;
      }
      Buf body(94, 0);
      // The host id fills the last two of the 94 bytes, high byte first: 0x0123 becomes 01 23.
      body[92] = uint8_t(script.hostId >> 8);
      body[93] = uint8_t(script.hostId);
      Buf parcels = parcel(PCLASSIGNRSP, body);
      if (script.assignExtraParcels) append(parcels, *script.assignExtraParcels);
      if (!script.omitAssignSsoResp) append(parcels, ssoResponse(*answer));
      // The session number comes from the script here, while the replies to later requests repeat
      // the number the client sent.
      out = reply(kAssign, script.sessionNumber, pm->request, parcels);
      return true;
    }
    case kSso: {
      rec.nonces.push_back(nonce);
      rec.ssoRequestNumbers.push_back(pm->request);
      rec.ssoSessionNumbers.push_back(pm->session);
      std::optional<Buf> refused;
      auto answer = securityStep(mech, rec, *pm, refused);
      if (!answer) {
        if (!refused) return false;
        out = reply(kSso, pm->session, pm->request, *refused);
        return true;
      }
      out = reply(kSso, pm->session, pm->request, ssoResponse(*answer));
      return true;
    }
    case kConnect: {
      rec.nonces.push_back(nonce);
      rec.connectSeen = true;
      rec.connectRequestNumber = pm->request;
      rec.connectSessionNumber = pm->session;
      // When a flavor occurs twice the later parcel wins, while connectFlavors keeps every one in
      // order. The loop must finish before the credential check, which reads rec.logon.
      for (const auto& p : pm->parcels) {
        rec.connectFlavors.push_back(p.flavor);
        if (p.flavor == PCLLOGON) rec.logon = text(p.body);
        if (p.flavor == PCLSESSOPT) rec.sessionOptions = p.body;
        if (p.flavor == PCLCONNECT) rec.connect = p.body;
        if (p.flavor == PCLDATA) rec.logonSource = text(p.body);
        if (p.flavor == PCLCLIENTATTRIBUTES) rec.clientAttributes = p.body;
      }
      // Comes before the scripted Connect parcels, so a refused credential gets the failure even
      // when connectParcels is set.
      if (!mech.checksLogon() && !credentialAccepted(script, rec.logon)) {
        out = reply(kConnect, pm->session, pm->request,
                    failureParcel(kErrInvalidLogon, "The UserId, Password or Account is invalid."));
        return true;
      }
      out = reply(kConnect, pm->session, pm->request, script.connectParcels ? *script.connectParcels : successParcel());
      return true;
    }
    case kStart: {
      rec.nonces.push_back(nonce);
      std::string req;
      for (const auto& p : pm->parcels)
        if (p.flavor == PCLREQUEST || p.flavor == PCLINDICREQ) req = text(p.body);
      // A Start without a request parcel is recorded as an empty text, which keeps startTexts and
      // startRequestNumbers in step.
      rec.startTexts.push_back(req);
      rec.startRequestNumbers.push_back(pm->request);
      // Looked up first and by the exact text, so a script can override even the commands answered
      // below.
      auto it = script.startParcels.find(req);
      if (it != script.startParcels.end()) {
        out = reply(kStart, pm->session, pm->request, it->second);
        return true;
      }
      // The session commands are answered here; SQL goes to the SQL session.
      // The ping arrives as written, or as "--ping" once the statement layer
      // has taken its escape function out.
      if (req == "{fn korvelin_bypass_tx_commands}--ping" || req == "--ping" ||
          req.rfind("set session characteristics as transaction isolation level ", 0) == 0) {
        Buf parcels = successParcel();
        append(parcels, parcel(PCLENDSTATEMENT, {}));
        append(parcels, parcel(PCLENDREQUEST, {}));
        out = reply(kStart, pm->session, pm->request, parcels);
        return true;
      }
      return false;
    }
    case kLogoff: {
      rec.nonces.push_back(nonce);
      ++rec.logoffs;
      if (script.silentLogoff) {
        // An empty answer with true says "handled, send nothing", which the caller can tell apart
        // from the false of an unknown request. The logoff has been counted already.
        out.clear();
        return true;
      }
      out = reply(kLogoff, pm->session, pm->request, script.logoffParcels ? *script.logoffParcels : successParcel());
      return true;
    }
    default:
      return false;
  }
}

}  // namespace testgateway
