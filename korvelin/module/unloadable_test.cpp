// A kernel whose SQL grammar cannot be loaded (the module is missing, or the
// program does not export what the module takes from it) still answers: each
// parse fails with the loader's reason, every time, and nothing else breaks.
// This program exports nothing, so the module cannot bind to it.
#include <gtest/gtest.h>

#include "korvelin/module/module.h"
#include "korvelin/splitterparser/splitter.h"
#include "korvelinparser/completion.h"
#include "korvelinparser/diagnostics.h"
#include "korvelinparser/statement_split.h"

namespace kv::korvelin {
namespace {

TEST(UnloadableGrammar, ParsesFailWithTheLoadersReason) {
  RegisterFromModule();
  kv::splitterparser::Register();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto completions = korvelinparser::GetCompletions("korvelin", "17.20", "ryx", "SELECT * FROM ", {1, 14});
    ASSERT_FALSE(completions.ok());
    EXPECT_NE(completions.error().Text().find("The SQL grammar cannot be loaded: "), std::string::npos)
        << completions.error().Text();
    EXPECT_NE(completions.error().Text().find("libkorvelin_module_grammar"), std::string::npos)
        << completions.error().Text();

    auto diagnostics = korvelinparser::GetParseErrors("korvelin", "17.20", "ryx", "SELEC 1");
    ASSERT_FALSE(diagnostics.ok());
    EXPECT_EQ(diagnostics.error().Text(), completions.error().Text());
  }
  // Cells are split by the splitter grammar, which the program holds.
  EXPECT_EQ(korvelinparser::FallbackSplit("SELECT 1; SELECT 2;").size(), 2u);
}

}  // namespace
}  // namespace kv::korvelin
