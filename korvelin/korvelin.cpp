/*
 * Registers the parser, tree-walker and completion-token makers of the SQL grammar under its
 * vendor, version and dialect key.
 */
#include "korvelin/korvelin.h"

#include <mutex>

#include "korvelin/korvelinryx1720/ryx_parser.h"
#include "korvelinparser/parser.h"
#include "services/logging/logging.h"

namespace kv::korvelin {

void Register() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished, so the grammar is registered on
  // return.
  std::call_once(once, [] {
    auto f = std::make_shared<korvelinparser::ParserFactory>();
    f->MakeParser = korvelinryx1720::NewKorvelinRyx1720ParserFactory;
    f->MakeTreeWalker = korvelinryx1720::NewRYXListener;
    f->GetCompletionToken = [] { return std::string(korvelinparser::kCompletionMarker); };
    korvelinparser::RegisterParserFactory(kVendor, kVersion, kDialect, std::move(f));
    log::Infof("{}", kRegisteredLine);
  });
}

}  // namespace kv::korvelin
