/*
 * Answers token questions for the grammar's parser and records what a parse reveals as it goes:
 * the object kinds allowed at the completion marker, and the tokens where scopes begin and end.
 * The grammar's actions call these members in the middle of rules, so the results depend on where
 * the token stream stands at that moment. setObjectScope looks ahead and puts the stream back;
 * skipForeignSqlText consumes tokens, and flattenParameterText rebuilds the current node's
 * children.
 */
#include "korvelin/korvelinryx1720/parser_base.h"

#include "ParserRuleContext.h"
#include "Token.h"
#include "TokenStream.h"
#include "Vocabulary.h"

namespace kv::korvelinryx1720 {

// The token type's symbolic name decides, so the KW_ and UK_ spellings in the grammar make a word
// reserved or unreserved. rfind from position 0 can match just at the start, which makes it a
// prefix test.
bool KorvelinRyx1720ParserBase::HasPrefix(antlr4::Token* token, const char* prefix) const {
  if (token == nullptr || token->getType() == antlr4::Token::EOF) return false;
  return getVocabulary().getSymbolicName(token->getType()).rfind(prefix, 0) == 0;
}

bool KorvelinRyx1720ParserBase::IsReservedWord(antlr4::Token* t) const { return HasPrefix(t, "KW_"); }
bool KorvelinRyx1720ParserBase::IsUnreservedKeyword(antlr4::Token* t) const { return HasPrefix(t, "UK_"); }
bool KorvelinRyx1720ParserBase::IsKeyword(antlr4::Token* t) const { return IsReservedWord(t) || IsUnreservedKeyword(t); }
bool KorvelinRyx1720ParserBase::IsName(antlr4::Token* t) const { return t != nullptr && t->getType() == tokentype::NAME; }
bool KorvelinRyx1720ParserBase::IsComma(antlr4::Token* t) const { return t != nullptr && t->getType() == tokentype::COMMA; }
bool KorvelinRyx1720ParserBase::IsLeftParenthesis(antlr4::Token* t) const {
  return t != nullptr && t->getType() == tokentype::OPENPAREN;
}
bool KorvelinRyx1720ParserBase::IsRightParenthesis(antlr4::Token* t) const {
  return t != nullptr && t->getType() == tokentype::CLOSEPAREN;
}
bool KorvelinRyx1720ParserBase::IsDot(antlr4::Token* t) const { return t != nullptr && t->getType() == tokentype::DOT; }
bool KorvelinRyx1720ParserBase::IsAsterisk(antlr4::Token* t) const {
  return t != nullptr && t->getType() == tokentype::ASTERISK;
}

std::string KorvelinRyx1720ParserBase::GetParameterName(antlr4::Token* t) const {
  if (t == nullptr || t->getType() != tokentype::NAMED_QUESTIONMARK) return {};
  auto text = t->getText();
  return text.size() > 2 ? text.substr(2) : std::string();
}

void KorvelinRyx1720ParserBase::setObjectScope(std::initializer_list<int> kinds) {
  setObjectScope(kinds.begin(), kinds.size());
}

void KorvelinRyx1720ParserBase::setObjectScope(const std::vector<int>& kinds) {
  setObjectScope(kinds.data(), kinds.size());
}

void KorvelinRyx1720ParserBase::setObjectScope(const int* kinds, size_t count) {
  // Called at every name the grammar may complete; only a marker (an error
  // token) in the next seven tokens records a scope.
  if (!IncludeCompletions || !MayBeAhead(7, tokentype::ERROR_TOKEN)) return;
  antlr4::TokenStream* in = getTokenStream();
  in->LA(1);  // a stream that has read nothing yet has no index to return to
  const size_t index = in->index();
  const ssize_t marker = in->mark();
  // Puts the stream back on each early return below. The seek comes before the release, as the
  // mark is what keeps the saved position reachable in a stream that drops what it has passed.
  struct Restore {
    antlr4::TokenStream* in;
    size_t index;
    ssize_t marker;
    ~Restore() {
      in->seek(index);
      in->release(marker);
    }
  } restore{in, index, marker};

  antlr4::Token* t[7];
  bool reachable = false;
  for (int i = 0; i < 7; ++i) {
    t[i] = in->LT(i + 1);
    if (t[i]->getType() == tokentype::ERROR_TOKEN || t[i]->getType() == antlr4::Token::EOF) reachable = true;
  }
  if (!reachable) return;

  // Shapes: marker | p marker | p . marker | p . p marker | p . p . marker |
  // p . p . p marker, where p is a name part.
  std::vector<std::string> names;
  antlr4::Token* lastPart = nullptr;
  int pos = 0;
  // Name parts stand at even positions and dots at odd ones. In a.b.c!%^& the marker is at 5, the
  // last place it may be; in a.b.c.d!%^& position 5 is a dot and nothing is recorded.
  for (;; ++pos) {
    if (pos >= 7) return;
    antlr4::Token* tok = t[pos];
    if (tok->getType() == tokentype::ERROR_TOKEN) break;
    if (pos % 2 == 0) {
      if (pos > 4 || !(IsName(tok) || IsUnreservedKeyword(tok))) return;
      names.push_back(tok->getText());
      lastPart = tok;
    } else {
      if (pos > 4 || tok->getType() != tokentype::DOT) return;
    }
  }
  if (pos == 0) {
    names = {""};
  } else if (pos % 2 == 0) {
    names.push_back("");  // the marker follows a dot
  } else {
    // The marker must be glued to the last name part.
    if (t[pos]->getStartIndex() != lastPart->getStopIndex() + 1) return;
    if (names.back() == korvelinparser::FakeName()) names.back().clear();
  }

  // The first fitting call fixes the names, and later ones just add kinds. Negative kinds are
  // passed over, since the cast would turn them into huge bit numbers.
  if (!ScopeInfo) ScopeInfo = std::make_unique<korvelinparser::ScopeInfoStructInternal>(korvelinparser::ScopeBits{}, names);
  for (size_t i = 0; i < count; ++i)
    if (kinds[i] >= 0) ScopeInfo->AddScope(static_cast<unsigned>(kinds[i]));
}

void KorvelinRyx1720ParserBase::AddTokenInfo(antlr4::Token* token, int scope, korvelinparser::ScopeType type) {
  TokenInfo.push_back(korvelinparser::TokenInformation{token, scope, type});
}

void KorvelinRyx1720ParserBase::beginScope(int scope) {
  if (IncludeTokenInformation) AddTokenInfo(getTokenStream()->LT(1), scope, korvelinparser::kBeginScope);
}

// Takes the token last consumed, so it has to run after the construct's closing token is matched;
// beginScope and simpleScope take the next token and run before theirs.
void KorvelinRyx1720ParserBase::endScope(int scope) {
  if (IncludeTokenInformation) AddTokenInfo(getTokenStream()->LT(-1), scope, korvelinparser::kEndScope);
}

void KorvelinRyx1720ParserBase::simpleScope(int scope) {
  if (IncludeTokenInformation) AddTokenInfo(getTokenStream()->LT(1), scope, korvelinparser::kSimpleScope);
}

bool KorvelinRyx1720ParserBase::previousTokenIsSemicolon() {
  antlr4::Token* prev = getTokenStream()->LT(-1);
  return prev != nullptr && prev->getType() == tokentype::SEMICOLON;
}

void KorvelinRyx1720ParserBase::skipForeignSqlText() {
  antlr4::TokenStream* in = getTokenStream();
  for (;;) {
    size_t type = in->LA(1);
    if (type == antlr4::Token::EOF) return;
    // The parenthesis is left unread. One that no at sign follows counts as text, so nested or
    // unbalanced parentheses don't end the skip.
    if (type == tokentype::CLOSEPAREN && in->LA(2) == tokentype::AT_SIGN) return;
    matchWildcard();
  }
}

void KorvelinRyx1720ParserBase::flattenParameterText() {
  antlr4::ParserRuleContext* ctx = getContext();
  std::vector<antlr4::tree::ParseTree*> flat;
  // Depth first, in text order, without recursion (groups nest as deep as
  // the text does).
  std::vector<antlr4::tree::ParseTree*> pending(ctx->children.rbegin(), ctx->children.rend());
  while (!pending.empty()) {
    antlr4::tree::ParseTree* node = pending.back();
    pending.pop_back();
    if (auto* rule = dynamic_cast<antlr4::ParserRuleContext*>(node)) {
      // Children are pushed in reverse so that the leftmost is popped first, which keeps the
      // text's order.
      pending.insert(pending.end(), rule->children.rbegin(), rule->children.rend());
      continue;
    }
    // The leaf moves from its group's node to the rule's own, so its parent pointer has to follow
    // or a climb from the token would reach a node outside the tree.
    node->parent = ctx;
    flat.push_back(node);
  }
  ctx->children = std::move(flat);
}

}  // namespace kv::korvelinryx1720
