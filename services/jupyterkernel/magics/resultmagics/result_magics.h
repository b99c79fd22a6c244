// Magics over stored result sets: %table shows a part of one again, %meta
// describes it, %savecolumn writes one BLOB value to a file, and %chart
// draws one as a Vega-Lite version 3 chart (or shows a saved chart
// specification). They read result-set folders only through the query
// service's readers and never open a database connection.
//
// Files the magics write stay in their own folders: saved column values in
// the images folder (`kvpath`/`imagesdir`), chart files in `kvpath`/"Charts".
// Files %chart reads keep to the rule of the files a cell may name
// (internal/config/user_files.h), except the kernel's own chart files in
// `kvpath`/"Charts" and the stored result sets their data links lead to.
#pragma once

#include <string>

#include "services/jupyterkernel/magic_dispatch.h"
#include "util/error.h"

namespace kv::jupyterkernel::magics::results {

// Enters %table, %meta, %savecolumn and %chart into the magic table.
void RegisterResultMagics();

MagicOutcome tableHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome metaHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome saveColumnHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome chartHandler(const ParamMap& params, const MsgReceipt& receipt);

// The `spec` form of %chart: a saved specification, its data replaced when
// asked.
Result<DataMessage> handleSpec(const ParamMap& params);
// Absolute names as they are; a relative name with a separator under the
// JupyterLab root; a bare name in the data folder's "Charts".
std::string getChartPath(const std::string& name);
// Writes `text` as "Charts/<folder name of resultSetID>.json" (0600).
Error writeChartFile(const std::string& text, const std::string& resultSetID);
Result<std::string> readFile(const std::string& path);
// The CSV text as one JSON string, quotes included.
std::string escapeCSV(const std::string& csv);
// "q", "n", "o", "t" name Vega-Lite types; any other given type stands as
// it is; without one the column's SQL type decides.
std::string getAxisType(const std::string& typeParam, const std::string& columnType);

// True for "X:/...", "X:\...", and names that begin with "/" or "\".
bool IsAbsoluteName(const std::string& name);
// The text of a decimal integer, as the whole text; the error reads as the
// number parser's ("parsing \"x\": invalid syntax").
Result<int64_t> ParseDecimal(const std::string& text);

}  // namespace kv::jupyterkernel::magics::results
