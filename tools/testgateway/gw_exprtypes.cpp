/*
 * Works out DECIMAL types for result columns that SQLite leaves without a declared type. While a
 * ColumnReads object lives, an authorizer callback records the table columns that statements read
 * as they are prepared, so the object has to exist before the prepare. decimalExpressions then
 * cuts the statement's own SQL text into tokens, splits the outermost select list into items,
 * strips aliases and runs a small recursive-descent parser over each item, resolving names against
 * the recorded reads. Whatever the parser cannot type becomes nullopt, and that column stays
 * untyped.
 */
#include "tools/testgateway/gw_exprtypes.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <strings.h>

#include "tools/testgateway/gw_codes.h"

namespace testgateway {
namespace {

struct Token {
  enum Kind { Name, Number, Text, Op } kind;
  std::string text;  // a name unquoted; an operator as written
};

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Spaces and comments leave no token, and an unclosed comment swallows the rest of the text.
std::vector<Token> tokens(const std::string& s) {
  std::vector<Token> out;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      std::string t;
      for (++i; i < s.size(); ++i) {
        if (s[i] != close) {
          t += s[i];
        } else if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
          // A doubled quote stands for one: 'it''s' yields it's. The increment here skips the
          // first quote and the loop's own increment the second. Square brackets have no such
          // escape.
          t += s[i++];
        } else {
          break;
        }
      }
      ++i;
      out.push_back({c == '\'' ? Token::Text : Token::Name, t});
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      // A sign belongs to the number only right after an exponent letter, so 1e-5 is one token
      // while 1-5 is three.
      while (j < s.size() && (wordChar(s[j]) || s[j] == '.' ||
                              ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E'))))
        ++j;
      out.push_back({Token::Number, s.substr(i, j - i)});
      i = j;
    } else if (wordChar(c)) {
      size_t j = i;
      while (j < s.size() && wordChar(s[j])) ++j;
      out.push_back({Token::Name, s.substr(i, j - i)});
      i = j;
    } else {
      // Only || is kept whole; other operators come out one character at a time.
      const bool pipes = c == '|' && i + 1 < s.size() && s[i + 1] == '|';
      out.push_back({Token::Op, s.substr(i, pipes ? 2 : 1)});
      i += pipes ? 2 : 1;
    }
  }
  return out;
}

bool isWord(const Token& t, const char* word) { return t.kind == Token::Name && strcasecmp(t.text.c_str(), word) == 0; }
bool isOp(const Token& t, const char* op) { return t.kind == Token::Op && t.text == op; }

// The select list of a statement's first SELECT at the outermost level, one
// run of tokens per item; empty when there is none.
std::vector<std::vector<Token>> selectItems(const std::vector<Token>& ts) {
  static constexpr const char* kEnds[] = {"FROM", "WHERE",  "GROUP",     "HAVING", "ORDER",
                                          "LIMIT", "UNION", "INTERSECT", "EXCEPT", "WINDOW"};
  std::vector<std::vector<Token>> items;
  int depth = 0;
  size_t i = 0;
  for (; i < ts.size(); ++i) {
    // Depth counting passes over a SELECT in parentheses, so in "WITH c AS (SELECT a FROM t)
    // SELECT b FROM c" the list found is that of the second SELECT.
    if (isOp(ts[i], "(")) ++depth;
    if (isOp(ts[i], ")")) --depth;
    if (depth == 0 && isWord(ts[i], "SELECT")) break;
  }
  if (i == ts.size()) return items;
  ++i;
  if (i < ts.size() && (isWord(ts[i], "DISTINCT") || isWord(ts[i], "ALL"))) ++i;
  items.emplace_back();
  for (depth = 0; i < ts.size(); ++i) {
    const Token& t = ts[i];
    // End words count only outside parentheses; the FROM of a scalar subquery stays inside its
    // item.
    if (depth == 0 && (isOp(t, ";") || std::any_of(std::begin(kEnds), std::end(kEnds),
                                                   [&](const char* w) { return isWord(t, w); })))
      break;
    if (isOp(t, "(")) ++depth;
    if (isOp(t, ")")) --depth;
    // A comma between function arguments, as in MAX(a, b), does not start a new item.
    if (depth == 0 && isOp(t, ",")) {
      items.emplace_back();
      continue;
    }
    items.back().push_back(t);
  }
  return items;
}

// An item without its alias ("x AS a", "x a").
std::vector<Token> withoutAlias(std::vector<Token> item) {
  const size_t n = item.size();
  // The AS form is tested first so that both tokens go. Otherwise a last name is an alias only
  // after a non-operator or a closing parenthesis: "SUM(x) s" loses s, while "t.a" and "a + b"
  // stay whole.
  if (n >= 3 && item[n - 1].kind == Token::Name && isWord(item[n - 2], "AS")) {
    item.resize(n - 2);
  } else if (n >= 2 && item[n - 1].kind == Token::Name &&
             (item[n - 2].kind != Token::Op || isOp(item[n - 2], ")"))) {
    item.pop_back();
  }
  return item;
}

bool isStar(const std::vector<Token>& item) { return !item.empty() && isOp(item.back(), "*") && (item.size() == 1 || isOp(item[item.size() - 2], ".")); }

// A numeric operand: DECIMAL, or an integer of `precision` digits.
struct Operand {
  // False for integers; an expression made of integers alone gets no type in decimalExpressions.
  bool decimal = false;
  int precision = 0, scale = 0;
};

// Each grammar level calls the next tighter one (sum, product, unary, primary) and moves pos_ past
// what it consumed; nullopt from any level abandons the whole expression. The tokens are held by
// reference and must outlive the typer.
class ExpressionTyper {
 public:
  ExpressionTyper(const std::vector<Token>& ts, std::optional<ColumnType> (*lookup)(const void*, const std::string&),
                  const void* reads)
      : ts_(ts), lookup_(lookup), reads_(reads) {}

  std::optional<Operand> whole() {
    auto v = sum();
    // Leftover tokens mean an operator the grammar lacks: "a / b" stops after a and is refused
    // rather than typed as a.
    if (!v || pos_ != ts_.size()) return std::nullopt;
    return v;
  }

 private:
  bool at(const char* op) const { return pos_ < ts_.size() && isOp(ts_[pos_], op); }

  std::optional<Operand> sum() {
    auto a = product();
    while (a && (at("+") || at("-"))) {
      ++pos_;
      auto b = product();
      if (!b) return std::nullopt;
      // One more whole digit leaves room for the carry: DECIMAL(10,2) + DECIMAL(8,4) has scale 4
      // and max(8, 4) + 1 = 9 whole digits, giving DECIMAL(13,4).
      const int scale = std::max(a->scale, b->scale);
      const int whole = std::max(a->precision - a->scale, b->precision - b->scale) + 1;
      a = Operand{a->decimal || b->decimal, std::min(38, whole + scale), scale};
    }
    return a;
  }

  std::optional<Operand> product() {
    auto a = unary();
    while (a && at("*")) {
      ++pos_;
      auto b = unary();
      if (!b) return std::nullopt;
      // DECIMAL(10,2) times an INTEGER column gives precision 10 + 10 = 20 and scale 2. Only the
      // precision is capped here; decimalExpressions turns away a scale above 38.
      a = Operand{a->decimal || b->decimal, std::min(38, a->precision + b->precision), a->scale + b->scale};
    }
    return a;
  }

  std::optional<Operand> unary() {
    if (at("-") || at("+")) {
      ++pos_;
      return unary();
    }
    return primary();
  }

  std::optional<Operand> primary() {
    if (pos_ >= ts_.size()) return std::nullopt;
    const Token& t = ts_[pos_++];
    if (isOp(t, "(")) {
      auto v = sum();
      if (!v || !at(")")) return std::nullopt;
      ++pos_;
      return v;
    }
    if (t.kind == Token::Number) {
      // Exponent and hexadecimal literals are not DECIMAL, so they end the typing.
      if (t.text.find_first_of("eExX") != std::string::npos) return std::nullopt;
      const size_t point = t.text.find('.');
      // 12.50 counts four digits with scale 2; 5 has no point and stays an integer of one digit.
      const int digits = int(std::count_if(t.text.begin(), t.text.end(), ::isdigit));
      const int scale = point == std::string::npos ? 0 : int(t.text.size() - point - 1);
      return Operand{point != std::string::npos, std::max(1, digits), scale};
    }
    if (t.kind != Token::Name) return std::nullopt;
    if (isWord(t, "CAST") && at("(")) return cast();
    if (at("(")) {
      const bool isSum = strcasecmp(t.text.c_str(), "SUM") == 0;
      if (!isSum && strcasecmp(t.text.c_str(), "MIN") != 0 && strcasecmp(t.text.c_str(), "MAX") != 0 &&
          strcasecmp(t.text.c_str(), "ABS") != 0)
        return std::nullopt;
      ++pos_;
      if (pos_ < ts_.size() && (isWord(ts_[pos_], "DISTINCT") || isWord(ts_[pos_], "ALL"))) ++pos_;
      auto v = sum();
      // Only one argument is accepted: in MAX(a, b) the comma stands where the closing parenthesis
      // is needed, so the result is nullopt.
      if (!v || !at(")")) return std::nullopt;
      ++pos_;
      // SUM over DECIMAL(10,2) becomes DECIMAL(38,2); a SUM of integers keeps its operand's
      // precision.
      if (isSum && v->decimal) v->precision = 38;
      return v;
    }
    std::string column = t.text;
    // The qualifier is dropped, so the lookup has to settle by column name alone and refuses names
    // whose declared types differ.
    while (at(".") && pos_ + 1 < ts_.size() && ts_[pos_ + 1].kind == Token::Name) {
      column = ts_[pos_ + 1].text;  // a qualified name: its last part
      pos_ += 2;
    }
    auto type = lookup_(reads_, column);
    if (!type) return std::nullopt;
    return operandOf(*type);
  }

  // CAST(expression AS type): the type named, whatever the expression is.
  std::optional<Operand> cast() {
    // Entered with pos_ on the opening parenthesis, which makes the outer level depth 1. The AS of
    // a nested CAST lies deeper and is not mistaken for this one's.
    size_t depth = 0, as = 0, close = 0;
    for (size_t k = pos_; k < ts_.size() && close == 0; ++k) {
      if (isOp(ts_[k], "(")) ++depth;
      else if (isOp(ts_[k], ")") && --depth == 0) close = k;
      else if (depth == 1 && isWord(ts_[k], "AS")) as = k;
    }
    if (close == 0 || as == 0) return std::nullopt;
    std::string type;
    for (size_t k = as + 1; k < close; ++k) {
      if (ts_[k].kind == Token::Name && ts_[k - 1].kind == Token::Name) type += ' ';
      type += ts_[k].text;
    }
    pos_ = close + 1;
    auto declared = declaredType(type);
    if (!declared) return std::nullopt;
    return operandOf(*declared);
  }

  // Integer types enter the arithmetic with the digit count of their largest value, such as 5 for
  // SMALLINT (32767) and 10 for INTEGER (2147483647).
  static std::optional<Operand> operandOf(const ColumnType& type) {
    switch (type.code) {
      case kDecimal: return Operand{true, type.precision, type.scale};
      case kInteger: return Operand{false, 10, 0};
      case kSmallint: return Operand{false, 5, 0};
      case kBigint: return Operand{false, 19, 0};
      case kByteint: return Operand{false, 3, 0};
      default: return std::nullopt;
    }
  }
  const std::vector<Token>& ts_;
  std::optional<ColumnType> (*lookup_)(const void*, const std::string&);
  const void* reads_;
  size_t pos_ = 0;
};

}  // namespace

// A connection holds one authorizer, so this replaces any set before, and two of these objects
// must not overlap on the same connection. SQLite keeps the pointer to this object, which is why
// it cannot be copied.
ColumnReads::ColumnReads(sqlite3* db) : db_(db) { sqlite3_set_authorizer(db_, &ColumnReads::note, this); }

// Without this, a later prepare would call note with a pointer to a destroyed object.
ColumnReads::~ColumnReads() { sqlite3_set_authorizer(db_, nullptr, nullptr); }

// Records and never refuses: SQLITE_OK lets every action through. SQLite passes an empty column
// name when a table is used without reading a column, as in COUNT(*), and such reads are left out.
int ColumnReads::note(void* self, int action, const char* table, const char* column, const char* schema, const char*) {
  if (action == SQLITE_READ && table && column && *column)
    static_cast<ColumnReads*>(self)->reads_.push_back({schema ? schema : "main", table, column});
  return SQLITE_OK;
}

std::vector<std::optional<ColumnType>> ColumnReads::decimalExpressions(sqlite3_stmt* st) const {
  const int n = sqlite3_column_count(st);
  std::vector<std::optional<ColumnType>> out(size_t(n > 0 ? n : 0));
  const char* sql = sqlite3_sql(st);
  bool expressions = false;
  // The text is parsed only if at least one column lacks a declared type; otherwise all entries
  // stay nullopt.
  for (int j = 0; j < n && !expressions; ++j) expressions = !sqlite3_column_decltype(st, j);
  if (!sql || !expressions) return out;
  std::vector<std::vector<Token>> items = selectItems(tokens(sql));
  // Items before a star name the first columns, items after it the last.
  size_t firstStar = items.size(), lastStar = items.size();
  for (size_t k = 0; k < items.size(); ++k)
    if (isStar(items[k])) {
      if (firstStar == items.size()) firstStar = k;
      lastStar = k;
    }
  // Without a star, items and columns must match one to one, or types could land on the wrong
  // columns.
  if (firstStar == items.size() && items.size() != size_t(n)) return out;
  auto lookup = [](const void* self, const std::string& column) -> std::optional<ColumnType> {
    const ColumnReads& r = *static_cast<const ColumnReads*>(self);
    std::optional<ColumnType> found;
    std::string declaredOnce;
    for (const Read& read : r.reads_) {
      if (strcasecmp(read.column.c_str(), column.c_str()) != 0) continue;
      const char* declared = nullptr;
      if (sqlite3_table_column_metadata(r.db_, read.schema.c_str(), read.table.c_str(), read.column.c_str(),
                                        &declared, nullptr, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::nullopt;
      std::string d = declared ? declared : "";
      // Reads from anywhere in the statement count. Two columns of the same name are accepted if
      // their declared types agree, ignoring case; DECIMAL(10,2) in one table and DECIMAL(12,2) in
      // another give nullopt.
      if (found && strcasecmp(d.c_str(), declaredOnce.c_str()) != 0) return std::nullopt;  // two columns of the name
      declaredOnce = d;
      found = declaredType(d);
      if (!found) return std::nullopt;
    }
    return found;
  };
  for (size_t k = 0; k < items.size(); ++k) {
    // Between two stars an item's column number is unknown, since a star's width is.
    if (isStar(items[k]) || (k > firstStar && k < lastStar)) continue;
    // Items after the last star are counted from the end: for "a*2, t.*, b*2" with 6 columns, the
    // third item is column 6 - (3 - 2) = 5. If the subtraction wraps below zero, the huge result
    // fails the range check that follows.
    const size_t column = k < firstStar ? k : size_t(n) - (items.size() - k);
    if (column >= size_t(n) || sqlite3_column_decltype(st, int(column))) continue;
    std::vector<Token> expr = withoutAlias(items[k]);
    auto v = ExpressionTyper(expr, lookup, this).whole();
    // Integer results and scales too large for a DECIMAL keep no type here.
    if (!v || !v->decimal || v->scale > 38) continue;
    const int precision = std::max(v->precision, v->scale);
    out[column] = ColumnType{kDecimal, decimalWidth(unsigned(precision)), uint8_t(precision), uint8_t(v->scale)};
  }
  return out;
}

}  // namespace testgateway
