// Helpers the result-set magics share (not part of the folder's interface).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "services/jupyterkernel/magic_dispatch.h"
#include "services/query/query_service.h"
#include "services/query/resultset.h"

namespace kv::jupyterkernel::magics::results::detail {

// SQL type names as the metadata spells them (compared exactly).
bool IsNumericType(const std::string& t);
bool IsDecimalType(const std::string& t);
bool IsTimeType(const std::string& t);

// The column records of stored metadata, in stored order.
std::vector<query::ColumnMetadata> Columns(const query::FileMetadata& md);

// True when `target` lies inside `base` (after resolving "." and ".." and
// symbolic links of the parts that exist); `base` itself does not count.
bool Inside(const std::filesystem::path& target, const std::filesystem::path& base);

// Backslashes turned into the OS separator.
std::string SlashPath(std::string s);

}  // namespace kv::jupyterkernel::magics::results::detail
