// complete_request and inspect_request. Failures of the catalog part of
// completion only leave the reply with the parser's candidates; a cell that
// cannot be read or parsed, or for which no parser version answers, gets the
// empty reply. Nothing here changes a setting or runs a magic.
#include "services/langserver/handlers.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "korvelinparser/completion.h"
#include "korvelinparser/diagnostics.h"
#include "services/jupyterkernel/magic_dispatch.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"
#include "util/passwordmasking/password_masking.h"
#include "util/utf8.h"

namespace kv::langserver {

namespace {

using jupyterkernel::json;
using jupyterkernel::MsgReceipt;
using korvelinparser::VendorVersion;

constexpr const char* kVendor = "korvelin";
constexpr const char* kDialect = "ryx";

// Publishes "busy" now and "idle" when it goes, unless in test mode.
class StatusFrame {
 public:
  StatusFrame(const MsgReceipt& r, bool testMode, const char* handler) : r_(r), on_(!testMode), handler_(handler) {
    if (on_) Publish("busy");
  }
  ~StatusFrame() {
    if (on_) Publish("idle");
  }
  StatusFrame(const StatusFrame&) = delete;
  StatusFrame& operator=(const StatusFrame&) = delete;

 private:
  void Publish(const char* state) {
    if (auto err = r_.PublishKernelStatus(state); !err.ok())
      log::Debugf("{}: Error publishing kernel status '{}': {}", handler_, state, err);
  }
  const MsgReceipt& r_;
  bool on_;
  const char* handler_;
};

// A parse given up on a bound or for a newer request: answered with nothing
// rather than as a failure.
bool GivenUp(const Error& err) {
  return err.Is(korvelinparser::ErrInputTooLarge()) || err.Is(korvelinparser::ErrNestedTooDeep()) ||
         err.Is(Context::Canceled()) || err.Is(Context::DeadlineExceeded());
}

// Cell text as the log shows it: passwords masked, a long cell cut (made
// only when the line is logged: masking reads the whole cell).
std::string LogExcerpt(const std::string& code) { return kv::LogExcerpt(GetPasswordMaskedSQL(code)); }

// Asks with the chosen parser version, then with every configured version
// from the newest down (a parse given up is no missing parser: it ends the
// asking). `what` names the answer in the log lines.
template <class T>
kv::Result<T> WithFallback(const std::string& chosen, const std::function<kv::Result<T>(const std::string&)>& ask,
                           bool completion) {
  const char* what = completion ? "completion list" : "diagnostics";
  auto answer = ask(chosen);
  if (answer.ok() || GivenUp(answer.error())) return answer;
  if (completion) log::Errorf("{}", answer.error());
  log::Errorf("Failed to get {}: {} Trying to use available parser from the latest version.\n ", what,
              VendorVersion{kVendor, chosen, kDialect}.Text());
  const auto versions = ParserVersions();
  for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
    const VendorVersion key{kVendor, *v, kDialect};
    answer = ask(*v);
    if (!answer.ok() && GivenUp(answer.error())) return answer;
    if (answer.ok()) {
      if (completion) log::Debugf("Got data dictionary using parser version={}", key.Text());
      else log::Debugf("Got diagnostics using parser version={}", key.Text());
      return answer;
    }
    if (completion) log::Errorf("{}", answer.error());
    log::Errorf("Failed to get {}: {}. Trying to use next parser version.\n ", what, key.Text());
  }
  return kv::Error::Format("Failed to get {} from all parsers.\n ", what);
}

bool StartsWithConnectMagic(const std::string& code) {
  return kv::HasPrefix(kv::ToLower(std::string_view(code).substr(0, 9)), "%%connect");
}

// The body and profile of a "%%connect" cell, read by the magic parameter
// grammar (the magic itself is never run here: it would connect, switch
// connections and change the cell settings).
struct ConnectCell {
  std::string profile;
  std::string body;
};
kv::Result<ConnectCell> ReadConnectCell(const std::string& code) {
  auto [command, rest] = jupyterkernel::getCommandWord(std::string_view(code).substr(1));
  auto parsed = jupyterkernel::getParams(rest, command, true);
  if (!parsed.ok()) return parsed.error();
  ConnectCell cell;
  cell.body = parsed->body;
  auto param = [&](const char* key) {
    auto it = parsed->params.find(key);
    return it == parsed->params.end() ? std::string() : it->second;
  };
  cell.profile = param("name");
  if (cell.profile.empty()) cell.profile = param("0");
  return cell;
}


Error ReplyNothingToComplete(const MsgReceipt& r, long long cursorPos) {
  return r.Reply("complete_reply", json{{"status", "ok"},
                                        {"matches", json::array()},
                                        {"metadata", {{"_jupyter_types_experimental", json::array()}}},
                                        {"cursor_start", cursorPos},
                                        {"cursor_end", cursorPos}});
}

Error ReplyNothingFound(const MsgReceipt& r) {
  return r.Reply("inspect_reply",
                 json{{"status", "ok"}, {"found", false}, {"data", json::object()}, {"metadata", json::object()}});
}

// The handler's own failure, after the empty reply that still goes out.
Error AfterReply(Error failure, Error replyErr) { return !failure.ok() ? failure : replyErr; }

const json* Field(const json& content, const char* key) {
  if (!content.is_object()) return nullptr;
  auto it = content.find(key);
  return it == content.end() ? nullptr : &*it;
}

}  // namespace

korvelinparser::Position getPositionOfEndOfString(const std::u32string& text) {
  korvelinparser::Position p{1, 0};
  size_t lineStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\n') {
      ++p.Line;
      lineStart = i + 1;
    }
  }
  p.Character = static_cast<int>(text.size() - lineStart);
  return p;
}

std::string getDiagnostics(const korvelinparser::DiagnosticList& list) {
  std::string out;
  for (const auto& d : list.GetDiagnostics()) {
    // An error at the end of input says nothing the user can act on.
    if (d.GetEncountered() == "'<EOF>'") continue;
    std::string text = fmt::format("Line: {}, at: {} Encountered: {}, Expected: ", d.GetRange().Start.Line + 1,
                                   d.GetRange().Start.Character, d.GetEncountered());
    for (const auto& e : d.GetExpected()) text += " " + e;
    text += "\n";
    if (!out.empty()) out += " ";
    out += text;
  }
  return out;
}

std::string KindTypeName(int kind) {
  static const char* const kNames[] = {"catalog",  "schema",          "user",     "database", "table",
                                       "view",     "column",          "index",    "datatype", "storedprocedure",
                                       "function", "trigger",         "event",    "macro",    "hashindex",
                                       "joinindex", "mrfunction"};
  if (kind >= 0 && kind <= 16) return kNames[kind];
  switch (kind) {
    case kText: return "text";
    case kKeyword: return "keyword";
    case kSqlToken: return "sqltoken";
    case kAlias: return "alias";
    default: return "";
  }
}

Error LanguageServer::HandleCompleteRequest(const MsgReceipt& r) { return Complete(r, Context::Background()); }

Error LanguageServer::HandleInspectRequest(const MsgReceipt& r) { return Inspect(r, Context::Background()); }

Error LanguageServer::Complete(const MsgReceipt& r, const Context& ctx) {
  const bool testMode = config::GetBool("testmode");
  log::Debugf("handleCompleteRequest: testmode = {}", testMode);
  StatusFrame status(r, testMode, "handleCompleteRequest");
  const std::string profile = state_->ActiveProfile();
  const std::string dbVersion = state_->DatabaseVersion(profile);
  const std::string version = GetVendorVersion(dbVersion);
  log::Debugf("parser versions: {}, db version {}, parser version: {}", config::GetString("parserversions"),
              dbVersion, version);
  return complete(r, testMode, version, ctx);
}

Error LanguageServer::AnswerNothing(const MsgReceipt& r) {
  const bool testMode = config::GetBool("testmode");
  const bool completion = r.msgType() == "complete_request";
  StatusFrame status(r, testMode, completion ? "handleCompleteRequest" : "handleInspectRequest");
  if (testMode) return Error();
  if (!completion) return ReplyNothingFound(r);
  long long pos = 0;
  if (const json* p = Field(r.msg.content, "cursor_pos"); p != nullptr && p->is_number_integer())
    pos = std::max(0LL, p->get<long long>());
  return ReplyNothingToComplete(r, pos);
}

Error LanguageServer::complete(const MsgReceipt& r, bool testMode, const std::string& chosenVersion,
                               const Context& ctx) {
  const json* codeField = Field(r.msg.content, "code");
  const json* posField = Field(r.msg.content, "cursor_pos");
  if (codeField == nullptr || !codeField->is_string() || posField == nullptr || !posField->is_number()) {
    // Not a request we can read: answer that nothing completes here.
    if (testMode) return Error();
    return ReplyNothingToComplete(r, 0);
  }
  std::string code = codeField->get<std::string>();
  std::u32string runes = kv::DecodeUtf8Lenient(code);
  const double rawPos = posField->get<double>();
  // A cursor past the end of the code stands at its end.
  long long cursorPos = std::isfinite(rawPos) ? static_cast<long long>(std::trunc(rawPos)) : 0;
  if (cursorPos < 0) cursorPos = 0;
  if (cursorPos > static_cast<long long>(runes.size())) cursorPos = static_cast<long long>(runes.size());
  // A closing double quote just after the cursor belongs to the name typed.
  if (runes.size() - static_cast<size_t>(cursorPos) == 1 && runes.back() == U'"') ++cursorPos;
  auto answerNothing = [&](long long at) { return testMode ? Error() : ReplyNothingToComplete(r, at); };

  std::string profile = state_->ActiveProfile();
  std::string version = chosenVersion;
  long long magicLen = 0;
  if (StartsWithConnectMagic(code)) {
    log::Debugf("handleCompleteRequest: %% connect");
    auto cell = ReadConnectCell(code);
    if (!cell.ok()) {
      log::Debugf("handleCompleteRequest: %%connect parameters: {}", cell.error());
      return answerNothing(cursorPos);
    }
    const size_t originalLen = runes.size();
    code = cell->body;
    runes = kv::DecodeUtf8Lenient(code);
    // The body runs on the named profile's connection: its catalog names and
    // its database's grammar version, if it is connected.
    profile = cell->profile;
    version = GetVendorVersion(state_->DatabaseVersion(profile));
    magicLen = static_cast<long long>(originalLen) - static_cast<long long>(runes.size());
    if (log::Enabled(log::Level::Debug)) {
      log::Debugf("handleCompleteRequest: %%%%connect, code = {}, origCodeLen = {}, magicLen = {}",
                  LogExcerpt(code), originalLen, magicLen);
    }
  }

  long long cursor = cursorPos - magicLen;
  if (cursor < 0 || cursor > static_cast<long long>(runes.size())) {
    // A cursor on the magic's own line completes at the end of the body,
    // which is the end of the cell: the reply's range says so, instead of
    // a range before the cursor that the candidates do not belong to.
    cursor = static_cast<long long>(runes.size());
    cursorPos = cursor + magicLen;
  }
  const std::u32string before = runes.substr(0, static_cast<size_t>(cursor));
  const korvelinparser::Position position = getPositionOfEndOfString(before);
  const int replace = GetReplaceCharCount(runes, static_cast<size_t>(cursor));
  if (log::Enabled(log::Level::Debug)) {
    log::Debugf(
        "handleCompleteRequest: code: {}, origCursorPos: {}, cursorPos: {}, profile: {}, version: {}, position = {}, "
        "replaceCharCount = {}",
        LogExcerpt(code), rawPos, cursor, profile, version, position.Text(), replace);
  }

  // Catalog names and the aliases' columns are looked for in the profile's
  // default database: without one, the object kinds at the cursor and the
  // statement's aliases reach no reply, and the parses that find them are
  // spared.
  const kv::Result<std::string> schema = items_.getSchemaName(ctx, profile);
  korvelinparser::CompletionWants wants;
  wants.objectScopes = schema.ok();
  wants.aliases = [&](const korvelinparser::CompletionList& l) {
    return schema.ok() && CompletionItems::UsesAliases(l);
  };
  // Destroyed after the reply: the parses' teardown is not the user's wait.
  korvelinparser::ParseRemains remains;
  auto list = WithFallback<korvelinparser::CompletionList>(
      version,
      [&](const std::string& v) {
        return korvelinparser::GetCompletions(ctx, kVendor, v, kDialect, code, position,
                                              korvelinparser::PredictionStages::kTwoStage, &remains, wants);
      },
      true);
  if (!list.ok()) {
    if (GivenUp(list.error())) {
      log::Debugf("handleCompleteRequest: no completion: {}", list.error());
      return answerNothing(cursorPos);
    }
    // Still answered: a front end waits for the reply to every request.
    return testMode ? list.error() : AfterReply(list.error(), answerNothing(cursorPos));
  }

  CursorContext at{profile, replace, position.Line - 1, position.Character, list->SharedKeywords(), schema};
  auto converted = CompletionItems::GetCompletionItems(*list, at.Line, at.Character, list->GetKeywords(), replace);
  std::vector<CompletionItem> catalog;
  if (auto updated = items_.UpdateCompletionItems(ctx, {}, converted.Scopes, at); updated.ok()) {
    catalog = std::move(*updated);
  } else {
    log::Errorf("{}", updated.error().Wrap("Unable to update completion items"));
  }
  auto [candidates, aliasErr] = items_.UpdateCompletionItemsWithAliases(ctx, std::move(catalog), *list, at);
  if (!aliasErr.ok()) log::Errorf("{}", aliasErr.Wrap("Unable to update completion items with aliases"));
  candidates.insert(candidates.end(), std::make_move_iterator(converted.Items.begin()),
                    std::make_move_iterator(converted.Items.end()));

  const std::string prefix = kv::EncodeUtf8(before.substr(before.size() - static_cast<size_t>(replace)));
  if (before.size() > static_cast<size_t>(replace) && before[before.size() - static_cast<size_t>(replace) - 1] == U'.')
    candidates = NamesAfterDot(std::move(candidates));
  auto shown = RankCompletionItems(FilterCompletionItems(ctx, std::move(candidates), prefix));
  if (ctx.Done()) return answerNothing(cursorPos);

  json matches = json::array();
  json types = json::array();
  for (const auto& item : shown) {
    if (item.Label.empty()) continue;
    matches.push_back(item.Label);
    types.push_back(json{{"text", item.Label}, {"type", KindTypeName(item.Kind)}});
  }
  if (testMode) return Error();
  return r.Reply("complete_reply", json{{"status", "ok"},
                                        {"matches", std::move(matches)},
                                        {"metadata", {{"_jupyter_types_experimental", std::move(types)}}},
                                        {"cursor_start", cursorPos - replace},
                                        {"cursor_end", cursorPos}});
}

Error LanguageServer::Inspect(const MsgReceipt& r, const Context& ctx) {
  const bool testMode = config::GetBool("testmode");
  StatusFrame status(r, testMode, "handleInspectRequest");
  const std::string profile = state_->ActiveProfile();
  const std::string version = GetVendorVersion(state_->DatabaseVersion(profile));
  return inspect(r, testMode, version, ctx);
}

kv::Result<korvelinparser::DiagnosticList> LanguageServer::diagnosticsOf(const std::string& version,
                                                                         const std::string& code, const Context& ctx,
                                                                         korvelinparser::ParseRemains& remains) {
  {
    std::lock_guard<std::mutex> lock(inspectedMu_);
    if (inspected_ && inspected_->version == version && inspected_->code == code) return inspected_->diagnostics;
  }
  auto found = korvelinparser::GetParseErrors(ctx, kVendor, version, kDialect, code, &remains, &lastParse_);
  if (found.ok()) {
    std::lock_guard<std::mutex> lock(inspectedMu_);
    inspected_ = Inspected{version, code, *found};
  }
  return found;
}

Error LanguageServer::inspect(const MsgReceipt& r, bool testMode, const std::string& version, const Context& ctx) {
  auto nothingFound = [&] { return testMode ? Error() : ReplyNothingFound(r); };
  const json* codeField = Field(r.msg.content, "code");
  if (codeField == nullptr || !codeField->is_string()) {
    log::Errorf("{}", jupyterkernel::KernelLine("] inspect_request without a code text"));
    return nothingFound();
  }
  std::string code = codeField->get<std::string>();
  if (StartsWithConnectMagic(code)) {
    log::Debugf("handleInspectRequest: %% connect");
    auto parsed = jupyterkernel::parseMagic(code);
    if (!parsed.error.ok()) {
      log::Debugf("handleInspectRequest: %%connect parameters: {}", parsed.error);
      return nothingFound();
    }
    auto body = parsed.params.find("cellbody");
    code = body == parsed.params.end() ? std::string() : body->second;
  } else if (code.starts_with("%")) {
    // Any other magic: its text is no SQL, so it has no syntax errors to show.
    return nothingFound();
  }
  if (log::Enabled(log::Level::Debug)) {
    log::Debugf("handleInspectRequest: code: {}, profile: {}, version: {}", LogExcerpt(code),
                state_->ActiveProfile(), version);
  }

  korvelinparser::ParseRemains remains;  // destroyed after the reply
  auto list = WithFallback<korvelinparser::DiagnosticList>(
      version, [&](const std::string& v) { return diagnosticsOf(v, code, ctx, remains); }, false);
  if (!list.ok()) {
    if (GivenUp(list.error())) {
      log::Debugf("handleInspectRequest: no diagnostics: {}", list.error());
      return nothingFound();
    }
    return testMode ? list.error() : AfterReply(list.error(), nothingFound());
  }
  if (testMode) return Error();
  // A clean cell still gets its reply: a front end waits for an answer to
  // every request it sends, and "nothing found" is how the protocol says so.
  if (list->GetDiagnostics().empty()) return nothingFound();
  return r.Reply("inspect_reply", json{{"status", "ok"},
                                       {"found", true},
                                       {"data", {{"text/plain", getDiagnostics(*list)}}},
                                       {"metadata", json::object()}});
}

}  // namespace kv::langserver
