// Writing a request's result sets into CSV files: one file per result set,
// the first under the given name, the n-th with "_" and n - 1 put before the
// last full stop of the file name (appended when the name has none). Each
// file begins with a header record of the column names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvelinsql/statements/csv_exporter.h"
#include "korvelinsql/statements/typed_values.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;

// What the export reads of a request's rows object.
class ExportRows {
 public:
  virtual ~ExportRows() = default;
  virtual std::vector<std::string> Columns() const = 0;
  // Fills dest with the next row; false at the end of the result set.
  virtual kv::Result<bool> NextRow(std::vector<HostValue>& dest) = 0;
  // Moves to the next statement's result; false when none is left.
  virtual kv::Result<bool> NextResultSet() = 0;
  virtual uint16_t ActivityType() const = 0;
  virtual uint32_t StatementNumber() const = 0;
  virtual bool FakeResultSets() const = 0;
  // A statement's fake row is waiting to be read.
  virtual bool FakeRowPending() const = 0;
  virtual void SetWarning(uint16_t code, std::string message) = 0;
};

struct ExportSettings {
  std::string path;            // the name given to KORVELIN_WRITE_CSV
  std::string fieldSeparator;  // empty: the connection's field_sep
  std::string fieldQuote;      // empty: the connection's field_quote
  fileExporter* lent = nullptr;  // an exporter placed from outside; used and left open
};

// The name of a request's result-set file for a 0-based result-set index.
std::string getExportFilePathName(std::string_view path, int64_t index);

// Whether statements of this activity type produce a result set.
bool activityProducesResultSet(uint16_t activityType);
// The activity type's name; "unknown" outside the table or for an empty entry.
std::string_view activityTypeName(uint16_t activityType);

// Error 548 for an export file that cannot be opened (cause: why). When it
// exists and no export made it, the text says so and how to go on, since
// that is the user's own file.
kv::Error inaccessibleExportFile(const KorvelinConnection& con, const kv::Error& cause, std::string_view function,
                                 const std::string& path);

kv::Result<std::unique_ptr<fileExporter>> createFileExporter(KorvelinConnection& con, const std::string& path,
                                                             const std::vector<std::string>& columns,
                                                             std::string_view separator, std::string_view quote);

// Writes the current result set to its file (number counts result sets from 1).
kv::Error exportResultSet(KorvelinConnection& con, ExportRows& rows, const ExportSettings& settings,
                          bool exportSession, int number);

// Runs the export of every result set of the request.
kv::Error exportResultSets(KorvelinConnection& con, ExportRows& rows, const ExportSettings& settings,
                           bool exportSession);

}  // namespace korvelinsql
