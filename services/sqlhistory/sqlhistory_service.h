// The SQL history service: records and reads SQL history entries for the
// query service, the data load, the result-set readers and the history
// magics. SQL texts are password-masked before anything is stored.
// Deleting an entry removes its result-set folder, but only a folder that
// lies directly under the results root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/protobuffers/sqlhistory/sqlhistory.h"
#include "services/dao/sqlhistory/sqlhistory_dao.h"
#include "util/context.h"
#include "util/error.h"

namespace kv::sqlhistory {

using HistoryItem = kv::protobuffers::sqlhistory::HistoryItem;
using HistoryFilter = kv::dao::sqlhistory::HistoryFilter;

kv::Result<int64_t> AddHistoryItem(const Context& ctx, const HistoryItem& item);
Error UpdateAll(const Context& ctx, const HistoryItem& item);
kv::Result<std::vector<HistoryItem>> GetSQLHistoryItem(const Context& ctx, int64_t id);
kv::Result<std::vector<HistoryItem>> GetSQLHistoryWithFilter(const Context& ctx, const HistoryFilter& filter);
kv::Result<dbaccess::ActivityCountResult> DeleteHistoryItem(const Context& ctx, int64_t id);
kv::Result<dbaccess::ActivityCountResult> DeleteHistoryItemRange(const Context& ctx, int64_t first, int64_t last);

// The folder on disk of a result-set path as history and metadata hold it
// (backslash form); an error unless it is a result-set folder directly
// under the results root (`kvpath` joined with `resultsetdir`).
kv::Result<std::string> ResultSetFolderOnDisk(const std::string& resultSetPath);

}  // namespace kv::sqlhistory
