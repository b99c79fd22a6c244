#include "korvelin/module/module.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>

#include "korvelin/korvelin.h"
#include "korvelin/module/grammar_entry.h"
#include "korvelinparser/parser.h"
#include "services/logging/logging.h"

namespace kv::korvelin {

namespace {

struct Grammar {
  korvelinparser::ParserFactory factory;
  std::string failure;
};

// Loaded on the first parse and kept: the grammar's shared tables live as
// long as the process.
const Grammar& Loaded() {
  static const Grammar g = [] {
    Grammar out;
    void* handle = ::dlopen(KV_GRAMMAR_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      out.failure = std::string("The SQL grammar cannot be loaded: ") + (why ? why : KV_GRAMMAR_MODULE);
      return out;
    }
    // The type only: the program must not link the entry itself.
    auto entry = reinterpret_cast<decltype(&kv_korvelinryx1720_grammar)>(::dlsym(handle, kGrammarEntry));
    if (!entry) {
      out.failure = std::string("The SQL grammar's module has no entry ") + kGrammarEntry;
      return out;
    }
    entry(&out.factory);
    return out;
  }();
  return g;
}

}  // namespace

void RegisterFromModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto f = std::make_shared<korvelinparser::ParserFactory>();
    f->MakeParser = [](std::unique_ptr<antlr4::CharStream> input)
        -> kv::Result<std::unique_ptr<korvelinparser::KorvelinParser>> {
      const Grammar& g = Loaded();
      if (!g.factory.MakeParser) return Error(g.failure);
      return g.factory.MakeParser(std::move(input));
    };
    // Only a parse that succeeded asks for a walker, so the module is there.
    f->MakeTreeWalker = [](const std::string& text) -> std::unique_ptr<korvelinparser::KorvelinTreeWalker> {
      const Grammar& g = Loaded();
      return g.factory.MakeTreeWalker ? g.factory.MakeTreeWalker(text) : nullptr;
    };
    f->GetCompletionToken = [] { return std::string(korvelinparser::kCompletionMarker); };
    korvelinparser::RegisterParserFactory(kVendor, kVersion, kDialect, std::move(f));
    log::Infof("{}", kRegisteredLine);
  });
}

}  // namespace kv::korvelin
