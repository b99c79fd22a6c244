/*
 * Writes the result sets of a request to delimited text files. exportResultSets walks the
 * statements, numbers those that yield a file and passes each to exportResultSet, which copies
 * rows into an exporter it creates or one lent by the settings. A created file starts with the
 * column names as record 0, and data rows follow from record 1. The connection supplies default
 * delimiters and collects the paths of the created files.
 */
#include "korvelinsql/statements/export_files.h"

#include <fmt/format.h>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"

namespace korvelinsql {
namespace {

// Indexed by activity code, so the order of the included entries matters. An empty entry marks a
// code without a name.
constexpr std::string_view kActivityNames[] = {
#include "korvelinsql/statements/activity_names.inc"
};
// Catches an entry added to or lost from the include, which would shift the names after it. Codes
// 0 to 250 are covered.
static_assert(std::size(kActivityNames) == 251);

}  // namespace

// With index 2, "out.csv" becomes "out_2.csv". An index of zero or less returns the path
// unchanged.
std::string getExportFilePathName(std::string_view path, int64_t index) {
  if (index <= 0 || path.empty()) return std::string(path);
  // Only the file name is numbered: a full stop in a folder name stays put.
  size_t nameStart = path.find_last_of("/\\");
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  size_t dot = path.rfind('.');
  // The last full stop may belong to a folder: in "a.b/out" it lies at 1, before the name at 4, so
  // index 1 gives "a.b/out_1".
  if (dot == std::string_view::npos || dot < nameStart) return fmt::format("{}_{}", path, index);
  return fmt::format("{}_{}{}", path.substr(0, dot), index, path.substr(dot));
}

// Both the numbering of files and the decision to export rest on this list, and a code not in it
// counts as having no result set.
bool activityProducesResultSet(uint16_t t) {
  switch (t) {
    case 1: case 40: case 49: case 50: case 51: case 105: case 122: case 123: case 152: case 153: case 176:
    case 196: case 197: case 209: case 230: case 246: case 248: case 250:
      return true;
    default:
      return false;
  }
}

std::string_view activityTypeName(uint16_t t) {
  if (t >= std::size(kActivityNames) || kActivityNames[t].empty()) return "unknown";
  return kActivityNames[t];
}

kv::Error inaccessibleExportFile(const KorvelinConnection& con, const kv::Error& cause, std::string_view function,
                                 const std::string& path) {
  // This refusal has its own explanation and passes no cause on; other failures keep theirs. Both
  // use code 548.
  if (cause.Is(ErrExportWouldReplace()))
    return makeDriverErrorCode(con, {}, 548,
                               fmt::format("Escape function {} names the file {}, which exists and which no export of "
                                           "this kernel wrote; an export never replaces another file: remove it or "
                                           "name a new file",
                                           function, path));
  return makeDriverErrorCode(con, cause, 548,
                             fmt::format("Escape function {} specifies an inaccessible file {}", function, path));
}

kv::Result<std::unique_ptr<fileExporter>> createFileExporter(KorvelinConnection& con, const std::string& path,
                                                             const std::vector<std::string>& columns,
                                                             std::string_view separator, std::string_view quote) {
  Tracef(con.LogBits(), "> enter createFileExporter {}", con.String());
  auto exporter = newFileExporter(path, 1, separator, quote);
  if (!exporter.ok()) {
    Tracef(con.LogBits(), "< leave createFileExporter {}", con.String());
    return inaccessibleExportFile(con, exporter.error(), "KORVELIN_WRITE_CSV", path);
  }
  // Recorded before the header is written, so the file is listed even if that write fails.
  con.m_exportedFiles.push_back((*exporter)->getFileExportPath());
  std::vector<HostValue> header(columns.begin(), columns.end());
  if (auto e = (*exporter)->exportRecord(header, 0, false); !e.ok()) {
    (void)(*exporter)->close();
    Tracef(con.LogBits(), "< leave createFileExporter {}", con.String());
    return e;
  }
  Tracef(con.LogBits(), "< leave createFileExporter {}", con.String());
  return exporter;
}

// The number counts from 1. The first file keeps the plain path because number - 1 is passed on,
// and a session export passes 0, which also leaves the path alone.
kv::Error exportResultSet(KorvelinConnection& con, ExportRows& rows, const ExportSettings& settings,
                          bool exportSession, int number) {
  Tracef(con.LogBits(), "> enter exportResultSet {}", con.String());
  auto leave = [&](kv::Error e) {
    Tracef(con.LogBits(), "< leave exportResultSet {}", con.String());
    return e;
  };
  uint16_t activity = rows.ActivityType();
  if (!activityProducesResultSet(activity) && !exportSession) {
    if (!(rows.FakeResultSets() && rows.FakeRowPending())) return leave({});
    std::string text = fmt::format(
        "[Version {}] [Session {}] [Korvelin SQL Driver] [Warning {}] No result set was produced for statement {} "
        "(activity type '{}').\u00A0Cannot export results to file {}.",
        kDriverVersion, con.m_uSessionNo, 547, rows.StatementNumber(), activityTypeName(activity), settings.path);
    // There is no return here: a pending fake row is exported after the warning is set.
    rows.SetWarning(547, formatStackTrace("", text));
  }
  std::vector<std::string> columns = rows.Columns();
  std::unique_ptr<fileExporter> owned;
  // A lent exporter gets no header and is not closed here; both are left to its lender.
  fileExporter* out = settings.lent;
  if (!out) {
    std::string sep = settings.fieldSeparator.empty() ? con.m_params.M_sFieldSeparator : settings.fieldSeparator;
    std::string quote = settings.fieldQuote.empty() ? con.m_params.M_sFieldQuote : settings.fieldQuote;
    // Compared after the defaults are filled in, so a clash between a given value and a connection
    // default is found too, before a file is created.
    if (sep == quote)
      return leave(makeDriverErrorCode(
          con, {}, 550,
          fmt::format("Different values must be specified for the field quote and field separator characters, but "
                      "the same value {} was used",
                      sep)));
    auto made = createFileExporter(con, getExportFilePathName(settings.path, number - 1), columns, sep, quote);
    if (!made.ok()) return leave(made.error());
    owned = std::move(*made);
    out = owned.get();
  }
  // An earlier error takes precedence over one from closing; a close failure is reported only when
  // the rows went through.
  auto finish = [&](kv::Error e) {
    if (owned) {
      kv::Error closed = owned->close();
      if (e.ok()) e = closed;
    }
    return leave(e);
  };
  std::vector<HostValue> values(columns.size());
  for (int64_t record = 1;; ++record) {
    auto more = rows.NextRow(values);
    if (!more.ok()) return finish(more.error());
    if (!*more) break;
    if (auto e = out->exportRecord(values, record, false); !e.ok()) return finish(e);
  }
  return finish({});
}

kv::Error exportResultSets(KorvelinConnection& con, ExportRows& rows, const ExportSettings& settings,
                           bool exportSession) {
  if (exportSession) return exportResultSet(con, rows, settings, true, 0);
  int number = 0;
  for (;;) {
    // Must agree with the early return in exportResultSet. For SELECT, INSERT, SELECT without fake
    // result sets the numbers are 1, 1, 2, giving out.csv and out_1.csv with no gap.
    if (activityProducesResultSet(rows.ActivityType()) || (rows.FakeResultSets() && rows.FakeRowPending())) ++number;
    if (auto e = exportResultSet(con, rows, settings, false, number); !e.ok()) return e;
    auto next = rows.NextResultSet();
    if (!next.ok()) return next.error();
    if (!*next) return {};
  }
}

}  // namespace korvelinsql
