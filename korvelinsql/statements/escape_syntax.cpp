/*
 * Translates request text with {keyword ...} escapes into native SQL in one pass from left to
 * right. toNativeSQL copies the text to an output string and keeps a stack of open blocks, each
 * holding output offsets. At a closing brace processEscapeBlock cuts the name and arguments of a
 * function block out of that output and puts the replacement in their place, so inner blocks are
 * already translated when an outer one is handled. Producers may also set request options, which
 * act on the rest of the scan and on the steps after it.
 */
#include "korvelinsql/statements/escape_syntax.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/statements/bulk_routes.h"
#include "korvelinsql/statements/csv_exporter.h"
#include "korvelinsql/statements/export_files.h"
#include "korvelinsql/statements/rows.h"

#include "util/kernel_utils.h"
namespace korvelinsql {
namespace {

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Length of a Unicode white-space character at the start (or end) of s, 0 when none.
size_t unicodeSpaceAt(std::string_view s, bool atEnd) {
  // The entries are two or three bytes long, so the returned length counts bytes, which is what
  // the trimming in trimUnicode needs.
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  if (asciiSpace(atEnd ? s.back() : s.front())) return 1;
  for (auto sp : kSpaces)
    if (atEnd ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
  return 0;
}

// Both loops stop at an empty view, for which unicodeSpaceAt returns 0. The result still points
// into the caller's text.
std::string_view trimUnicode(std::string_view s) {
  while (size_t n = unicodeSpaceAt(s, false)) s.remove_prefix(n);
  while (size_t n = unicodeSpaceAt(s, true)) s.remove_suffix(n);
  return s;
}

// ---- the scalar functions -------------------------------------------------

std::string convertType(std::string t) {
  // Maps the type argument of CONVERT to the database's name for it. The prefix is dropped first,
  // so "SQL_TINYINT" and "tinyint" both give "BYTEINT"; a name without a rule passes through in
  // upper case.
  t = kv::ToUpper(t);
  if (t.size() >= 4 && t.starts_with("SQL_")) t.erase(0, 4);
  if (t == "DOUBLE") return "DOUBLE PRECISION";
  if (t == "LONGVARBINARY") return "VARBYTE(64000)";
  if (t == "LONGVARCHAR") return "LONG VARCHAR";
  if (t == "NUMERIC") return "NUMBER";
  if (t == "TINYINT") return "BYTEINT";
  // Only the word is exchanged and the length behind it kept: "BINARY(10)" becomes "BYTE(10)", and
  // below "VARBINARY(20)" becomes "VARBYTE(20)".
  if (t.starts_with("BINARY")) return "BYTE" + t.substr(6);
  if (t.starts_with("VARBINARY")) return "VARBYTE" + t.substr(9);
  return t;
}

// "SQL_TSI_DAY" and "day" both give "DAY", which the callers place in the SQL as an interval unit.
std::string intervalUnit(const std::string& a) {
  std::string u = kv::ToUpper(a);
  if (u.size() >= 8 && u.starts_with("SQL_TSI_")) u.erase(0, 8);
  return u;
}

using A = const EscapeArgs&;
using R = KorvelinRows&;
using E = kv::Error&;

// Arguments are pasted in as trimmed text, already translated where they held escapes. The
// produced text is not scanned again, so the LOG( that LOG10 yields is not turned into LN. ATAN2
// and LOCATE swap their arguments. RAND takes one argument or none and ignores it. RIGHT applies
// only below version number 151000; above that no row claims it and the call stays as written.
const EscapeEntry kScalar[] = {
    {"ATAN2", {2, 2}, [](R, A a, E) { return "ATAN2(" + a.a[1] + "," + a.a[0] + ")"; }},
    {"CHAR", {1, 1}, [](R, A a, E) { return "CHR(" + a.a[0] + ")"; }},
    {"CONCAT", {2, 2}, [](R, A a, E) { return "(" + a.a[0] + " || " + a.a[1] + ")"; }},
    {"COT", {1, 1}, [](R, A a, E) { return "(1 / TAN(" + a.a[0] + "))"; }},
    {"CURDATE", {0, 0}, [](R, A, E) { return std::string("CURRENT_DATE"); }},
    {"CURTIME", {0, 0}, [](R, A, E) { return std::string("CURRENT_TIME(0)"); }},
    {"DAYOFMONTH", {1, 1}, [](R, A a, E) { return "EXTRACT(DAY FROM " + a.a[0] + ")"; }},
    {"DIFFERENCE", {2, 2},
     [](R, A a, E) { return "(4 - EDITDISTANCE(SOUNDEX(" + a.a[0] + "),SOUNDEX(" + a.a[1] + ")))"; }},
    {"HOUR", {1, 1}, [](R, A a, E) { return "EXTRACT(HOUR FROM " + a.a[0] + ")"; }},
    {"IFNULL", {2, 2}, [](R, A a, E) { return "COALESCE(" + a.a[0] + "," + a.a[1] + ")"; }},
    {"INSERT", {4, 4},
     [](R, A a, E) { return "VUZUZIR.ESCINSERT(" + a.a[0] + "," + a.a[1] + "," + a.a[2] + "," + a.a[3] + ")"; }},
    {"LCASE", {1, 1}, [](R, A a, E) { return "LOWER(" + a.a[0] + ")"; }},
    {"LEFT", {2, 2}, [](R, A a, E) { return "SUBSTRING(" + a.a[0] + " FROM 1 FOR " + a.a[1] + ")"; }},
    {"LENGTH", {1, 1}, [](R, A a, E) { return "CHARACTER_LENGTH(" + a.a[0] + ")"; }},
    {"LOCATE", {2, 2}, [](R, A a, E) { return "INDEX(" + a.a[1] + "," + a.a[0] + ")"; }},
    {"LOG10", {1, 1}, [](R, A a, E) { return "LOG(" + a.a[0] + ")"; }},
    {"LOG", {1, 1}, [](R, A a, E) { return "LN(" + a.a[0] + ")"; }},
    {"LTRIM", {1, 1}, [](R, A a, E) { return "TRIM(LEADING FROM " + a.a[0] + ")"; }},
    {"MINUTE", {1, 1}, [](R, A a, E) { return "EXTRACT(MINUTE FROM " + a.a[0] + ")"; }},
    {"MOD", {2, 2}, [](R, A a, E) { return "(" + a.a[0] + " MOD " + a.a[1] + ")"; }},
    {"MONTH", {1, 1}, [](R, A a, E) { return "EXTRACT(MONTH FROM " + a.a[0] + ")"; }},
    {"NOW", {0, 0}, [](R, A, E) { return std::string("CURRENT_TIMESTAMP(0)"); }},
    {"PI", {0, 0}, [](R, A, E) { return std::string("3.14159265358979323"); }},
    {"RAND", {1, 0}, [](R, A, E) { return std::string("(CAST(RANDOM(0, 999999999) AS FLOAT) / 1000000000.0)"); }},
    {"REPEAT", {2, 2}, [](R, A a, E) { return "VUZUZIR.ESCREPEAT(" + a.a[0] + "," + a.a[1] + ")"; }},
    {"REPLACE", {3, 3}, [](R, A a, E) { return "OREPLACE(" + a.a[0] + "," + a.a[1] + "," + a.a[2] + ")"; }},
    {"RIGHT", {2, 2}, [](R, A a, E) { return "VUZUZIR.ESCRIGHT(" + a.a[0] + "," + a.a[1] + ")"; },
     [](const KorvelinRows& r) { return r.m_con.m_config.M_uDatabaseVersionNumber < 151000; }},
    {"RTRIM", {1, 1}, [](R, A a, E) { return "TRIM(TRAILING FROM " + a.a[0] + ")"; }},
    {"SECOND", {1, 1}, [](R, A a, E) { return "EXTRACT(SECOND FROM " + a.a[0] + ")"; }},
    {"SPACE", {1, 1}, [](R, A a, E) { return "RPAD('', " + a.a[0] + ")"; }},
    {"SUBSTRING", {3, 3},
     [](R, A a, E) { return "SUBSTRING(" + a.a[0] + " FROM " + a.a[1] + " FOR " + a.a[2] + ")"; }},
    {"TRUNCATE", {2, 2}, [](R, A a, E) { return "TRUNC(" + a.a[0] + "," + a.a[1] + ")"; }},
    {"UCASE", {1, 1}, [](R, A a, E) { return "UPPER(" + a.a[0] + ")"; }},
    {"WEEK", {1, 1}, [](R, A a, E) { return "EXTRACT(WEEK FROM " + a.a[0] + ")"; }},
    {"YEAR", {1, 1}, [](R, A a, E) { return "EXTRACT(YEAR FROM " + a.a[0] + ")"; }},
    {"CONVERT", {2, 2}, [](R, A a, E) { return "CAST(" + a.a[0] + " AS " + convertType(a.a[1]) + ")"; }},
    {"TIMESTAMPADD", {3, 3},
     [](R, A a, E) {
       // With unit SQL_TSI_DAY, count 3 and value d the result is ((d) + (3) * INTERVAL '1' DAY).
       // Months take the ADD_MONTHS form, with the value first and the count second. The
       // parentheses keep an argument that is itself an expression in one piece.
       std::string unit = intervalUnit(a.a[0]);
       if (unit == "MONTH") return "ADD_MONTHS(" + a.a[2] + "," + a.a[1] + ")";
       return "((" + a.a[2] + ") + (" + a.a[1] + ") * INTERVAL '1' " + unit + ")";
     }},
    {"TIMESTAMPDIFF", {3, 3},
     [](R, A a, E) {
       // Subtracts the second argument from the third, so a later third argument gives a positive
       // count.
       return "CAST((((" + a.a[2] + ") - (" + a.a[1] + ")) " + intervalUnit(a.a[0]) + ") AS INTEGER)";
     }},
};

// ---- the scanner -------------------------------------------------------------

struct BlockElement {
  // An offset into the output, not into the request text; the same holds for aiSeparators. The
  // offsets stay right while inner blocks are replaced, because an inner block begins behind the
  // separators recorded so far and only the output from its own start is rewritten.
  size_t iBlockStart = 0;
  bool bFunc = false;
  bool bCall = false;
  int nParenDepth = 0;
  int nParenPairCount = 0;
  // Offsets of the outer opening parenthesis, of the commas directly inside it and of its closing
  // parenthesis, so n arguments leave n + 1 entries.
  std::vector<size_t> aiSeparators;
};

// Escapes, braces and parentheses have a meaning only in Normal; the other states copy the text
// until their end token.
enum class State { Normal, String, Name, LineComment, BlockComment, PassThrough };

// The text is what replaces the brace and keyword. func blocks go through processEscapeBlock at
// their closing brace, and call blocks get "()" there if they had no parentheses.
struct Clause {
  std::string_view keyword;
  std::string_view text;
  bool func, call;
};
// "t" may stand before "ts" because processEscapeClause wants white space right after the keyword,
// which "{ts " does not have after its t.
constexpr Clause kClauses[] = {
    {"d", "date ", false, false},  {"t", "time ", false, false},   {"ts", "timestamp ", false, false},
    {"fn", "", true, false},       {"oj", "", false, false},       {"call", "call ", false, true},
    {"escape", "escape ", false, false},
};

// "{" keyword white-space+ at the start of rest; the length matched or 0.
size_t processEscapeClause(std::string_view rest, std::string_view keyword) {
  // Needs room for the brace, the keyword and at least one more character. The returned length
  // takes in all the white space, so the caller resumes at the first character of the block's
  // content.
  if (rest.size() < 1 + keyword.size() + 1 || rest[0] != '{') return 0;
  if (!kv::EqualFold(rest.substr(1, keyword.size()), keyword)) return 0;
  size_t n = 1 + keyword.size();
  size_t ws = n;
  while (ws < rest.size() && asciiSpace(rest[ws])) ++ws;
  return ws > n ? ws : 0;
}

// On entry the output from iBlockStart to its end is the block's content, such as
// "LCASE(UPPER(x))". On a match that tail is replaced; a name found in neither table leaves it
// alone, so {fn ABS(x)} comes out as ABS(x).
kv::Error processEscapeBlock(KorvelinRows& rows, const BlockElement& b, std::string& out) {
  const auto& seps = b.aiSeparators;
  EscapeArgs args;
  size_t nameEnd = seps.empty() ? out.size() : seps[0];
  // This view is valid only until the output is changed. The name and arguments are copied into
  // strings before any producer's text replaces the block.
  const std::string_view block(out);
  auto trimmed = [](std::string_view s) { return std::string(kv::TrimSpace(s)); };
  args.name = trimmed(block.substr(b.iBlockStart, nameEnd - b.iBlockStart));
  args.count = seps.empty() ? 0 : int(seps.size()) - 1;
  // Only the first four arguments are stored one by one, while count still covers all of them, so
  // a surplus is noticed in the count check.
  for (int k = 0; k < 4 && k + 1 < int(seps.size()); ++k)
    args.a[k] = trimmed(block.substr(seps[size_t(k)] + 1, seps[size_t(k) + 1] - seps[size_t(k)] - 1));
  if (seps.size() >= 2) args.all = trimmed(block.substr(seps[0] + 1, seps.back() - seps[0] - 1));
  // "CURDATE()" has two separators and so counts as one empty argument; it is taken as none, the
  // same as "CURDATE" without parentheses.
  if (args.count == 1 && args.a[0].empty()) args.count = 0;
  Debugf(rows.m_con.LogBits(), "processEscapeBlock: abyFuncName={} nActualArgCount={} a1={} a2={} a3={} a4={}",
         args.name, args.count, args.a[0], args.a[1], args.a[2], args.a[3]);
  auto escFunc = [&](const EscapeEntry& e, kv::Error& err) {
    // Whole names: a prefix match would take CHAR_LENGTH for CHAR.
    if (!kv::EqualFold(args.name, e.name)) return false;
    // An inactive row counts as no match, so the search goes on with the later rows.
    if (e.active && !e.active(rows)) return false;
    // counts holds two accepted numbers, not a range: {1, 0} takes one argument or none. The error
    // text names only the first.
    bool allowed = e.counts[0] == -1 || e.counts[0] == args.count || e.counts[1] == args.count;
    if (!allowed) {
      err = makeDriverError(rows.m_con, {},
                            fmt::format("Escape function {} expected {} argument(s) but {} argument(s) were provided",
                                        args.name, e.counts[0], args.count));
      return true;
    }
    // The producer may set options, settings or err as well as return text. True means that the
    // search is over, whether or not err was set.
    std::string text = e.produce(rows, args, err);
    out.resize(b.iBlockStart);
    out += text;
    return true;
  };
  kv::Error err;
  for (const auto& e : kScalar)
    if (escFunc(e, err)) return err;
  for (const auto& e : driverEscapeFunctions())
    if (escFunc(e, err)) return err;
  return {};
}

// Opens (creating 0600) and closes the export file; only a regular file is
// accepted, so a name of a device or pipe cannot be written to, and a link
// at the name is not followed, so the export never lands on its target.
kv::Error ensureWritableRegularFile(const std::string& path) {
  auto fd = openExportFile(path, false);
  if (!fd.ok()) return fd.error();
  closeExportFile(*fd);
  return {};
}

}  // namespace

// Leaves the result in the request's m_sNativeSQL and returns the first error met. Options that
// earlier blocks have set by then are not undone on an error.
kv::Error toNativeSQL(KorvelinRows& rows, std::string_view text) {
  KorvelinConnection& conn = rows.m_con;
  bool exportPartition = kv::EqualFold(conn.m_params.M_sPartition, "EXPORT");
  // An export session's block request ends in its length, sent as it is.
  const int blockRequestLength = exportPartition ? bulkTransfer(conn).m_nDrawwellReqMsgLen : 0;
  // For an export session the text stays untrimmed, since the raw block at its end is recognised
  // by its exact byte count and could itself end in bytes that look like white space.
  if (!exportPartition) text = trimUnicode(text);
  std::string out;
  out.reserve(text.size() + 16);
  std::vector<BlockElement> blocks;
  State state = State::Normal;
  size_t i = 0;
  auto at = [&](std::string_view tok) { return text.substr(i).starts_with(tok); };
  static constexpr std::string_view kPassBegin = "@BEGIN_PASS_THRU", kPassEnd = "@END_PASS_THRU";
  while (i < text.size()) {
    char c = text[i];
    if (state != State::Normal) {
      // Stays empty for a line comment, which ends at a line break instead of a fixed token and is
      // handled first below.
      std::string_view exit;
      switch (state) {
        case State::String: exit = "'"; break;
        case State::Name: exit = "\""; break;
        case State::BlockComment: exit = "*/"; break;
        case State::PassThrough: exit = kPassEnd; break;
        default: break;
      }
      if (state == State::LineComment && (c == '\r' || c == '\n')) {
        out += '\r';
        ++i;
        state = State::Normal;
      } else if (!exit.empty() && at(exit)) {
        // A doubled quote needs no case of its own: in 'it''s' the second quote ends the string
        // and the third opens a new one at once, and the text is copied unchanged.
        out += exit;
        i += exit.size();
        state = State::Normal;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    // Exactly the block request is left, so it is appended without scanning; its bytes could
    // otherwise be taken for quotes, braces or line breaks. m_bSendOnly must have been set by an
    // escape block earlier in the same text or before the call.
    if (exportPartition && rows.Options().m_bSendOnly && blockRequestLength > 0 &&
        text.size() - i == size_t(blockRequestLength)) {
      out.append(text.substr(i));
      break;
    }
    // Either character becomes one '\r', so a "\r\n" pair yields two. Line breaks inside strings,
    // quoted names and block comments are copied as they are.
    if (c == '\r' || c == '\n') {
      out += '\r';
      ++i;
      continue;
    }
    if (c == '\'') {
      out += c, ++i, state = State::String;
      continue;
    }
    if (c == '"') {
      out += c, ++i, state = State::Name;
      continue;
    }
    if (at("--")) {
      out += "--", i += 2, state = State::LineComment;
      continue;
    }
    if (at("/*")) {
      out += "/*", i += 2, state = State::BlockComment;
      continue;
    }
    if (at(kPassBegin)) {
      out += kPassBegin, i += kPassBegin.size(), state = State::PassThrough;
      continue;
    }
    if (c == '{') {
      std::string_view rest = text.substr(i);
      bool matched = false;
      for (const auto& cl : kClauses) {
        size_t n = processEscapeClause(rest, cl.keyword);
        if (n == 0) continue;
        BlockElement b;
        // The start is taken before the clause text is appended, so it marks where the block's
        // whole output begins.
        b.iBlockStart = out.size();
        b.bFunc = cl.func;
        b.bCall = cl.call;
        out += cl.text;
        blocks.push_back(std::move(b));
        i += n;
        matched = true;
        break;
      }
      // In Normal state a brace that opens no known clause is an error rather than plain text.
      if (!matched) return makeDriverError(conn, {}, fmt::format("Unrecognized escape syntax {}", rest));
      continue;
    }
    if (c == '}') {
      ++i;
      if (blocks.empty()) return makeDriverError(conn, {}, "Unexpected escape syntax character }");
      // The innermost open block is the one that closes; it is taken off the stack before its text
      // is produced.
      BlockElement b = std::move(blocks.back());
      blocks.pop_back();
      if (b.nParenDepth >= 1) return makeDriverError(conn, {}, "Too many open parentheses inside escape syntax");
      // Trailing semicolons must go first, or the parentheses would land behind them: "{call p;}"
      // becomes "call p()".
      if (b.bCall && b.nParenPairCount == 0) {
        while (!out.empty() && out.back() == ';') out.pop_back();
        out += "()";
      } else if (b.bFunc) {
        if (auto e = processEscapeBlock(rows, b, out); !e.ok()) return e;
      }
      continue;
    }
    if (!blocks.empty()) {
      // Only the innermost block sees these characters. In {fn LCASE({fn UCASE(x)})} the outer
      // block records offset 5 for its opening parenthesis; the inner block starts at 6 and
      // becomes "UPPER(x)", and the outer closing parenthesis is recorded at 14. The eight
      // characters between are the argument.
      BlockElement& b = blocks.back();
      if (c == '(') {
        if (b.nParenDepth == 0) {
          if (b.nParenPairCount >= 1)
            return makeDriverError(conn, {}, "Too many pairs of parentheses inside escape syntax");
          b.aiSeparators.push_back(out.size());
        }
        ++b.nParenDepth;
      } else if (c == ')') {
        // The old depth is tested, so 1 means that this parenthesis closes the outer pair and
        // marks the end of the last argument. With no open pair the depth drops to -1 and the next
        // check reports it.
        if (b.nParenDepth-- == 1) {
          ++b.nParenPairCount;
          b.aiSeparators.push_back(out.size());
        }
        if (b.nParenDepth < 0) return makeDriverError(conn, {}, "Too many close parentheses inside escape syntax");
      } else if (c == ',' && b.nParenDepth == 1) {
        // Commas deeper down belong to an argument, as in DECIMAL(10,2), and commas outside the
        // parentheses are plain text.
        b.aiSeparators.push_back(out.size());
      }
    }
    out += c;
    ++i;
  }
  if (!blocks.empty()) return makeDriverError(conn, {}, "Missing escape syntax character }");
  rows.Options().m_sNativeSQL = std::move(out);

  if (!rows.Csv().m_sExportPathName.empty()) {
    // A request that is only translated writes no rows, so the export is cancelled before the file
    // would be created.
    if (rows.Options().m_bNoExecute) {
      rows.Csv().m_sExportPathName.clear();
      rows.Csv().m_nFileExporterType = 0;
    } else if (auto e = ensureWritableRegularFile(rows.Csv().m_sExportPathName); !e.ok()) {
      return inaccessibleExportFile(conn, e, rows.Csv().m_nFileExporterType == 1 ? "KORVELIN_WRITE_CSV" : "unknown",
                                    rows.Csv().m_sExportPathName);
    }
  }
  // The three query options below each replace the translated text with their answer, so two of
  // them in one request would have the second look up the first one's result. Each also requires
  // m_bNoExecute, because the answer is not SQL to be run.
  if (rows.Options().m_bLSN) {
    if (!rows.Options().m_bNoExecute)
      return makeDriverError(conn, {}, "Escape function korvelin_nativesql is required with escape function "
                                       "korvelin_logon_sequence_number");
    if (rows.Options().m_bGetErrors)
      return makeDriverError(conn, {}, "Escape functions korvelin_logon_sequence_number and korvelin_get_errors "
                                       "cannot be used together");
    if (rows.Options().m_bGetWarnings)
      return makeDriverError(conn, {}, "Escape functions korvelin_logon_sequence_number and korvelin_get_warnings "
                                       "cannot be used together");
    // A request text names a bulk load, whose control session's number is
    // given while it is connected.
    if (rows.Options().m_sNativeSQL.empty()) {
      // Without request text the number asked for is that of this connection itself.
      rows.Options().m_sNativeSQL = std::to_string(conn.m_uLogonSequenceNumber);
    } else {
      // Stays empty when no route is registered or the route gives no number; the answer is then
      // an empty text.
      std::optional<uint32_t> lsn;
      if (bulkRoutes().logonSequence)
        lsn = bulkRoutes().logonSequence(conn, std::string(kv::TrimSpace(rows.Options().m_sNativeSQL)));
      rows.Options().m_sNativeSQL = lsn ? std::to_string(*lsn) : std::string();
    }
  }
  if (rows.Options().m_bGetErrors) {
    if (!rows.Options().m_bNoExecute)
      return makeDriverError(conn, {}, "Escape function korvelin_nativesql is required with escape function "
                                       "korvelin_get_errors");
    if (rows.Options().m_bGetWarnings)
      return makeDriverError(conn, {}, "Escape functions korvelin_get_errors and korvelin_get_warnings cannot be "
                                       "used together");
    std::string joined;
    // The translated text is the key under which the errors were stored. They are joined with line
    // feeds between them, and a request without an entry gives an empty text.
    auto it = conn.m_mapRequestToErrors.find(rows.Options().m_sNativeSQL);
    if (it != conn.m_mapRequestToErrors.end())
      for (size_t k = 0; k < it->second.size(); ++k) joined += (k ? "\n" : "") + it->second[k];
    rows.Options().m_sNativeSQL = joined;
  }
  if (rows.Options().m_bGetWarnings) {
    if (!rows.Options().m_bNoExecute)
      return makeDriverError(conn, {}, "Escape function korvelin_nativesql is required with escape function "
                                       "korvelin_get_warnings");
    // As with the sequence number, a missing route or a missing value becomes an empty text and
    // not an error.
    std::optional<std::string> w;
    if (bulkRoutes().warnings) w = bulkRoutes().warnings(conn, std::string(kv::TrimSpace(rows.Options().m_sNativeSQL)));
    rows.Options().m_sNativeSQL = w.value_or(std::string());
  }
  return {};
}

// Takes a quoted delimiter and returns the bare character, or an empty string when it is refused:
// "','" written in single quotes gives a comma. The two special cases accept a quote doubled
// inside its own kind of quotes.
std::string validateFieldDelimiter(std::string_view t) {
  if (t == "''''") return "'";
  if (t == "\"\"\"\"") return "\"";
  if (t.size() < 3 || (t[0] != '\'' && t[0] != '"') || t.back() != t[0]) return {};
  std::string_view mid = t.substr(1, t.size() - 2);
  // Exactly one UTF-8 character in the middle.
  auto b0 = static_cast<unsigned char>(mid[0]);
  // The lead byte tells the length. For the bytes C3 A9, C3 >> 5 is 6, so two bytes are expected,
  // and the loop below builds (3 << 6) | 0x29 = 0xE9. A continuation byte in first place gives 0
  // and is refused.
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || mid.size() != len) return {};
  uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(mid[k]);
    if ((b & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Indexed by length: a value below the minimum was written in more bytes than it needs, such as
  // C0 80 for 0. Line breaks, surrogates, values above 0x10FFFF and the replacement character
  // 0xFFFD are refused as well.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp == '\r' || cp == '\n' || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF || cp == 0xFFFD)
    return {};
  return std::string(mid);
}

}  // namespace korvelinsql
