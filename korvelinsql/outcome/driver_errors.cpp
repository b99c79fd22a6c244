// Builders of the driver's error texts and the code read-back.
#include "korvelinsql/outcome/driver_errors.h"

#include <charconv>

#include "korvelinsql/outcome/call_stack.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_log.h"

namespace korvelinsql {

namespace {

// "kv::Error korvelinsql::f(int)" -> "korvelinsql::f"
std::string_view qualifiedName(std::string_view sig) {
  // The parameter list goes first because it may hold spaces itself; otherwise the search for the
  // last space could land between two parameters instead of after the return type.
  auto paren = sig.find('(');
  if (paren != std::string_view::npos) sig = sig.substr(0, paren);
  auto space = sig.find_last_of(' ');
  if (space != std::string_view::npos) sig = sig.substr(space + 1);
  return sig;
}

std::string_view baseName(std::string_view path) {
  auto pos = path.find_last_of('/');
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// The bracketed number in these texts is what getErrorCode later reads back as the error's code,
// so it must stay in the form "[Error N]".
std::string securityMessage(uint32_t major, std::string_view logmech) {
  switch (major) {
    case 1200: return fmt::format("[Error {}] Memory allocation failure", major);
    case 1201: return fmt::format("[Error {}] Invalid parameter value", major);
    case 1206: return fmt::format("[Error {}] Gateway does not support logon mechanism {}", major, logmech);
    case 1215: return fmt::format("[Error {}] Invalid logon mechanism {}", major, logmech);
    case 1216:
      return fmt::format("[Error {}] Character set not supported by logon mechanism {}", major, logmech);
    // Without a bracket this text supplies no code; the status then shows only in the maj_stat
    // part that makeSecurityError adds.
    default: return "Error";
  }
}

kv::Error finish(std::string text) {
  // The code comes from the finished text, so the two cannot disagree. It must be read before the
  // text is moved away on the next line.
  int code = getErrorCode(text);
  return kv::Error(std::move(text), code);
}

// Logs entry on construction and exit on destruction. The builders declare it first, so it is
// destroyed last and the exit line follows their DEBUG line.
struct TraceScope {
  TraceScope(const KorvelinConnection& c, std::string_view name, SourceLocation w)
      : conn(c), op(name), where(w) {
    if (conn.Logging(kLogTrace)) logMsg("TRACE", fmt::format("> enter {} {}", op, conn.String()), where);
  }
  ~TraceScope() {
    if (conn.Logging(kLogTrace)) logMsg("TRACE", fmt::format("< leave {} {}", op, conn.String()), where);
  }
  // A reference and a view, not copies: the connection and the name must outlive the scope, which
  // holds for the builders' parameter and string literals.
  const KorvelinConnection& conn;
  std::string_view op;
  SourceLocation where;
};

// The message, the frame lines (the builder's caller as `where` names it,
// then the callers of the frame that `caller` returns into) and the cause.
// Frames of functions their module does not name ("??", an offset) mean
// nothing to the reader of a cell's error: they go to `nameless` (for the
// driver log) instead, and a named frame further out still follows.
std::string withFrames(const void* caller, std::string_view causeText, std::string_view message,
                       SourceLocation where, std::string* nameless = nullptr) {
  std::string out = fmt::format("{}\n at {} {}:{}", message, qualifiedName(where.function_name()),
                                baseName(where.file_name()), where.line());
  // The builder's caller, written above from `where`, already counts as the first frame. Nameless
  // frames do not count, so they cannot use up the limit.
  int named = 1;
  for (const void* pc : callersOf(caller, kCapturedFrames)) {
    std::string line = frameLine(pc);
    // The line from frameLine brings its own leading line feed, which is why it is appended below
    // without a separator.
    if (line.starts_with("\n at ?? ")) {
      if (nameless) *nameless += line;
    } else if (named < kMaxCallFrames) {
      out += line;
      ++named;
    }
  }
  // The cause text is appended whole, with its own frames and any "Caused by" of its own, so
  // nested failures read from the outermost to the innermost.
  if (!causeText.empty()) {
    out += "\nCaused by ";
    out += causeText;
  }
  return out;
}

kv::Error errorWithFrames(const void* caller, const kv::Error& cause, std::string_view message,
                          SourceLocation where, std::string* nameless = nullptr) {
  // A cause that is ok becomes an empty text, which suppresses the "Caused by" part. The temporary
  // string lives until the full expression ends, so the view passed on stays valid.
  return finish(withFrames(caller, !cause.ok() ? cause.Text() : std::string(), message, where, nameless));
}

// The driver log's DEBUG line of a builder: the error with the frames it
// left out for want of a name.
void logBuilt(const KorvelinConnection& conn, std::string_view builder, std::string_view what,
              const kv::Error& e, const std::string& nameless, SourceLocation where) {
  // Tested first so that nothing is formatted when debug logging is off.
  if (!conn.Logging(kLogDebug)) return;
  logMsg("DEBUG", fmt::format("{}: {}{} {}{}{}", builder, conn.String(), what, e.Text(),
                              nameless.empty() ? "" : "\nFrames without a name:", nameless),
         where);
}

}  // namespace

// The public builders are never inlined: each takes its own return address,
// which finds its caller's frame on the stack.
__attribute__((noinline)) std::string formatStackTrace(std::string_view causeText, std::string_view message,
                                                       SourceLocation where) {
  // The address is taken here and passed down, because inside a helper it could point into this
  // function instead of its caller.
  return withFrames(__builtin_return_address(0), causeText, message, where);
}

__attribute__((noinline)) kv::Error formatError(const kv::Error& cause, std::string_view message,
                                                SourceLocation where) {
  return errorWithFrames(__builtin_return_address(0), cause, message, where);
}

__attribute__((noinline)) kv::Error makeDriverError(const KorvelinConnection& conn, const kv::Error& cause,
                                                    std::string_view message, SourceLocation where) {
  TraceScope t(conn, "makeDriverError", where);
  // This line adds no "[Error N]" of its own. If the message has none either, finish finds the
  // cause's code: wrapping an error 503 gives another 503.
  auto first = fmt::format("[Version {}] [Session {}] [Korvelin SQL Driver] {}", kDriverVersion,
                           conn.m_uSessionNo, message);
  std::string nameless;
  kv::Error e = errorWithFrames(__builtin_return_address(0), cause, first, where, &nameless);
  logBuilt(conn, "makeDriverError", "", e, nameless, where);
  return e;
}

__attribute__((noinline)) kv::Error makeDriverErrorCode(const KorvelinConnection& conn, const kv::Error& cause,
                                                        int code, std::string_view message, SourceLocation where) {
  TraceScope t(conn, "makeDriverErrorCode", where);
  // The code stands ahead of the cause text, and the first bracket wins: code 558 around a cause
  // with 503 reads back as 558.
  auto first = fmt::format("[Version {}] [Session {}] [Korvelin SQL Driver] [Error {}] {}", kDriverVersion,
                           conn.m_uSessionNo, code, message);
  std::string nameless;
  kv::Error e = errorWithFrames(__builtin_return_address(0), cause, first, where, &nameless);
  logBuilt(conn, "makeDriverErrorCode", "", e, nameless, where);
  return e;
}

__attribute__((noinline)) kv::Error makeChainedDatabaseError(const KorvelinConnection& conn, const kv::Error& cause,
                                                             ByteView parcel, SourceLocation where) {
  TraceScope t(conn, "makeChainedDatabaseError", where);
  ByteView body = constrainedParcelBody(parcel);
  // The body holds a 16-bit code at offset 4, a 16-bit text length at offset 6 and the text from
  // offset 8. A body shorter than 6 bytes gives code 0.
  uint16_t code = body.size() >= 6 ? getU16(body, 4) : 0;
  std::string message;
  // The stated length is checked against the body before the text is cut out: a length of 20 needs
  // at least 28 bytes. Otherwise the message describes the malformed parcel, and a code that could
  // be read is still kept.
  if (body.size() >= 8 && size_t(getU16(body, 6)) + 8 <= body.size())
    message = asString(body.subspan(8, getU16(body, 6)));
  else
    message = fmt::format("Malformed {} parcel with a {}-byte body", parcelFlavorName(cookedFlavor(parcel)),
                          body.size());
  auto first = fmt::format("[Version {}] [Session {}] [Korvelin Database] [Error {}] {}", kDriverVersion,
                           conn.m_uSessionNo, code, message);
  std::string nameless;
  kv::Error e = errorWithFrames(__builtin_return_address(0), cause, first, where, &nameless);
  // The flavor name carries a leading space because logBuilt puts it directly after the
  // connection's text.
  logBuilt(conn, "makeChainedDatabaseError", fmt::format(" {}", parcelFlavorName(cookedFlavor(parcel))), e, nameless,
           where);
  return e;
}

__attribute__((noinline)) kv::Error makeSecurityError(const KorvelinConnection& conn, std::string_view call,
                                                      uint32_t major, uint32_t minor, SourceLocation where) {
  TraceScope t(conn, "makeSecurityError", where);
  // Both status values appear in decimal and hexadecimal, for example maj_stat=1216 (0x4C0).
  auto first = fmt::format("[Version {}] [Session {}] [Korvelin Security] {} from {} maj_stat={} (0x{:X}) min_stat={} (0x{:X})",
                           kDriverVersion, conn.m_uSessionNo, securityMessage(major, conn.m_params.M_sLogMech), call,
                           major, major, minor, minor);
  std::string nameless;
  kv::Error e = errorWithFrames(__builtin_return_address(0), kv::Error(), first, where, &nameless);
  logBuilt(conn, "makeSecurityError", "", e, nameless, where);
  return e;
}

kv::Error chainError(const kv::Error& first, const kv::Error& second) {
  if (first.ok()) return second;
  if (second.ok()) return first;
  // The code is read again from the joined text, so it is the first error's code, or the second's
  // when the first has none.
  return finish(first.Text() + "\nFollowed by " + second.Text());
}

kv::Error chainErrors(const kv::Error& first, const kv::Error& second) {
  if (first.ok()) return second;
  if (second.ok()) return first;
  return finish(first.Text() + "\n" + second.Text());
}

kv::Error enumerateErrors(const std::vector<kv::Error>& errors) {
  std::string out;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) out += '\n';
    // The numbering has no opening bracket, so getErrorCode does not take "Error 1 of 2" for a
    // code and goes on to the first real one.
    out += fmt::format("Error {} of {}: {}", i + 1, errors.size(), errors[i].Text());
  }
  return finish(std::move(out));
}

int getErrorCode(std::string_view text) {
  constexpr std::string_view kOpen = "[Error ";
  // A bracket that does not fit is skipped and the search resumes one character later: "[Error x]
  // [Error 503]" gives 503.
  for (size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
    size_t d = at + kOpen.size(), e = d;
    while (e < text.size() && text[e] >= '0' && text[e] <= '9') ++e;
    // At least one digit is needed, with the closing bracket directly after the last.
    if (e == d || e >= text.size() || text[e] != ']') continue;
    int v = 0;
    auto [p, ec] = std::from_chars(text.data() + d, text.data() + e, v);
    // A number too large for int ends the search with 0; later brackets are not tried.
    return ec == std::errc() ? v : 0;
  }
  return 0;
}

int getErrorCode(const kv::Error& err) { return !err.ok() ? getErrorCode(err.Text()) : 0; }

}  // namespace korvelinsql
