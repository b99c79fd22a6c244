// Answers to the database's requests for data inside a running request: the
// bytes of a value bound as a token (elicited data) and a client file that
// the request names (elicited file), sent in chunks as Elicit messages of the
// request being answered. Also the upload of CREATE/REPLACE PROCEDURE texts
// in numbered pieces, each a request of its own.
//
// A file is sent only when the request text itself names it in a string
// literal (as the name itself, or as a client file specification such as
// 'cz!<name>'), and only when the file rule the program installs lets it
// through; the database cannot make the driver read any other file. Every
// file sent is noted on the connection, so the caller can say what left.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelinsql/framing/framing.h"
#include "korvelinsql/statements/rows.h"
#include "util/error.h"

namespace korvelinsql {

// The last reply message of an answer (the continuation of the request's
// response), a local failure to supply a file (pending; it becomes the cause
// of the database's failure), and a failure that ends the request.
struct ElicitAnswer {
  Bytes reply;
  kv::Error pending;
  kv::Error err;
};

// Sends one chunk (prefix + bytes; with the end parcel when last) and
// returns the reply message.
ElicitAnswer sendElicitedChunk(KorvelinRows& rows, ByteView chunk, ByteView prefix, bool last);
ElicitAnswer sendElicitedFileChunk(KorvelinRows& rows, ByteView chunk, bool last);

ElicitAnswer processElicitDataParcel(KorvelinRows& rows, ByteView parcel);
ElicitAnswer processElicitFileParcel(KorvelinRows& rows, ByteView parcel);

// Answers the elicitations at the head of a reply (files first, then data)
// until the reply's first parcel is neither; the answer's reply is then the
// message to process as the request's response.
ElicitAnswer answerElicitations(KorvelinRows& rows, Bytes reply);

// Whether the request text names a file in one of its string literals.
bool requestNamesFile(std::string_view requestText, std::string_view fileName);

// Judges a file the database elicits before it is opened: the path to open,
// or the reason it may not be sent. Process-wide; without one, only the two
// checks above apply.
using ElicitedFileRule = std::function<kv::Result<std::string>(const std::string& name)>;
void setElicitedFileRule(ElicitedFileRule rule);

bool isCreateProcedure(const KorvelinRows& rows);
// The end offset of each piece of a procedure text.
std::vector<size_t> procedurePieceEnds(std::string_view text);
kv::Error executeCreateProcedure(KorvelinRows& rows);

inline constexpr size_t kProcedurePieceLimit = 999500;
inline constexpr size_t kProcedurePieceMinimum = 999496;

}  // namespace korvelinsql
