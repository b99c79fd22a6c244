#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BaseErrorListener.h"
#include "CommonTokenStream.h"
#include "Exceptions.h"
#include "KorvelinRyx1720IDLexer.h"
#include "internal/antlr/antlr_input.h"
#include "korvelinparser/owning_parser.h"
#include "korvelinparser/parser.h"
#include "korvelinparser/token_factory.h"

namespace {

using kv::korvelinryx1720::KorvelinRyx1720IDLexer;

struct Lexed {
  std::string names;  // symbolic names joined by blanks
  std::vector<size_t> lines, columns;
  std::vector<std::string> texts;
};

Lexed Lex(const std::string& text) {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto stream = kv::korvelinparser::NewCharStream(text);
  KorvelinRyx1720IDLexer lexer(stream.get());
  kv::korvelinparser::KorvelinTokenFactory factory;
  lexer.setTokenFactory(&factory);
  Lexed out;
  for (auto& t : lexer.getAllTokens()) {
    if (!out.names.empty()) out.names += ' ';
    out.names += lexer.getVocabulary().getSymbolicName(t->getType());
    out.lines.push_back(t->getLine());
    out.columns.push_back(t->getCharPositionInLine());
    out.texts.push_back(t->getText());
  }
  return out;
}

TEST(LexerVocabulary, TypesAndNamesAreTheTable) {
  const std::vector<std::string> want = {
#include "korvelin/korvelinryx1720/token_names_test.inc"
  };
  ASSERT_EQ(want.size(), 1085u);
  auto stream = kv::korvelinparser::NewCharStream("");
  KorvelinRyx1720IDLexer lexer(stream.get());
  const auto& vocab = lexer.getVocabulary();
  EXPECT_EQ(vocab.getMaxTokenType(), 1085u);
  EXPECT_EQ(vocab.getSymbolicName(0), "");
  for (size_t t = 1; t <= want.size(); ++t) EXPECT_EQ(vocab.getSymbolicName(t), want[t - 1]) << "type " << t;
  // The families are told apart by prefix alone.
  for (size_t t = 1; t <= 459; ++t) EXPECT_EQ(vocab.getSymbolicName(t).rfind("KW_", 0), 0u) << t;
  for (size_t t = 460; t <= 1043; ++t) EXPECT_EQ(vocab.getSymbolicName(t).rfind("UK_", 0), 0u) << t;

  const std::vector<std::pair<size_t, std::string>> literals = {
      {1044, "'..'"}, {1045, ""},    {1046, "'!%^&'"}, {1047, "'||'"},     {1052, "'%rowtype'"},
      {1060, "'(+)'"}, {1070, ""},   {1071, "'?'"},    {1076, "'^'"},      {1077, ""},
      {1083, ""},      {1084, ""},   {1085, "'@BEGIN_PASS_THRU'"},        {353, ""},
  };
  for (const auto& [type, lit] : literals) EXPECT_EQ(vocab.getLiteralName(type), lit) << type;
  EXPECT_EQ(lexer.getChannelNames(), (std::vector<std::string>{"DEFAULT_TOKEN_CHANNEL", "HIDDEN"}));
  EXPECT_EQ(lexer.getModeNames(), (std::vector<std::string>{"DEFAULT_MODE", "PASS_THRU"}));
  EXPECT_EQ(lexer.getGrammarFileName(), "KorvelinRyx1720IDLexer.g4");
}

// The lexer's automaton. The grammar's documentation gives 11,881 states,
// 1,133 rules and 65 decisions; this grammar has six fewer fragment rules
// (the token forms are complete without them) and gives the figures below.
// A change means the lexer grammar changed: check it on purpose.
TEST(LexerVocabulary, AtnFigures) {
  auto stream = kv::korvelinparser::NewCharStream("");
  KorvelinRyx1720IDLexer lexer(stream.get());
  const auto& atn = lexer.getATN();
  EXPECT_EQ(atn.states.size(), 11856u);
  EXPECT_EQ(atn.ruleToStartState.size(), 1127u);
  EXPECT_EQ(atn.getNumberOfDecisions(), 64u);
  EXPECT_EQ(atn.modeToStartState.size(), 2u);
  EXPECT_EQ(atn.lexerActions.size(), 4u);
}

struct LexCase {
  std::string text;
  std::string names;
};

const std::vector<LexCase>& LexCases() {
  static const std::vector<LexCase> cases = {
      {"sel", "KW_SELECT"},
      {"Sel", "KW_SELECT"},
      {"RETRIEVE", "KW_SELECT"},
      {"SELECTED", "NAME"},
      {"characters", "KW_CHARACTER"},
      {"AvErAgE", "KW_AVG"},
      {"NUMBER", "KW_NUMBER"},
      {"number", "KW_NUMBER"},
      {"\"NUMBER\"", "UK_NUMBER"},
      {"\"nUmber\"", "UK_NUMBER"},
      {"\"NUMBERS\"", "NAME"},
      {"PARTITION#L15", "UK_PARTITION_L15"},
      {"PARTITION#L16", "NAME"},
      {"PARTITION", "UK_PARTITION"},
      {"range#l62", "UK_RANGE_L62"},
      {"style", "UK_STYLE"},  // the earlier rule wins the tie over UK_KV_ANYTYPE_STYLE
      {"\"\"", "UNEXPECTED_CHAR UNEXPECTED_CHAR"},
      {"\"\"\"\"", "NAME"},
      {"\"a b\"", "NAME"},
      {"\"  \"", "UNEXPECTED_CHAR SPACES SPACES UNEXPECTED_CHAR"},
      {"1..2", "FLOATING_POINT_LITERAL FLOATING_POINT_LITERAL"},
      {"a..b", "NAME DOUBLEDOT NAME"},
      {"1E 5", "FLOATING_POINT_LITERAL"},
      {"1.5e-3", "FLOATING_POINT_LITERAL"},
      {"123", "INTEGER_LITERAL"},
      {"'0A'X", "INTEGER_LITERAL"},
      {"'0A'XI4", "INTEGER_LITERAL"},
      {"'0A'x", "SINGLE_STRING_LITERAL NAME"},
      {"'0A'XC", "SINGLE_STRING_LITERAL"},
      {"'0A'XBV", "SINGLE_STRING_LITERAL"},
      {"'0A'XN", "NAME"},
      {"_LATIN 'abc'", "SINGLE_STRING_LITERAL"},
      {"_LATIN", "NAME"},
      {"'it''s'", "SINGLE_STRING_LITERAL"},
      {"'abc", "UNEXPECTED_CHAR NAME"},
      {"U&'a' UESCAPE '!'", "SINGLE_STRING_LITERAL"},
      {"U&\"a\" UESCAPE '!'", "NAME"},
      {"-- remark\nSELECT", "SINGLE_LINE_COMMENT SPACES KW_SELECT"},
      {"/* open", "MULTILINE_COMMENT"},
      {"/* a */x", "MULTILINE_COMMENT NAME"},
      {"\v", "UNEXPECTED_CHAR"},
      {"\xF0\x9F\x98\x80", "UNEXPECTED_CHAR"},  // above U+FFFF
      {"@BEGIN_PASS_THRU sel 'x; -- @END_PASS_THRU;", "PASS_THROUGH_TOKEN SEMICOLON"},
      {"@BEGIN_PASS_THRU never closed; sel", "PASS_THROUGH_TOKEN"},
      {"@begin_pass_thru", "AT_SIGN NAME"},
      {"?\\abc", "NAMED_QUESTIONMARK"},
      {"? abc", "QUESTIONMARK SPACES NAME"},
      {"%rowtype", "ROWTYPE"},
      {"%ROWTYPE", "UNEXPECTED_CHAR NAME"},
      {"abc!%^&", "NAME ERROR_TOKEN"},
      {"(+)<=<>>=>>**||*==*", "JOINPLUS LESSEQUAL NOTEQUAL GREATEREQUAL JAVA_REF POW CONCAT LEQJOIN REQJOIN"},
      // Identifier characters: Unicode 6.0 letters start a name, digits of
      // other scripts only continue one, later additions and the excluded
      // compatibility ideographs are no name characters.
      {"\xC3\xA9t\xC3\xA9", "NAME"},
      {"\xE4\xB8\x80", "NAME"},
      {"a\xD9\xA0", "NAME"},
      {"\xD9\xA0", "UNEXPECTED_CHAR"},
      {"\xEF\xA9\xAC", "UNEXPECTED_CHAR"},  // U+FA6C
      {"\xE0\xA2\xA0", "UNEXPECTED_CHAR"},  // U+08A0, assigned after 6.0
      // Categories as 6.0 had them, where later versions moved a character:
      // U+1885 was a letter (now a mark), U+19B0 and U+1CF2 were marks (now
      // letters), U+180E was a space separator (now a format character).
      {"\xE1\xA2\x85", "NAME"},
      {"\xE1\xA6\xB0", "UNEXPECTED_CHAR"},
      {"a\xE1\xA6\xB0", "NAME"},
      {"\xE1\xB3\xB2", "UNEXPECTED_CHAR"},
      {"a\xE1\xB3\xB2", "NAME"},
      {"a\xE1\xA0\x8E", "NAME UNEXPECTED_CHAR"},
      // Ill-formed UTF-8 is lexed, not thrown: each bad byte is U+FFFD.
      {"SELECT \xFF\xC0\x80", "KW_SELECT SPACES UNEXPECTED_CHAR UNEXPECTED_CHAR UNEXPECTED_CHAR"},
  };
  return cases;
}

TEST(Lexer, TokenTypes) {
  for (const auto& c : LexCases()) EXPECT_EQ(Lex(c.text).names, c.names) << c.text;
}

TEST(Lexer, TokensCarryThePositionAfterTheirLastCharacter) {
  auto a = Lex("SELECT a");
  EXPECT_EQ(a.names, "KW_SELECT SPACES NAME");
  EXPECT_EQ(a.columns, (std::vector<size_t>{6, 7, 8}));
  EXPECT_EQ(a.lines, (std::vector<size_t>{1, 1, 1}));

  auto b = Lex("-- r\nSELECT");
  EXPECT_EQ(b.columns, (std::vector<size_t>{4, 0, 6}));
  EXPECT_EQ(b.lines, (std::vector<size_t>{1, 2, 2}));
  EXPECT_EQ(b.texts[0], "-- r");  // the line end is not part of the comment

  // Columns count code points, not bytes.
  auto c = Lex("\xC3\xA9t\xC3\xA9 x");
  EXPECT_EQ(c.columns, (std::vector<size_t>{3, 4, 5}));

  auto d = Lex("@BEGIN_PASS_THRU a;b @END_PASS_THRU;");
  EXPECT_EQ(d.texts[0], "@BEGIN_PASS_THRU a;b @END_PASS_THRU");
}

// What a lexer made of a text, field by field, and what it reported.
struct Made {
  std::vector<std::string> tokens;
  std::vector<std::string> errors;
};

class ErrorRecorder : public antlr4::BaseErrorListener {
 public:
  void syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t line, size_t column, const std::string& msg,
                   std::exception_ptr) override {
    errors.push_back(std::to_string(line) + ":" + std::to_string(column) + " " + msg);
  }
  std::vector<std::string> errors;
};

std::string Fields(antlr4::Token* t) {
  return std::to_string(t->getTokenIndex()) + " type " + std::to_string(t->getType()) + " channel " +
         std::to_string(t->getChannel()) + " chars " + std::to_string(t->getStartIndex()) + ".." +
         std::to_string(t->getStopIndex()) + " at " + std::to_string(t->getLine()) + ":" +
         std::to_string(t->getCharPositionInLine()) + " '" + t->getText() + "'";
}

// `direct`: the lexer, engine and token stream the parse services make;
// else the generated lexer as the run time runs it.
Made LexWith(const std::string& text, bool direct) {
  auto stream = kv::korvelinparser::NewCharStream(text);
  kv::korvelinparser::KorvelinTokenFactory factory;
  std::unique_ptr<antlr4::Lexer> lexer;
  std::unique_ptr<antlr4::CommonTokenStream> tokens;
  if (direct) {
    lexer = std::make_unique<kv::korvelinparser::DirectLexer<KorvelinRyx1720IDLexer>>(stream.get());
    kv::korvelinparser::LexerSimulator::Install(*lexer);
  } else {
    lexer = std::make_unique<KorvelinRyx1720IDLexer>(stream.get());
  }
  lexer->setTokenFactory(&factory);
  ErrorRecorder recorder;
  lexer->removeErrorListeners();
  lexer->addErrorListener(&recorder);
  if (direct) {
    tokens = std::make_unique<kv::korvelinparser::GuardedTokenStream>(lexer.get());
  } else {
    tokens = std::make_unique<antlr4::CommonTokenStream>(lexer.get());
  }
  tokens->fill();
  Made out;
  for (antlr4::Token* t : tokens->getTokens()) out.tokens.push_back(Fields(t));
  out.errors = recorder.errors;
  return out;
}

// The lexers of the parse services match over the code points and their
// own edge rows, and hand what they cannot to the run time's engine; every
// token (kind, channel, characters, position, text) and every error report
// is the run time's. Each text is lexed first by ours and then by the run
// time (which then shares the DFA ours grew), and then again warm.
TEST(Lexer, DirectEngineAgreesWithTheRunTime) {
  std::vector<std::string> texts;
  for (const auto& c : LexCases()) texts.push_back(c.text);
  std::string script;
  for (const auto& c : LexCases()) script += c.text + "\n";
  texts.push_back(script);
  for (const char* extra : {
           "", " ", "\n\n", "SELECT a\r\n  FROM t\r\n WHERE b = 'x\ny'\n;", "\tsel\t*\tfrom\tt",
           // Names and literals across non-ASCII code points, and at the end of input.
           "SELECT na\xC3\xAFve, \xC3\xA9t\xC3\xA9x FROM caf\xC3\xA9", "SELECT 'd\xC3\xA9j\xC3\xA0' || x",
           "abc", "123", "1.5e", "'open", "\"open", "/* never closed\n sel", "-- to the end",
           "sel 1 -- r\nsel 2 /* a\nb */ sel 3", "@BEGIN_PASS_THRU\nline\n@END_PASS_THRU x\n@BEGIN_PASS_THRU y",
           "abc!%^& ~ ` \x01 \x7F sel", "\xFF\xFEsel\xC0", "\xE4\xB8\x80\xE4\xB8\x80 sel \xF0\x9F\x98\x80x",
       }) {
    texts.emplace_back(extra);
  }
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  for (int round = 0; round < 2; ++round) {
    for (const auto& text : texts) {
      const Made ours = LexWith(text, true);
      const Made runTime = LexWith(text, false);
      EXPECT_EQ(ours.tokens, runTime.tokens) << text;
      EXPECT_EQ(ours.errors, runTime.errors) << text;
    }
  }

  // One lexer given other inputs in turn, of either kind of stream.
  auto first = kv::korvelinparser::NewCharStream("SELECT a FROM t;");
  antlr4::ANTLRInputStream plain("sel b\n/* c */ x");
  auto third = kv::korvelinparser::NewCharStream("DELETE t;");
  kv::korvelinparser::DirectLexer<KorvelinRyx1720IDLexer> lexer(first.get());
  kv::korvelinparser::LexerSimulator::Install(lexer);
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& t : lexer.getAllTokens()) out.push_back(Fields(t.get()));
    return out;
  };
  auto want = [&](const std::string& text) {
    auto stream = kv::korvelinparser::NewCharStream(text);
    KorvelinRyx1720IDLexer runTime(stream.get());
    std::vector<std::string> out;
    for (auto& t : runTime.getAllTokens()) out.push_back(Fields(t.get()));
    return out;
  };
  EXPECT_EQ(names(), want("SELECT a FROM t;"));
  lexer.setInputStream(&plain);
  EXPECT_EQ(names(), want("sel b\n/* c */ x"));
  lexer.setInputStream(third.get());
  EXPECT_EQ(names(), want("DELETE t;"));
}

// The parse services' token stream moves and looks over an index of the
// tokens on its channel once it has read them all; every move and look
// gives what the run time's stream gives over the same tokens.
TEST(TokenStream, IndexedMovesAgreeWithTheRunTime) {
  for (const char* text : {"", "  ", "a", " a ", "SELECT a -- c\n, b /* x */ FROM t;\n", "a b  c\n\n", "/**/a/**/"}) {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    auto chars = kv::korvelinparser::NewCharStream(text);
    KorvelinRyx1720IDLexer lexer(chars.get());
    lexer.removeErrorListeners();
    kv::korvelinparser::GuardedTokenStream ours(&lexer);
    ours.fill();
    auto chars2 = kv::korvelinparser::NewCharStream(text);
    KorvelinRyx1720IDLexer lexer2(chars2.get());
    lexer2.removeErrorListeners();
    antlr4::CommonTokenStream runTime(&lexer2);
    runTime.fill();
    ASSERT_EQ(ours.size(), runTime.size()) << text;

    auto at = [](antlr4::Token* t) { return t == nullptr ? -1L : static_cast<long>(t->getTokenIndex()); };
    auto looks = [&](antlr4::BufferedTokenStream& s) {
      std::string out = std::to_string(s.index()) + ":";
      for (ssize_t k = -3; k <= 3; ++k) {
        antlr4::Token* t = s.LT(k);
        out += " " + std::to_string(at(t));
        // (The run time's LA reads the token LT gives.)
        if (t != nullptr) out += "/" + std::to_string(static_cast<long>(s.LA(k)));
      }
      return out;
    };
    for (size_t i = 0; i <= ours.size(); ++i) {
      ours.seek(i);
      runTime.seek(i);
      EXPECT_EQ(looks(ours), looks(runTime)) << text << " seek " << i;
    }
    ours.seek(0);
    runTime.seek(0);
    for (;;) {
      EXPECT_EQ(looks(ours), looks(runTime)) << text;
      const bool atEnd = runTime.LA(1) == antlr4::Token::EOF;
      if (atEnd) {
        EXPECT_THROW(runTime.consume(), antlr4::IllegalStateException) << text;
        EXPECT_THROW(ours.consume(), antlr4::IllegalStateException) << text;
        break;
      }
      runTime.consume();
      ours.consume();
    }
  }
}

}  // namespace
