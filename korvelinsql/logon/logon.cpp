// The logon sequence. The order of the security client's calls is fixed by
// what each one prepares for the next; read the whole function before moving
// one. Passwords and logon data are held in buffers that are wiped before
// they are freed and never reach a log line or an error text.
#include "korvelinsql/logon/logon.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "korvelinsql/logon/browser_auth.h"
#include "korvelinsql/logon/client_attributes.h"
#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/logon_parcels.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/driver_utils.h"
#include "korvelinsql/outcome/outcome_parcels.h"
#include "korvelinsql/outcome/password_files.h"
#include "korvelinsql/transport/config_handshake.h"
#include "korvelinsql/transport/network_io.h"
#include "util/kernel_utils.h"

namespace korvelinsql {

namespace {

// Handed to getAvailableMechs as its last argument. The logon itself only dumps the returned array
// at debug level, so nothing in this function steps through it by this size.
constexpr uint32_t kRecordSize = 16;

// Shared by every logon of the process; the atomic increment gives concurrent callers different
// numbers without a lock.
std::atomic<uint64_t> g_connectionCounter{0};
// Held around inquireVersion, so that logons on several threads make that call one after another.
std::mutex g_versionLock;

// A secret held as text; wiped when it goes.
struct Secret {
  std::string s;
  Secret() = default;
  explicit Secret(std::string v) : s(std::move(v)) {}
  // Copying is refused because each copy would be one more buffer that has to be wiped.
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // The old text is wiped before the move, since a plain string move would give up its bytes
  // without clearing them.
  Secret& operator=(std::string v) {
    wipe();
    s = std::move(v);
    return *this;
  }
  ~Secret() { wipe(); }
  void wipe() {
    // OPENSSL_cleanse is used because a compiler may drop a memset on memory that is about to be
    // freed. It has to run before clear(), which sets the size to zero and so loses the range to
    // wipe.
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
  }
};

// A zero-terminated C-allocator copy handed to the security client.
struct CText {
  char* p = nullptr;
  // Length without the terminator; this is what the client gets as the length of the text.
  size_t n = 0;
  explicit CText(std::string_view t) : n(t.size()) {
    // One byte more than the text, for the terminator. When malloc fails p stays null, so a caller
    // must test p before passing it on; the destructor then has nothing to do.
    p = static_cast<char*>(std::malloc(t.size() + 1));
    if (!p) return;
    std::memcpy(p, t.data(), t.size());
    p[t.size()] = 0;
  }
  CText(const CText&) = delete;
  CText& operator=(const CText&) = delete;
  ~CText() {
    if (p) {
      // The length n was fixed at construction, so the whole block is wiped, terminator included,
      // even if the client wrote a zero into the middle of it.
      OPENSSL_cleanse(p, n + 1);
      std::free(p);
    }
  }
};

// A connect timeout of 0 is turned into a fixed bound instead of no bound, so callers can add the
// result to the clock without a special case.
std::chrono::milliseconds exchangeBound(const ConParams& p) {
  return p.M_uConnectTimeoutMs ? std::chrono::milliseconds(p.M_uConnectTimeoutMs) : kUnlimitedConnectPostBound;
}

// The security error of a failed call; one that reached no KDC (or none in
// time) says so in front of it.
kv::Error securityCallError(const KorvelinConnection& conn, std::string_view call, uint32_t major, uint32_t minor,
                            SourceLocation where = SourceLocation::current()) {
  // The plain security error is built first. It is returned as it is unless the minor code is
  // kSecurityNoAuthority, in which case it becomes the cause inside a driver error that names the
  // timeout.
  kv::Error e = makeSecurityError(conn, call, major, minor, where);
  if (minor != kSecurityNoAuthority) return e;
  return makeDriverError(conn, e,
                         fmt::format("The Kerberos KDC could not be reached within connect_timeout ({} ms)",
                                     exchangeBound(conn.m_params).count()),
                         where);
}

// One bounded request/reply on the logon's socket.
kv::Result<Bytes> logonExchange(KorvelinConnection& conn, ByteView msg) {
  // The deadline is one point in time, so sending and receiving share the same allowance and do
  // not get one each.
  if (conn.m_socket) conn.m_socket->SetDeadline(Clock::now() + exchangeBound(conn.m_params));
  auto r = sendAndReceive(conn, msg);
  // The socket is tested again because a failed exchange can have closed it. Clearing the deadline
  // keeps the logon's limit from cutting off later, longer requests on the same socket.
  if (conn.m_socket) conn.m_socket->SetDeadline(std::nullopt);
  return r;
}

// Gives a buffer filled by the security client back to that client. Callers already holding an
// error discard this result with a void cast, so the first failure is the one reported.
kv::Error releaseBuffer(KorvelinConnection& conn, SecurityClient& client, kvgss_buffer_desc_struct& b) {
  uint32_t minor = 0;
  uint32_t major = client.releaseBuffer(&minor, &b);
  if (major != 0) return makeSecurityError(conn, "do_gss_release_buffer", major, minor);
  return {};
}

// Builds the request from a 4-byte head and the token: a zero, the step number, then the token
// length in 16 bits. A token of 65535 bytes still fits; one of 65536 would have its length cut to
// 0, hence the check before the cast.
kv::Result<Bytes> ssoRequestParcel(KorvelinConnection& conn, uint8_t step, ByteView token) {
  if (token.size() > 0xFFFF)
    return makeDriverError(conn, {}, fmt::format("Security token of {} bytes does not fit an SSO request", token.size()));
  uint8_t head[4] = {0, step, 0, 0};
  putU16(head, 2, uint16_t(token.size()));
  return makeParcel(PCLSSOREQ, {ByteView(head, 4), token});
}

// The first reverse name of the peer address, without trailing dots.
std::string targetHostName(KorvelinConnection& conn) {
  // The configured name is the answer whenever the lookup is skipped, fails or gives nothing
  // usable, so this function has no error of its own.
  std::string host = conn.m_params.M_sHostName;
  const std::string& mech = conn.m_params.M_sLogMech;
  // Kerberos names a service by its host, so these two mechanisms need the name of the machine
  // actually connected to. The others get the configured name and are spared the lookup.
  if (!(kv::EqualFold(mech, "KRB5") || kv::EqualFold(mech, "KVNEGO")) || !conn.m_socket) return host;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto start = Clock::now();
  std::string address = hostFromAddr(conn.m_socket->Address());
  if (::getpeername(conn.m_socket->Fd(), reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    char name[NI_MAXHOST] = {};
    // NI_NAMEREQD makes a missing reverse entry an error; without it getnameinfo would return the
    // address as text and that would be taken for a host name.
    int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, name, sizeof name, nullptr, 0, NI_NAMEREQD);
    if (rc == 0) {
      std::string found = name;
      while (!found.empty() && found.back() == '.') found.pop_back();
      Timingf(conn.LogBits(), "Reverse lookup for {} took {} and returned {} address(es) {}", address,
              formatElapsed(start), 1, found);
      // A name made of dots alone is empty once they are stripped, and must not replace the
      // configured one.
      if (!found.empty()) host = found;
    } else {
      Timingf(conn.LogBits(), "Reverse lookup for {} took {} and returned error {}", address, formatElapsed(start),
              gai_strerror(rc));
    }
  }
  Debugf(conn.LogBits(), "Using hostname {}", host);
  return host;
}

}  // namespace

// The increment comes before the formatting, so the first caller gets 1 and the tenth gets a. A
// logon that fails later has still used up its number.
std::string nextConnectionID() { return fmt::format("{:x}", ++g_connectionCounter); }

// The width is counted in bytes. A character that would straddle the eighth byte is left out whole
// and its place filled with a blank, so the result has 8 bytes in any case.
std::string paddedMechName(std::string_view logmech) {
  return asString(fixedWidthBytes(logmech, 8, ' '));
}

// The early return keeps a missing name distinguishable from a quoted empty one. For example a"b
// becomes "a""b", which is 6 bytes long.
std::string quoteLogonName(std::string_view text) {
  if (text.empty()) return {};
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// A database is expected to be set, since an empty one would leave the bare keyword. Under DEFAULT
// the decision falls to the semantics the gateway reported in the handshake, so this must not be
// called before that. For database x, ANSI gives DATABASE "x" ; COMMIT and KORV gives DATABASE
// "x".
std::string databaseCommand(const KorvelinConnection& conn) {
  std::string cmd = "DATABASE " + quoteLogonName(conn.m_params.M_sDatabase);
  const std::string& t = conn.m_params.M_sTMode;
  if (t == "ANSI" || (t == "DEFAULT" && conn.m_config.M_sDefaultTransactionSemantics == "A")) cmd += " ; COMMIT";
  return cmd;
}

// The transaction mode changes the first byte alone: A for ANSI, T for KORV, and D for anything
// else. The comparison is case-sensitive, so the mode must already be in upper case.
Bytes sessionOptionsParcel(const ConParams& p) {
  uint8_t b[10] = {'D', 'N', 'N', 'D', 'E', 0, 0, 0, 1, 0};
  if (p.M_sTMode == "ANSI") b[0] = 'A';
  if (p.M_sTMode == "KORV") b[0] = 'T';
  return makeParcel(PCLSESSOPT, {ByteView(b, 10)});
}

// The body has 24 bytes: the partition cut or blank-padded to 16, the sequence number at 16 to 19,
// the connect function at 20 and 21, and two zero bytes from the resize. The number is stored high
// byte first, so 5 ends up in byte 19.
Bytes connectParcel(const ConParams& p) {
  Bytes b = fixedWidthBytes(p.M_sPartition, 16, ' ');
  b.resize(24, 0);
  putU32(b, 16, p.M_uLogonSequenceNumber);
  putU16(b, 20, p.M_uConnectFunction);
  return makeParcel(PCLCONNECT, {ByteView(b)});
}

// Runs one step of the token exchange. A missing and an empty input both reach the client as a
// zero-length buffer and differ in the log alone. The result holds a copy of the output token, so
// it stays valid after the client's buffer is released.
kv::Result<GssStep> doGssCall(KorvelinConnection& conn, const std::optional<Bytes>& input) {
  SecuritySession* s = securitySession(conn);
  if (!s) return makeSecurityError(conn, "gss_call", 0xD0000, 0);
  if (!input) Debugf(conn.LogBits(), "doGssCall input token is nil");
  else if (conn.Logging(kLogDebug)) debugLogHexDump("doGssCall input token:", *input);

  kvgss_buffer_desc_struct in{0, nullptr};
  // Frees the input copy on every return below. The guard refers to the buffer, so it also sees
  // the pointer assigned after it was made.
  struct FreeIn {
    kvgss_buffer_desc_struct& b;
    ~FreeIn() { std::free(b.value); }
  } freeIn{in};
  // An empty token skips the allocation, because malloc(0) may return null and would look like
  // memory running out.
  if (input && !input->empty()) {
    in.value = std::malloc(input->size());
    if (!in.value) return makeSecurityError(conn, "gss_call", 0xD0000, 1200);
    std::memcpy(in.value, input->data(), input->size());
    in.length = input->size();
  }
  kvgss_buffer_desc_struct out{0, nullptr};
  uint32_t minor = 0;
  uint32_t major = 0;
  {
    // The bound lives in its own block, so it covers the client's call and not the handling of the
    // result.
    SecurityCallDeadline bound(Clock::now() + exchangeBound(conn.m_params));
    major = s->Client().gssCall(s->Record(), uint32_t(conn.LogBits()), &minor, &in, &out);
  }
  if (major == 1) Debugf(conn.LogBits(), "gss_call SUCCESS - Continue needed");
  else if (major == 0) Debugf(conn.LogBits(), "gss_call SUCCESS - Complete");
  // 0 means the context is complete and 1 that another token is needed; any other major code is a
  // failure. A buffer the client filled nevertheless is released, and the gss_call error is kept
  // whatever that release returns.
  if (major != 0 && major != 1) {
    if (out.value) (void)releaseBuffer(conn, s->Client(), out);
    return securityCallError(conn, "gss_call", major, minor);
  }
  Debugf(conn.LogBits(), "doGssCall outputBuffer.length={}", out.length);
  GssStep step;
  step.complete = major == 0;
  const auto* p = static_cast<const uint8_t*>(out.value);
  // The copy has to be made before the release on the next line, after which the client's memory
  // may be gone.
  if (p) step.token.assign(p, p + uint32_t(out.length));
  if (auto e = releaseBuffer(conn, s->Client(), out); !e.ok()) return e;
  if (step.token.empty()) Debugf(conn.LogBits(), "doGssCall output token is zero bytes");
  else if (conn.Logging(kLogDebug)) debugLogHexDump("doGssCall output token:", step.token);
  return step;
}

// Takes one connection from parameters to a usable session. The steps build on each other: the
// handshake makes the security record and fills the gateway configuration, the preparation calls
// work on that record, the token exchange needs gssInit, and the Connect comes after the exchange.
// With mechanism NONE the function returns right after the handshake.
kv::Result<std::unique_ptr<KorvelinConnection>> newKorvelinConnection(const ConParams& params,
                                                                      const LogonSeams& seams) {
  auto conn = std::make_unique<KorvelinConnection>(params);
  KorvelinConnection& c = *conn;
  c.m_sConnectionID = nextConnectionID();
  Tracef(c.LogBits(), "> enter newKorvelinConnection {}", c.String());
  // Logs the exit on every path. It is declared before onError and therefore runs after it, so on
  // a failure the line shows the connection once it has been cleaned up.
  struct Leave {
    KorvelinConnection& c;
    ~Leave() { Tracef(c.LogBits(), "< leave newKorvelinConnection {}", c.String()); }
  } leave{c};
  const ConParams& p = c.m_params;
  const uint32_t flags = uint32_t(p.M_uLog);

  // A missing client is not reported until the version query below; a browser logon obtains its
  // token first.
  SecurityClient* client = seams.security ? seams.security : defaultSecurityClient();

  // The browser logon obtains a token first; the logon then goes on as JWT.
  if (kv::EqualFold(p.M_sLogMech, "BROWSER"))
    if (auto e = browserAuth(c, seams); !e.ok()) return e;

  // Version query.
  if (!client) return makeSecurityError(c, "do_gss_inquire_version_v2", 0xD0000, 0);
  {
    // This query needs no security record, which does not exist yet. An error up to the end of
    // this block returns directly, as there is no socket or record to clean up.
    kvgss_version_desc_struct version{};
    kvgss_buffer_desc_struct messages{0, nullptr};
    uint32_t minor = 0, major;
    {
      std::lock_guard lock(g_versionLock);
      major = client->inquireVersion(flags, &minor, &version, &messages);
    }
    if (major != 0) {
      if (messages.value) (void)releaseBuffer(c, *client, messages);
      return makeSecurityError(c, "do_gss_inquire_version_v2", major, minor);
    }
    Debugf(c.LogBits(), "do_gss_inquire_version_v2 SUCCESS {} {} {} {}", version.MajorRelease, version.MinorRelease,
           version.MaintenanceRelease, version.EmergencyRelease);
    if (auto e = releaseBuffer(c, *client, messages); !e.ok()) return e;
    Debugf(c.LogBits(), "do_gss_release_buffer SUCCESS");
  }
  if (c.Logging(kLogDebug)) Debugf(c.LogBits(), "con.m_params={}", p.LogText());

  // The security record is made by the handshake's first AuthMech parcel;
  // from here on every way out with an error ends it too.
  c.m_pSecurity = std::make_unique<SecuritySession>(*client);
  // The cleanup below looks at this variable alone. An error return that does not set it would
  // leave the socket and the record behind, so later failures go through fail() or assign it
  // directly.
  kv::Error err;
  struct OnError {
    KorvelinConnection& c;
    kv::Error& e;
    ~OnError() {
      if (e.ok()) return;
      // The socket is closed first and the security record ended after it.
      c.closeSocketOnError(e);
      c.freeGssMemory(nullptr);
    }
  } onError{c, err};
  // Records the error for the cleanup and hands it back, so that a failure is one return
  // statement.
  auto fail = [&](kv::Error e) -> kv::Error {
    err = e;
    return e;
  };

  {
    auto addrs = seams.resolver ? discoverCops(c, *seams.resolver) : discoverCops(c);
    if (!addrs.ok()) return fail(addrs.error());
    if (auto e = seams.dialer ? connectToHost(c, *addrs, *seams.dialer) : connectToHost(c, *addrs); !e.ok())
      return fail(e);
  }
  // The handshake is given the socket itself and does not pass through logonExchange, so the
  // deadline is set and cleared by hand here.
  c.m_socket->SetDeadline(Clock::now() + exchangeBound(p));
  err = configMessageHandshake(c, c.m_socket.get());
  if (c.m_socket) c.m_socket->SetDeadline(std::nullopt);
  if (!err.ok()) return err;

  // Returns with m_bLoggedOn unset. The record made in the handshake stays with the connection and
  // is ended when that is closed.
  if (kv::EqualFold(p.M_sLogMech, "NONE")) return conn;

  SecuritySession& sec = *securitySession(c);
  // The same record slot goes to each client call below; it is what carries the settings from one
  // call to the next.
  void** rec = sec.Record();
  auto secError = [&](std::string_view call, uint32_t major, uint32_t minor) {
    return fail(securityCallError(c, call, major, minor));
  };

  {
    uint8_t* records = nullptr;
    uint32_t length = 0, minor = 0;
    uint32_t major = client->getAvailableMechs(rec, flags, &minor, &records, &length, kRecordSize);
    // The array comes from the C allocator and is freed here rather than through releaseBuffer,
    // also when the call failed after filling it.
    struct FreeRecords {
      uint8_t*& r;
      ~FreeRecords() { std::free(r); }
    } freeRecords{records};
    if (major != 0) return secError("gss_get_available_mechs", major, minor);
    Debugf(c.LogBits(), "gss_get_available_mechs SUCCESS uMechDataLength={}", length);
    if (c.Logging(kLogDebug) && records) debugLogHexDump("abyMechData:", ByteView(records, length));
  }

  std::string mech = paddedMechName(p.M_sLogMech);
  Debugf(c.LogBits(), "sLogMech = [{}] len = {}", mech, mech.size());
  Secret logdata;
  {
    auto r = DecryptPass(c, p.M_sLogData, false);
    if (!r.ok()) return fail(r.error());
    logdata = std::move(*r);
  }
  {
    uint32_t minor = 0;
    // The mechanism name goes over as 8 blank-padded bytes, the logon data with its length.
    CText name(mech), data(logdata.s);
    if (!name.p || !data.p) return secError("gss_set_user_mech_info", 0xD0000, 1200);
    uint32_t major = client->setUserMechInfo(rec, flags, &minor, name.p, reinterpret_cast<const uint8_t*>(data.p),
                                             data.n);
    if (major != 0) return secError("gss_set_user_mech_info", major, minor);
    Debugf(c.LogBits(), "gss_set_user_mech_info SUCCESS");
    major = client->setMechCharSet(rec, &minor, kCharsetUTF8);
    if (major != 0) return secError("gss_set_mech_char_set", major, minor);
    Debugf(c.LogBits(), "gss_set_mech_char_set SUCCESS");
    major = client->setGtwNegoMechLevel(rec, c.m_gtwConfig.m_uNegoMech);
    // This call has no minor code to report, so the error is given 0.
    if (major != 0) return secError("gss_set_gtw_negomech_level", major, 0);
    Debugf(c.LogBits(), "gss_set_gtw_negomech_level SUCCESS");
  }

  std::string target = targetHostName(c);
  Secret password;
  {
    auto r = DecryptPass(c, p.M_sPassword, true);
    if (!r.ok()) return fail(r.error());
    password = std::move(*r);
  }
  // The check follows the preparation calls and uses the decrypted password, so a reference that
  // resolves to nothing counts as missing too.
  if (kv::EqualFold(p.M_sLogMech, "KV2") && (p.M_sUserName.empty() || password.s.empty()))
    return fail(makeDriverErrorCode(c, {}, kErrKV2NeedsUserPassword, "KV2 logon mechanism requires username and password"));
  // Logon data can carry the LDAP credentials, so user name and password may be absent when it is
  // present.
  if (kv::EqualFold(p.M_sLogMech, "LDAP") && (p.M_sUserName.empty() || password.s.empty()) && logdata.s.empty())
    return fail(makeDriverErrorCode(c, {}, kErrLDAPNeedsUserPassword,
                                    "LDAP logon mechanism requires username and password, or logdata"));
  {
    // Quoting leaves an empty name or password empty, so the client sees length 0 for one that was
    // not given.
    Secret quotedUser(quoteLogonName(p.M_sUserName)), quotedPassword(quoteLogonName(password.s));
    CText host(target), user(quotedUser.s), pw(quotedPassword.s);
    if (!host.p || !user.p || !pw.p) return secError("gss_init", 0xD0000, 1200);
    uint32_t minor = 0, maxToken = 0, major = 0;
    {
      // Acquiring a Kerberos credential with a password asks the KDC.
      SecurityCallDeadline bound(Clock::now() + exchangeBound(p));
      major = client->gssInit(rec, flags, &minor, &maxToken, nullptr, host.p, user.n, user.p, pw.n, pw.p, 0, nullptr);
    }
    if (major != 0) return secError("gss_init", major, minor);
    Debugf(c.LogBits(), "gss_init SUCCESS");
    Debugf(c.LogBits(), "gss_gen_cred_from_logon returned {}", client->genCredFromLogon(rec));
  }

  // Token exchange: the first token rides with the Assign message.
  auto first = doGssCall(c, std::nullopt);
  if (!first.ok()) return fail(first.error());
  bool complete = first->complete;
  Bytes serverToken;
  {
    Bytes assign(32, 0);
    Bytes assignParcel = makeParcel(PCLASSIGN, {ByteView(assign)});
    auto sso = ssoRequestParcel(c, 0, first->token);
    if (!sso.ok()) return fail(sso.error());
    Bytes msg = c.makeMessage(kClassRequest, kKindAssign, 0, {assignParcel, *sso});
    auto reply = logonExchange(c, msg);
    if (!reply.ok()) return fail(reply.error());
    if (auto e = parseAssignResponse(c, *reply); !e.ok()) return fail(e);
    auto token = ssoResponseToken(c, *reply, true);
    if (!token.ok()) return fail(token.error());
    serverToken = std::move(*token);
  }
  // When the first call already completed the context, the server's token is not fed back and no
  // SSO message is sent.
  if (!complete) {
    auto step = doGssCall(c, serverToken);
    // Step numbers rise by two: 0 went with the Assign message, then 2, 4 and so on. The limit at
    // 250 allows 125 SSO messages and also stops the 8-bit number before it could wrap to 0.
    for (uint8_t stepNo = 2;; stepNo = uint8_t(stepNo + 2)) {
      if (!step.ok()) return fail(step.error());
      // With no token there is nothing to send, as when the client finishes on the server's last
      // answer.
      if (step->token.empty()) break;
      auto sso = ssoRequestParcel(c, stepNo, step->token);
      if (!sso.ok()) return fail(sso.error());
      Bytes msg = c.makeMessage(kClassRequest, kKindSSO, 0, {*sso});
      auto reply = logonExchange(c, msg);
      if (!reply.ok()) return fail(reply.error());
      auto token = ssoResponseToken(c, *reply, false);
      if (!token.ok()) return fail(token.error());
      // Tested after the exchange, because a completing call may still produce a last token that
      // the server has to receive.
      if (step->complete) break;
      // The security client decides when the context is complete; a peer
      // that keeps answering must still not keep the logon going forever.
      if (stepNo >= 250) return fail(makeDriverError(c, {}, "Security context not complete after 125 SSO steps"));
      step = doGssCall(c, *token);
    }
  }

  {
    kvgss_buffer_desc_struct name{0, nullptr};
    uint32_t minor = 0;
    uint32_t major = client->getActualMechName(rec, flags, &minor, &name);
    if (major != 0) {
      if (name.value) (void)releaseBuffer(c, *client, name);
      return secError("gss_get_actual_mech_name", major, minor);
    }
    Bytes copy(static_cast<const uint8_t*>(name.value), static_cast<const uint8_t*>(name.value) + name.length);
    if (auto e = releaseBuffer(c, *client, name); !e.ok()) return fail(e);
    if (c.Logging(kLogDebug)) debugLogHexDump("abyMechName:", copy);
  }

  // Asked again now that the exchange is over; the answer after gssInit was merely logged. It
  // decides whether user name and password are left out of the logon text.
  bool generated = client->genCredFromLogon(rec) != 0;
  Secret cred(composeCredString(generated, p.M_sUserName, password.s, p.M_sAccount));
  Debugf(c.LogBits(), "gss_gen_cred_from_logon returned {}, bGeneratedCredentials={}, sCredentials={}",
         int(generated), generated, composeCredString(generated, p.M_sUserName, password.s.empty() ? "" : "********",
                                                      p.M_sAccount));
  {
    Bytes logon = makeParcel(PCLLOGON, {asBytes(cred.s)});
    struct WipeParcel {
      Bytes& b;
      ~WipeParcel() { OPENSSL_cleanse(b.data(), b.size()); }
    } wipeLogon{logon};
    // Moving the logon parcel gives its memory to parcels[0], which the first guard no longer
    // reaches. That is why it is wiped by hand once the message has its own copy.
    std::vector<Bytes> parcels;
    parcels.push_back(std::move(logon));
    parcels.push_back(sessionOptionsParcel(p));
    parcels.push_back(connectParcel(p));
    ClientFacts facts = gatherClientFacts(c);
    uint8_t support = c.m_config.M_uClientAttributesParcelSupport;
    // Support level 0 sends the source text, 1 sends both forms, and 2 or more sends the
    // attributes parcel alone.
    if (support <= 1) parcels.push_back(makeParcel(PCLDATA, {asBytes(logonSourceText(c, facts))}));
    if (support >= 1) parcels.push_back(composeClientAttributesParcel(c, facts));
    std::vector<ByteView> views(parcels.begin(), parcels.end());
    Bytes msg = c.makeMessage(kClassRequest, kKindConnect, -1, Pieces(views));
    OPENSSL_cleanse(parcels[0].data(), parcels[0].size());
    struct WipeMsg {
      Bytes& b;
      ~WipeMsg() { OPENSSL_cleanse(b.data(), b.size()); }
    } wipeMsg{msg};
    auto reply = logonExchange(c, msg);
    if (!reply.ok()) return fail(reply.error());
    if (auto e = processMessageSuccessOrError(c, *reply, true); !e.ok()) return fail(e);

    // The requested number is stored before the parcels are read, so that one sent by the gateway
    // replaces it. Asking with 5 keeps 5 unless an LSN parcel arrives.
    c.m_uLogonSequenceNumber = p.M_uLogonSequenceNumber;
    auto walk = getParcelHeadersFromCurrent(ByteView(*reply).subspan(kMessageHeaderSize));
    if (!walk.ok()) return fail(makeDriverError(c, walk.error(), "Malformed Connect Response message"));
    for (ByteView parcel : *walk) {
      uint16_t flavor = cookedFlavor(parcel);
      if (flavor == PCLLSN) {
        if (auto e = processLSNParcel(c, parcel); !e.ok()) return fail(e);
        Debugf(c.LogBits(), "processLSNParcel: {} {} m_uLogonSequenceNumber={}", c.String(), parcelFlavorName(flavor),
               c.m_uLogonSequenceNumber);
      } else if (flavor == PCLSECURITYPOLICY) {
        if (auto e = processSecurityPolicyParcel(c, parcel); !e.ok()) return fail(e);
        Debugf(c.LogBits(),
               "processSecurityPolicyParcel: {} {} con.m_uSecurityRequired={} con.m_uConfidentialityRequired={} "
               "con.m_uSecurityLevel={}",
               c.String(), parcelFlavorName(flavor), c.m_uSecurityRequired, c.m_uConfidentialityRequired,
               c.m_uSecurityLevel);
      }
    }
    // Set once the whole reply has been accepted. Closing sends a Logoff for a logged-on session,
    // so a refused Connect must not get this far.
    c.m_bLoggedOn = true;
  }

  if (!p.M_sDatabase.empty()) {
    // This command does not go through logonExchange and needs its own deadline. The socket is
    // tested before clearing it, as a failed command may have closed it.
    c.m_socket->SetDeadline(Clock::now() + exchangeBound(p));
    kv::Error e = executeSessionCommand(c, nullptr, databaseCommand(c));
    if (c.m_socket) c.m_socket->SetDeadline(std::nullopt);
    if (!e.ok()) {
      // The session is logged on but unusable: no Logoff, only the socket
      // and the security record go.
      c.m_bLoggedOn = false;
      return fail(e);
    }
  }
  return conn;
}

}  // namespace korvelinsql
