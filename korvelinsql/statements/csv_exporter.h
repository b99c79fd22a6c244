// The CSV file writer behind result-set export. One exporter writes one
// file: a header record, then one record per row. A field is quoted only
// when it is empty text or holds the quote, the separator, CR or LF; NULL
// is an empty unquoted field; records end with LF.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvelinsql/statements/typed_values.h"
#include "util/error.h"

namespace korvelinsql {

class fileExporter {
 public:
  virtual ~fileExporter() = default;
  virtual kv::Error close() = 0;
  virtual kv::Error exportRecord(const std::vector<HostValue>& values, int64_t recordNumber, bool bulk) = 0;
  virtual std::string getFileExportPath() const = 0;
};

// The descriptor of a file an export writes: created owner-only, or an
// existing one that an export of this process created and nobody changed
// since, so rerunning an export replaces its own files and nothing else (any other existing file,
// a link at the name, and anything but a regular file are refused). With
// `empty` an existing file is emptied.
// `written` gets the path the file was opened at (see ExportFileOpener).
kv::Result<int> openExportFile(const std::string& path, bool empty, std::string* written = nullptr);

// How an export file is opened: the caller's rule for the files a request
// may write, judged at the moment of the open for every file (the first
// and each numbered one), and the open of exactly what it judged. It gets
// the name and open(2)'s flags and mode, and gives the descriptor and the
// path it opened. Process-wide; without one, the name is opened as given
// (a link at the name itself is never followed).
struct OpenedExportFile {
  int fd = -1;
  std::string path;
};
using ExportFileOpener = std::function<kv::Result<OpenedExportFile>(const std::string& name, int flags, mode_t mode)>;
void setExportFileOpener(ExportFileOpener opener);
// Closes a descriptor openExportFile gave, noting the file as it is left,
// so that a later export knows whether anyone changed it since.
int closeExportFile(int fd);
// The refusal of an existing file that no export made (compare with Is).
const kv::Error& ErrExportWouldReplace();

// A CSV writer over openExportFile(path, true). Type 1 is CSV, the only type.
kv::Result<std::unique_ptr<fileExporter>> newFileExporter(const std::string& path, int type,
                                                          std::string_view separator, std::string_view quote);

// The text a value is written as (before quoting); nullopt for NULL.
std::optional<std::string> csvFieldText(const HostValue& v);

}  // namespace korvelinsql
