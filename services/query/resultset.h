// Result-set folders: one folder per result set under the results root,
// named by its local start time (YYYY.MM.DD_hh.mm.ss.mmm_ZONE), holding
// "results.csv" (a header line and every stored row, every value quoted and
// a NULL an empty unquoted field),
// ".csvindex" (the byte offsets at which the chunks begin, in a small
// self-describing binary form) and "metadata.json". Folders of the older
// form ("00000.json" and numbered JSON chunk files) are converted when they
// are first read.
//
// Folder paths are written with the platform's separator (root + "/" +
// name); entries stored by earlier versions joined the name with a
// backslash, and DiskPath turns either form into the path on disk. The front
// end gets its own backslash form of a path, made where it is sent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/dbaccess/dbaccess.h"
#include "services/query/query_service.h"
#include "util/context.h"
#include "util/error.h"

namespace kv::query {

// ---- paths and names ----------------------------------------------------------

// `kvpath` joined with `resultsetdir`.
std::string ResultsRoot();
std::string DiskPath(const std::string& folderText);
// The folder name: what follows the last "/" or backslash.
std::string getResultSetID(const std::string& path);
// A folder name of the form the writer makes (no separators, no "..").
bool IsResultSetName(const std::string& name);
// Creates a new folder under the root, named by the current local time
// (the next free millisecond when that name is taken), and makes it the
// owner of the current chunk index (empty). Returns its path text.
kv::Result<std::string> getResultsDirName();

// ---- the chunk index encoding ---------------------------------------------------

std::string EncodeCSVIndex(const std::vector<int64_t>& offsets);
kv::Result<std::vector<int64_t>> DecodeCSVIndex(const std::string& bytes);

// ---- writers ----------------------------------------------------------------------

// One row line: every value quoted, quotes doubled, a NULL as nothing (an
// empty unquoted field: the empty text is "").
void getColumnStringValues(const std::vector<std::shared_ptr<dbaccess::DataValue>>& row, std::string& out);
std::string CSVHeader(const std::vector<ColumnMetadata>& columns);
// Appends one chunk (the header first when the file is new) and records
// its start offset in the current chunk index (chunk 1 empties it).
Error writeCSV(const std::string& folder, std::string_view chunk, const std::vector<ColumnMetadata>& columns,
               int64_t chunkNumber);
Error writeCSVIndex(const std::string& folder);
// Writes "metadata.json" and makes the folder the most recent result set
// (not when the file cannot be written: the result is not whole).
Error writeMetadata(int64_t rowCount, int64_t chunkCount, int64_t dbRowCount, uint64_t historyID,
                    const std::vector<ColumnMetadata>* columns, const std::string& folder);
// The compact JSON text of a metadata record, with <, > and & escaped.
std::string MetadataJSON(int64_t rowCount, int64_t dbRowCount, int64_t chunkCount, const std::string& chunkID,
                         uint64_t historyID, const std::string& resultSetID,
                         const nlohmann::ordered_json& columnMetadata);
// Rebuilds the index from "results.csv" (records, not physical lines) into
// memory and ".csvindex"; an index that cannot be written is still used.
Error createCSVIndex(const std::string& folder);
Error readCSVIndex(const std::string& folder);
Error convertToCSV(const std::string& folder);

// Removes the temporary files ("<file>.tmp<pid>.<n>") that a kernel killed
// between writing a result's file and swapping it in left in the result
// folders: those last changed before `before` whose pid is not one of
// `livePids` (a live kernel's file may be on its way in). Returns how many.
int RemoveLeftoverTempFiles(std::chrono::system_clock::time_point before, const std::vector<int>& livePids);

// ---- readers ----------------------------------------------------------------------

struct FileMetadata {
  int64_t rowCount = 0;
  int64_t dbRowCount = 0;
  int64_t chunkCount = 0;
  std::string chunkID;
  uint64_t historyID = 0;
  std::string resultSetID;
  nlohmann::ordered_json columnMetadata;  // list of column objects, or null
};
kv::Result<FileMetadata> ParseMetadata(const std::string& text);
kv::Result<FileMetadata> readMetadata(const std::string& folder);

kv::Result<std::string> ReadFull(const Context& ctx, const std::string& folder);
kv::Result<std::string> ReadChunk(const Context& ctx, const std::string& folder, const std::string& id,
                                  int64_t chunkNumber);

kv::Result<std::string> GetMostRecentResultSetId();
// (data, metadata)
kv::Result<std::pair<std::string, std::string>> GetResultSetByID(const Context& ctx, const std::string& id,
                                                                 int64_t chunkNumber);
kv::Result<std::pair<std::string, std::string>> GetMostRecentResultSet(const Context& ctx, int64_t chunkNumber);
// (value, column type name)
kv::Result<std::pair<std::string, std::string>> GetColumnData(const Context& ctx, const std::string& id,
                                                              int64_t row, const std::string& column);

// The write(2) that result-set data files are written with; tests put one
// in its place that fails as a full disk does. nullptr restores write(2).
using FileWriteFn = ssize_t (*)(int fd, const void* data, size_t size);
void SetFileWriteForTesting(FileWriteFn fn);

// Forgets the most recent identifier and the current index (tests).
void ResetResultSetState();
// The chunk size of the service (maxchunksize, read once by the service).
void SetServiceChunkSize(int64_t size);
int64_t ServiceChunkSize();

}  // namespace kv::query
