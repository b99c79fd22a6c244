// The data-dictionary magics: parameter checks in a fixed order (the first
// missing one is the magic's error), one navigator operation, its response
// as compact JSON. A response that cannot be serialised is logged and
// answered with empty data, which publishes nothing.
#include "services/jupyterkernel/ddmagics/ddmagics.h"

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "services/datadictionary/navigator.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel::ddmagics {

namespace nav = kv::datadictionary;
using ojson = nlohmann::ordered_json;

namespace {

// A parameter given with an empty value counts as missing, as only the text is tested.
bool Present(const ParamMap& p, const std::string& key) { return !Param(p, key).empty(); }

// The first of `keys` that is missing, as the magic's error.
Error Require(const ParamMap& p, std::initializer_list<const char*> keys) {
  // The order of `keys` decides the message: with both missing, {"connectname", "dbname"} reports
  // connectname.
  for (const char* k : keys)
    if (!Present(p, k)) return Error(fmt::format("{} is required", k));
  // A default Error means success, which callers test with ok().
  return {};
}

MagicOutcome Answer(const ojson& body) {
  DataMessage m;
  m.type = "datadictionary";
  // dump() throws on strings that are not valid UTF-8. The throw comes before the assignment, so
  // `m.data` keeps its initial empty value and the outcome still carries no error.
  try {
    m.data = body.dump();
  } catch (const std::exception& e) {
    log::Errorf("Unable to serialise the data dictionary answer: {}", e.what());
  }
  return MagicOutcome{std::move(m), Error()};
}

// Generic over the result type, so that the ToJson overload matching `R` is chosen; an error skips
// serialising and becomes the magic's failure.
template <typename R>
MagicOutcome Respond(const kv::Result<R>& r) {
  if (!r.ok()) return Fail(r.error());
  return Answer(nav::ToJson(*r));
}

// "-12", "+5", "100"; nullopt for anything else or a value beyond 64 bits.
std::optional<int64_t> DecimalInteger(const std::string& s) {
  // `i` steps over at most one sign, so both "" and a lone "+" leave no digits and are refused by
  // the next line.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  // The digits are checked here because strtoll is laxer: it skips leading spaces and would read
  // "12abc" as 12.
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // reject a good number. The return value cannot tell, since the largest 64-bit value is also a
  // valid input.
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(v);
}

// A catalog query of a profile whose connection is known lost reconnects it
// first, with a SQL cell's prompt; one that loses it on the way reconnects
// and asks once more, which only reads again.
template <typename F>
auto OnLiveConnection(const std::string& profile, const MsgReceipt& receipt, F query) -> decltype(query()) {
  // The return type is spelled out because the branches return different things: an Error from a
  // failed reconnect has to convert to the query's result type.
  if (ProfileLost(profile))
    if (Error e = ReconnectProfile(profile, receipt); !e.ok()) return e;
  auto r = query();
  // A failure with the connection still up is the query's own and goes back unchanged. Otherwise
  // the query runs a second and last time, whatever its result, so `query` must be repeatable.
  if (r.ok() || !ProfileLost(profile)) return r;
  if (Error e = ReconnectProfile(profile, receipt); !e.ok()) return e;
  return query();
}

}  // namespace

MagicOutcome databasesHandler(const ParamMap& p, const MsgReceipt& receipt) {
  if (Error e = Require(p, {"connectname"}); !e.ok()) return Fail(e);
  const std::string profile = Param(p, "connectname");
  return Respond(OnLiveConnection(profile, receipt, [&] { return nav::GetDatabases(profile); }));
}

MagicOutcome tablesHandler(const ParamMap& p, const MsgReceipt& receipt) {
  if (Error e = Require(p, {"connectname", "dbname"}); !e.ok()) return Fail(e);
  const std::string profile = Param(p, "connectname");
  // tablename is optional here and reaches GetTables as empty text when absent; viewsHandler
  // treats viewname the same way.
  return Respond(OnLiveConnection(
      profile, receipt, [&] { return nav::GetTables(profile, Param(p, "dbname"), Param(p, "tablename")); }));
}

MagicOutcome viewsHandler(const ParamMap& p, const MsgReceipt& receipt) {
  if (Error e = Require(p, {"connectname", "dbname"}); !e.ok()) return Fail(e);
  const std::string profile = Param(p, "connectname");
  return Respond(OnLiveConnection(
      profile, receipt, [&] { return nav::GetViews(profile, Param(p, "dbname"), Param(p, "viewname")); }));
}

MagicOutcome columnsHandler(const ParamMap& p, const MsgReceipt& receipt) {
  if (Error e = Require(p, {"connectname", "dbname"}); !e.ok()) return Fail(e);
  // Exactly one of the two must be given. The other is passed to GetColumns as empty text.
  bool table = Present(p, "tablename"), view = Present(p, "viewname");
  if (!table && !view) return Fail(Error("tablename or view name is required"));
  if (table && view) return Fail(Error("only one of tablename or view name is allowed"));
  const std::string profile = Param(p, "connectname");
  return Respond(OnLiveConnection(profile, receipt, [&] {
    return nav::GetColumns(profile, Param(p, "dbname"), Param(p, "tablename"), Param(p, "viewname"));
  }));
}

MagicOutcome rowCountHandler(const ParamMap& p, const MsgReceipt& receipt) {
  if (Error e = Require(p, {"connectname", "dbname"}); !e.ok()) return Fail(e);
  // Kept apart from Require for its own wording, which tells the user that a table or a view will
  // do.
  if (!Present(p, "objectname")) return Fail(Error("objectname=<tablename> or <viewname> is required"));
  const std::string profile = Param(p, "connectname");
  return Respond(OnLiveConnection(
      profile, receipt, [&] { return nav::GetRowCount(profile, Param(p, "dbname"), Param(p, "objectname")); }));
}

MagicOutcome columnDistHandler(const ParamMap& p, const MsgReceipt& receipt) {
  if (Error e = Require(p, {"connectname", "dbname", "tablename", "columnname"}); !e.ok()) return Fail(e);
  const std::string profile = Param(p, "connectname");
  return Respond(OnLiveConnection(profile, receipt, [&] {
    return nav::GetColumnDist(profile, Param(p, "dbname"), Param(p, "tablename"), Param(p, "columnname"));
  }));
}

MagicOutcome showHandler(const ParamMap& p, const MsgReceipt& receipt) {
  // dbname is not required for this magic and may reach GetShowObject empty.
  if (Error e = Require(p, {"connectname", "type"}); !e.ok()) return Fail(e);
  if (!Present(p, "objectname")) return Fail(Error("objectname=<tablename> or <viewname> is required"));
  const std::string profile = Param(p, "connectname");
  return Respond(OnLiveConnection(profile, receipt, [&] {
    return nav::GetShowObject(profile, Param(p, "dbname"), Param(p, "objectname"), Param(p, "type"));
  }));
}

MagicOutcome sampleDataHandler(const ParamMap& p, const MsgReceipt& receipt) {
  // Unlike the handlers above, a missing connectname falls back on the registry's SiteProfileName,
  // which CopyDeploymentEnvironment sets. This is why connectname is not in the Require list
  // below.
  std::string profile = Param(p, "connectname");
  if (profile.empty()) profile = config::GetString("SiteProfileName");
  if (profile.empty()) return Fail(Error("connectname is required"));
  if (Error e = Require(p, {"dbname", "tablename"}); !e.ok()) return Fail(e);

  auto& reg = config::Registry::Instance();
  // The ceiling applies to a size typed with the magic, not to a stored one. With neither given,
  // the sample is 100 rows.
  const int64_t maxSize = reg.IsSet("maxsamplesize") ? reg.GetInt("maxsamplesize") : 1000;
  int64_t size = 100;
  if (Present(p, "samplesize")) {
    auto n = DecimalInteger(Param(p, "samplesize"));
    // "abc", "0" and, under the default ceiling, "1001" all end in the same message. `n` is tested
    // first because it holds no value when the text is not a number.
    if (!n || *n < 1 || *n > maxSize)
      return Fail(Error(fmt::format("Invalid samplesize parameter, must be integer value between 1 and {}", maxSize)));
    size = *n;
  } else if (reg.IsSet("samplesize")) {
    size = reg.GetInt("samplesize");  // a stored preference, taken as it is
  }
  // The statement carries a 32-bit count; a stored value beyond it is held
  // at the largest one rather than wrapped round.
  const int sample = size > INT32_MAX ? INT32_MAX : size < INT32_MIN ? INT32_MIN : static_cast<int>(size);

  auto r = OnLiveConnection(
      profile, receipt, [&] { return nav::SampleData(profile, Param(p, "dbname"), Param(p, "tablename"), sample); });
  if (!r.ok()) return Fail(r.error());
  ojson columns = ojson::array();
  for (const auto& c : r->columns) {
    // A column map without a name or type yields an empty string for it instead of failing the
    // whole sample.
    auto name = c.find("name"), type = c.find("type");
    columns.push_back(ojson{{"name", name == c.end() ? "" : name->second}, {"type", type == c.end() ? "" : type->second}});
  }
  ojson data = ojson::array();
  for (const auto& row : r->rows) {
    // Made an object explicitly because a default ojson is null, which is how a row without
    // columns would otherwise appear.
    ojson o = ojson::object();  // the row map is ordered by column name
    for (const auto& [k, v] : row) o[k] = kv::dao::datadictionary::ValueJson(v);
    data.push_back(std::move(o));
  }
  // Compared with the capped count that was passed to the query: 40 rows for a sample of 100 gives
  // the "larger than total" text, while exactly 100 rows gives the plain one.
  const int64_t got = static_cast<int64_t>(r->rows.size());
  std::string message =
      got < sample
          ? fmt::format("Requested sample of {} is larger than total of {} table rows. All data returned.", sample, got)
          : fmt::format("Requested sample size of {} returned.", sample);
  // The ordered JSON type keeps insertion order, so the answer lists columns, data and message in
  // that order.
  ojson body = ojson::object();
  body["columns"] = std::move(columns);
  body["data"] = std::move(data);
  body["message"] = message;
  return Answer(body);
}

// Keys include the percent sign and need not match the handler's name: %showddl runs showHandler,
// which passes on the type given in the cell.
void RegisterDictionaryMagics() {
  MagicTable& t = MagicTable::Instance();
  t.Register("%databases", databasesHandler);
  t.Register("%tables", tablesHandler);
  t.Register("%views", viewsHandler);
  t.Register("%columns", columnsHandler);
  t.Register("%rowcount", rowCountHandler);
  t.Register("%columndist", columnDistHandler);
  t.Register("%showddl", showHandler);
  t.Register("%sampledata", sampleDataHandler);
  t.Register("%navigator", navigatorHandler);
}

}  // namespace kv::jupyterkernel::ddmagics
