// The views of a published result that every front end can show. The
// kernel's own MIME types (the result-set renderer's, Vega-Lite, JSON) need
// an extension in the front end; beside them each execute_result carries
// "text/plain" and, for tables, "text/html", so the classic Notebook, a
// console or a plain JupyterLab still shows the rows.
//
// The views are made from what the message already holds (the first chunk
// of a result set, at most one chunk of rows): nothing is read or queried
// again, and no view grows past one chunk of rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/jupyterkernel/msg_receipt.h"

namespace kv::jupyterkernel {

// One value as the views show it: a text, or NULL (no value).
using ViewCell = std::optional<std::string>;

// Rows as the views show them: column titles, rows of values, and one line
// (row count, where the rows are stored), under the table or, for a result
// set, above it. A NULL is shown as NULL in italics (HTML) or NULL (plain),
// and a text that reads NULL in quotes, so that neither passes for the other
// nor for an empty text.
struct TableView {
  std::vector<std::string> columns;
  std::vector<std::vector<ViewCell>> rows;
  std::string note;
  bool noteAbove = false;
};

// The most rows a view of a JSON answer shows: one result chunk.
inline constexpr size_t kMaxViewRows = 1000;
// A result set's views show a glimpse: they travel beside the kernel's own
// bundle in every message and every saved notebook, so a large result would
// otherwise repeat a whole chunk of rows (and every column) twice. A row
// limit (`rowcount`) asks for more, up to the rows of the first chunk, which
// is all a view is made from.
inline constexpr size_t kMaxResultViewRows = 50;
inline constexpr size_t kMaxRowCountViewRows = 1000;
inline constexpr size_t kMaxResultViewColumns = 100;

// A cell longer than this (in characters) is cut in the plain-text view, so
// one long value (a history entry's SQL) does not widen every line of the
// table; the history's list cuts its commands the same way.
inline constexpr size_t kMaxPlainCell = 80;
// `v` cut as the plain view cuts a cell: its first kMaxPlainCell - 1
// characters and "…" when it is longer.
std::string CutCell(std::string_view v);

// Escapes the five characters that are special in HTML text and attributes.
std::string HtmlEscape(std::string_view text);
// A table of escaped cells with a header row, and the note under it.
std::string HtmlTable(const TableView& t);
// Columns padded to their widest cell (in characters), " | " between them,
// a rule under the titles, the note on the last line.
std::string PlainTable(const TableView& t);

// The records of a CSV text (comma separated, double quotes doubled inside
// quoted fields, which may span lines); at most `maxRecords`. An unquoted
// empty field is a NULL, "" an empty text.
std::vector<std::vector<ViewCell>> ParseCsvRecords(std::string_view text, size_t maxRecords);

// A path as a cell's output names it: relative to the JupyterLab root
// (`root`) when it lies inside it, so a shared notebook shows no home
// folder or user name; the backslash form of result-set ids is read too.
std::string PathFromRoot(std::string_view path, std::string_view root);

// Adds "text/plain" and, where the message is a table, "text/html" to the
// data bundle `data`, which already holds the message's own MIME type. A
// key already present is left as it is. A result set's folder is named
// relative to the JupyterLab root (`root`) when it lies inside it.
// A result set whose run was cut short (ResultView::cut) says so at the
// head of its line.
void AddFrontEndViews(const DataMessage& m, nlohmann::json& data, std::string_view root = "",
                      ViewCut cut = ViewCut::kWhole);

}  // namespace kv::jupyterkernel
