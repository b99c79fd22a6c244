// Decoders of the parcels with which the database reports a request's
// outcome: Success, Failure, Error, StatementStatus and the logon's LSN. They
// read only the parcel given (a validated cursor or a whole parcel) and
// never past its length; a body too short for its fields is reported as a
// driver error rather than read.
#pragma once

#include <cstdint>
#include <string>

#include "korvelinsql/framing/framing.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;

struct SuccessOutcome {
  uint16_t statementNumber = 0;
  uint16_t activityType = 0;
  uint32_t activityCount = 0;
  uint16_t warningCode = 0;
  std::string warningMsg;   // raw message
  std::string warningText;  // "[Korvelin Database] [Warning N] msg", empty with no message
};

struct ErrorParcelDetails {
  uint16_t errorCode = 0;
  std::string message;
  uint16_t statementNumber = 0;
};

struct ErrorOutcome {
  uint16_t warningCode = 0;
  std::string warningMsg;
  std::string warningText;
  kv::Error err;
};

struct StatementStatusOutcome {
  uint32_t statementNumber = 0;
  uint16_t activityType = 0;
  uint64_t activityCount = 0;
  uint16_t lastWarningCode = 0;
  std::string lastWarningMsg;
  std::string warningTexts;  // joined by line feeds
  kv::Error err;
};

std::string warningText(uint16_t code, std::string_view message);

kv::Result<SuccessOutcome> processSuccessParcel(const KorvelinConnection& conn, ByteView parcel);
kv::Result<ErrorParcelDetails> retrieveErrorParcelDetails(const KorvelinConnection& conn, ByteView parcel);
// kErrorIsReallyWarning is a warning; any other code is a database error chained after
// `prior`.
ErrorOutcome processErrorParcel(const KorvelinConnection& conn, const kv::Error& prior, ByteView parcel);
StatementStatusOutcome processStatementStatusParcel(const KorvelinConnection& conn, ByteView parcel);
// Judges a whole response message by its first parcel.
kv::Error processMessageSuccessOrError(const KorvelinConnection& conn, ByteView message, bool refuseUnexpected);
kv::Error processLSNParcel(KorvelinConnection& conn, ByteView parcel);

}  // namespace korvelinsql
