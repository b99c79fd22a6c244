#include "korvelin/korvelin.h"

#include <cstdio>
#include <mutex>

#include "korvelin/korvelinryx1720/ryx_parser.h"
#include "korvelinparser/parser.h"

namespace kv::korvelin {

void Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto f = std::make_shared<korvelinparser::ParserFactory>();
    f->MakeParser = korvelinryx1720::NewKorvelinRyx1720ParserFactory;
    f->MakeTreeWalker = korvelinryx1720::NewRYXListener;
    f->GetCompletionToken = [] { return std::string(korvelinparser::kCompletionMarker); };
    korvelinparser::RegisterParserFactory("korvelin", "17.20", "ryx", std::move(f));
    std::fputs("init 1720\n", stderr);
  });
}

}  // namespace kv::korvelin
