// The driver's own escape functions KORVELIN_<NAME> and the parameter
// data-type escape. Each sets the request's options, bulk or CSV settings, or the
// connection while the request text is translated, and gives the text that
// replaces its block (mostly empty).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/statements/bulk_managers.h"
#include "korvelinsql/statements/escape_syntax.h"
#include "korvelinsql/statements/rows.h"
#include "korvelinsql/statements/statement.h"
#include "korvelinsql/transport/config_handshake.h"
#include "util/kernel_utils.h"

namespace korvelinsql {
namespace {

using A = const EscapeArgs&;
using R = KorvelinRows&;
using E = kv::Error&;

// Accepts plain decimal digits over the whole of s: an empty string, a sign, a blank or trailing
// text is refused, with the reason put in cause. The separate digit test picks the reason. With a
// 32-bit T, "99999999999" is all digits and gives "value out of range", while "99999999999x" gives
// "invalid syntax" although from_chars meets the overflow in both.
template <typename T>
bool parseUnsigned(const std::string& s, T& v, kv::Error& cause) {
  bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (!digits || r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    cause = kv::Error(fmt::format("invalid number \"{}\": {}", s,
                                  digits && r.ec == std::errc::result_out_of_range ? "value out of range"
                                                                                   : "invalid syntax"));
    return false;
  }
  return true;
}

// Parses the first argument straight into the request's own field and wraps a parse failure as a
// driver error naming the escape. The returned text is empty either way, so the block vanishes
// from the request and the caller learns of trouble through err alone.
template <typename T>
std::string setNumber(R r, A a, E err, T& field, std::string_view fn) {
  kv::Error cause;
  if (!parseUnsigned(a.a[0], field, cause))
    err = makeDriverError(r.m_con, cause, fmt::format("Escape function {} requires numeric argument", fn));
  return {};
}

std::string setByte(R r, A a, E err, uint8_t& field, std::string_view fn) {
  // The size counts bytes, not characters, so one non-ASCII character in UTF-8 is refused here
  // too. The field keeps its earlier value on refusal.
  if (a.a[0].size() != 1) {
    err = makeDriverError(r.m_con, {}, fmt::format("Invalid argument {} for escape function {}", a.a[0], fn));
    return {};
  }
  field = static_cast<uint8_t>(a.a[0][0]);
  return {};
}

// The argument arrives with its quotes still on, for example ',' written as three characters, and
// validateFieldDelimiter takes them off. An empty result can stand for "invalid" because an
// accepted delimiter has at least one byte; the field then stays as it was.
std::string setDelimiter(R r, A a, E err, std::string& field, std::string_view fn) {
  std::string d = validateFieldDelimiter(a.a[0]);
  if (d.empty())
    err = makeDriverError(r.m_con, {}, fmt::format("Escape function {} has invalid argument {}", fn, a.a[0]));
  else
    field = d;
  return {};
}

// Each side is "host:port" text, or empty when there is no socket or the system call for that side
// failed.
struct SocketAddresses {
  std::string local, remote;
};

std::string addressText(const sockaddr_storage& ss) {
  // INET6_ADDRSTRLEN is the longer of the two text sizes, so one buffer serves both families.
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    // Ports are held in network byte order and must go through ntohs before they are printed.
    return fmt::format("{}:{}", host, ntohs(in.sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto& in = reinterpret_cast<const sockaddr_in6&>(ss);
    inet_ntop(AF_INET6, &in.sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(in.sin6_port));
  }
  return {};
}

SocketAddresses socketAddresses(const KorvelinConnection& c) {
  SocketAddresses s;
  if (!c.m_socket) return s;
  sockaddr_storage ss{};
  socklen_t n = sizeof ss;
  if (::getsockname(c.m_socket->Fd(), reinterpret_cast<sockaddr*>(&ss), &n) == 0) s.local = addressText(ss);
  // getsockname has overwritten n with the length of the address it returned, so the full buffer
  // size must be set again before the next call.
  n = sizeof ss;
  if (::getpeername(c.m_socket->Fd(), reinterpret_cast<sockaddr*>(&ss), &n) == 0) s.remote = addressText(ss);
  return s;
}

// Host and port parts of "host:port" (brackets of an IPv6 host removed).
std::pair<std::string, std::string> splitHostPort(const std::string& a) {
  // The last colon is the one before the port, since an IPv6 host has colons of its own:
  // "[::1]:1025" splits into "::1" and "1025". Empty input, as from a connection without a socket,
  // has no colon and gives two empty parts.
  size_t colon = a.rfind(':');
  if (colon == std::string::npos) return {};
  std::string host = a.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, a.substr(colon + 1)};
}

std::string tf(bool b) { return b ? "true" : "false"; }

// Answers one named question about the connection or request, or switches a request option. The
// answer becomes part of the SQL text as it stands, without quotes around it; the REQUEST_SCOPE_
// keys return an empty text and work by their side effect.
std::string provide(R r, A a, E err) {
  KorvelinConnection& c = r.m_con;
  // Keys are compared in upper case, so the argument may be written in either case; the error at
  // the end quotes it as the user wrote it.
  std::string key = kv::ToUpper(a.a[0]);
  if (key == "HOST_ID") return std::to_string(c.m_uHostID);
  if (key == "LOCAL_PORT") return splitHostPort(socketAddresses(c).local).second;
  if (key == "RNP_ACTIVE") return tf(c.m_bRNPActive);
  if (key == "LOB_SUPPORT") return tf(r.Options().m_bUseLOB);
  if (key == "REMOTE_PORT") return splitHostPort(socketAddresses(c).remote).second;
  if (key == "SIP_SUPPORT") return tf(r.Options().m_bWantSIP);
  if (key == "CONNECTION_ID") return c.m_sConnectionID;
  if (key == "LOCAL_ADDRESS") return splitHostPort(socketAddresses(c).local).first;
  if (key == "REDRIVE_ACTIVE") return tf(c.m_bRedriveActive);
  if (key == "REMOTE_ADDRESS") return c.m_sConnectedHostName + "/" + splitHostPort(socketAddresses(c).remote).first;
  if (key == "CONFIG_RESPONSE") return configResponseJson(c.m_config);
  if (key == "TRANSACTION_MODE") return ansiSessionMode(c) ? "ANSI" : "KORV";
  if (key == "JAVA_CHARSET_NAME") return "UTF8";
  if (key == "ORIGINAL_HOSTNAME") return c.m_params.M_sHostName;
  if (key == "DEFAULT_CONNECTION") return "false";
  if (key == "SESSION_CHARSET_CODE") return "191";
  if (key == "SESSION_CHARSET_NAME") return "UTF8";
  // The comma operator assigns first and then yields "" as the returned text, which lets these
  // keys keep the one-line shape of the others.
  if (key == "REQUEST_SCOPE_SEND_ONLY") return r.Options().m_bSendOnly = true, "";
  if (key == "REQUEST_SCOPE_RECEIVE_ONLY") return r.Options().m_bReceiveOnly = true, "";
  // This is the same field that KORVELIN_RPO sets. Blocks take effect in the order in which they
  // close, so the later of the two wins.
  if (key == "REQUEST_SCOPE_REFRESH_RSMD") return r.Options().m_byRPO = 'B', "";
  if (key == "REQUEST_SCOPE_LOB_SUPPORT_OFF") return r.Options().m_bUseLOB = false, "";
  // Two options are cleared together here, while the SIP_SUPPORT key reports m_bWantSIP alone.
  if (key == "REQUEST_SCOPE_SIP_SUPPORT_OFF") return r.Options().m_bWantSIP = r.Options().m_bSendSIP = false, "";
  err = makeDriverError(c, {}, fmt::format("Unrecognized argument {} for escape function KORVELIN_PROVIDE", a.a[0]));
  return {};
}

std::string programPath() {
  // The error_code overload reports a failed read of the link through ec instead of throwing, and
  // the result is then an empty path.
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// ---- the parameter data-type escape ---------------------------------------------

struct ParsedType {
  std::string sDataType;
  // A number that does not apply to the parsed type stays 0. The table row's keep bits, not these
  // values, decide what is passed on.
  uint64_t uPrecision = 0, uScale = 0, uIntervalDigits = 0, uByteCount = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Collects each unbroken run of digits in order, whatever stands between them: "DECIMAL(10, 2)"
// gives 10 and 2, and a text without digits gives an empty list.
std::vector<uint64_t> digitRuns(std::string_view s) {
  std::vector<uint64_t> runs;
  for (size_t i = 0; i < s.size();) {
    if (!isDigit(s[i])) {
      ++i;
      continue;
    }
    uint64_t v = 0;
    while (i < s.size() && isDigit(s[i])) v = v * 10 + uint64_t(s[i++] - '0');
    runs.push_back(v);
  }
  return runs;
}

// "(d)" with one digit lo..hi at p (optionally after one blank); the digit or -1.
int parenDigit(std::string_view s, size_t p, char lo, char hi) {
  if (p < s.size() && s[p] == ' ') ++p;
  if (p + 2 < s.size() && s[p] == '(' && s[p + 1] >= lo && s[p + 1] <= hi && s[p + 2] == ')') return s[p + 1] - '0';
  return -1;
}

// Finds the leading-field digits of an interval type: "INTERVAL DAY(4) TO SECOND(3)" gives 4. In
// "INTERVAL DAY TO HOUR" no parenthesis follows DAY, so the default of 2 is returned.
uint64_t intervalDigits(std::string_view s) {
  // "INTERVAL", a blank, upper-case letters, an optional blank and "(d)" with d 0..4.
  for (size_t at = s.find("INTERVAL "); at != std::string_view::npos; at = s.find("INTERVAL ", at + 1)) {
    // 9 is the length of "INTERVAL " with its blank; q then runs to the end of the unit word,
    // where the parenthesis is expected.
    size_t p = at + 9, q = p;
    while (q < s.size() && s[q] >= 'A' && s[q] <= 'Z') ++q;
    if (q == p) continue;
    int d = parenDigit(s, q, '0', '4');
    if (d >= 0) return uint64_t(d);
  }
  return 2;
}

// Splits a type text into a bare name, which parameterEscape looks up in kParamTypes, and its
// numbers. The name is the text with its number groups cut out: "DECIMAL (10,2)" becomes "DECIMAL"
// and "INTERVAL DAY(4) TO SECOND(3)" becomes "INTERVAL DAY TO SECOND". Letter case is kept, so the
// text has to be in upper case to match.
ParsedType parseEscapeParameterMetadata(std::string_view text) {
  ParsedType t;
  std::string n;
  for (size_t i = 0; i < text.size();) {
    // One blank before the parenthesis belongs to the group and goes with it, otherwise "CHAR
    // (10)" would leave "CHAR " with a trailing blank that matches no name.
    size_t p = i + (text[i] == ' ' ? 1 : 0);
    if (p < text.size() && text[p] == '(') {
      size_t q = p + 1;
      while (q < text.size() && (isDigit(text[q]) || text[q] == ',' || text[q] == ' ')) ++q;
      // Only a group made wholly of digits, commas and blanks is dropped. The outer parenthesis of
      // "PERIOD(TIMESTAMP(6))" meets a letter and is copied, the inner "(6)" is dropped, and
      // "PERIOD(TIMESTAMP)" is left.
      if (q < text.size() && text[q] == ')') {
        i = q + 1;
        continue;
      }
    }
    n += text[i++];
  }
  // Brings "PERIOD (DATE)" to the spelling without a blank that the comparisons below and the type
  // table use.
  if (size_t at = n.find("PERIOD ("); at != std::string::npos) n.replace(at, 8, "PERIOD(");
  t.sDataType = n;
  // The numbers are read from the original text because the name has already lost them. run(k,
  // dflt) yields the default when fewer numbers were written.
  auto runs = digitRuns(text);
  auto run = [&](size_t k, uint64_t dflt) { return k < runs.size() ? runs[k] : dflt; };
  const std::string& d = t.sDataType;
  if (d == "BYTE" || d == "CHAR" || d == "JSON" || d == "VARBYTE" || d == "VARCHAR" ||
      d == "DATASET STORAGE FORMAT CSV" || d == "DATASET STORAGE FORMAT AVRO") {
    t.uByteCount = run(0, 0);
  } else if (d == "DECIMAL") {
    // "DECIMAL(10,2)" gives precision 10 and scale 2; "DECIMAL(5)" gives scale 0.
    t.uPrecision = run(0, 0);
    t.uScale = run(1, 0);
  } else if (d == "TIME" || d == "TIMESTAMP" || d == "PERIOD(TIME)" || d == "PERIOD(TIMESTAMP)" ||
             d == "TIME WITH TIME ZONE" || d == "TIMESTAMP WITH TIME ZONE" || d == "PERIOD(TIME WITH TIME ZONE)" ||
             d == "PERIOD(TIMESTAMP WITH TIME ZONE)") {
    // The one number here is the count of fractional second digits, 6 when left out, so
    // "TIMESTAMP(3) WITH TIME ZONE" gives 3.
    t.uScale = run(0, 6);
  } else if (d == "INTERVAL SECOND") {
    // Here both numbers sit in one group, as in "INTERVAL SECOND(4,3)": 4 leading digits and 3
    // fractional ones. Only single digits 0 to 6 that have no digit beside them count, so a 10 is
    // passed over rather than read as 1 and 0.
    std::vector<uint64_t> singles;
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] >= '0' && text[i] <= '6' && (i == 0 || !isDigit(text[i - 1])) &&
          (i + 1 == text.size() || !isDigit(text[i + 1])))
        singles.push_back(uint64_t(text[i] - '0'));
    t.uIntervalDigits = singles.size() > 0 ? singles[0] : 2;
    t.uScale = singles.size() > 1 ? singles[1] : 6;
  } else if (d == "INTERVAL DAY TO SECOND" || d == "INTERVAL HOUR TO SECOND" || d == "INTERVAL MINUTE TO SECOND") {
    // The fraction is looked for right behind "TO SECOND", which is 9 characters long. It has to
    // be tied to that place because a lone number may belong to the leading field: "INTERVAL
    // DAY(4) TO SECOND" must give 4 leading digits and the default scale 6.
    size_t at = text.find("TO SECOND");
    int s = at == std::string_view::npos ? -1 : parenDigit(text, at + 9, '0', '6');
    t.uScale = s >= 0 ? uint64_t(s) : 6;
    t.uIntervalDigits = intervalDigits(text);
  } else if (d.starts_with("INTERVAL ")) {
    t.uIntervalDigits = intervalDigits(text);
  }
  return t;
}

// Bits that say which parsed numbers a type hands on. kPrecScale stands for precision and scale
// together, and bits combine, as in kDigits | kScale for intervals that end in seconds.
enum Keep : uint8_t { kNone = 0, kBytes = 1, kScale = 2, kDigits = 4, kPrecScale = 8 };
struct TypeRow {
  std::string_view name;
  uint16_t code;
  uint8_t keep;
};
// Names must be spelled exactly as parseEscapeParameterMetadata leaves them, with number groups
// removed and no blank after PERIOD. A new type that keeps numbers needs a branch in that parser
// as well as a row here, or its numbers arrive as 0. Names are compared whole, so the order of
// rows does not matter.
constexpr TypeRow kParamTypes[] = {
    {"XML", kTypeXml, kNone},
    {"JSON", kTypeJson, kBytes},
    {"TIME", kTypeTime, kScale},
    {"BYTE", kTypeByte, kBytes},
    {"CHAR", kTypeChar, kBytes},
    {"FLOAT", kTypeFloat, kNone},
    {"BIGINT", kTypeBigint, kNone},
    {"NUMBER", kTypeNumber, kNone},
    {"INTEGER", kTypeInteger, kNone},
    {"VARBYTE", kTypeVarbyte, kBytes},
    {"VARCHAR", kTypeVarchar, kBytes},
    {"BYTEINT", kTypeByteint, kNone},
    {"DECIMAL", kTypeDecimal, kPrecScale},
    {"SMALLINT", kTypeSmallint, kNone},
    {"DATE ANSI", kTypeDateText, kNone},
    {"TIMESTAMP", kTypeTimestamp, kScale},
    {"LONG VARCHAR", kTypeLongVarchar, kNone},
    {"PERIOD(DATE)", kTypePeriodDate, kNone},
    {"PERIOD(TIME)", kTypePeriodTime, kScale},
    {"DATE INTEGER", kTypeDate, kNone},
    {"INTERVAL DAY", kTypeIntervalDay, kDigits},
    {"LONG VARBYTE", kTypeLongVarbyte, kNone},
    {"INTERVAL HOUR", kTypeIntervalHour, kDigits},
    {"INTERVAL YEAR", kTypeIntervalYear, kDigits},
    {"INTERVAL MONTH", kTypeIntervalMonth, kDigits},
    {"XML AS LOCATOR", kTypeXmlLocator, kNone},
    {"INTERVAL MINUTE", kTypeIntervalMinute, kDigits},
    {"INTERVAL SECOND", kTypeIntervalSecond, kDigits | kScale},
    {"JSON AS LOCATOR", kTypeJsonLocator, kNone},
    {"BLOB AS LOCATOR", kTypeBlobLocator, kNone},
    {"CLOB AS LOCATOR", kTypeClobLocator, kNone},
    {"PERIOD(TIMESTAMP)", kTypePeriodTimestamp, kScale},
    {"TIME WITH TIME ZONE", kTypeTimeZone, kScale},
    {"INTERVAL DAY TO HOUR", kTypeIntervalDayToHour, kDigits},
    {"INTERVAL DAY TO MINUTE", kTypeIntervalDayToMinute, kDigits},
    {"INTERVAL DAY TO SECOND", kTypeIntervalDayToSecond, kDigits | kScale},
    {"INTERVAL YEAR TO MONTH", kTypeIntervalYearToMonth, kDigits},
    {"INTERVAL HOUR TO MINUTE", kTypeIntervalHourToMinute, kDigits},
    {"INTERVAL HOUR TO SECOND", kTypeIntervalHourToSecond, kDigits | kScale},
    {"TIMESTAMP WITH TIME ZONE", kTypeTimestampZone, kScale},
    {"INTERVAL MINUTE TO SECOND", kTypeIntervalMinuteToSecond, kDigits | kScale},
    {"DATASET STORAGE FORMAT CSV", kTypeDatasetCsv, kBytes},
    {"DATASET STORAGE FORMAT AVRO", kTypeDatasetAvro, kBytes},
    {"PERIOD(TIME WITH TIME ZONE)", kTypePeriodTimeZone, kScale},
    {"PERIOD(TIMESTAMP WITH TIME ZONE)", kTypePeriodTimestampZone, kScale},
};

// Records the data type of one parameter for this request. The second argument may itself hold
// commas, as in "DECIMAL(10,2)", because the scanner splits arguments only at the outermost
// parenthesis level.
std::string parameterEscape(R r, A a, E err) {
  const std::string& num = a.a[0];
  int index = 0;
  std::string_view digits = num;
  bool neg = false;
  // from_chars does not take a leading plus, so the sign is removed first and applied after
  // parsing: "+3" gives 3 and "-3" gives -3.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) neg = digits[0] == '-', digits.remove_prefix(1);
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
    err = makeDriverError(r.m_con, kv::Error(fmt::format("invalid number \"{}\": invalid syntax", num)),
                          fmt::format("Invalid parameter index {} for escape function KORVELIN_PARAMETER", num));
    return {};
  }
  if (neg) index = -index;
  ParsedType t = parseEscapeParameterMetadata(a.a[1]);
  Debugf(r.m_con.LogBits(),
         "processEscapeBlock: fn korvelin_parameter sDataType={} uPrecision={} uScale={} uIntervalDigits={} "
         "uByteCount={}",
         t.sDataType, t.uPrecision, t.uScale, t.uIntervalDigits, t.uByteCount);
  for (const auto& row : kParamTypes) {
    if (row.name != t.sDataType) continue;
    escParamDataTypeMetadata m;
    m.m_uCookedDataType = row.code;
    if (row.keep & kBytes) m.m_uByteCount = t.uByteCount;
    // Either bit leads here, which is how DECIMAL gets its scale from kPrecScale alone.
    if (row.keep & (kScale | kPrecScale)) m.m_uScale = uint8_t(t.uScale);
    if (row.keep & kPrecScale) m.m_uPrecision = uint8_t(t.uPrecision);
    if (row.keep & kDigits) m.m_uIntervalDigits = uint16_t(t.uIntervalDigits);
    // A second escape for the same index replaces the first one's entry.
    r.Options().m_mapParameterDataTypes[index] = m;
    return {};
  }
  // Reached when no row has the parsed name. The message shows the name without its numbers, as it
  // was looked up.
  err = makeDriverError(r.m_con, {},
                        fmt::format("Invalid data type '{}' (parameter index {}) for escape function "
                                    "KORVELIN_PARAMETER",
                                    t.sDataType, num));
  return {};
}

// Escapes that set one request option, or one bulk setting.
#define FLAG(field, value) [](R r, A, E) { return r.Options().field = value, std::string(); }
// Both macros expand to a lambda that assigns and then returns an empty string, so the escape
// leaves nothing in the SQL text.
#define BULK_FLAG(field, value) [](R r, A, E) { return r.Bulk().field = value, std::string(); }

// Each row gives a name, the argument counts it accepts and the function that produces the
// replacement text. processEscapeBlock compares names whole, so KORVELIN_AUTOCOMMIT cannot catch
// KORVELIN_AUTOCOMMIT_OFF and the row order is free. A count of -1 turns the count check off.
const EscapeEntry kDriver[] = {
    {"KORVELIN_AMP_COUNT", {0, 0}, [](R r, A, E) { return std::to_string(r.m_con.m_config.M_uAMPCount); }},
    {"KORVELIN_AUTOCOMMIT_OFF", {0, 0}, [](R r, A, E) { return r.m_con.m_bAutoCommit = false, std::string(); }},
    {"KORVELIN_AUTOCOMMIT_ON", {0, 0}, [](R r, A, E) { return r.m_con.m_bAutoCommit = true, std::string(); }},
    {"KORVELIN_AUTOCOMMIT", {0, 0}, [](R r, A, E) { return tf(r.m_con.m_bAutoCommit); }},
    {"KORVELIN_BYPASS_TX_COMMANDS", {0, 0}, FLAG(m_bBypassTxCommands, true)},
    {"KORVELIN_COMMIT", {0, 0},
     [](R r, A, E) { return r.Options().m_bCommitRequest = r.Options().m_bCommitEscape = true, std::string(); }},
    {"KORVELIN_DATABASE_VERSION", {0, 0}, [](R r, A, E) { return r.m_con.m_config.M_sDatabaseVersion; }},
    {"KORVELIN_DRIVER_VERSION", {0, 0}, [](R, A, E) { return std::string(kDriverVersion); }},
    {"KORVELIN_FAILFAST", {0, 0}, FLAG(m_bFailFast, true)},
    {"KORVELIN_FAKE_RESULT_SETS_OFF", {0, 0}, FLAG(m_bFakeResultSets, false)},
    {"KORVELIN_FAKE_RESULT_SETS", {0, 0}, FLAG(m_bFakeResultSets, true)},
    {"KORVELIN_GETLOGLEVEL", {0, 0}, [](R r, A, E) { return std::to_string(r.m_con.m_params.M_uLog); }},
    {"KORVELIN_RUNTIME", {0, 0}, [](R, A, E) { return std::string("gcc" __VERSION__ " linux amd64"); }},
    {"KORVELIN_LOGON_SEQUENCE_NUMBER", {0, 0}, FLAG(m_bLSN, true)},
    {"KORVELIN_NATIVESQL", {0, 0}, FLAG(m_bNoExecute, true)},
    {"KORVELIN_POSIXLT_OFF", {0, 0}, FLAG(m_bPOSIXlt, false)},
    {"KORVELIN_POSIXLT_ON", {0, 0}, FLAG(m_bPOSIXlt, true)},
    {"KORVELIN_PROGRAM_NAME", {0, 0}, [](R, A, E) { return programPath(); }},
    {"KORVELIN_SESSION_NUMBER", {0, 0}, [](R r, A, E) { return std::to_string(r.m_con.m_uSessionNo); }},
    {"KORVELIN_UNTRUSTED", {0, 0}, FLAG(m_bUntrusted, true)},
    {"KORVELIN_ERROR_TABLE_1_SUFFIX", {1, 1},
     [](R r, A a, E) { return r.Bulk().m_sErrorTable1Suffix = a.a[0], std::string(); }},
    {"KORVELIN_ERROR_TABLE_2_SUFFIX", {1, 1},
     [](R r, A a, E) { return r.Bulk().m_sErrorTable2Suffix = a.a[0], std::string(); }},
    {"KORVELIN_ERROR_TABLE_DATABASE", {1, 1},
     [](R r, A a, E) { return r.Bulk().m_sErrorTableDatabase = a.a[0], std::string(); }},
    {"KORVELIN_GET_ERRORS", {0, 0}, FLAG(m_bGetErrors, true)},
    {"KORVELIN_GET_WARNINGS", {0, 0}, FLAG(m_bGetWarnings, true)},
    {"KORVELIN_REQUIRE_POURWELL", {0, 0}, BULK_FLAG(m_bRequirePourwell, true)},
    {"KORVELIN_TRY_POURWELL", {0, 0}, BULK_FLAG(m_bTryPourwell, true)},
    {"KORVELIN_REQUIRE_DRAWWELL", {0, 0}, BULK_FLAG(m_bRequireDrawwell, true)},
    {"KORVELIN_TRY_DRAWWELL", {0, 0}, BULK_FLAG(m_bTryDrawwell, true)},
    {"KORVELIN_ERROR_QUERY_COUNT", {1, 1},
     [](R r, A a, E e) { return setNumber(r, a, e, r.Bulk().m_uErrorQueryCount, "KORVELIN_ERROR_QUERY_COUNT"); }},
    {"KORVELIN_ERROR_QUERY_INTERVAL", {1, 1},
     [](R r, A a, E e) { return setNumber(r, a, e, r.Bulk().m_uErrorQueryInterval, "KORVELIN_ERROR_QUERY_INTERVAL"); }},
    {"KORVELIN_READ_CSV", {1, 1}, [](R r, A a, E) { return r.Csv().m_sCSVPathName = a.a[0], std::string(); }},
    {"KORVELIN_WRITE_CSV", {1, 1},
     [](R r, A a, E) { return r.Csv().m_sExportPathName = a.a[0], r.Csv().m_nFileExporterType = 1, std::string(); }},
    {"KORVELIN_FIELD_SEP", {1, 1},
     [](R r, A a, E e) { return setDelimiter(r, a, e, r.Csv().m_sFieldSeparator, "KORVELIN_FIELD_SEP"); }},
    {"KORVELIN_FIELD_QUOTE", {1, 1},
     [](R r, A a, E e) { return setDelimiter(r, a, e, r.Csv().m_sFieldQuote, "KORVELIN_FIELD_QUOTE"); }},
    {"KORVELIN_SET_FILE_EXPORTER", {-1, -1},
     [](R r, A a, E e) {
       // An export session of a CSV bulk export shares the application
       // connection's managers; the export's rows write into its exporter.
       const auto& managers = bulkTransfer(r.m_con).visibleManagers();
       // The key is a.all, the whole text between the parentheses, because a query may contain
       // commas that would otherwise split it into several arguments. For the same reason the row
       // accepts whatever count results.
       auto it = managers.find(std::string(a.all));
       if (it == managers.end()) {
         e = makeDriverError(r.m_con, {},
                             fmt::format("Escape function KORVELIN_SET_FILE_EXPORTER is unable to retrieve the "
                                         "DrawwellManager associated with the query '{}'",
                                         a.all));
       } else if (auto* d = dynamic_cast<drawwellManager*>(it->second ? it->second->Value() : nullptr)) {
         // Reached only for a drawwellManager; a null entry or another kind of manager fails the
         // cast and leaves the CSV settings as they are.
         r.Csv().m_fileExporter = d->getFileExporter();
         r.Csv().m_nFileExporterType = d->getFileExporterType();
       }
       return std::string();
     }},
    {"KORVELIN_SESSIONS", {1, 1},
     [](R r, A a, E e) { return setNumber(r, a, e, r.Bulk().m_uSessions, "KORVELIN_SESSIONS"); }},
    {"KORVELIN_ROLLBACK", {0, 0},
     [](R r, A, E) {
       r.Options().m_bBypassTxCommands = true;
       // The word follows the session mode, by the same test that answers TRANSACTION_MODE in
       // provide.
       return std::string(ansiSessionMode(r.m_con) ? "ROLLBACK" : "ABORT");
     }},
    {"KORVELIN_ROWS_HANDLE", {1, 1},
     [](R r, A a, E e) { return setNumber(r, a, e, r.Options().m_uRowsHandle, "KORVELIN_ROWS_HANDLE"); }},
    {"KORVELIN_RPO", {1, 1}, [](R r, A a, E e) { return setByte(r, a, e, r.Options().m_byRPO, "KORVELIN_RPO"); }},
    {"KORVELIN_LOBSELECT", {1, 1},
     [](R r, A a, E e) { return setByte(r, a, e, r.Options().m_byLOBSelect, "KORVELIN_LOBSELECT"); }},
    {"KORVELIN_CLOBTRANSLATE", {1, 1},
     [](R r, A a, E e) { return setByte(r, a, e, r.Options().m_byCLOBTranslate, "KORVELIN_CLOBTRANSLATE"); }},
    {"KORVELIN_PARAMETER", {2, 2}, parameterEscape},
    {"KORVELIN_SOCKET_INFO", {0, 0},
     [](R r, A, E) {
       // With no socket the local and remote parts print as empty, while the host name and the
       // attempt count are still shown.
       SocketAddresses s = socketAddresses(r.m_con);
       return fmt::format("socket orig={} local={} remote={} connectattempts={}", r.m_con.m_params.M_sHostName,
                          s.local, s.remote, r.m_con.m_nConnectAttempts);
     }},
    {"KORVELIN_PROVIDE", {1, 1}, provide},
};

#undef FLAG
#undef BULK_FLAG

}  // namespace

// The span points at an array with static storage, so it stays valid for the whole run and the
// caller owns nothing.
std::span<const EscapeEntry> driverEscapeFunctions() { return kDriver; }

}  // namespace korvelinsql
