/*
 * Fills the magic table with the kernel's command words and answers the help and listing commands
 * from it. InstallMagics registers the handlers it has, gives the remaining words an "is not
 * available" answer and builds the help tables. Those tables sit in one process-wide HelpState
 * behind a mutex. A listing or help request takes a filtered copy through currentListing, which
 * asks the magic table again, so a handler registered later shows up without a rebuild. The answer
 * leaves either as a "helpdata" message or as stream text through KernelOut.
 */
#include "services/jupyterkernel/magics/magics.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/magics/connect_magic.h"
#include "services/jupyterkernel/magics/help_texts.h"
#include "services/jupyterkernel/magics/snippets.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::jupyterkernel::magics {

namespace {

// mu guards the other three fields. The two tables may differ: removeCommand shortens commands
// only, and a text left behind is not reached because currentListing starts from commands.
struct HelpState {
  std::mutex mu;
  std::map<std::string, HelpText> texts;
  std::vector<std::string> commands;
  bool built = false;
};
HelpState& H() {
  static HelpState h;
  return h;
}

// The caller must hold h.mu. Both tables are overwritten, so earlier removals and the hosted text
// for connect are undone.
void buildLocked(HelpState& h) {
  h.texts = BuiltInHelpTexts();
  h.commands = BuiltInHelpCommands();
  h.built = true;
}

// Both comparisons are exact, so an empty value or "TRUE" withholds the commands just as "false"
// does.
bool connectionManagementWithheld() {
  return config::GetString("dockermode") == "zentrova" ||
         config::GetString("ConnectionManagementAllowed") != "true";
}

// The help tables hold words without the percent sign, the magic table holds them with it.
bool listed(const std::string& word) { return MagicTable::Instance().IsAvailable("%" + word); }

// A snapshot of the tables restricted to what is listed.
struct Listing {
  std::vector<std::string> commands;
  std::map<std::string, HelpText> texts;
};
// Copies under the lock, so the handlers can format long texts after it is released. The first use
// builds the tables if initializeHelp has not run yet.
Listing currentListing() {
  HelpState& h = H();
  std::lock_guard<std::mutex> lock(h.mu);
  if (!h.built) buildLocked(h);
  Listing out;
  // Walking commands rather than the sorted map keeps the documented order in the listings.
  for (const auto& w : h.commands) {
    if (!listed(w)) continue;
    out.commands.push_back(w);
    // summary and the "all" branch of helpHandler read this map with at(), which throws for an
    // absent key, so a documented command needs a text.
    if (auto it = h.texts.find(w); it != h.texts.end()) out.texts[w] = it->second;
  }
  return out;
}

MagicOutcome help(std::string text) {
  DataMessage m;
  m.type = "helpdata";
  m.metadata = "helpdata";
  m.data = std::move(text);
  return {std::move(m), Error()};
}

std::string summary(const std::string& word, const Listing& l) {
  std::string t;
  const char* lines[][2] = {
      {"command", "Display detailed help for one magic command (without %)."},
      {"all", "Display detailed help for all magic commands."},
      {"snippets", "Display the list of SQL command Snippets."},
      {"rowcount", "Display the current rowcount value."},
      {"currentdb", "Display the current database for the user."},
      {"hidewarnings", "Display the current hide warnings value."},
  };
  for (const auto& line : lines) t += fmt::format("%{} **{}** - {}</br>\n", word, line[0], line[1]);
  t += "#### Notation conventions: Items in [] are optional, all others are required.  Parameter "
       "names are not case sensitive.</br>\n";
  t += "#### Magic Commands:</br>\n";
  for (const auto& w : l.commands) {
    t += "**%" + w + "** - " + l.texts.at(w).shortDescription + "</br>";
  }
  return t;
}

std::string snippetsHelp() {
  std::string t =
      "#### SQL Snippets\n"
      "SQL snippets give a template or an example of an SQL command. To see them, enter the SQL "
      "keyword of the command (for example ALTER, CREATE, DELETE or UPDATE) directly followed "
      "by \"?\" in a cell and run it:\n\n"
      "```\nCREATE TABLE?\n(SHIFT+RETURN)\n```\n\n"
      "The snippet can then be copied into a cell and completed.\n\n"
      "**The list of SQL command Snippets are:**</br></br>\n";
  const auto& labels = SnippetLabels();
  for (size_t i = 0; i < labels.size(); ++i) {
    // The break goes before each label but the first, so the list does not end with one.
    if (i) t += "</br>";
    t += labels[i];
  }
  return t;
}

// Enters a command whose handler this build lacks: it answers with a clear
// error instead of pretending to work.
void enterUnavailable(const std::string& command) {
  // The lambda keeps its own copy of command, because it can run long after the caller's reference
  // is gone.
  MagicTable::Instance().RegisterUnavailable(command, [command](const ParamMap&, const MsgReceipt&) {
    return MagicOutcome{std::nullopt, Error::Format("'{}' is not available in this build", command)};
  });
}

}  // namespace

const std::vector<std::string>& MagicCommandWords() {
  static const std::vector<std::string> words = {
      "%addconnect",   "%connect",        "%disconnect",       "%lsconnect",
      "%rmconnect",    "%chconnect",      "%chart",            "%table",
      "%meta",         "%history",        "%rmhistory",        "%var",
      "%lsvar",        "%rmvar",          "%lsmagic",          "%help",
      "%quickref",     "%nil",            "%pyinfo",           "%rinfo",
      "%runsto",       "%installfile",    "%rmfile",           "%showfile",
      "%log",          "%databases",      "%tables",           "%views",
      "%columns",      "%rowcount",       "%columndist",       "%showddl",
      "%session",      "%navigator",      "%loglevel",         "%dataload",
      "%dbviews",      "%setpreference",  "%lspreference",     "%rmpreference",
      "%lsenv",        "%setenv",         "%savecolumn",       "%sampledata",
      "%valueanalysis", "%frequencyanalysis", "%histogramanalysis", "%statisticsanalysis"};
  return words;
}

int indexOf(const std::string& word, const std::vector<std::string>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == word) return static_cast<int>(i);
  }
  return -1;
}

void removeCommand(const std::string& word) {
  HelpState& h = H();
  std::lock_guard<std::mutex> lock(h.mu);
  if (!h.built) buildLocked(h);
  const int at = indexOf(word, h.commands);
  // -1 means the word is unknown or already removed, so a repeated call changes nothing.
  if (at < 0) return;
  h.commands.erase(h.commands.begin() + at);
}

// Starts again from the built-in tables, so a second call after a configuration change brings back
// commands that an earlier call withheld.
void initializeHelp() {
  {
    HelpState& h = H();
    std::lock_guard<std::mutex> lock(h.mu);
    buildLocked(h);
    if (!connectionManagementWithheld()) return;
    for (const char* w : {"addconnect", "rmconnect", "chconnect"}) h.texts.erase(w);
    h.texts["connect"] = HostedConnectHelp();
  }
  // removeCommand locks the same mutex, which is not recursive, so these calls must wait until the
  // block above has released it.
  for (const char* w : {"addconnect", "rmconnect", "chconnect"}) removeCommand(w);
}

std::vector<std::string> ListedCommands() { return currentListing().commands; }

MagicOutcome lsMagicHandler(const ParamMap&, const MsgReceipt&) {
  std::string out;
  for (const auto& w : ListedCommands()) out += "%" + w + "\n";
  KernelOut(out);
  return {};
}

// Only parameter "0" is read. "all" and command names must match in case, while the other keywords
// are compared in lower case: "ROWCOUNT" works, but "ALL" falls through to the command lookup and
// is refused.
MagicOutcome helpHandler(const ParamMap& params, const MsgReceipt&) {
  const std::string p = Param(params, "0");
  const Listing l = currentListing();
  if (p == "all") {
    std::string t;
    for (const auto& w : l.commands) {
      const HelpText& h = l.texts.at(w);
      t += "#### %" + w + "\n" + h.shortDescription + "\n\n" + h.longText + "\n\n---\n";
    }
    return help(std::move(t));
  }
  if (p.empty()) {
    // %quickref's summary is the same as %help's, whose lines begin "%help".
    return help(summary("help", l));
  }
  const std::string keyword = ToLower(p);
  if (keyword == "rowcount") {
    // Zero and negative limits both count as not set, so -3 gives the same text as 0.
    const int64_t n = LineSettings().rowLimit;
    KernelOut(n > 0 ? fmt::format("Current Rowcount = {}", n)
                    : std::string("Current Rowcount not set. Every row is kept; a result's views show the "
                                  "first 50."));
    return {};
  }
  if (keyword == "snippets") return help(snippetsHelp());
  if (keyword == "currentdb") {
    const std::string db = getCurrentDB();
    KernelOut(db.empty() ? std::string("No active connection\n")
                         : fmt::format("Current Database is '{}'", db));
    return {};
  }
  if (keyword == "hidewarnings") {
    const std::string v = LineSettings().hideWarnings;
    KernelOut(!v.empty() ? "Hide warnings value is " + v
                         : std::string("Hide warnings not set.  Display warnings."));
    return {};
  }
  auto it = l.texts.find(p);
  if (it == l.texts.end()) return {std::nullopt, Error::Format("'{}' is not a valid command", p)};
  return help("#### %" + p + "\n" + it->second.shortDescription + "\n\n" + it->second.longText);
}

// The four handlers go in first. The later pass over the full word list meets them again and
// relies on RegisterUnavailable leaving an existing handler in place.
void InstallMagics() {
  MagicTable& t = MagicTable::Instance();
  t.Register("%lsmagic", lsMagicHandler);
  t.Register("%help", helpHandler);
  t.Register("%quickref", helpHandler);
  t.Register("%connect", connectHandler);
  // "%nil" and the variable magics are the dispatch's own.
  for (const auto& w : MagicCommandWords()) enterUnavailable(w);
  initializeHelp();
  // The snippets decode on their first use.
  SetSnippetLookup(getSnippets);
}

}  // namespace kv::jupyterkernel::magics
