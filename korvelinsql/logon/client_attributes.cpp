/*
 * Turns a connection's settings and the facts about the running process into the two descriptions
 * of the client used at logon. gatherClientFacts reads the process and the socket, and the
 * composers then work from its result and the connection alone. Items are appended to one body as
 * code, length and value, and an empty item with code 32767 closes it. Text goes through
 * serializeStringAttribute, which adds the charset byte and applies the length limit; ports and
 * the security indicator go in raw.
 */
#include "korvelinsql/logon/client_attributes.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "korvelinsql/outcome/call_stack.h"
#include "korvelinsql/outcome/driver_utils.h"

namespace korvelinsql {

namespace {

constexpr size_t kMaxAttributeChars = 500;
// The platform this build runs on (not the one the database's other clients
// may report).
constexpr std::string_view kPlatform = "linux amd64";

// DEFAULT defers to the semantics held in the connection's configuration, where "A" means ANSI.
// Any other explicit mode ignores that setting.
bool tmodeIsAnsi(const KorvelinConnection& conn) {
  const std::string& t = conn.m_params.M_sTMode;
  return t == "ANSI" || (t == "DEFAULT" && conn.m_config.M_sDefaultTransactionSemantics == "A");
}

void putItem(Bytes& out, uint16_t code, ByteView value) {
  uint8_t head[4];
  putU16(head, 0, code);
  // The length counts the value without these four head bytes. Text fits easily in 16 bits: 500
  // characters of up to four bytes plus the charset byte make 2001.
  putU16(head, 2, uint16_t(value.size()));
  out.insert(out.end(), head, head + 4);
  out.insert(out.end(), value.begin(), value.end());
}

void endpoint(int fd, bool peer, std::string& host, uint16_t& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  // On failure host and port keep the caller's values, which in a fresh ClientFacts are empty and
  // 0.
  if (rc != 0) return;
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    // Kept in host order; putU16 sets the wire order when the item is written.
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  host = buf;
}

}  // namespace

ClientFacts gatherClientFacts(const KorvelinConnection& conn) {
  ClientFacts f;
  f.processId = uint32_t(::getpid());
  f.userName = getOSUserName();
  std::error_code ec;
  // The error_code overload does not throw for an unreadable link; programPath then stays empty.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) f.programPath = exe.string();
  f.moduleSummary = simpleCallStack(" ");
  if (conn.m_socket) {
    endpoint(conn.m_socket->Fd(), false, f.localAddress, f.localPort);
    endpoint(conn.m_socket->Fd(), true, f.remoteAddress, f.remotePort);
  }
  return f;
}

std::string_view runtimeKey() { return "CPP"; }

const std::string& runtimeText() {
#if defined(__clang__)
  // clang defines __GNUC__ too, so it has to be tested first or it would be reported as gcc.
  static const std::string text = fmt::format("clang {}.{}.{} {}", __clang_major__, __clang_minor__,
                                              __clang_patchlevel__, kPlatform);
#else
  static const std::string text = fmt::format("gcc {}.{}.{} {}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__,
                                              kPlatform);
#endif
  return text;
}

Bytes serializeStringAttribute(uint16_t code, std::string_view text) {
  // The limit counts characters, not bytes, so the value may be longer than 500 bytes.
  std::string_view cut = substringToRune(text, kMaxAttributeChars);
  Bytes value;
  value.reserve(cut.size() + 1);
  value.push_back(kCharsetUTF8);
  value.insert(value.end(), cut.begin(), cut.end());
  Bytes out;
  putItem(out, code, value);
  return out;
}

std::string clientOptionString(const KorvelinConnection& conn) {
  const ConParams& p = conn.m_params;
  const ConfigRecord& c = conn.m_config;
  // A feature is reported as Y only when the parameters ask for it and the database's
  // configuration offers it.
  bool lob = p.M_bLOBSupport && c.M_uMultipartParcelAndLOBSupport != 0;
  bool sip = p.M_bSIPSupport && c.M_uSIPResponseSupport != 0;
  // M_sClientExtra runs straight into the run-time key; no separator is added between them.
  return fmt::format("{}{}={};SCS=UTF8;CCS=UTF8;LOB={};SIP={};TM={};ENC={};DP={};HP={};SSL={};SSLM={};CERT={};BA={};",
                     p.M_sClientExtra, runtimeKey(), runtimeText(), lob ? 'Y' : 'N', sip ? 'Y' : 'N',
                     tmodeIsAnsi(conn) ? 'A' : 'T', p.M_bEncryptData ? 'Y' : 'N', p.M_uDbsPort, p.M_uHTTPSPort,
                     p.m_nSSLModeLevel, p.M_sSSLMode, conn.m_sCertStatus.empty() ? "U" : conn.m_sCertStatus,
                     conn.m_bBrowserAuth ? 'Y' : 'N');
}

char securityIndicator(const KorvelinConnection& conn) {
  int level = conn.m_params.m_nSSLModeLevel;
  bool enc = conn.m_params.M_bEncryptData;
  // The order of the tests decides. Levels 6 and 5 win whatever the socket is, then TLS on the
  // open socket, then the level and the encryption setting. Level 4 over TLS gives R; level 4
  // without TLS or encryption gives H.
  if (level == 6) return 'V';
  if (level == 5) return 'C';
  if (conn.m_socket && conn.m_socket->IsTLS()) return 'R';
  if (level == 3 || level == 4) return enc ? 'F' : 'H';
  return enc ? 'E' : 'U';
}

Bytes composeClientAttributesParcel(const KorvelinConnection& conn, const ClientFacts& f) {
  const ConParams& p = conn.m_params;
  auto text = [](std::string_view s, std::string_view fallback) { return s.empty() ? fallback : s; };
  Bytes body;
  auto add = [&](uint16_t code, std::string_view s) {
    Bytes item = serializeStringAttribute(code, s);
    body.insert(body.end(), item.begin(), item.end());
  };
  auto addPort = [&](uint16_t code, uint16_t port) {
    uint8_t v[2];
    putU16(v, 0, port);
    putItem(body, code, ByteView(v, 2));
  };
  // The path goes first, so the 500-character cut in add takes the module list before it.
  std::string program = f.programPath;
  if (!p.M_sClientStack.empty()) program += " " + p.M_sClientStack;
  if (!f.moduleSummary.empty()) program += " " + f.moduleSummary;

  add(7, p.M_sHostName);
  add(8, std::to_string(f.processId));
  add(9, f.userName);
  add(10, program);
  add(11, text(p.M_sClientOsName, kPlatform));
  add(22, text(p.M_sClientVmName, runtimeText()));
  add(28, text(p.M_sClientKind, "G"));
  add(29, kDriverVersion);
  add(30, clientOptionString(conn));
  add(31, f.localAddress);
  addPort(32, f.localPort);
  add(33, f.remoteAddress);
  addPort(34, f.remotePort);
  // The compare is byte for byte, so names that differ only in case also send the item.
  if (!conn.m_sConnectedHostName.empty() && conn.m_sConnectedHostName != p.M_sHostName)
    add(45, conn.m_sConnectedHostName);
  uint8_t ind = uint8_t(securityIndicator(conn));
  putItem(body, 58, ByteView(&ind, 1));
  putItem(body, 32767, {});
  return makeParcel(PCLCLIENTATTRIBUTES, {ByteView(body)});
}

Bytes composeClientAttributesParcel(const KorvelinConnection& conn) {
  return composeClientAttributesParcel(conn, gatherClientFacts(conn));
}

std::string logonSourceText(const KorvelinConnection& conn, const ClientFacts& f) {
  std::string base = std::filesystem::path(f.programPath).filename().string();
  // These widths count bytes, yet a character is not split: seven three-byte characters, 21 bytes,
  // are cut to 18 for a limit of 20.
  return fmt::format("{} {} {} {} 01 LSS", limitWidthUTF8(conn.m_params.M_sHostName, 30), f.processId,
                     limitWidthUTF8(f.userName, 20), limitWidthUTF8(base, 32));
}

}  // namespace korvelinsql
