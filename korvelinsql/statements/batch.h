// Batch execution: the rows of a batch go to the database in segments, one
// request message per segment. After a failed segment the batch goes on
// (ANSI mode, or with a commit request) or ends (KORV mode, where the
// failure rolls the whole transaction back); every row that failed or was
// not executed gets an entry, and the entries become the error list that a
// later request with KORVELIN_GET_ERRORS returns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "korvelinsql/statements/bind_values.h"
#include "korvelinsql/statements/rows.h"
#include "util/error.h"

namespace korvelinsql {

class TypedRows;

// Sends one segment (rows begin to end of the converted batch, and the
// batch's bind metadata) as one request and processes its first response
// bundle.
using SegmentRunner = std::function<kv::Error(KorvelinRows& rows, const TypedRows& batch, size_t begin, size_t end,
                                              const std::vector<BindMetadata>& binds)>;

struct BatchOptions {
  bool tryPourwell = false;  // the fallback of a tried bulk load: failures go only to the error list
  const ParameterDataTypes* params = nullptr;
  // Bind metadata of a bulk-load fallback; the values are then used unvalidated.
  const std::vector<BindMetadata>* fallbackMetadata = nullptr;
};

kv::Error executeBatch(KorvelinRows& rows, std::vector<NamedValue>& values, const BatchOptions& options,
                       const SegmentRunner& run);

// The segment runner of ordinary sessions: one request message holding the
// Options, the request text, the parameter description and one data parcel
// per row; elicitations are answered before the response is processed.
kv::Error executeBatchSegment(KorvelinRows& rows, const TypedRows& batch, size_t begin, size_t end,
                              const std::vector<BindMetadata>& binds);

// What the CSV import reads of a file importer: the next records within a
// byte budget (header dropped; values are VARCHAR KorvelinValues or NULLs),
// the number of the last record read, and whether a failure concerns single
// records (the rest of the segment was read) or the file itself.
class fileImporter {
 public:
  struct Segment {
    std::vector<std::vector<NamedValue>> records;
    int64_t lastRecord = 0;
    bool recordErrors = false;
    kv::Error err;
  };
  virtual ~fileImporter() = default;
  virtual kv::Error close() = 0;
  virtual Segment getBatchSegment(uint32_t budget, bool bulk) = 0;
  virtual std::string getFileName() const = 0;
  virtual std::string String() const = 0;
  // Whether any data record of the file has been handed out: its rows may
  // then have left for the database.
  virtual bool recordsHandedOut() const = 0;
};

// Inserts the records of a CSV file in segments; the errors of all segments
// are collected into the one error returned.
kv::Error executeCSVImport(KorvelinRows& rows, fileImporter& importer, const SegmentRunner& run);

// The error texts of the batch's failed rows in row order.
std::vector<std::string> batchErrorList(const KorvelinRows& rows, size_t rowCount);

}  // namespace korvelinsql
