/*
 * Answers requests for data that arrive in the reply to a running request, and uploads procedure
 * texts in pieces. answerElicitations looks at the first parcel of a reply, passes it to the file
 * or the data handler, and repeats with the reply that handler got back. Both handlers send their
 * bytes through sendElicitedChunk, one message and one reply at a time, under the request number
 * held by the rows. Failures travel in two ways: err ends the request at once, while pending is
 * kept to explain the failure the database is expected to report. executeCreateProcedure runs its
 * own loop of requests and uses the file handler directly.
 */
#include "korvelinsql/statements/elicit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/warning_codes.h"
#include "korvelinsql/statements/request_parcels.h"
#include "util/kernel_utils.h"

namespace korvelinsql {
namespace {

// A request is answered at most this many times; a peer that keeps asking
// for more ends the request instead of holding it forever.
constexpr int kMaxElicitations = 65536;

// Logs entry from the constructor and exit from the destructor, so each return path of the traced
// function is covered. It keeps a reference to the rows and a bare pointer to the name, so both
// must outlive it; the callers pass string literals.
struct ElicitTrace {
  KorvelinRows& rows;
  const char* name;
  std::string extra;
  ElicitTrace(KorvelinRows& r, const char* n, std::string e = {}) : rows(r), name(n), extra(std::move(e)) {
    if (rows.m_con.Logging(kLogTrace)) Tracef(rows.m_con.LogBits(), "> enter {} {}{}", name, rows.String(), extra);
  }
  ~ElicitTrace() {
    if (rows.m_con.Logging(kLogTrace)) Tracef(rows.m_con.LogBits(), "< leave {} {}{}", name, rows.String(), extra);
  }
};

// The parcels of a reply message, or an error for a malformed body.
kv::Result<std::vector<ByteView>> replyParcels(KorvelinRows& rows, const Bytes& reply, std::string_view label) {
  if (reply.size() < kMessageHeaderSize)
    return makeDriverError(rows.m_con, {}, "The Korvelin Database sent a reply shorter than a message header");
  // A reply of a header alone is valid and yields an empty list, not an error. The views returned
  // otherwise point into the reply, which must stay alive and unmoved while they are used.
  if (reply.size() == kMessageHeaderSize) return std::vector<ByteView>{};
  auto parcels = getParcelHeadersFromCurrent(ByteView(reply).subspan(kMessageHeaderSize));
  if (!parcels.ok()) return makeDriverError(rows.m_con, parcels.error(), "The Korvelin Database sent a malformed reply");
  debugLogParcelHeaders(rows.m_con, label, *parcels);
  return parcels;
}

// Returns 0 for a reply with no body, a malformed one or one without parcels, so callers can
// compare the result with the flavor they want and need no separate error path.
uint16_t firstFlavor(const Bytes& reply) {
  if (reply.size() <= kMessageHeaderSize) return 0;
  auto parcels = getParcelHeadersFromCurrent(ByteView(reply).subspan(kMessageHeaderSize));
  if (!parcels.ok() || parcels->empty()) return 0;
  return cookedFlavor(parcels->front());
}

// Takes the subspan without a length check, so the reply must hold at least a message header. The
// callers meet this by first finding a wanted flavor with firstFlavor on the same reply. The view
// points into that reply.
ByteView firstParcel(const Bytes& reply) {
  auto parcels = getParcelHeadersFromCurrent(ByteView(reply).subspan(kMessageHeaderSize));
  return parcels.ok() && !parcels->empty() ? parcels->front() : ByteView();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The mutex and the rule are function-local statics, built on first use, so a rule can be
// installed even while other static objects are still being constructed.
std::mutex& RuleMu() {
  static std::mutex mu;
  return mu;
}
ElicitedFileRule& Rule() {
  static ElicitedFileRule r;
  return r;
}
// Returns a copy, so the rule is called without the lock held. A slow rule then blocks nobody, and
// a rule replaced in the meantime does not disturb the call.
ElicitedFileRule elicitedFileRule() {
  std::lock_guard l(RuleMu());
  return Rule();
}

// A client file specification: "c", "z" (text) or "b" (binary), one
// delimiter character, then the file's name.
bool isFileSpecOf(std::string_view literal, std::string_view name) {
  // The 3 covers the two letters and the delimiter: 'cz!a.csv' has 8 characters for the 5 of
  // a.csv. The letters match in either case and the delimiter can be any character, but the name
  // must match exactly.
  if (literal.size() != name.size() + 3) return false;
  // std::tolower is undefined for negative values other than EOF, and char may be signed, hence
  // the cast.
  char where = char(std::tolower(static_cast<unsigned char>(literal[0])));
  char kind = char(std::tolower(static_cast<unsigned char>(literal[1])));
  return where == 'c' && (kind == 'z' || kind == 'b') && literal.substr(3) == name;
}

// Closes the descriptor on every way out.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Builds one data parcel from prefix and chunk, adds the end parcel when last, and waits for the
// reply. An empty chunk still sends a data parcel, which is how empty values and refused files are
// answered. The nonce advances with each message, but the request number stays that of the request
// being answered.
ElicitAnswer sendElicitedChunk(KorvelinRows& rows, ByteView chunk, ByteView prefix, bool last) {
  ElicitTrace t(rows, "sendElicitedChunk", fmt::format(" len={} eof={}", chunk.size(), last));
  ElicitAnswer out;
  KorvelinConnection& con = rows.m_con;
  std::vector<Bytes> parcels;
  ByteView pieces[] = {prefix, chunk};
  parcels.push_back(makeParcel(PCLMULTIPARTDATA, Pieces(pieces)));
  if (last) parcels.push_back(makeParcel(PCLENDMULTIPARTDATA, {}));
  std::vector<ByteView> views(parcels.begin(), parcels.end());
  Bytes message = makeMessage(kClassResponse, kKindElicit, con.m_uSessionNo, con.m_uCryptoNonce++,
                              rows.RequestNumber(), kCharsetUTF8, views);
  auto reply = rows.m_channel.sendAndReceive(message);
  if (!reply.ok()) {
    out.err = reply.error();
    return out;
  }
  out.reply = std::move(reply).value();
  // The parcels are read here only to log them and to catch a malformed body. The reply itself is
  // handed on whole, and callers must test err before using it.
  if (auto p = replyParcels(rows, out.reply, "sendElicitedChunk"); !p.ok()) out.err = p.error();
  return out;
}

ElicitAnswer sendElicitedFileChunk(KorvelinRows& rows, ByteView chunk, bool last) {
  ElicitTrace t(rows, "sendElicitedFileChunk", fmt::format(" len={} eof={}", chunk.size(), last));
  return sendElicitedChunk(rows, chunk, {}, last);
}

// Sends a value bound as a token. The parcel body starts with the 4-byte token, the value is taken
// out of the connection's registry, and its bytes go out in chunks that the database must
// acknowledge one by one until the last.
ElicitAnswer processElicitDataParcel(KorvelinRows& rows, ByteView parcel) {
  ElicitTrace t(rows, "processElicitDataParcel");
  KorvelinConnection& con = rows.m_con;
  ByteView body = constrainedParcelBody(parcel);
  if (body.size() < 4) {
    ElicitAnswer bad;
    bad.err = makeDriverError(con, {}, fmt::format("Malformed PCLELICITDATA parcel: body of {} bytes", body.size()));
    return bad;
  }
  auto token = static_cast<int32_t>(getU32(body, 0));
  // The value leaves the registry here, so a token can be answered with its data once. The local
  // SharedBytes keeps the bytes alive for the view used in the loop below.
  SharedBytes value = con.m_deferredLobs.unRegisterDeferredLob(token);
  ByteView bytes = value.bytes;
  uint32_t capability = con.m_config.M_uMaxUsingDataSizeInBytes;
  // A limit of 64100 leaves 64000 bytes for data. Below 100 the subtraction wraps to a very large
  // number, which is why the limit itself is tested before a non-empty value is sent; for an empty
  // value the minimum below is 0 in any case.
  uint32_t room = capability - 100u;  // unsigned on purpose, as the database computes it
  size_t chunkSize = std::min<size_t>(bytes.size(), room);
  Debugf(con.LogBits(),
         "processElicitFileData: {} {} uStatementNumber={} nDeferredLobToken={} uDeferredLobLen={}, uBufferLen={}",
         con.String(), parcelFlavorName(PCLELICITDATA), rows.StatementNumber(), token, bytes.size(), chunkSize);
  if (!bytes.empty() && capability <= 100) {
    // No room for data: sending nothing would loop forever, and sending an
    // empty value would store the wrong data.
    ElicitAnswer bad;
    bad.err = makeDriverError(con, {},
                              fmt::format("The Korvelin Database's data size limit {} leaves no room to send the "
                                          "elicited value {}",
                                          capability, token));
    return bad;
  }
  // These eight bytes precede the first chunk only and are not counted in the chunk size, so a
  // first chunk of 64000 bytes makes a parcel body of 64008.
  static const uint8_t kPrefix[8] = {};
  size_t offset = 0;
  for (bool first = true;; first = false) {
    // A value of 70000 bytes with a chunk size of 64000 goes out as 64000 and then 6000 bytes, the
    // second marked last. An empty value has n = 0 and is last on the first pass, so the loop
    // sends one message and ends.
    size_t n = std::min(chunkSize, bytes.size() - offset);
    bool last = offset + n == bytes.size();
    ElicitAnswer ans =
        sendElicitedChunk(rows, bytes.subspan(offset, n), first ? ByteView(kPrefix) : ByteView(), last);
    if (!ans.err.ok() || last) return ans;
    // Only a reply between chunks has to be an acknowledgement. The reply to the last chunk has
    // already been returned above, as it continues the response of the request.
    if (firstFlavor(ans.reply) != PCLELICITDATARECEIVED) {
      ans.err = makeDriverError(con, {}, "The Korvelin Database did not provide expected Received Elicit Data parcel");
      return ans;
    }
    offset += n;
  }
}

// Walks the text from quote to quote, rebuilds each string literal and compares it with the name.
// An empty name is turned down first, since otherwise the literal '' would match it.
bool requestNamesFile(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\'') continue;
    std::string literal;
    size_t j = i + 1;
    for (; j < text.size(); ++j) {
      if (text[j] == '\'') {
        // Two quotes in a row stand for one quote inside the literal, so 'it''s.csv' is read as
        // it's.csv and its tail s.csv never counts as a literal of its own.
        if (j + 1 < text.size() && text[j + 1] == '\'') {
          literal += '\'';
          ++j;
          continue;
        }
        break;
      }
      literal += text[j];
    }
    if (j == text.size()) return false;  // an unclosed literal names nothing
    if (literal == name || isFileSpecOf(literal, name)) return true;
    // Continues from the closing quote, which the loop's increment then steps over. Otherwise that
    // quote would open a new literal and the text between literals would be taken for names.
    i = j;
  }
  return false;
}

// An empty function removes the rule, since processElicitFileParcel tests its copy before calling
// it. An elicitation already under way keeps the rule it copied.
void setElicitedFileRule(ElicitedFileRule rule) {
  std::lock_guard l(RuleMu());
  Rule() = std::move(rule);
}

// Sends a client file the database asks for. The name must occur in the request text, then pass
// the installed rule, and only then is the file opened and its type and size checked. A local
// failure still answers the database with an empty last chunk, so the request can finish, and
// comes back in pending; a refusal by the rule comes back in err.
ElicitAnswer processElicitFileParcel(KorvelinRows& rows, ByteView parcel) {
  ElicitTrace t(rows, "processElicitFileParcel");
  KorvelinConnection& con = rows.m_con;
  ByteReader r(constrainedParcelBody(parcel));
  uint8_t language = 0, fileType = 0, supplied = 0;
  ByteView nameBytes;
  if (!r.u8(language) || !r.u8(fileType) || !r.u8(supplied) || !r.skip(1) || !consumeVarchar(r, nameBytes)) {
    ElicitAnswer bad;
    bad.err = makeDriverError(con, {}, "Malformed PCLELICITFILE parcel");
    return bad;
  }
  std::string name = asString(nameBytes);
  Debugf(con.LogBits(),
         "processElicitFileParcel: {} {} uStatementNumber={} uLanguage={} uFileType={} uFileSupplied={} sFileName={}",
         con.String(), parcelFlavorName(PCLELICITFILE), rows.StatementNumber(), language, fileType, supplied, name);

  // A local failure: the database gets an empty last chunk and the request's
  // failure carries the reason.
  auto refuse = [&](std::string message, kv::Error cause) {
    ElicitAnswer ans = sendElicitedFileChunk(rows, {}, true);
    ans.pending = makeDriverError(con, cause, message);
    return ans;
  };
  std::string cannotOpen =
      fmt::format("File {} was requested by the Korvelin Database and could not be opened", name);
  // A name with a NUL byte is turned down because open reads the path only up to that byte and
  // would open a different file from the one that was checked.
  if (!requestNamesFile(rows.Options().m_sNativeSQL, name) || name.find('\0') != std::string::npos)
    return refuse(cannotOpen, kv::Error("the request does not name this file"));
  std::string path = name;
  // The rule may return another path, and that path is opened and recorded as sent. Messages go on
  // using the name the database gave.
  if (ElicitedFileRule rule = elicitedFileRule()) {
    auto checked = rule(name);
    if (!checked.ok()) {
      // Not a file that cannot be opened but one that may not leave: the
      // request fails whatever the database answers the empty file with.
      ElicitAnswer ans = sendElicitedFileChunk(rows, {}, true);
      // An error from sending the empty chunk is kept rather than overwritten by the refusal.
      if (ans.err.ok())
        ans.err = makeDriverError(con, checked.error(),
                                  fmt::format("File {} was requested by the Korvelin Database and is not sent", name));
      return ans;
    }
    path = std::move(checked).value();
  }
  // O_NONBLOCK keeps open from waiting on a pipe that has no writer, so the test for a regular
  // file below is reached. O_NOCTTY keeps a terminal device from becoming the controlling
  // terminal, and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return refuse(cannotOpen, kv::Error(fmt::format("open {}: {}", name, std::strerror(errno))));
  FileCloser closer{fd};
  struct stat st {};
  // The open descriptor is examined, not the path, so the type and size belong to the very file
  // that is read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0)
    return refuse(fmt::format("Could not obtain information for file {}", name),
                  kv::Error(fmt::format("stat {}: {}", name, std::strerror(errno))));
  // Only a regular file has a size to send; a pipe or device could stream
  // without end.
  if (!S_ISREG(st.st_mode)) return refuse(cannotOpen, kv::Error(fmt::format("{} is not a regular file", name)));
  // The size is fixed at this point: bytes appended later are not sent, and a file that shrinks
  // ends in the read failure below.
  auto size = static_cast<uint64_t>(st.st_size);
  uint32_t capability = con.m_config.M_uMaxRequestSizeInBytes;
  // An empty file passes whatever the limit is, as it needs no room for data.
  if (size > 0 && capability <= 100)
    return refuse(fmt::format("File {} cannot be sent: the Korvelin Database's request size limit {} leaves no room "
                              "for data",
                              name, capability),
                  {});
  // The chunk also stays within the driver's own message bound, so a peer's
  // capability cannot make the driver allocate more than that.
  size_t chunkSize = static_cast<size_t>(
      std::min<uint64_t>({size, capability - 100u, std::max<uint32_t>(con.m_params.M_uMaxMessageBodySize, 1u)}));
  Bytes buffer(chunkSize);
  uint64_t remaining = size;
  for (;;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(chunkSize, remaining));
    size_t got = 0;
    // read may return fewer bytes than asked, so the chunk is filled before it is sent. A read
    // interrupted by a signal is tried again.
    while (got < want) {
      ssize_t n = ::read(fd, buffer.data() + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        kv::Error cause(n == 0 ? fmt::format("{}: unexpected end of file", name)
                               : fmt::format("read {}: {}", name, std::strerror(errno)));
        return refuse(fmt::format("Failure reading from resource {}", name), cause);
      }
      got += static_cast<size_t>(n);
    }
    // The 250 bytes go out as 100, 100 and 50, the third marked last. For an empty file got and
    // remaining are both 0, which gives one empty last chunk.
    bool last = got == remaining;
    ElicitAnswer ans = sendElicitedFileChunk(rows, ByteView(buffer.data(), got), last);
    // Recorded only once the last chunk has been sent and answered without error, so a file that
    // was broken off is not in the list.
    if (ans.err.ok() && last) con.m_sentFiles.push_back(path);
    if (!ans.err.ok() || last) return ans;
    remaining -= got;
  }
}

// Loops because the reply to one answer can itself begin with another elicitation. It stops at the
// first reply that begins with anything else, including one without parcels, and returns that
// reply for normal processing.
ElicitAnswer answerElicitations(KorvelinRows& rows, Bytes reply) {
  ElicitAnswer out;
  out.reply = std::move(reply);
  for (int answered = 0;; ++answered) {
    uint16_t flavor = firstFlavor(out.reply);
    if (flavor != PCLELICITFILE && flavor != PCLELICITDATA) return out;
    if (answered == kMaxElicitations) {
      out.err = makeDriverError(rows.m_con, {},
                                fmt::format("The Korvelin Database asked for data more than {} times in one request",
                                            kMaxElicitations));
      return out;
    }
    // The reply is moved into a local that lives through the handler call, because the parcel is a
    // view into it.
    Bytes current = std::move(out.reply);
    ByteView parcel = firstParcel(current);
    ElicitAnswer ans =
        flavor == PCLELICITFILE ? processElicitFileParcel(rows, parcel) : processElicitDataParcel(rows, parcel);
    if (!ans.err.ok()) return ans;
    out.reply = std::move(ans.reply);
    // Pending reflects the latest elicitation only: a file answered without trouble, or a data
    // answer, clears what an earlier one left.
    out.pending = flavor == PCLELICITFILE ? ans.pending : kv::Error();
  }
}

// Splits the text into first word, second word and the rest, and requires all three. A leading
// blank makes the first word empty and a leading comment becomes part of it, so either gives
// false. "CREATE PROCEDURE" alone stops at two parts and is false too.
bool isCreateProcedure(const KorvelinRows& rows) {
  std::string_view s = rows.Options().m_sNativeSQL;
  std::string_view parts[3];
  size_t count = 0, pos = 0;
  while (count < 2) {
    size_t end = pos;
    while (end < s.size() && !isBlank(s[end])) ++end;
    parts[count++] = s.substr(pos, end - pos);
    if (end == s.size()) break;
    while (end < s.size() && isBlank(s[end])) ++end;
    pos = end;
    if (count == 2) parts[count++] = s.substr(pos);
  }
  bool answer = count == 3 && (kv::EqualFold(parts[0], "CREATE") || kv::EqualFold(parts[0], "REPLACE")) &&
                kv::EqualFold(parts[1], "PROCEDURE");
  if (rows.m_con.Logging(kLogTrace))
    Tracef(rows.m_con.LogBits(), "< leave isCreateProcedure bReturn={} {}", answer, rows.String());
  return answer;
}

// Cuts at 999496 bytes while more than 999500 remain, then moves the cut past UTF-8 continuation
// bytes. For 2000000 plain bytes the ends are 999496 and 1998992, and the 1008 bytes left over fit
// in a last piece. A character has at most three continuation bytes, so for valid UTF-8 a cut
// piece stays under the limit. An empty text yields one piece that ends at 0.
std::vector<size_t> procedurePieceEnds(std::string_view text) {
  std::vector<size_t> ends;
  size_t start = 0;
  for (;;) {
    if (text.size() - start <= kProcedurePieceLimit) {
      ends.push_back(text.size());
      return ends;
    }
    // End after a whole character: never before a continuation byte.
    size_t end = start + kProcedurePieceMinimum;
    while (end < text.size() && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) ++end;
    ends.push_back(end);
    start = end;
  }
}

// Sends each piece as a new request, reads its response to the end and goes on only if that
// succeeded. Options and the "NY" parcel go with the first piece alone; the piece number, the text
// and the response limit go with each.
kv::Error executeCreateProcedure(KorvelinRows& rows) {
  ElicitTrace t(rows, "executeCreateProcedure");
  KorvelinConnection& con = rows.m_con;
  std::string_view text = rows.Options().m_sNativeSQL;
  ByteView whole = asBytes(text);
  // Judged on the whole text plus 4 bytes against the largest 16-bit length, so 65531 bytes still
  // use the normal header. The choice holds for each piece's number parcel, even when the last
  // piece is short.
  bool altHeader = text.size() + 4 > 65535;
  std::vector<size_t> ends = procedurePieceEnds(text);
  size_t start = 0;
  for (size_t k = 0; k < ends.size(); ++k) {
    bool first = k == 0, last = k + 1 == ends.size();
    ByteView piece = whole.subspan(start, ends[k] - start);
    uint8_t tsr[3] = {0, 0, static_cast<uint8_t>(last ? 1 : 0)};
    // Two bytes of piece number, counted from 1, then the last flag: the third of three pieces
    // carries 0, 3, 1.
    putU16(tsr, 0, static_cast<uint16_t>(k + 1));
    ByteView tsrView(tsr);
    std::vector<Bytes> parcels;
    parcels.push_back(altHeader ? makeAPHParcel(PCLMULTITSR, Pieces(&tsrView, 1)) : makeParcel(PCLMULTITSR, {tsrView}));
    if (first) {
      // Must be set before composeOptionsParcel builds the parcel from these rows.
      rows.Options().m_byRPO = 'E';
      Bytes options = composeOptionsParcel(rows);
      parcels.push_back(makeParcel(PCLOPTIONS, {ByteView(options)}));
    }
    parcels.push_back(makeParcel(PCLINDICREQ, {piece}));
    if (first) parcels.push_back(makeParcel(PCLSPOPTIONS, {asBytes("NY")}));
    uint8_t limit[4];
    putU32(limit, 0, rows.Options().m_uResponseLimit);
    parcels.push_back(makeParcel(PCLBIGRESP, {ByteView(limit)}));
    std::vector<ByteView> views(parcels.begin(), parcels.end());
    Bytes message = makeMessage(kClassRequest, kKindStart, con.m_uSessionNo, con.m_uCryptoNonce++,
                                con.m_uRequestNo++, kCharsetUTF8, views);
    auto reply = rows.m_channel.sendAndReceive(message);
    if (!reply.ok()) return reply.error();
    Bytes response = std::move(reply).value();
    if (auto h = parseMessageHeader(response)) {
      // Taken over before any file is answered, since sendElicitedChunk puts the rows' request
      // number on its messages.
      rows.SetRequestNumber(h->requestNumber);
      con.m_bInTransaction = (h->flags & 1) != 0;
    }
    if (auto p = replyParcels(rows, response, "executeCreateProcedure"); !p.ok()) return p.error();
    kv::Error pending;
    if (firstFlavor(response) == PCLELICITFILE) {
      ElicitAnswer ans = processElicitFileParcel(rows, firstParcel(response));
      if (!ans.err.ok()) return ans.err;
      response = std::move(ans.reply);
      pending = ans.pending;
    }
    // Only the last piece's end of request frees the database's spool.
    bool freed = rows.SpoolFreed();
    kv::Error e = rows.processFirstResponse(pending, std::move(response));
    if (!last) rows.RestoreSpoolFreed(freed);
    if (!e.ok()) {
      uint16_t w = rows.WarningCode();
      if (warningIsReallyError(w)) Debugf(con.LogBits(), "warningIsReallyError: {} {}", rows.String(), e);
      return e;
    }
    start = ends[k];
  }
  return {};
}

}  // namespace korvelinsql
