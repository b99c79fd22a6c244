// The history magics: %history shows the SQL history as a table (or the
// details of one entry when the selection yields one), %rmhistory removes
// one entry or a range of entries with their result-set folders, after the
// user confirms (outside test mode).
#pragma once

#include <string>

#include "internal/protobuffers/sqlhistory/sqlhistory.h"
#include "services/jupyterkernel/magic_dispatch.h"

namespace kv::jupyterkernel::magics {

MagicOutcome historyHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome removeHistoryHandler(const ParamMap& params, const MsgReceipt& receipt);

// The detail view of one entry (no line end after the command).
std::string getHistoryDetail(const kv::protobuffers::sqlhistory::HistoryItem& item);
// Appends one table line of seven quoted fields and its line feed.
void getHistoryItemCSV(const kv::protobuffers::sqlhistory::HistoryItem& item, std::string& out);
// The table's metadata for `rows` entries.
std::string HistoryMetadata(size_t rows);

// Enters %history and %rmhistory into the magic table.
void RegisterHistoryMagics();

}  // namespace kv::jupyterkernel::magics
