// The kernel's answers to complete_request and inspect_request. Both choose
// the parser version from the active connection's database version, fall
// back through every configured version when that one has no parser, and
// frame their work with the status publications "busy" and "idle" unless
// `testmode` is set, in which case nothing at all is sent. Otherwise every
// request gets its reply, an empty one when there is nothing to offer (the
// cell is too large or too deeply nested to parse, a newer request took its
// place, no parser answers). Neither changes anything: a "%%connect" cell is
// read by the magic parameter grammar, never run. The kernel runs them off
// the message loop (parse_worker.h).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "korvelinparser/diagnostics.h"
#include "korvelinparser/records.h"
#include "services/jupyterkernel/shell_handler.h"
#include "services/langserver/completion_items.h"

namespace kv::langserver {

// What the handlers read of the connection registry.
class KernelState {
 public:
  virtual ~KernelState() = default;
  virtual std::string ActiveProfile() = 0;
  // "major.minor" of the profile's open connection, or empty.
  virtual std::string DatabaseVersion(const std::string& profile) = 0;
  virtual kv::Result<std::string> ProfileName(const std::string& connectionID) = 0;
};

class LanguageServer : public jupyterkernel::LanguageServices {
 public:
  LanguageServer(std::shared_ptr<KernelState> state, std::shared_ptr<CatalogNames> catalog,
                 std::shared_ptr<ProfileLogins> logins)
      : state_(std::move(state)), items_(std::move(catalog), std::move(logins)) {}

  Error HandleCompleteRequest(const jupyterkernel::MsgReceipt& r) override;
  Error HandleInspectRequest(const jupyterkernel::MsgReceipt& r) override;
  // The same, giving up (with the empty reply) soon after `ctx` is done.
  Error Complete(const jupyterkernel::MsgReceipt& r, const Context& ctx);
  Error Inspect(const jupyterkernel::MsgReceipt& r, const Context& ctx);
  // The empty reply of a request that will not be worked on: no matches, or
  // nothing found (nothing at all in test mode).
  Error AnswerNothing(const jupyterkernel::MsgReceipt& r);

 private:
  Error complete(const jupyterkernel::MsgReceipt& r, bool testMode, const std::string& version,
                 const Context& ctx);
  Error inspect(const jupyterkernel::MsgReceipt& r, bool testMode, const std::string& version,
                const Context& ctx);

  // The diagnostics of the last cell inspected, by the parser version that
  // found them: a front end's inspector asks again at every move of the
  // cursor, with the same text, and a parse is a function of its text.
  struct Inspected {
    std::string version;
    std::string code;
    korvelinparser::DiagnosticList diagnostics;
  };
  kv::Result<korvelinparser::DiagnosticList> diagnosticsOf(const std::string& version, const std::string& code,
                                                          const Context& ctx,
                                                          korvelinparser::ParseRemains& remains);

  std::shared_ptr<KernelState> state_;
  CompletionItems items_;
  std::mutex inspectedMu_;
  std::optional<Inspected> inspected_;
  // The last inspection's parse, for the next text when an edit left the
  // types of its tokens as they were (typing inside a name, a number, a
  // string); GetParseErrors reads and writes it under the parse lock.
  korvelinparser::InspectionMemory lastParse_;
};

// The data dictionary's name lists (cached per profile and database).
std::shared_ptr<CatalogNames> KernelCatalogNames();
// The language services over the process's connection registry, profile
// store and `catalog`.
std::shared_ptr<LanguageServer> NewKernelLanguageServer(std::shared_ptr<CatalogNames> catalog);
// The same, run off the message loop (parse_worker.h): what the kernel
// registers.
std::shared_ptr<jupyterkernel::LanguageServices> NewKernelLanguageServices(std::shared_ptr<CatalogNames> catalog);

// Line (from 1, counting line feeds) and character (after the last line
// feed) of the end of `text`.
korvelinparser::Position getPositionOfEndOfString(const std::u32string& text);
// The inspection text: one entry per diagnostic that did not meet the end
// of input, joined by blanks.
std::string getDiagnostics(const korvelinparser::DiagnosticList& list);
// The reply's type name of an item kind ("" outside the table).
std::string KindTypeName(int kind);

}  // namespace kv::langserver
