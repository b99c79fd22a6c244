// Plain-text and HTML views of results, built from the message's own text.
#include "services/jupyterkernel/result_views.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace kv::jupyterkernel {
namespace {

using ojson = nlohmann::ordered_json;

size_t CodePoints(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The first `n` code points of `s`.
std::string_view FirstCodePoints(std::string_view s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((s[i] & 0xC0) != 0x80 && seen++ == n) return s.substr(0, i);
  }
  return s;
}

// One line per cell in the plain view: a line break (LF, CR or CRLF) is
// shown as a return sign, so a statement's lines stay told apart (where a
// "--" comment ends, for one), and a tab becomes a blank.
std::string PlainCell(std::string_view v) {
  const std::string shown = CutCell(v);
  std::string out;
  out.reserve(shown.size() + 3);
  for (size_t i = 0; i < shown.size(); ++i) {
    const char c = shown[i];
    if (c == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r') out += "\u21b5";
    else out.push_back(c == '\t' ? ' ' : c);
  }
  return out;
}

// A cell of the HTML view: escaped, its line breaks kept as breaks.
std::string HtmlCell(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size();) {
    const size_t brk = v.find_first_of("\r\n", i);
    out += HtmlEscape(v.substr(i, brk == std::string_view::npos ? std::string_view::npos : brk - i));
    if (brk == std::string_view::npos) break;
    out += "<br>";
    i = brk + (v.compare(brk, 2, "\r\n") == 0 ? 2 : 1);
  }
  return out;
}

std::string Rows(int64_t n) { return n == 1 ? std::string("1 row") : fmt::format("{} rows", n); }

// What a result set's first chunk tells of the rows behind its views.
struct ShownRows {
  size_t shown = 0;       // rows in the views
  int64_t total = 0;      // rows the query gave (0: not known)
  bool more = false;      // the chunk holds rows past the shown ones
  int64_t rowLimit = 0;   // the run's `rowcount` (0 or less: none)
  size_t shownColumns = 0, columns = 0;
};

// The line above a result set's table: what was shown of how much, and,
// when something is left out, where all of it is and how to have it in a
// file. `folder` is the result set's folder as the cell names it (empty
// when not known).
std::string ShownNote(const ShownRows& r, const std::string& folder) {
  const bool rowsCut = r.more || r.total > static_cast<int64_t>(r.shown);
  const bool columnsCut = r.shownColumns < r.columns;
  std::string note;
  if (r.total > static_cast<int64_t>(r.shown)) note = fmt::format("{} of {} rows", r.shown, r.total);
  else if (r.more) note = r.shown == 1 ? std::string("the first row") : fmt::format("the first {} rows", r.shown);
  else note = Rows(static_cast<int64_t>(r.shown));
  if (columnsCut) note += fmt::format(" and {} of {} columns", r.shownColumns, r.columns);
  if (!rowsCut && !columnsCut) return folder.empty() ? note : note + "; the result set is stored in " + folder;
  note += " shown";
  if (rowsCut && r.shown == kMaxRowCountViewRows && r.rowLimit > static_cast<int64_t>(r.shown))
    note += fmt::format(" (the views show at most {} rows)", kMaxRowCountViewRows);
  // A row limit keeps only the first rows; the others are left in the
  // database, where an export still reaches them.
  const bool limitCut = r.rowLimit > 0 && r.total > r.rowLimit;
  if (folder.empty()) return note;
  const std::string file = folder + "/results.csv";
  if (limitCut) note += fmt::format("; rowcount={} kept {}, in {}", r.rowLimit, Rows(r.rowLimit), file);
  else if (r.rowLimit > 0 && r.total == 0)
    note += fmt::format("; the rows kept (rowcount={}) are in {}", r.rowLimit, file);
  else note += "; the whole result set is in " + file;
  return note + fmt::format("; {{fn korvelin_write_csv(<file>)}} before the query exports {} to a file of yours",
                            limitCut ? fmt::format("all {} rows", r.total) : std::string("every row"));
}

std::string RowsNote(size_t shown, int64_t total, bool more) {
  if (total > static_cast<int64_t>(shown)) return fmt::format("Rows 1 to {} of {}", shown, total);
  if (more) return fmt::format("First {} {}", shown, shown == 1 ? "row" : "rows");
  return shown == 1 ? std::string("1 row") : fmt::format("{} rows", shown);
}

// Result-set folders travel in the backslash form, each separator possibly
// doubled; on disk they are "/" paths.
std::string SlashForm(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      if (out.empty() || out.back() != '/') out.push_back('/');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

int64_t IntMember(const ojson& o, const char* key) {
  if (!o.is_object()) return 0;
  auto it = o.find(key);
  return it != o.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

std::string TextMember(const ojson& o, const char* key) {
  if (!o.is_object()) return "";
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

bool EqualsNullWord(std::string_view s) {
  static constexpr std::string_view kWord = "NULL";
  return std::equal(s.begin(), s.end(), kWord.begin(), kWord.end(),
                    [](char a, char b) { return (a >= 'a' && a <= 'z' ? char(a - 32) : a) == b; });
}

// Column titles of a history listing are written for an HTML renderer.
std::string DecodeEntities(std::string_view s) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const auto& [entity, c] : kEntities) {
      if (s.substr(i, entity.size()) == entity) {
        out.push_back(c);
        i += entity.size();
        matched = true;
        break;
      }
    }
    if (!matched) out.push_back(s[i++]);
  }
  return out;
}

// The help texts are Markdown for a renderer, with HTML line breaks and
// entities; a console prints the plain view as it is.
std::string HelpAsPlainText(std::string_view md) {
  std::string text;
  for (size_t i = 0; i < md.size();) {
    bool matched = false;
    for (std::string_view br : {"</br>", "<br/>", "<br>"}) {
      if (md.substr(i, br.size()) == br) {
        i += br.size();
        if (i < md.size() && md[i] == '\n') ++i;
        text.push_back('\n');
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (md.substr(i, 2) == "**") {
      i += 2;
    } else if (md[i] == '`') {
      ++i;
    } else {
      text.push_back(md[i++]);
    }
  }
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    const size_t hashes = line.find_first_not_of('#');
    if (hashes != std::string_view::npos && hashes > 0 && line[hashes] == ' ') line.remove_prefix(hashes + 1);
    out += DecodeEntities(line);
    if (end < text.size()) out.push_back('\n');
    start = end + 1;
  }
  return out;
}

std::string Dump(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

ViewCell CellText(const ojson& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return std::nullopt;
  return Dump(v);
}

// A value as a view writes it: NULL for no value, and a text that reads
// NULL in single quotes, so the two never look alike.
std::string ShownText(const ViewCell& v) {
  if (!v) return "NULL";
  if (v->size() == 4 && EqualsNullWord(*v)) return "'" + *v + "'";
  return *v;
}

// Rows of a chunk (CSV); `header` says whether its first record holds the
// column titles, else they come from the metadata's column list.
std::optional<TableView> ChunkView(const DataMessage& m, bool header, std::string_view root, ViewCut cut) {
  const ojson md = ojson::parse(m.metadata, nullptr, false);
  ShownRows counts;
  counts.rowLimit = IntMember(md, "rowLimit");
  const size_t limit = counts.rowLimit > 0 ? std::min(static_cast<size_t>(counts.rowLimit), kMaxRowCountViewRows)
                                           : kMaxResultViewRows;
  // One record more than shown tells whether rows were left out.
  auto records = ParseCsvRecords(m.data, limit + (header ? 2 : 1));
  TableView t;
  if (header) {
    if (records.empty()) return std::nullopt;
    for (const auto& title : records.front()) t.columns.push_back(title.value_or(""));
    records.erase(records.begin());
  } else if (md.is_object() && md.contains("columnMetadata") && md["columnMetadata"].is_array()) {
    for (const auto& c : md["columnMetadata"]) t.columns.push_back(DecodeEntities(TextMember(c, "columnName")));
  }
  counts.more = records.size() > limit;
  if (counts.more) records.resize(limit);
  counts.columns = t.columns.size();
  for (const auto& r : records) counts.columns = std::max(counts.columns, r.size());
  counts.shownColumns = std::min(counts.columns, kMaxResultViewColumns);
  if (t.columns.size() > counts.shownColumns) t.columns.resize(counts.shownColumns);
  for (auto& r : records)
    if (r.size() > counts.shownColumns) r.resize(counts.shownColumns);
  t.rows = std::move(records);
  counts.shown = t.rows.size();
  counts.total = IntMember(md, "totalRowCount");
  const std::string id = TextMember(md, "resultSetID");
  t.note = ShownNote(counts, id.empty() ? std::string() : PathFromRoot(id, root));
  // The word of the cell's "Request Canceled", or of its lost connection.
  if (cut == ViewCut::kCanceled) t.note = "Canceled: " + t.note;
  if (cut == ViewCut::kConnectionLost) t.note = "Cut short, the connection was lost: " + t.note;
  t.noteAbove = true;
  return t;
}

// A JSON answer as tables: every list of objects in it (the answer itself,
// or a member of the answer object) is one table; the answer's plain members
// are listed as "name: value" lines.
struct JsonView {
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, TableView>> tables;
};

TableView ObjectsTable(const ojson& list) {
  TableView t;
  for (const auto& row : list) {
    for (const auto& [k, v] : row.items()) {
      if (std::find(t.columns.begin(), t.columns.end(), k) == t.columns.end()) t.columns.push_back(k);
    }
  }
  const size_t shown = std::min(list.size(), kMaxViewRows);
  for (size_t i = 0; i < shown; ++i) {
    std::vector<ViewCell> cells;
    for (const auto& c : t.columns) {
      auto it = list[i].find(c);
      cells.push_back(it == list[i].end() ? ViewCell(std::string()) : CellText(*it));
    }
    t.rows.push_back(std::move(cells));
  }
  t.note = RowsNote(shown, static_cast<int64_t>(list.size()), false);
  return t;
}

bool IsListOfObjects(const ojson& v) {
  return v.is_array() && !v.empty() && std::all_of(v.begin(), v.end(), [](const ojson& e) { return e.is_object(); });
}

JsonView JsonTables(const ojson& j) {
  JsonView view;
  if (IsListOfObjects(j)) {
    view.tables.emplace_back("", ObjectsTable(j));
    return view;
  }
  if (!j.is_object()) return view;
  for (const auto& [k, v] : j.items()) {
    if (IsListOfObjects(v)) {
      view.tables.emplace_back(k, ObjectsTable(v));
    } else if (v.is_primitive()) {
      view.lines.push_back(k + ": " + ShownText(CellText(v)));
    }
  }
  return view;
}

void AddJsonViews(const std::string& text, nlohmann::json& data) {
  const ojson j = ojson::parse(text, nullptr, false);
  if (j.is_discarded()) {
    data.emplace("text/plain", text);
    return;
  }
  const JsonView view = JsonTables(j);
  if (view.tables.empty()) {
    data.emplace("text/plain", j.dump(2, ' ', false, ojson::error_handler_t::replace));
    return;
  }
  std::string plain, html;
  for (const auto& line : view.lines) {
    plain += line + "\n";
    html += "<p>" + HtmlEscape(line) + "</p>\n";
  }
  for (const auto& [caption, table] : view.tables) {
    if (!caption.empty()) {
      plain += caption + ":\n";
      html += "<p><b>" + HtmlEscape(caption) + "</b></p>\n";
    }
    plain += PlainTable(table) + "\n";
    html += HtmlTable(table);
  }
  while (plain.ends_with('\n')) plain.pop_back();
  data.emplace("text/plain", std::move(plain));
  data.emplace("text/html", std::move(html));
}

}  // namespace

std::string CutCell(std::string_view v) {
  if (CodePoints(v) <= kMaxPlainCell) return std::string(v);
  std::string out(FirstCodePoints(v, kMaxPlainCell - 1));
  out += "\u2026";
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string HtmlTable(const TableView& t) {
  std::string out;
  if (t.noteAbove && !t.note.empty()) out += "<p>" + HtmlEscape(t.note) + "</p>\n";
  out += "<table>\n<thead><tr>";
  for (const auto& c : t.columns) out += "<th>" + HtmlEscape(c) + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (const auto& row : t.rows) {
    out += "<tr>";
    for (const auto& v : row) out += v ? "<td>" + HtmlCell(ShownText(v)) + "</td>" : "<td><i>NULL</i></td>";
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n";
  if (!t.noteAbove && !t.note.empty()) out += "<p>" + HtmlEscape(t.note) + "</p>\n";
  return out;
}

std::string PlainTable(const TableView& t) {
  size_t width = t.columns.size();
  for (const auto& row : t.rows) width = std::max(width, row.size());
  std::vector<std::vector<std::string>> lines;
  lines.reserve(t.rows.size() + 1);
  auto line = [&](const auto& cells, auto text) {
    std::vector<std::string> out(width);
    for (size_t i = 0; i < cells.size(); ++i) out[i] = PlainCell(text(cells[i]));
    lines.push_back(std::move(out));
  };
  line(t.columns, [](const std::string& title) { return title; });
  for (const auto& row : t.rows) line(row, ShownText);
  std::vector<size_t> widths(width, 0);
  for (const auto& l : lines)
    for (size_t i = 0; i < width; ++i) widths[i] = std::max(widths[i], CodePoints(l[i]));

  std::string out;
  if (t.noteAbove && !t.note.empty()) out += t.note + "\n";
  auto emit = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t i = 0; i < width; ++i) {
      if (i > 0) text += " | ";
      text += cells[i];
      if (i + 1 < width) text.append(widths[i] - CodePoints(cells[i]), ' ');
    }
    while (text.ends_with(' ')) text.pop_back();
    out += text + "\n";
  };
  emit(lines.front());
  std::string rule;
  for (size_t i = 0; i < width; ++i) {
    if (i > 0) rule += "-+-";
    rule.append(widths[i], '-');
  }
  out += rule + "\n";
  for (size_t i = 1; i < lines.size(); ++i) emit(lines[i]);
  if (!t.noteAbove) out += t.note;
  while (out.ends_with('\n')) out.pop_back();
  return out;
}

std::vector<std::vector<ViewCell>> ParseCsvRecords(std::string_view text, size_t maxRecords) {
  std::vector<std::vector<ViewCell>> records;
  size_t i = 0;
  while (i < text.size() && records.size() < maxRecords) {
    std::vector<ViewCell> fields;
    std::string field;
    for (;;) {
      size_t quotedEnd = 0;
      const bool quoted = i < text.size() && text[i] == '"';
      if (quoted) {
        // Quoted: up to the closing quote, "" standing for one quote.
        ++i;
        while (i < text.size()) {
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          field.push_back(text[i++]);
        }
        quotedEnd = field.size();
      }
      while (i < text.size() && text[i] != ',' && text[i] != '\n') field.push_back(text[i++]);
      // The CR of a CRLF record end; one inside the quotes is the value's.
      if (field.size() > quotedEnd && field.ends_with('\r') && (i >= text.size() || text[i] == '\n'))
        field.pop_back();
      if (!quoted && field.empty()) fields.emplace_back(std::nullopt);
      else fields.emplace_back(std::move(field));
      field.clear();
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size()) ++i;  // the line feed
      break;
    }
    records.push_back(std::move(fields));
  }
  return records;
}

std::string PathFromRoot(std::string_view path, std::string_view root) {
  std::string out = SlashForm(path);
  while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
  if (!root.empty() && out.size() > root.size() + 1 && out.starts_with(root) && out[root.size()] == '/')
    return out.substr(root.size() + 1);
  return out;
}

void AddFrontEndViews(const DataMessage& m, nlohmann::json& data, std::string_view root, ViewCut cut) {
  if (data.contains("text/plain")) return;
  if (m.type == "resultset" || m.type == "metadata" || m.type == "historydata") {
    if (auto t = ChunkView(m, m.type != "historydata", root, cut)) {
      data.emplace("text/plain", PlainTable(*t));
      data.emplace("text/html", HtmlTable(*t));
    } else {
      data.emplace("text/plain", m.data);
    }
    return;
  }
  if (m.type == "chartdata") {
    data.emplace("text/plain", m.status.empty() ? std::string("Vega-Lite chart") : m.status);
    return;
  }
  if (MimeTypeOf(m.type) == "application/json") {
    AddJsonViews(m.data, data);
    return;
  }
  if (m.type == "helpdata") {
    data.emplace("text/plain", HelpAsPlainText(m.data));
    return;
  }
  data.emplace("text/plain", m.data);
}

}  // namespace kv::jupyterkernel
