// %pyinfo and %rinfo: the Python and R interpreters that the database
// system offers to scripts, and their modules, found by running fixed shell
// commands through the SCRIPT table operator on one input row. The user's
// `module` prefix only filters what is printed; it never reaches a command.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/magics/scriptmagics/script_magics.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::jupyterkernel::magics::script {

namespace {

namespace db = kv::dbaccess;

// Standard error is folded into standard output so that text python3 writes there also comes back
// as result rows.
constexpr std::string_view kPythonVersion = "/opt/korvelin/languages/Python/bin/python3 --version 2>&1";
constexpr std::string_view kPipList = "/opt/korvelin/languages/Python/bin/pip3 freeze";
constexpr std::string_view kCondaList = "/usr/share/anaconda/bin/conda list";
// Inside the statement's SQL string: the doubled quotes are one each.
constexpr std::string_view kModuleHelp = "python -c ''help(\"modules\")''";
constexpr std::string_view kRVersion = "R --version";
// The wide line setting lets R print a package's three columns in one row instead of wrapping them
// into a second block. The text holds no single quote, so it can stand in the statement's SQL
// string as it is.
constexpr std::string_view kRPackages =
    "echo \"options(width=200); installed.packages() [,c(1, 3, 4)]\" | R --vanilla --slave";

// Splits on runs of white space and yields no empty fields: "  a   b " gives "a" and "b", and a
// blank line gives an empty vector. The casts are needed because isspace is undefined for negative
// char values, which bytes above 127 can be.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
    // After trailing blanks both indexes stand at the end, and this test keeps an empty field out.
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Runs when pip has failed. A conda listing is returned line by line as it came, comment lines
// included; the module help is asked only if conda fails too. The errors of pip and conda are
// dropped, so the caller sees the error of the last attempt.
kv::Result<std::vector<std::string>> fallbackPythonModules(db::AdHocSQLConnection& conn) {
  auto conda = getSimpleSTOOutput(conn, "", std::string(kCondaList));
  if (conda.ok()) return conda;
  auto help = getSimpleSTOOutput(conn, "", std::string(kModuleHelp));
  if (!help.ok()) return help.error();
  // The module help prints names in up to four columns among prose lines;
  // lines with more words than that are prose.
  std::vector<std::string> names;
  for (const auto& line : *help) {
    auto fields = SplitFields(line);
    if (fields.empty() || fields.size() > 4) continue;
    names.insert(names.end(), fields.begin(), fields.end());
  }
  // Several names share a printed line, so their order is restored here. The comparison is by
  // byte: "Cython" comes before "_ast", and "_ast" before "abc".
  std::sort(names.begin(), names.end());
  return names;
}

// The filter compares the start of the line without regard to case: "nUm" keeps "NUMPY-ext==2" but
// not "xnumpy==1". Text is gathered first and printed in one call.
void showModuleNames(const std::vector<std::string>& lines, const std::string& title, const std::string& filtered,
                     const std::string& prefix) {
  std::string out;
  if (prefix.empty()) {
    out = title + "\n";
    for (const auto& l : lines) out += "  " + l + "\n";
  } else {
    // The format is chosen at run time, hence fmt::runtime. The user's prefix goes in as an
    // argument, so braces in it are printed and not interpreted.
    out = fmt::format(fmt::runtime(filtered), prefix) + "\n";
    const std::string p = ToUpper(prefix);
    bool any = false;
    for (const auto& l : lines) {
      if (!ToUpper(l).starts_with(p)) continue;
      out += "  " + l + "\n";
      any = true;
    }
    if (!any) out += "  None\n";
  }
  KernelOut(out);
}

// The handlers fill this by position. The strings share one type, so a changed member order would
// still compile and would swap titles with commands.
struct Language {
  std::string name, versionTitle, versionCommand, listCommand, listTitle, filteredTitle;
  bool pythonFallback = false;
};

// Asks for the version first, which also shows whether the interpreter can be run, and then for
// the modules. The version is already printed when the listing starts, so a failed listing leaves
// it on the output.
MagicOutcome LanguageInfo(const ParamMap& params, const Language& lang) {
  const std::string module = Param(params, "module");
  auto reserved = getReleasableAdhocConn(Context::Background());
  if (!reserved.ok()) return {std::nullopt, reserved.error()};
  // Declared after the reservation has succeeded, so a failed one frees nothing, while the later
  // returns, errors included, give the connection back.
  struct FreeOnReturn {
    std::string id;
    ~FreeOnReturn() { freeConnection(id); }
  } free{reserved->id};
  log::Debugf("adhoc: {}\n", reserved->id);
  db::AdHocSQLConnection& conn = *reserved->conn;

  // With a title the call prints its rows itself, so just success or failure matters here.
  auto version = getSimpleSTOOutput(conn, lang.versionTitle, lang.versionCommand);
  if (!version.ok()) {
    return {std::nullopt,
            Error(version.error().Text() +
                  fmt::format("\nPossible reason for this error is that {} is not installed on the database system.",
                              lang.name))};
  }
  KernelOut("\n");
  // The empty title makes the call collect the lines instead of printing them, so that they can be
  // filtered.
  auto lines = getSimpleSTOOutput(conn, "", lang.listCommand);
  if (!lines.ok() && lang.pythonFallback) lines = fallbackPythonModules(conn);
  if (!lines.ok()) return {std::nullopt, lines.error()};
  showModuleNames(*lines, lang.listTitle, lang.filteredTitle, module);
  return {};
}

}  // namespace

// Works in two ways: with a title it prints the title and the rows, indented, and returns an empty
// vector; without one it prints nothing and returns the values. The command is placed in an SQL
// string unchanged, so its single quotes must already be doubled. The "fi" after it closes the
// "if" that the input guard opens.
kv::Result<std::vector<std::string>> getSimpleSTOOutput(db::AdHocSQLConnection& conn, const std::string& title,
                                                        const std::string& command) {
  const std::string sql = fmt::format(
      "\n\t\tSELECT * FROM SCRIPT \n\t\t(\n\t\t\tON (SELECT 1 AS C0) PARTITION BY C0\n\t\t\tSCRIPT_COMMAND('{}{}; "
      "fi;')\n\t\t\tRETURNS('c1 VARCHAR(1000)') \n\t\t);\n\t\t",
      kInputGuard, command);
  log::Debugf("sql: {}\n", sql);
  Context ctx = Context::Background();
  auto r = conn.RunSQL(ctx, 1000, sql);
  if (!r.ok()) {
    log::Debugf("adhoc.RunSQL produced error: {}", r.error());
    return r.error();
  }
  if (!std::dynamic_pointer_cast<db::BeginResultSetResult>(*r)) {
    return Error::Format("Expected a BeginResultSetResult, got {}", KindName(*r));
  }
  auto cur = (*r)->GetNextResult(ctx);
  if (!cur.ok()) return cur.error();
  // Printed once the first result after the opening one has arrived, so a statement that fails
  // earlier leaves no lone title.
  if (!title.empty()) KernelOut(title + "\n");
  std::vector<std::string> lines;
  // The next result is fetched before the last-chunk flag is tested. When the loop ends, the
  // current result is therefore the one that follows the rows.
  for (;;) {
    auto chunk = std::dynamic_pointer_cast<db::ResultSetChunkResult>(*cur);
    if (!chunk) return Error::Format("Expected a ResultSetChunkResult, got {}", KindName(*cur));
    std::string out;
    for (const auto& row : chunk->ColumnValues) {
      for (const auto& v : row) {
        // A null value becomes an empty line and is not skipped.
        const std::string text = v ? v->StringValue() : std::string();
        if (title.empty()) {
          lines.push_back(text);
        } else {
          out += "  " + text + "\n";
        }
      }
    }
    if (!out.empty()) KernelOut(out);
    cur = chunk->GetNextResult(ctx);
    if (!cur.ok()) return cur.error();
    if (chunk->IsLastChunk) break;
  }
  // The activity count may be absent; the end marker after it may not.
  if (std::dynamic_pointer_cast<db::ActivityCountResult>(*cur)) {
    cur = (*cur)->GetNextResult(ctx);
    if (!cur.ok()) return cur.error();
  }
  if (!std::dynamic_pointer_cast<db::NoMoreResults>(*cur)) {
    return Error::Format("Expected NoMoreResults result, got {}", KindName(*cur));
  }
  return lines;
}

MagicOutcome pythonInfoHandler(const ParamMap& params, const MsgReceipt&) {
  static const Language python{"Python",           "Python version", std::string(kPythonVersion),
                               std::string(kPipList), "Python Modules", "Python Modules (filtered by {})", true};
  return LanguageInfo(params, python);
}

// Without a fallback, the error of the package listing is what the user gets.
MagicOutcome rInfoHandler(const ParamMap& params, const MsgReceipt&) {
  static const Language r{"R", "R version", std::string(kRVersion), std::string(kRPackages), "R Modules",
                          "R Modules (filtered by {})", false};
  return LanguageInfo(params, r);
}

}  // namespace kv::jupyterkernel::magics::script
