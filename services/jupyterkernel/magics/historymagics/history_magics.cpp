// The history table goes to the front end without a header line: the
// column names travel in its metadata. Only the command field doubles its
// double quotes; the other fields are written as they are.
#include "services/jupyterkernel/magics/historymagics/history_magics.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/config/registry.h"
#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/result_views.h"
#include "services/logging/logging.h"
#include "services/sqlhistory/sqlhistory_service.h"
#include "util/kernel_utils.h"

namespace kv::jupyterkernel::magics {

namespace {

using kv::protobuffers::sqlhistory::HistoryItem;

// Applies when a %history cell gives neither "all" nor a limit: with 25 entries stored, the cell
// shows 25 down to 6.
constexpr int64_t kDefaultLimit = 20;

// A signed decimal 64-bit integer filling the whole text.
std::optional<int64_t> parseInt(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so the plus is dropped by hand. "+-5" has
  // to be refused here, since the rest would read as a valid -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // An overflowing number sets ec, and "1.5" stops at the dot with end short of the text's end;
  // both count as no number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Positional values that hold "=" are named parameters, never numbers.
std::string positionalNumber(const ParamMap& p, const std::string& pos) {
  // An empty return reads as "not given", so in "connection=prod, limit=5" the text at position 0
  // is not mistaken for a limit.
  const std::string v = Param(p, pos);
  return v.find('=') == std::string::npos ? v : std::string();
}

std::string withDigitGroups(int64_t n) {
  // Negating the smallest int64_t directly would overflow. Adding 1 first keeps the negation in
  // range, and the unsigned 1 added afterwards restores the magnitude.
  std::string digits = std::to_string(n < 0 ? -(n + 1) + 1ULL : static_cast<uint64_t>(n));
  std::string out;
  // For 1234567 the commas fall at i = 1 (six digits left) and i = 4 (three left); i = 0 is left
  // out so that 123456 gets no leading comma.
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma before every digit that starts a group of three up to the end.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// The folder name of the entry's result set. Entries stored by earlier
// versions join the root and the folder name with a backslash behind a root
// written with "/", so the name follows the last separator of either kind.
std::string resultSetField(const HistoryItem& h) {
  const std::string& id = h.ResultSetId;
  const size_t at = id.find_last_of("/\\");
  // With no folder to name, the start time stands in, between spaces instead of angle brackets.
  if (id.empty() || at == std::string::npos) return " " + h.Datetime + " ";
  return "<" + id.substr(at + 1) + ">";
}

// The folder's path on disk, whichever separator the entry was stored with.
std::string resultSetPath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// The status is the text before the first colon, cut to 8 characters: "Canceled by the user:
// interrupt" gives "Canceled". Without a colon, find returns npos and the whole text goes to the
// cut.
std::string statusField(const std::string& result) {
  return result.substr(0, result.find(':')).substr(0, 8);
}

std::string doubledQuotes(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out;
}

MagicOutcome fail(Error e) { return {std::nullopt, std::move(e)}; }

}  // namespace

std::string getHistoryDetail(const HistoryItem& h) {
  auto line = [](const char* label, const std::string& v) { return fmt::format("{:<18}{}\n", label, v); };
  std::string t;
  t += line("History ID:", std::to_string(h.Id));
  t += line("Result Set Path:", resultSetPath(h.ResultSetId));
  t += line("Start Time:", h.Datetime);
  t += line("Connection Name:", h.Source);
  t += line("Row Count:", std::to_string(h.RowCount));
  t += line("Elapsed Time:", FmtMilliseconds(h.ElapsedTime));
  t += line("Database Time:", FmtMilliseconds(h.DbmsTime));
  t += line("Fetch Time:", FmtMilliseconds(h.FetchTime));
  t += "\nResult:\n" + h.Result + "\n\nCommand:\n" + h.SqlStatement;
  return t;
}

// A line of the list: its command cut as the table view cuts a cell, so a
// list of entries of long cells stays a list (`%history id=` shows one
// entry's whole command).
void getHistoryItemCSV(const HistoryItem& h, std::string& out) {
  // The seven fields must stay in the column order of HistoryMetadata. The command is cut before
  // its quotes are doubled; the other way round, the cut could split a doubled pair and would
  // count the added quotes.
  out += fmt::format("\"{}\",\"{}\",\"{}\",\"{}\",\"{}\",\"{}\",\"{}\"\n", h.Id, resultSetField(h), h.Source,
                     withDigitGroups(h.RowCount), FmtMilliseconds(h.ElapsedTime), statusField(h.Result),
                     doubledQuotes(CutCell(h.SqlStatement)));
}

std::string HistoryMetadata(size_t rows) {
  static const struct {
    const char* name;
    const char* length;
  } columns[] = {{"History ID", "32"},      {"Execute Time / &lt;ResultsetID&gt;", "32"},
                 {"Connection Name", "100"}, {"Row Count", "10"},
                 {"Elapsed Time", "20"},     {"Status", "10"},
                 {"Command", "100000"}};
  nlohmann::ordered_json md;
  md["columnMetadata"] = nlohmann::ordered_json::array();
  int n = 0;
  for (const auto& c : columns) {
    md["columnMetadata"].push_back({{"columnName", c.name},
                                    {"columnNumber", std::to_string(n++)},
                                    {"columnTypeName", "string"},
                                    {"length", c.length}});
  }
  md["historyRequest"] = "true";
  md["totalRowCount"] = rows;
  return md.dump();
}

// Turns the parameters into one filter, then lets the number of entries found choose the output:
// none prints a notice, one prints getHistoryDetail, and more go out as a "historydata" table.
// "all" takes precedence over id, and id over limit and start, which are then not read.
MagicOutcome historyHandler(const ParamMap& params, const MsgReceipt&) {
  const std::string id = Param(params, "id");
  const std::string connection = Param(params, "connection");
  const std::string command = Param(params, "command");
  const std::string status = Param(params, "status");
  if (!id.empty() && (!connection.empty() || !command.empty() || !status.empty())) {
    return fail(Error("Id can not be used with other filter criteria"));
  }
  if (!status.empty()) {
    const std::string s = ToLower(status);
    if (s != "success" && s != "failed" && s != "canceled") {
      return fail(Error("Invalid value for status: valid values are success|failed|canceled"));
    }
  }

  sqlhistory::HistoryFilter filter;
  filter.Connection = connection;
  filter.Command = command;
  filter.Status = status;
  filter.Limit = kDefaultLimit;
  filter.Offset = -1;
  filter.OrderBy = "id";
  // The comparison is case-sensitive, so without an id "ALL" goes on to be parsed as a limit and
  // fails. The connection, command and status filters still apply to "all".
  if (Param(params, "0") == "all") {
    filter.Limit = config::GetInt("historymaxsize");
  } else if (!id.empty()) {
    auto n = parseInt(TrimSpace(id));
    if (!n) return fail(Error("History id must be an integer"));
    // id=0 passes too, and the tests expect it to list the newest entries like a bare %history.
    filter.HistoryID = *n;
  } else {
    std::string limit = Param(params, "limit");
    if (limit.empty()) limit = positionalNumber(params, "0");
    if (!limit.empty()) {
      auto n = parseInt(TrimSpace(limit));
      if (!n) return fail(Error("History limit value must be an integer"));
      if (*n < 1) return fail(Error("History limit value must be >= 1"));
      filter.Limit = *n;
    }
    std::string start = Param(params, "start");
    if (start.empty()) start = positionalNumber(params, "1");
    if (!start.empty()) {
      auto n = parseInt(TrimSpace(start));
      if (!n) return fail(Error("History start value must be an integer"));
      // A start turns the listing to ascending ids from that entry on: "5, 10" sets Limit 5 and
      // Offset 10 and yields 10 to 14.
      filter.Offset = *n;
      filter.IsAsc = true;
    }
  }

  auto items = sqlhistory::GetSQLHistoryWithFilter(Context::Background(), filter);
  if (!items.ok()) return fail(items.error());
  if (items->empty()) {
    KernelOut("No history available\n");
    return {};
  }
  // The number found decides, so limit=1 or a narrow filter leads to the detail view just as id
  // does.
  if (items->size() == 1) {
    KernelOut(getHistoryDetail(items->front()) + "\n");
    return {};
  }
  DataMessage m;
  m.type = "historydata";
  m.metadata = HistoryMetadata(items->size());
  log::Debugf("History Metadata = {}", m.metadata);
  // Each call appends to the same string; the line feed after the last line is then stripped so
  // that the table does not end in an empty row.
  for (const auto& h : *items) getHistoryItemCSV(h, m.data);
  while (m.data.ends_with('\n')) m.data.pop_back();
  return {std::move(m), Error()};
}

// The ids are parsed before the question is asked, and nothing is deleted until the answer is in.
MagicOutcome removeHistoryHandler(const ParamMap& params, const MsgReceipt& receipt) {
  const std::string arg = Param(params, "0");
  if (arg.empty()) return fail(Error("%rmhistory must specify an <ID> or range <StartID>-<EndId>"));

  // The first dash makes the argument a range, even a leading one, so "-5" fails as a range with
  // an empty start.
  const size_t dash = arg.find('-');
  const bool range = dash != std::string::npos;
  int64_t first = 0;
  int64_t last = 0;
  if (!range) {
    auto n = parseInt(TrimSpace(arg));
    if (!n) return fail(Error::Format("parsing \"{}\": invalid syntax", arg));
    first = *n;
  } else {
    // The halves are not trimmed, unlike a single id, so a space beside the dash is refused.
    auto a = parseInt(std::string_view(arg).substr(0, dash));
    if (!a) return fail(Error("History range start must be an integer"));
    auto b = parseInt(std::string_view(arg).substr(dash + 1));
    if (!b) return fail(Error("History range end must be an integer"));
    first = *a;
    last = *b;
  }

  if (!config::GetBool("testmode")) {
    const std::string question =
        range ? fmt::format("Are you sure you want to remove history items with ids {} - {} and their associated "
                            "result sets? yes/no",
                            first, last)
              : fmt::format("Are you sure you want to remove history item with id {} and it's associated result "
                            "set? yes/no",
                            first);
    auto answer = PromptForInput(receipt, question, false);
    if (!answer.ok())
      return fail(PromptFailure(answer.error(), "No history items removed",
                                "Remove history from a front end that prompts (the Notebook, JupyterLab, jupyter "
                                "console)."));
    // Anything but "yes", in whatever case, leaves the history untouched, and that is an ordinary
    // outcome, not an error.
    if (ToLower(*answer) != "yes") {
      KernelOut("No history items removed\n");
      return {};
    }
  }

  if (!range) {
    auto r = sqlhistory::DeleteHistoryItem(Context::Background(), first);
    if (!r.ok()) return fail(r.error());
    if (r->Count == 0) return fail(Error("No history item found with specified id"));
    KernelOut("Successfully removed 1 history item\n");
    return {};
  }
  // Both ends are included, so "6-6" removes one entry. A reversed range such as 7-3 goes to the
  // service as it is and ends in the error for an empty range.
  auto r = sqlhistory::DeleteHistoryItemRange(Context::Background(), first, last);
  if (!r.ok()) return fail(r.error());
  if (r->Count == 0) return fail(Error("No history items found in specified range"));
  KernelOut(fmt::format("Successfully removed {} history {}", r->Count, r->Count == 1 ? "item" : "items"));
  return {};
}

void RegisterHistoryMagics() {
  MagicTable& t = MagicTable::Instance();
  t.Register("%history", historyHandler);
  t.Register("%rmhistory", removeHistoryHandler);
}

}  // namespace kv::jupyterkernel::magics
