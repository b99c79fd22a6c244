// complete_request and inspect_request. Failures of the catalog part of
// completion only leave the reply with the parser's candidates; a failure of
// the connect magic of a "%%connect" cell, or of every parser version, is
// logged and answered with nothing to complete or nothing found: a front end
// waits for the reply to every request it sends.
#include "services/langserver/handlers.h"

#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "korvelinparser/completion.h"
#include "korvelinparser/diagnostics.h"
#include "services/jupyterkernel/magic_dispatch.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"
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
    if (auto err = r_.PublishKernelStatus(state))
      log::Debugf("{}: Error publishing kernel status '{}': {}", handler_, state, err);
  }
  const MsgReceipt& r_;
  bool on_;
  const char* handler_;
};

// Asks with the chosen parser version, then with every configured version
// from the newest down. `what` names the answer in the log lines.
template <class T>
kv::Result<T> WithFallback(const std::string& chosen, const std::function<kv::Result<T>(const std::string&)>& ask,
                           bool completion) {
  const char* what = completion ? "completion list" : "diagnostics";
  auto answer = ask(chosen);
  if (answer.ok()) return answer;
  if (completion) log::Errorf("{}", answer.error());
  log::Errorf("Failed to get {}: {} Trying to use available parser from the latest version.\n ", what,
              VendorVersion{kVendor, chosen, kDialect}.Text());
  const auto versions = ParserVersions();
  for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
    const VendorVersion key{kVendor, *v, kDialect};
    answer = ask(*v);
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
Error AfterReply(Error failure, Error replyErr) { return failure ? failure : replyErr; }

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

Error LanguageServer::HandleCompleteRequest(const MsgReceipt& r) {
  const bool testMode = config::GetBool("testmode");
  log::Debugf("handleCompleteRequest: testmode = {}", testMode);
  StatusFrame status(r, testMode, "handleCompleteRequest");
  const std::string profile = state_->ActiveProfile();
  const std::string dbVersion = state_->DatabaseVersion(profile);
  const std::string version = GetVendorVersion(dbVersion);
  log::Debugf("parser versions: {}, db version {}, parser version: {}", config::GetString("parserversions"),
              dbVersion, version);
  return complete(r, testMode, version);
}

Error LanguageServer::complete(const MsgReceipt& r, bool testMode, const std::string& version) {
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

  std::string profile = state_->ActiveProfile();
  long long magicLen = 0;
  if (StartsWithConnectMagic(code)) {
    log::Debugf("handleCompleteRequest: %% connect");
    MsgReceipt quiet = r;
    if (!quiet.msg.metadata.is_object()) quiet.msg.metadata = json::object();
    quiet.msg.metadata["nopwprompt"] = true;
    auto outcome = jupyterkernel::processMagic(code, quiet);
    if (outcome.error || !outcome.message || outcome.message->type != "cellbody") {
      if (outcome.message) log::Debugf("msg.Type = {}", outcome.message->type);
      if (testMode) return outcome.error;
      return AfterReply(outcome.error, ReplyNothingToComplete(r, cursorPos));
    }
    log::Debugf("msg.Type = {}", outcome.message->type);
    const std::string original = code;
    const size_t originalLen = runes.size();
    code = outcome.message->data;
    runes = kv::DecodeUtf8Lenient(code);
    profile.clear();
    if (!outcome.message->connectionID.empty()) {
      if (auto p = state_->ProfileName(outcome.message->connectionID); p.ok()) profile = *p;
    }
    magicLen = static_cast<long long>(originalLen) - static_cast<long long>(runes.size());
    log::Debugf("handleCompleteRequest: %%%%connect, code = {}, origCodeLen = {}, magicLen = {}", code,
                originalLen, magicLen);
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
  log::Debugf(
      "handleCompleteRequest: code: {}, origCursorPos: {}, cursorPos: {}, profile: {}, version: {}, position = {}, "
      "replaceCharCount = {}",
      code, rawPos, cursor, profile, version, position.Text(), replace);

  auto list = WithFallback<korvelinparser::CompletionList>(
      version,
      [&](const std::string& v) { return korvelinparser::GetCompletions(kVendor, v, kDialect, code, position); },
      true);
  if (!list.ok()) return testMode ? list.error() : AfterReply(list.error(), ReplyNothingToComplete(r, cursorPos));

  const Context ctx = Context::Background();
  CursorContext at{profile, replace, position.Line - 1, position.Character, list->GetKeywords()};
  auto converted = CompletionItems::GetCompletionItems(*list, at.Line, at.Character, at.ReservedWords, replace);
  std::vector<CompletionItem> catalog;
  if (auto updated = items_.UpdateCompletionItems(ctx, {}, converted.Scopes, at); updated.ok()) {
    catalog = std::move(*updated);
  } else {
    log::Errorf("{}", updated.error().Wrap("Unable to update completion items"));
  }
  auto [candidates, aliasErr] = items_.UpdateCompletionItemsWithAliases(ctx, std::move(catalog), *list, at);
  if (aliasErr) log::Errorf("{}", aliasErr.Wrap("Unable to update completion items with aliases"));
  candidates.insert(candidates.end(), std::make_move_iterator(converted.Items.begin()),
                    std::make_move_iterator(converted.Items.end()));

  const std::string prefix = kv::EncodeUtf8(before.substr(before.size() - static_cast<size_t>(replace)));
  auto shown = FilterCompletionItems(ctx, std::move(candidates), prefix);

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

Error LanguageServer::HandleInspectRequest(const MsgReceipt& r) {
  const bool testMode = config::GetBool("testMode");
  StatusFrame status(r, testMode, "handleInspectRequest");
  const std::string profile = state_->ActiveProfile();
  const std::string version = GetVendorVersion(state_->DatabaseVersion(profile));
  return inspect(r, testMode, version);
}

Error LanguageServer::inspect(const MsgReceipt& r, bool testMode, const std::string& version) {
  const json* codeField = Field(r.msg.content, "code");
  if (codeField == nullptr || !codeField->is_string()) {
    log::Errorf("{}", jupyterkernel::KernelLine("] inspect_request without a code text"));
    return testMode ? Error() : ReplyNothingFound(r);
  }
  std::string code = codeField->get<std::string>();
  if (StartsWithConnectMagic(code)) {
    log::Debugf("handleInspectRequest: %% connect");
    auto parsed = jupyterkernel::parseMagic(code);
    if (parsed.error) return testMode ? parsed.error : AfterReply(parsed.error, ReplyNothingFound(r));
    auto body = parsed.params.find("cellbody");
    code = body == parsed.params.end() ? std::string() : body->second;
  }
  log::Debugf("handleInspectRequest: code: {}, profile: {}, version: {}", code, state_->ActiveProfile(), version);

  auto list = WithFallback<korvelinparser::DiagnosticList>(
      version, [&](const std::string& v) { return korvelinparser::GetParseErrors(kVendor, v, kDialect, code); },
      false);
  if (!list.ok()) return testMode ? list.error() : AfterReply(list.error(), ReplyNothingFound(r));
  if (testMode) return Error();
  // A clean cell still gets its reply: "nothing found" is how the protocol
  // says so.
  if (list->GetDiagnostics().empty()) return ReplyNothingFound(r);
  return r.Reply("inspect_reply", json{{"status", "ok"},
                                       {"found", true},
                                       {"data", {{"text/plain", getDiagnostics(*list)}}},
                                       {"metadata", json::object()}});
}

}  // namespace kv::langserver
