/*
 * Builds Vega-Lite charts for the %chart magic along two paths. Without `spec`, chartHandler fills
 * in defaults, checks the parameters, matches the column names against a stored result set and
 * builds the chart twice: with the data embedded for the front end, and with a link to the CSV
 * file for a copy in the "Charts" folder. With `spec`, handleSpec reads an existing specification
 * and puts the data inline in place of its link. Parameters travel in one ParamMap that
 * chartHandler completes before Spec and Axis read it.
 */
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/config/registry.h"
#include "internal/config/user_files.h"
#include "platform/platform.h"
#include "services/jupyterkernel/magics/resultmagics/common.h"
#include "services/jupyterkernel/magics/resultmagics/result_magics.h"
#include "services/logging/logging.h"
#include "services/query/resultset.h"
#include "util/kernel_utils.h"

namespace kv::jupyterkernel::magics::results {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// Named by the charts Spec builds; a chart read through `spec` keeps what its own file says.
constexpr const char* kSchema = "https://vega.github.io/schema/vega-lite/v3.json";

// Texts from the cell or a result set may hold bytes that are not UTF-8;
// they are replaced rather than ending the chart.
std::string Dump(const nlohmann::basic_json<>& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
// The ordered form keeps members as Spec adds them, while the plain one above writes them in key
// order. Both write one line without indentation.
std::string Dump(const ojson& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// A chart specification the kernel wrote lies in the data folder's
// "Charts", and its data link leads to a stored result set; every other file
// %chart reads is one the user names, and keeps to the rule of the files a
// cell may name (a file named by `data=` always).
Error CheckChartFile(const fs::path& p, const std::string& kernelFolder) {
  // An empty kernelFolder gives no exemption, so the file then has to pass CheckUserFile.
  if (!kernelFolder.empty() && detail::Inside(p, kernelFolder)) return Error();
  auto checked = config::CheckUserFile(p.string());
  return checked.ok() ? Error() : checked.error().Wrap("Chart file refused");
}

std::string KernelChartsFolder() { return platform::JoinPath(config::GetString("kvpath"), "Charts"); }

// One axis of the encoding: field, type, the optional members, the axis.
ojson Axis(ParamMap& p, const char* axis) {
  const std::string a(axis);
  ojson o = ojson::object();
  o["field"] = p["col" + a];
  o["type"] = p["type" + a];
  if (const std::string v = Param(p, "aggregate" + a); !v.empty()) o["aggregate"] = v;
  if (const std::string v = Param(p, "bin" + a); !v.empty()) o["bin"] = v == "true";
  if (const std::string v = Param(p, "sort" + a); !v.empty()) o["sort"] = v;
  if (const std::string v = Param(p, "timeunit" + a); !v.empty()) o["timeUnit"] = v;
  o["axis"] = ojson{{"grid", Param(p, "grid" + a) == "true"}, {"title", Param(p, "label" + a)}};
  return o;
}

// datatype is the member the data goes under: "values" for the CSV text itself, "url" for a link
// to it. Throws when `sample` is not valid JSON, so callers check that value and keep the call
// inside a try.
ojson Spec(ParamMap& p, const std::string& datatype, const ojson& resultset) {
  ojson s = ojson::object();
  s["$schema"] = kSchema;
  if (const std::string t = Param(p, "title"); !t.empty()) s["title"] = t;
  if (const std::string w = Param(p, "width"); !w.empty()) s["width"] = w;
  if (const std::string h = Param(p, "height"); !h.empty()) s["height"] = h;
  // The text is parsed so that it goes in as a number: sample=100 gives
  // "transform":[{"sample":100}].
  if (const std::string n = Param(p, "sample"); !n.empty())
    s["transform"] = ojson::array({ojson{{"sample", ojson::parse(n)}}});
  s["mark"] = ojson{{"type", Param(p, "mark")}, {"color", Param(p, "color")}};
  ojson enc = ojson::object();
  if (const std::string g = Param(p, "groupingcol"); !g.empty())
    enc["color"] = ojson{{"field", g}, {"type", Param(p, "typegroupingcol")}};
  enc["x"] = Axis(p, "x");
  enc["y"] = Axis(p, "y");
  s["encoding"] = std::move(enc);
  ojson data = ojson::object();
  data["format"] = ojson{{"type", "csv"}};
  data[datatype] = resultset;
  s["data"] = std::move(data);
  return s;
}

}  // namespace

// A given type wins over the column's: "q", "n", "o" and "t" are spelled out and other text passes
// unchanged. Without one, a numeric column is quantitative, a time column temporal, and the rest,
// an unknown type included, nominal.
std::string getAxisType(const std::string& typeParam, const std::string& columnType) {
  if (!typeParam.empty()) {
    if (typeParam == "q") return "quantitative";
    if (typeParam == "n") return "nominal";
    if (typeParam == "o") return "ordinal";
    if (typeParam == "t") return "temporal";
    return typeParam;
  }
  if (!columnType.empty()) {
    const std::string t = ToUpper(columnType);
    if (detail::IsNumericType(t)) return "quantitative";
    if (detail::IsTimeType(t)) return "temporal";
  }
  return "nominal";
}

// The result is a complete JSON string with its surrounding quotes, so it goes into JSON text
// without adding more.
std::string escapeCSV(const std::string& csv) { return Dump(nlohmann::json(csv)); }

Result<std::string> readFile(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  return *text;
}

// Three cases: an absolute name stays as it is, a name with a slash of either kind is taken under
// the JupyterLab root, and a bare name in the kernel's "Charts" folder. No extension is added, so
// "abc.json" has to be given in full. SpecWhere explains the same cases to the user and must
// change along with them.
std::string getChartPath(const std::string& name) {
  if (IsAbsoluteName(name)) return name;
  if (name.find_first_of("/\\") != std::string::npos)
    return platform::JoinPath(config::GetString("jupyterlabroot"), detail::SlashPath(name));
  return platform::JoinPath(config::GetString("kvpath"), "Charts", name);
}

namespace {
std::string chartFilePath(const std::string& name) {
  return platform::JoinPath(platform::JoinPath(config::GetString("kvpath"), "Charts"), name + ".json");
}
}  // namespace

// The file is named after the result set, so charting the same result set again replaces the
// earlier file.
Error writeChartFile(const std::string& text, const std::string& resultSetID) {
  const std::string name = query::getResultSetID(resultSetID);
  // These names would not give a usable file name of their own in the folder.
  if (name.empty() || name == "." || name == "..") return Error::Format("Invalid result set id '{}'", resultSetID);
  const std::string folder = platform::JoinPath(config::GetString("kvpath"), "Charts");
  // Logged and not returned: if the folder is really missing, the write below fails and reports
  // it.
  if (!platform::MkdirAllOwnerOnly(folder).ok()) log::Errorf("Unable to mkdir {}", folder);
  const std::string path = chartFilePath(name);
  if (Error e = platform::WriteFileAtomic(path, text); !e.ok()) return e.Wrap("Unable to create chart file");
  return Error();
}

// Works on a copy of the parameters, because defaults, normalised values and matched column names
// are written back into it for Spec to read. The cheap parameter checks come before the result set
// is loaded.
MagicOutcome chartHandler(const ParamMap& in, const MsgReceipt&) {
  ParamMap p = in;
  // A specification takes over the whole cell; the column, axis and mark parameters are not read
  // then.
  if (!Param(p, "spec").empty()) {
    auto m = handleSpec(p);
    if (!m.ok()) return Fail(m.error());
    return MagicOutcome{*m, Error()};
  }
  // Unnamed values count by position: "%chart a, b" takes x from "0" and y from "1".
  if (Param(p, "x").empty()) p["x"] = Param(p, "0");
  if (p["x"].empty()) return Fail(Error("X column name required"));
  if (Param(p, "y").empty()) p["y"] = Param(p, "1");
  if (p["y"].empty()) return Fail(Error("Y column name required"));
  if (Param(p, "labelx").empty()) p["labelx"] = p["x"];
  if (Param(p, "labely").empty()) p["labely"] = p["y"];
  if (Param(p, "mark").empty()) p["mark"] = "bar";
  if (Param(p, "gridx").empty()) p["gridx"] = "true";
  if (Param(p, "gridy").empty()) p["gridy"] = "true";
  if (Param(p, "color").empty()) p["color"] = "#4C78A8";
  int64_t part = 0;
  if (const std::string v = Param(p, "part"); !v.empty()) {
    auto n = ParseDecimal(v);
    if (!n.ok()) return Fail(n.error());
    part = *n;
  }
  // Absent means the member is left out of the chart, but a key given with an empty value is
  // refused. The lower-case form is stored because Axis compares with "true" exactly, so binx=TRUE
  // works.
  for (const char* k : {"binx", "biny"}) {
    if (!p.count(k)) continue;
    const std::string v = ToLower(p[k]);
    if (v != "true" && v != "false") return Fail(Error::Format("{} value must be true or false", k));
    p[k] = v;
  }
  for (const char* k : {"sortx", "sorty"}) {
    if (!p.count(k)) continue;
    const std::string v = ToLower(p[k]);
    if (v != "ascending" && v != "descending")
      return Fail(Error::Format("{} value must be ascending or descending", k));
    p[k] = v;
  }
  // Grids and the sample size go into the chart as JSON values: only values
  // that keep it a valid chart are taken.
  for (const char* k : {"gridx", "gridy"}) {
    const std::string v = ToLower(p[k]);
    if (v != "true" && v != "false") return Fail(Error::Format("{} value must be true or false", k));
    p[k] = v;
  }
  if (const std::string n = Param(p, "sample"); !n.empty()) {
    auto v = ParseDecimal(n);
    if (!v.ok() || *v < 0) return Fail(Error("sample value must be a whole number of 0 or more"));
    // Rewritten from the parsed number, so that the parse in Spec gets plain digits.
    p["sample"] = std::to_string(*v);
  }

  const std::string id = Param(p, "id");
  const Context ctx = Context::Background();
  // Both a missing id and "0" mean the most recent result set.
  auto got = id.empty() || id == "0" ? query::GetMostRecentResultSet(ctx, part)
                                     : query::GetResultSetByID(ctx, id, part);
  if (!got.ok()) return Fail(got.error().Wrap("Unable to get chart data"));
  const auto& [data, metadata] = *got;
  if (data.empty()) return Fail(Error("Empty result set"));
  if (metadata.empty()) return Fail(Error("Empty metadata"));
  auto md = query::ParseMetadata(metadata);
  if (!md.ok()) return Fail(md.error());

  std::string xType, yType, groupType;
  const std::string grouping = Param(p, "groupingcol");
  // Names are matched without regard to case, but the result set's own spelling is kept, because
  // chart field names are case-sensitive: x=AMOUNT on a column "Amount" charts "Amount". The tests
  // are separate and not chained, so one column may serve as x, y and grouping at once.
  for (const auto& c : detail::Columns(*md)) {
    if (EqualFold(c.columnName, p["x"])) {
      p["colx"] = c.columnName;
      xType = c.columnTypeName;
    }
    if (EqualFold(c.columnName, p["y"])) {
      p["coly"] = c.columnName;
      yType = c.columnTypeName;
    }
    if (!grouping.empty() && EqualFold(c.columnName, grouping)) {
      p["groupingcol"] = c.columnName;
      groupType = c.columnTypeName;
    }
  }
  if (Param(p, "colx").empty())
    return Fail(Error::Format("x column name '{}' is not a column in this result set ", p["x"]));
  if (Param(p, "coly").empty())
    return Fail(Error::Format("y column name '{}' is not a column in this result set ", p["y"]));
  // Needs the column types found in the loop above; a type given in the cell still comes first.
  p["typex"] = getAxisType(Param(p, "typex"), xType);
  p["typey"] = getAxisType(Param(p, "typey"), yType);
  p["typegroupingcol"] = getAxisType(Param(p, "typegroupingcol"), groupType);

  std::string embedded, byPath;
  try {
    // The parentheses make the CSV text a single JSON string; braces could wrap it in an array.
    embedded = Dump(Spec(p, "values", ojson(data)));
  } catch (const std::exception& e) {
    return Fail(Error(e.what()).Wrap("Error executing embedded data chart template"));
  }
  try {
    // The chart file sits in "Charts" beside the results root; its link to
    // the CSV file is relative, in the backslash form the front end reads.
    const std::string folder = query::getResultSetID(md->resultSetID);
    std::string root = config::GetString("resultsetdir");
    if (root.empty()) root = "Resultsets";
    // Result set "abc" under the default root gives ..\Resultsets\abc\results.csv, and its chart
    // file is Charts/abc.json.
    const std::string url = "..\\" + root + "\\" + folder + "\\results.csv";
    byPath = Dump(Spec(p, "url", ojson(url)));
  } catch (const std::exception& e) {
    return Fail(Error(e.what()).Wrap("Error executing data path chart template"));
  }
  const std::string folder = query::getResultSetID(md->resultSetID);
  // What a front end without a chart renderer shows instead of the chart.
  std::string shown = fmt::format("Chart ({}) of {} by {} from result set {}", p["mark"], p["coly"], p["colx"], folder);
  // The front end's chart has its data embedded and does not depend on this file, so a failed
  // write is logged and the status text merely leaves the file out.
  if (Error e = writeChartFile(byPath, md->resultSetID); !e.ok()) {
    log::Errorf("{}", e);
  } else {
    shown += "; chart file: " + chartFilePath(folder);
  }

  DataMessage m;
  m.type = "chartdata";
  m.data = std::move(embedded);
  m.status = std::move(shown);
  return MagicOutcome{std::move(m), Error()};
}

namespace {
// Where a relative `spec` name was looked for, as a refusal says it.
std::string SpecWhere(const std::string& name) {
  if (IsAbsoluteName(name)) return "";
  if (name.find_first_of("/\\") != std::string::npos)
    return " (a name with a folder is taken under the JupyterLab root, " + config::GetString("jupyterlabroot") + ")";
  return " (a name without a folder is taken in the kernel's Charts folder, " + KernelChartsFolder() + ")";
}
}  // namespace

// Works out where the data comes from (`id`, `data` or the specification's own link), loads it and
// puts it inline in the top-level data section. Both the specification and a data file are checked
// before they are read.
Result<DataMessage> handleSpec(const ParamMap& params) {
  const std::string specName = Param(params, "spec");
  const fs::path specPath = getChartPath(specName);
  const bool kernelSpec = detail::Inside(specPath, KernelChartsFolder());
  if (Error e = CheckChartFile(specPath, KernelChartsFolder()); !e.ok())
    return Error(e.Text() + SpecWhere(specName));
  auto text = readFile(specPath.string());
  if (!text.ok()) return Error(text.error().Text() + SpecWhere(specName));
  // Written back with the members of every object in key order.
  nlohmann::json spec = nlohmann::json::parse(*text, nullptr, false);
  if (spec.is_discarded()) return Error("syntax error in chart specification").Wrap("Unable to unmarshal chart spec");
  if (!spec.is_object()) return Error("chart specification is not a JSON object").Wrap("Unable to unmarshal chart spec");

  const std::string dataParam = Param(params, "data");
  const std::string id = Param(params, "id");
  const bool hasSection = spec.contains("data") && spec["data"].is_object();
  if (!dataParam.empty() && !id.empty()) return Error("Cannot specify both 'data' and 'id' parameters");
  // `data` and `id` replace the content of a top-level data object, so without one there is
  // nowhere to put them.
  if (!hasSection && (!dataParam.empty() || !id.empty()))
    return Error::Format("'{}' magic parameter not supported for chart spec with nested data section",
                         !id.empty() ? "id" : "data");
  std::string url;
  if (hasSection && spec["data"].contains("url") && spec["data"]["url"].is_string())
    url = spec["data"]["url"].get<std::string>();
  DataMessage m;
  m.type = "chartdata";
  m.status = "Chart of the specification in " + specPath.string();
  // With nothing to load, the file's text goes out exactly as written, not parsed and written
  // back.
  if (dataParam.empty() && id.empty() && url.empty()) {
    m.data = *text;
    return m;
  }

  const fs::path specFolder = specPath.parent_path();
  std::string values;
  fs::path file;
  // Unlike in chartHandler, an empty id does not mean the most recent result set here; that takes
  // id=0.
  if (!id.empty()) {
    int64_t part = 0;
    if (const std::string v = Param(params, "part"); !v.empty()) {
      auto n = ParseDecimal(v);
      if (!n.ok()) return n.error();
      part = *n;
    }
    const Context ctx = Context::Background();
    auto got = id == "0" ? query::GetMostRecentResultSet(ctx, part) : query::GetResultSetByID(ctx, id, part);
    if (!got.ok()) return got.error();
    if (got->first.empty()) return Error::Format("Unable to retrieve data for resultSetID={}, part={}", id, part);
    values = got->first;
  } else {
    const std::string dataName = !dataParam.empty() ? dataParam : url;
    // When the data name is absolute, the path operator drops specFolder and uses the name alone.
    file = specFolder / detail::SlashPath(dataName);
    // The wider folder applies just when the link comes from a specification in the kernel's
    // "Charts": such links lead up and over to the results, outside "Charts" but still under
    // kvpath. In the other cases it stays empty.
    const std::string resultsFolder = dataParam.empty() && kernelSpec ? config::GetString("kvpath") : std::string();
    const std::string where = IsAbsoluteName(dataName) ? std::string()
                                                       : " (data names are taken from the specification's folder, " +
                                                             specFolder.string() + ")";
    if (Error e = CheckChartFile(file, resultsFolder); !e.ok()) return Error(e.Text() + where);
    auto d = readFile(file.string());
    if (!d.ok()) return Error(d.error().Text() + where);
    values = *d;
  }

  // Reaching this point means the data section is an object: `data` and `id` were refused without
  // one, and a url is read from nowhere else.
  nlohmann::json& section = spec["data"];
  // file is empty for data loaded by id, which is therefore read as CSV. The ending is compared
  // with case, so "rows.JSON" is taken as CSV too.
  if (!file.empty() && file.filename().string().ends_with(".json")) {
    nlohmann::json rows = nlohmann::json::parse(values, nullptr, false);
    if (rows.is_discarded()) return Error("syntax error in JSON data file " + file.string());
    if (!rows.is_array()) return Error("JSON data file is not an array: " + file.string());
    section["values"] = std::move(rows);
  } else {
    section["values"] = values;
    // A section without a format object gets one, so the text reads as CSV.
    if (!section.contains("format") || !section["format"].is_object()) section["format"] = nlohmann::json::object();
    // Sets the type over one already there and keeps the other members of format.
    section["format"]["type"] = "csv";
  }
  // The link goes once its data is inline, leaving the section with a single source.
  section.erase("url");
  try {
    m.data = Dump(spec);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return m;
}

}  // namespace kv::jupyterkernel::magics::results
