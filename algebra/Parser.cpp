#include "algebra/Parser.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "query/Value.h"
#include "storage/Blanks.h"

namespace dbms::algebra {
namespace {

struct Token {
  enum Kind {
    kName,
    kInteger,
    kDecimal,
    kString,
    kOperator,   // a backslash word: \select, \union, \list, ...
    kSubscript,  // "_{" right after an operator
    kRightBrace,
    kLeftParen,
    kRightParen,
    kComma,
    kSemicolon,
    kAssign,
    kColon,
    kDot,
    kSymbol,    // + - * / % || = <> != < <= > >=
    kArrow,     // ← or →, of a rename by names
    kRelation,  // a relation in braces: text, what stands between them
    kEnd
  };
  Kind kind = kEnd;
  std::string text;  // a name, a word, a literal's value, a symbol
  size_t offset = 0;
  bool quoted = false;  // a name in backquotes, never a keyword
  bool sign = false;    // an operator written as its sign
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool startsName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 128;
}
bool inName(char c) { return startsName(c) || isDigit(c); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool sameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr std::string_view kKeywords[] = {"and",  "or",    "xor", "not",
                                          "like", "ilike", "is",  "null",
                                          "true", "false", "as",  "analyze"};

bool isKeyword(std::string_view word) {
  for (std::string_view keyword : kKeywords) {
    if (sameWord(word, keyword)) return true;
  }
  return false;
}

// Reads the quoted text that starts at i (its quote), the quote doubled
// inside; i ends after the closing quote. False when it never closes.
bool readQuoted(std::string_view text, size_t& i, std::string& value) {
  const char quote = text[i++];
  while (i < text.size()) {
    if (text[i] == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        value += quote;
        i += 2;
        continue;
      }
      ++i;
      return true;
    }
    value += text[i++];
  }
  return false;
}

// Whether an operator's sign is a Greek letter (σ, π, ρ, γ, τ), whose
// UTF-8 begins with 0xCE or 0xCF, rather than a symbol such as ⋈ or ×.
bool isLetterSign(std::string_view sign) {
  const auto lead = static_cast<unsigned char>(sign[0]);
  return lead == 0xCE || lead == 0xCF;
}

// An operator's textbook sign at text's i, and its length in bytes.
struct SignFound {
  const OperatorInfo* info = nullptr;
  size_t length = 0;
};

// The operator whose textbook sign, or other sign, starts text at i, if
// one does. A Greek letter is a sign only where no name goes on after it,
// or where its subscript follows, so that a name such as τιμή stays a name.
SignFound signAt(std::string_view text, size_t i) {
  if (static_cast<unsigned char>(text[i]) < 128) return {};
  for (const OperatorInfo& info : operators()) {
    for (std::string_view sign : {info.symbol, info.otherSymbol}) {
      if (sign.empty() || text.substr(i, sign.size()) != sign) continue;
      const size_t after = i + sign.size();
      const bool subscript = text.substr(after, 2) == "_{";
      if (isLetterSign(sign) && after < text.size() && inName(text[after]) &&
          !subscript) {
        return {};
      }
      return {&info, sign.size()};
    }
  }
  return {};
}

// The signs of conditions and of renames as textbooks and other tools
// write them, each read as the token it stands for.
struct ConditionSign {
  std::string_view sign;
  Token::Kind kind;
  std::string_view text;
};
constexpr ConditionSign kConditionSigns[] = {
    {"≠", Token::kSymbol, "<>"}, {"≤", Token::kSymbol, "<="},
    {"≥", Token::kSymbol, ">="}, {"∧", Token::kName, "and"},
    {"∨", Token::kName, "or"},   {"⊻", Token::kName, "xor"},
    {"¬", Token::kName, "not"},  {"←", Token::kArrow, "←"},
    {"→", Token::kArrow, "→"},
};

const ConditionSign* conditionSignAt(std::string_view text, size_t i) {
  if (static_cast<unsigned char>(text[i]) < 128) return nullptr;
  for (const ConditionSign& sign : kConditionSigns) {
    if (text.substr(i, sign.sign.size()) == sign.sign) return &sign;
  }
  return nullptr;
}

// Whether a sign that is no letter (⋈, ×, ∪, ≠, ∧, →, ...) starts text at
// i: it ends a name that runs into it.
bool symbolAt(std::string_view text, size_t i) {
  const SignFound found = signAt(text, i);
  if (found.info != nullptr) {
    return !isLetterSign(text.substr(i, found.length));
  }
  return conditionSignAt(text, i) != nullptr;
}

Result<std::vector<Token>> lex(std::string_view text) {
  std::vector<Token> tokens;
  size_t i = 0;
  auto add = [&](Token::Kind kind, size_t start, size_t length) {
    Token token;
    token.kind = kind;
    token.offset = start;
    token.text = std::string(text.substr(start, length));
    tokens.push_back(std::move(token));
    i = start + length;
  };
  while (i < text.size()) {
    const char c = text[i];
    const char after = i + 1 < text.size() ? text[i + 1] : '\0';
    if (isBlank(c)) {
      ++i;
    } else if ((c == '-' && after == '-') || (c == '/' && after == '/')) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && after == '*') {
      size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) {
        return Failure{"a comment without its closing */", i};
      }
      i = end + 2;
    } else if (const SignFound sign = signAt(text, i); sign.info != nullptr) {
      // The sign reads as its backslash word.
      const size_t start = i;
      add(Token::kOperator, start, sign.length);
      tokens.back().text = std::string(sign.info->keyword);
      tokens.back().sign = true;
      if (i + 1 < text.size() && text[i] == '_' && text[i + 1] == '{') {
        add(Token::kSubscript, i, 2);
      }
    } else if (const ConditionSign* sign = conditionSignAt(text, i)) {
      add(sign->kind, i, sign->sign.size());
      tokens.back().text = std::string(sign->text);
    } else if (startsName(c)) {
      size_t start = i;
      while (i < text.size() && inName(text[i]) && !symbolAt(text, i)) ++i;
      add(Token::kName, start, i - start);
    } else if (c == '`') {
      Token token;
      token.kind = Token::kName;
      token.offset = i;
      token.quoted = true;
      if (!readQuoted(text, i, token.text)) {
        return Failure{"a name without its closing `", token.offset};
      }
      if (token.text.empty()) return Failure{"an empty name", token.offset};
      tokens.push_back(std::move(token));
    } else if (isDigit(c)) {
      size_t start = i;
      while (i < text.size() && isDigit(text[i])) ++i;
      Token::Kind kind = Token::kInteger;
      if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i;
        kind = Token::kDecimal;
      }
      if (i < text.size() && startsName(text[i]) && !symbolAt(text, i)) {
        return Failure{"a number that runs into a name", start};
      }
      add(kind, start, i - start);
    } else if (c == '"' || c == '\'') {
      Token token;
      token.kind = Token::kString;
      token.offset = i;
      if (!readQuoted(text, i, token.text)) {
        return Failure{std::string("a string without its closing ") + c,
                       token.offset};
      }
      tokens.push_back(std::move(token));
    } else if (c == '\\') {
      size_t start = i++;
      while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') ||
                                 (text[i] >= 'A' && text[i] <= 'Z'))) {
        ++i;
      }
      if (i == start + 1) return Failure{"\\ without an operator", start};
      add(Token::kOperator, start + 1, i - start - 1);
      tokens.back().offset = start;
      if (i + 1 < text.size() && text[i] == '_' && text[i + 1] == '{') {
        add(Token::kSubscript, i, 2);
      }
    } else if (c == '{') {
      // A relation written out: read by its own rules, as a whole.
      const size_t start = i++;
      RelationScan scan;
      bool skip = false;
      for (; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (scan.take(text[i], next, skip)) break;
        if (skip) ++i;
      }
      if (i == text.size()) {
        return Failure{"a relation without its closing }", start};
      }
      add(Token::kRelation, start + 1, i - start - 1);
      tokens.back().offset = start;
      ++i;
    } else if (c == '}') {
      add(Token::kRightBrace, i, 1);
    } else if (c == '(') {
      add(Token::kLeftParen, i, 1);
    } else if (c == ')') {
      add(Token::kRightParen, i, 1);
    } else if (c == ',') {
      add(Token::kComma, i, 1);
    } else if (c == ';') {
      add(Token::kSemicolon, i, 1);
    } else if (c == ':' && after == '=') {
      add(Token::kAssign, i, 2);
    } else if (c == ':') {
      add(Token::kColon, i, 1);
    } else if (c == '.') {
      add(Token::kDot, i, 1);
    } else if (c == '|' && after == '|') {
      add(Token::kSymbol, i, 2);
    } else if ((c == '<' && (after == '>' || after == '=')) ||
               (c == '>' && after == '=') || (c == '!' && after == '=') ||
               (c == '=' && after == '=')) {
      // != and SQLite's == are <> and =.
      add(Token::kSymbol, i, 2);
      if (c == '!') tokens.back().text = "<>";
      if (c == '=') tokens.back().text = "=";
    } else if (c == '=' || c == '<' || c == '>' || c == '+' || c == '-' ||
               c == '*' || c == '/' || c == '%') {
      add(Token::kSymbol, i, 1);
    } else if (c == '!') {
      // RelaX's not.
      add(Token::kName, i, 1);
      tokens.back().text = "not";
    } else {
      return Failure{"unexpected character \"" + std::string(1, c) + "\"", i};
    }
  }
  Token end;
  end.offset = text.size();
  tokens.push_back(end);
  return tokens;
}

// The text between two quotes, each quote inside doubled.
std::string quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  return out + quote;
}

std::string shown(const Token& token) {
  switch (token.kind) {
    case Token::kEnd:
      return "the end of the statement";
    case Token::kString:
      return quoteString(token.text);
    case Token::kOperator:
      return "\"\\" + token.text + "\"";
    case Token::kName:
      return token.quoted ? quoteName(token.text) : "\"" + token.text + "\"";
    case Token::kRelation:
      return "a relation in braces";
    default:
      return "\"" + token.text + "\"";
  }
}

// The types a column of a relation in braces may name, each with the
// word it is kept as.
struct TypeWord {
  std::string_view word;
  std::string_view kept;
};
constexpr TypeWord kTypeWords[] = {
    {"number", "number"},   {"integer", "integer"}, {"int", "integer"},
    {"decimal", "decimal"}, {"numeric", "decimal"}, {"string", "text"},
    {"text", "text"},       {"boolean", "boolean"}, {"bool", "boolean"},
    {"date", "date"},
};

// Reads a relation written out in braces, as RelaX writes one, from text,
// what stands between the braces, which begins at offset base of the
// statement: a line of column names, each perhaps followed by ":" and its
// type, then a line of values a row, separated by commas. A value stands in
// single or double quotes (the quote doubled inside), or runs to the next
// comma or the line's end, quotes and all, the blanks around it dropped. Blank
// lines and lines that begin with "--" or "//" are skipped.
std::optional<Failure> readRelation(std::string_view text, size_t base,
                                    Query& out) {
  size_t i = 0;
  auto spaces = [&] {
    while (i < text.size() && text[i] != '\n' && isBlank(text[i])) ++i;
  };
  auto lineEnds = [&] { return i == text.size() || text[i] == '\n'; };
  // Past blank and comment lines, to the next line that holds something.
  auto nextLine = [&] {
    while (true) {
      spaces();
      if (i < text.size() && text[i] == '\n') {
        ++i;
      } else if (text.substr(i, 2) == "--" || text.substr(i, 2) == "//") {
        while (!lineEnds()) ++i;
      } else {
        return i < text.size();
      }
    }
  };
  auto failAt = [&](size_t at, std::string message) {
    return Failure{std::move(message), base + at};
  };
  if (!nextLine()) {
    return failAt(i, "a relation in braces needs a line of column names");
  }
  while (true) {
    spaces();
    const size_t start = i;
    std::string column;
    if (i < text.size() && text[i] == '`') {
      if (!readQuoted(text, i, column) || column.empty()) {
        return failAt(start, "expected a column name");
      }
    } else {
      while (i < text.size() && inName(text[i])) ++i;
      column = std::string(text.substr(start, i - start));
      if (column.empty() || isDigit(column[0])) {
        return failAt(start, "expected a column name");
      }
    }
    for (const std::string& other : out.columns) {
      if (other == column) {
        return failAt(start,
                      "column name " + quoteName(column) + " is given twice");
      }
    }
    out.columns.push_back(std::move(column));
    out.columnOffsets.push_back(base + start);
    spaces();
    std::string type;
    if (i < text.size() && text[i] == ':') {
      ++i;
      spaces();
      const size_t at = i;
      while (i < text.size() && inName(text[i])) ++i;
      const std::string word = lowerCase(std::string(text.substr(at, i - at)));
      for (const TypeWord& known : kTypeWords) {
        if (word == known.word) type = known.kept;
      }
      if (type.empty()) {
        return failAt(at,
                      "expected a type (number, string, boolean or "
                      "date)");
      }
      spaces();
    }
    out.types.push_back(std::move(type));
    if (lineEnds()) break;
    if (text[i] != ',') return failAt(i, "expected \",\" or a new line");
    ++i;
  }
  const size_t width = out.columns.size();
  while (nextLine()) {
    const size_t row = i;
    size_t count = 0;
    while (true) {
      spaces();
      Field field;
      field.offset = base + i;
      if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
        field.quoted = true;
        readQuoted(text, i, field.text);  // the lexer found it closed
        spaces();
      } else {
        const size_t start = i;
        while (!lineEnds() && text[i] != ',') ++i;
        size_t end = i;
        while (end > start && isBlank(text[end - 1])) --end;
        field.text = std::string(text.substr(start, end - start));
      }
      if (++count > width) {
        return failAt(field.offset - base,
                      "a row with more values than the relation's " +
                          std::to_string(width) +
                          (width == 1 ? " column" : " columns"));
      }
      out.values.push_back(std::move(field));
      if (lineEnds()) break;
      if (text[i] != ',') return failAt(i, "expected \",\" or a new line");
      ++i;
    }
    if (count < width) {
      return failAt(row, "a row of " + std::to_string(count) +
                             (count == 1 ? " value" : " values") +
                             " where the relation has " +
                             std::to_string(width) + " columns");
    }
  }
  return std::nullopt;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens(std::move(tokens)) {}

  Result<Statement> statement() {
    Statement s;
    const Token& first = peek();
    if (first.kind == Token::kSemicolon) {
      s.kind = Statement::kEmpty;
    } else if (first.kind == Token::kOperator && isCommand(first.text)) {
      const std::string word = take().text;
      if (word == "list") s.kind = Statement::kList;
      if (word == "help") s.kind = Statement::kHelp;
      if (word == "quit") s.kind = Statement::kQuit;
      if (word == "save") {
        s.kind = Statement::kSave;
        if (peek().kind != Token::kName) return expected("a file name");
        s.name = take().text;
      }
      if (word == "sql") {
        s.kind = Statement::kSql;
        if (!query(s.query)) return failure;
      }
      if (word == "explain") {
        s.kind = Statement::kExplain;
        if (isWord("analyze")) {
          take();
          s.analyze = true;
        }
        if (!query(s.query)) return failure;
      }
    } else if (first.kind == Token::kName && assignsHere()) {
      s.kind = Statement::kAssign;
      s.name = take().text;
      if (take().kind == Token::kColon) take();  // the "-" of ":-"
      if (!query(s.query)) return failure;
    } else {
      s.kind = Statement::kQuery;
      if (!query(s.query)) return failure;
    }
    if (peek().kind != Token::kSemicolon) {
      return expected(
          s.kind == Statement::kQuery || s.kind == Statement::kAssign ||
                  s.kind == Statement::kExplain || s.kind == Statement::kSql
              ? "a binary operator or \";\""
              : "\";\"");
    }
    take();
    if (peek().kind != Token::kEnd) return expected("the end of the statement");
    return s;
  }

 private:
  static bool isCommand(const std::string& word) {
    for (const CommandInfo& command : commands()) {
      if (command.keyword.substr(1) == word) return true;
    }
    return false;
  }

  const Token& peek(size_t ahead = 0) const {
    return tokens[std::min(index + ahead, tokens.size() - 1)];
  }
  const Token& take() {
    return tokens[index < tokens.size() - 1 ? index++ : index];
  }
  bool isWord(std::string_view word) const {
    return peek().kind == Token::kName && !peek().quoted &&
           sameWord(peek().text, word);
  }
  bool isSymbol(std::string_view symbol) const {
    return peek().kind == Token::kSymbol && peek().text == symbol;
  }

  // Whether ":=" follows the name at the cursor, or ":-" as radb writes
  // it (which no query begins with, while ":" and "-" stay apart in the
  // subscript of \aggr_{g:-sum(x)}), or "←" as textbooks write it, or "="
  // as RelaX does.
  bool assignsHere() const {
    const Token& after = peek(1);
    if (after.kind == Token::kAssign) return true;
    if (after.kind == Token::kArrow) return after.text == "←";
    if (after.kind == Token::kSymbol && after.text == "=") return true;
    const Token& minus = peek(2);
    return after.kind == Token::kColon && minus.kind == Token::kSymbol &&
           minus.text == "-" && minus.offset == after.offset + 1;
  }

  Failure expected(const std::string& what) const {
    return Failure{
        "syntax error: expected " + what + ", found " + shown(peek()),
        peek().offset};
  }
  bool fail(Failure f) {
    failure = std::move(f);
    return false;
  }
  // Enters one level of nesting at the token of that offset; false,
  // failed, past the limit.
  bool enter(size_t offset) {
    if (++depth <= kMaxNesting) return true;
    return fail(Failure{"nested too deeply: more than " +
                            std::to_string(kMaxNesting) + " levels",
                        offset});
  }

  // The binary operator at the cursor, if there is one: a backslash word
  // or a sign, or a symbol that is an operator's other sign ("-").
  const OperatorInfo* binaryHere() const { return binaryOf(peek()); }

  // The binary operator that token names, if it names one.
  static const OperatorInfo* binaryOf(const Token& token) {
    if (token.kind == Token::kSymbol) {
      for (const OperatorInfo& info : operators()) {
        if (info.operands == 2 && info.otherSymbol == token.text) {
          return &info;
        }
      }
      return nullptr;
    }
    if (token.kind != Token::kOperator) return nullptr;
    const OperatorInfo* info = findOperator(token.text);
    return info != nullptr && info->operands == 2 ? info : nullptr;
  }

  // Binary operators over unary operands, with a stack of operators
  // waiting for their right operand: an operator takes the operands before
  // it once one of a looser or equal level follows, so that each level
  // groups from the left. Only parentheses recurse.
  bool query(Query& out) {
    std::vector<Query> operands(1);
    std::vector<Query> waiting;  // operators without their operands yet
    if (!unary(operands.back())) return false;
    auto reduce = [&] {
      Query node = std::move(waiting.back());
      waiting.pop_back();
      Query right = std::move(operands.back());
      operands.pop_back();
      node.children.push_back(std::move(operands.back()));
      node.children.push_back(std::move(right));
      operands.back() = std::move(node);
    };
    while (const OperatorInfo* info = binaryHere()) {
      while (!waiting.empty() &&
             infoOf(waiting.back().op).level <= info->level) {
        reduce();
      }
      Query node;
      node.op = info->op;
      const Token& op = take();
      node.offset = op.offset;
      if (peek().kind == Token::kSubscript) {
        if (info->subscript == Subscript::kNone) {
          return fail(
              expected("an operand after \\" + std::string(info->keyword)));
        }
        take();
        if (!condition(node) || !closeSubscript()) return false;
      } else if (info->subscript == Subscript::kCondition) {
        return fail(expected("\"_{\" after \\" + std::string(info->keyword)));
      } else if (op.sign && info->subscript == Subscript::kOptionalCondition) {
        bareJoinCondition(node);
      }
      waiting.push_back(std::move(node));
      operands.emplace_back();
      if (!unary(operands.back())) return false;
    }
    while (!waiting.empty()) reduce();
    out = std::move(operands.back());
    return true;
  }

  // A chain of unary operators is read in a loop and nested afterwards, so
  // that its length costs no stack. An operator that takes the whole
  // expression to its right (\aggr, \sort, \limit) ends the chain, its
  // operand read as a query of its own.
  bool unary(Query& out) {
    std::vector<Query> chain;
    bool loose = false;
    while (peek().kind == Token::kOperator) {
      const OperatorInfo* info = findOperator(peek().text);
      if (info == nullptr || info->operands != 1) break;
      Query node;
      node.op = info->op;
      const Token& op = take();
      node.offset = op.offset;
      if (peek().kind == Token::kSubscript) {
        take();
        if (!subscript(*info, node) || !closeSubscript()) return false;
      } else if (op.sign) {
        if (!bareSubscript(*info, node)) return false;
      } else {
        return fail(expected("\"_{\" after \\" + std::string(info->keyword)));
      }
      chain.push_back(std::move(node));
      if (info->level > 0) {
        loose = true;
        break;
      }
    }
    if (loose) {
      if (!enter(chain.back().offset) || !query(out)) return false;
      --depth;
    } else if (!operand(out)) {
      return false;
    }
    while (!chain.empty()) {
      chain.back().children.push_back(std::move(out));
      out = std::move(chain.back());
      chain.pop_back();
    }
    return true;
  }

  bool subscript(const OperatorInfo& info, Query& node) {
    switch (info.subscript) {
      case Subscript::kCondition:
        return condition(node);
      case Subscript::kItems:
        return items(node.items, node.subscriptText);
      case Subscript::kRename:
        return renaming(node);
      case Subscript::kAggregates:
        return aggregates(node);
      case Subscript::kSortKeys:
        return sortKeys(node);
      case Subscript::kLimit:
        return limit(node);
      default:
        return true;
    }
  }

  // A sign's subscript without "_{" and "}", as RelaX writes it: it runs
  // until what cannot go on in it, and the operand follows (σ a > 1 (R)).
  // There a name before "(" is a call only when it names a function, so
  // that π a (R) projects R. A rename is by names (ρ x←a R), or names
  // the relation (ρ S R).
  bool bareSubscript(const OperatorInfo& info, Query& node) {
    bare = true;
    bareDepth = depth;
    bool read = false;
    if (info.subscript == Subscript::kRename && peek(1).kind != Token::kColon &&
        !renameByNameHere() && !columnListHere()) {
      read = name(node.relation, node.relationOffset, "a relation name");
      node.subscriptText = quoteName(node.relation) + ": *";
    } else {
      read = subscript(info, node);
    }
    bare = false;
    return read;
  }

  // A join's condition after its sign without "_{" and "}", as RelaX
  // writes it (R ⨝ R.a = S.b S): taken where it is more than a name and an
  // operand follows it; else the join is natural, and the cursor stays
  // where it was.
  void bareJoinCondition(Query& node) {
    const size_t start = index;
    const int startDepth = depth;
    bare = true;
    bareDepth = depth;
    Expression condition;
    const bool read = expression(condition);
    bare = false;
    const Token& next = peek();
    const bool operandNext =
        next.kind == Token::kName || next.kind == Token::kLeftParen ||
        next.kind == Token::kRelation ||
        (next.kind == Token::kOperator && binaryHere() == nullptr);
    if (read && condition.kind != Expression::kColumn && operandNext) {
      node.hasCondition = true;
      node.condition = std::move(condition);
      node.subscriptText = describe(node.condition);
      return;
    }
    index = start;
    depth = startDepth;
  }

  bool operand(Query& out) {
    const Token& first = peek();
    out.offset = first.offset;
    if (first.kind == Token::kName) {
      out.op = Op::kTable;
      out.name = take().text;
      return true;
    }
    if (first.kind == Token::kRelation) {
      out.op = Op::kValues;
      const Token& relation = take();
      std::optional<Failure> bad =
          readRelation(relation.text, relation.offset + 1, out);
      return !bad || fail(std::move(*bad));
    }
    if (first.kind == Token::kLeftParen) {
      if (!enter(take().offset) || !query(out)) return false;
      --depth;
      if (peek().kind != Token::kRightParen) return fail(expected("\")\""));
      take();
      return true;
    }
    return fail(expected("a table, \"(\" or a unary operator"));
  }

  bool closeSubscript() {
    if (peek().kind != Token::kRightBrace) return fail(expected("\"}\""));
    take();
    return true;
  }

  bool name(std::string& out, size_t& offset, const char* what) {
    if (peek().kind != Token::kName ||
        (!peek().quoted && isKeyword(peek().text))) {
      return fail(expected(what));
    }
    offset = peek().offset;
    out = take().text;
    return true;
  }

  bool condition(Query& node) {
    node.hasCondition = true;
    if (!expression(node.condition)) return false;
    node.subscriptText = describe(node.condition);
    return true;
  }

  // Expressions, each with its name when "as" gives one (or "→", as
  // RelaX writes it), and their text.
  bool items(std::vector<Item>& list, std::string& text) {
    while (true) {
      Item item;
      if (!expression(item.expression)) return false;
      const bool arrow = peek().kind == Token::kArrow && peek().text == "→";
      if (isWord("as") || arrow) {
        take();
        if (!name(item.name, item.nameOffset,
                  arrow ? "a name after →" : "a name after as")) {
          return false;
        }
      }
      text += (list.empty() ? "" : ", ") + describe(item.expression) +
              (item.name.empty() ? "" : " as " + quoteName(item.name));
      list.push_back(std::move(item));
      if (peek().kind != Token::kComma) return true;
      take();
    }
  }

  // "GROUPS : AGGREGATES" or "AGGREGATES"; without braces also
  // "GROUPS ; AGGREGATES", as RelaX writes it (γ a; count(*)→n R).
  bool aggregates(Query& node) {
    std::vector<Item> first;
    std::string text;
    if (!items(first, text)) return false;
    if (peek().kind != Token::kColon &&
        !(bare && peek().kind == Token::kSemicolon)) {
      node.items = std::move(first);
      node.subscriptText = std::move(text);
      return true;
    }
    take();
    node.groups = std::move(first);
    node.subscriptText = text + ": ";
    return items(node.items, node.subscriptText);
  }

  bool sortKeys(Query& node) {
    while (true) {
      SortKey key;
      if (!expression(key.expression)) return false;
      std::string text = describe(key.expression);
      if (isWord("asc") || isWord("desc")) {
        key.descending = isWord("desc");
        take();
        if (key.descending) text += " desc";
      }
      if (isWord("nulls")) {
        take();
        if (!isWord("first") && !isWord("last")) {
          return fail(expected("first or last after nulls"));
        }
        key.nullsFirst = isWord("first");
        take();
        if (key.nullsFirst) text += " nulls first";
      }
      node.subscriptText += (node.sortKeys.empty() ? "" : ", ") + text;
      node.sortKeys.push_back(std::move(key));
      if (peek().kind != Token::kComma) return true;
      take();
    }
  }

  // A count of rows: digits that fit in 63 bits.
  bool count(uint64_t& out) {
    if (peek().kind != Token::kInteger) {
      return fail(expected("a number of rows"));
    }
    std::optional<int64_t> value = query::parseInteger(peek().text);
    if (!value)
      return fail(Failure{"a number of rows out of range: " + peek().text,
                          peek().offset});
    out = static_cast<uint64_t>(*value);
    take();
    return true;
  }

  // "n" or "n offset m".
  bool limit(Query& node) {
    if (!count(node.limit)) return false;
    node.subscriptText = std::to_string(node.limit);
    if (isWord("offset")) {
      take();
      if (!count(node.skip)) return false;
      node.subscriptText += " offset " + std::to_string(node.skip);
    }
    return true;
  }

  // "R: *", "R: a, b" or "a, b"; or, after "R:" or not, the columns to
  // rename by name, each "x←a" or "a→x" (a may be qualified, R.a).
  bool renaming(Query& node) {
    if (peek(1).kind == Token::kLeftParen) return renamingAsTextbooks(node);
    if (peek(1).kind == Token::kColon) {
      if (!name(node.relation, node.relationOffset, "a relation name")) {
        return false;
      }
      take();
      node.subscriptText = quoteName(node.relation) + ": ";
      if (isSymbol("*")) {
        take();
        node.subscriptText += "*";
        return true;
      }
    }
    if (renameByNameHere()) return renamingByName(node);
    return columnNames(node);
  }

  // "S(a, b)", as textbooks write it, for "S: a, b".
  bool renamingAsTextbooks(Query& node) {
    if (!name(node.relation, node.relationOffset, "a relation name")) {
      return false;
    }
    take();  // (
    node.subscriptText = quoteName(node.relation) + ": ";
    if (!columnNames(node)) return false;
    if (peek().kind != Token::kRightParen) {
      return fail(expected("\",\" or \")\""));
    }
    take();
    return true;
  }

  // The new names of a rename by position, "a, b".
  bool columnNames(Query& node) {
    while (true) {
      std::string column;
      size_t offset = 0;
      if (!name(column, offset, "a column name")) return false;
      node.subscriptText +=
          (node.columns.empty() ? "" : ", ") + quoteName(column);
      node.columns.push_back(std::move(column));
      node.columnOffsets.push_back(offset);
      if (peek().kind != Token::kComma) return true;
      take();
    }
  }

  // Whether "NAME (a, b)" at the cursor is a relation's name and its
  // columns, without braces (ρ S(a, b) R): only where an operand follows,
  // as in ρ S (R) the parentheses hold the operand.
  bool columnListHere() const {
    if (peek(1).kind != Token::kLeftParen) return false;
    size_t k = 2;
    while (peek(k).kind == Token::kName) {
      if (peek(k + 1).kind == Token::kRightParen) {
        const Token& next = peek(k + 2);
        return next.kind == Token::kName || next.kind == Token::kLeftParen ||
               next.kind == Token::kRelation || unaryAt(k + 2);
      }
      if (peek(k + 1).kind != Token::kComma) return false;
      k += 2;
    }
    return false;
  }

  // Whether a rename by name starts at the cursor: a name, or NAME "."
  // NAME, then an arrow.
  bool renameByNameHere() const {
    return peek(1).kind == Token::kArrow ||
           (peek(1).kind == Token::kDot && peek(3).kind == Token::kArrow);
  }

  // "x←a" or "a→x", one or more, each item taking either arrow.
  bool renamingByName(Query& node) {
    while (true) {
      std::string newName;
      size_t newOffset = 0;
      Expression old;
      std::string text;
      if (peek(1).kind == Token::kArrow && peek(1).text == "←") {
        if (!name(newName, newOffset, "a column name")) return false;
        take();
        if (!oldColumn(old)) return false;
        text = quoteName(newName) + "←" + describe(old);
      } else {
        if (!oldColumn(old)) return false;
        if (peek().kind != Token::kArrow || peek().text != "→") {
          return fail(expected("→ and the column's new name"));
        }
        take();
        if (!name(newName, newOffset, "a column name")) return false;
        text = describe(old) + "→" + quoteName(newName);
      }
      node.subscriptText += (node.columns.empty() ? "" : ", ") + text;
      node.columns.push_back(std::move(newName));
      node.columnOffsets.push_back(newOffset);
      node.renamed.push_back(std::move(old));
      if (peek().kind != Token::kComma) return true;
      take();
    }
  }

  // A column to rename: NAME or NAME "." NAME.
  bool oldColumn(Expression& out) {
    std::string first;
    size_t offset = 0;
    if (!name(first, offset, "a column name")) return false;
    out = Expression(Expression::kColumn, std::move(first), offset);
    if (peek().kind != Token::kDot) return true;
    take();
    out.qualifier = std::move(out.text);
    size_t ignored = 0;
    return name(out.text, ignored, "a column name after \".\"");
  }

  // How tightly the binary operator at the cursor binds (Binding); 0 for
  // none.
  int bindingHere() const {
    if (isWord("or")) return kBindsOr;
    if (isWord("xor")) return kBindsXor;
    if (isWord("and")) return kBindsAnd;
    if (isLike(0) || isWord("is") || isWord("between") || isWord("in") ||
        (isWord("not") && peek(1).kind == Token::kName && !peek(1).quoted &&
         (isLike(1) || sameWord(peek(1).text, "between") ||
          sameWord(peek(1).text, "in")))) {
      return kBindsCompare;
    }
    if (peek().kind != Token::kSymbol) return 0;
    const std::string& t = peek().text;
    if (t == "+" || t == "-") return kBindsAdd;
    if (t == "*" || t == "/" || t == "%") return kBindsMultiply;
    if (t == "||") return kBindsConcat;
    return kBindsCompare;  // = <> < <= > >=
  }

  // Whether the token ahead by ahead is the unquoted word like or ilike.
  bool isLike(size_t ahead) const {
    const Token& token = peek(ahead);
    return token.kind == Token::kName && !token.quoted &&
           (sameWord(token.text, "like") || sameWord(token.text, "ilike"));
  }

  // "x [not] between lo and hi", which is "x >= lo and x <= hi", and
  // "x [not] in (a, b, ...)", which is "x = a or x = b or ...", as SQL
  // defines them, NULLs and all; x is the operand before the cursor, and
  // becomes the test.
  bool rangeOrList(Expression& x) {
    const size_t offset = peek().offset;
    bool negated = false;
    if (isWord("not")) {
      take();
      negated = true;
    }
    auto compare = [&](const char* op, Expression bound) {
      Expression test(Expression::kBinary, op, offset);
      test.children.push_back(x);
      test.children.push_back(std::move(bound));
      return test;
    };
    auto both = [&](const char* op, Expression a, Expression b) {
      Expression node(Expression::kBinary, op, offset);
      node.children.push_back(std::move(a));
      node.children.push_back(std::move(b));
      return node;
    };
    Expression test;
    if (isWord("between")) {
      take();
      // The bounds stop at "and" and below, as SQL's do.
      Expression low;
      Expression high;
      if (!enter(offset) || !expression(low, kBindsCompare)) return false;
      if (!isWord("and")) {
        return fail(expected("\"and\" after between's lower bound"));
      }
      take();
      if (!expression(high, kBindsCompare)) return false;
      --depth;
      test = both("and", compare(">=", std::move(low)),
                  compare("<=", std::move(high)));
    } else {
      take();  // in
      if (peek().kind != Token::kLeftParen) {
        return fail(expected("\"(\" after in"));
      }
      if (!enter(take().offset)) return false;
      bool first = true;
      while (true) {
        Expression item;
        if (!expression(item)) return false;
        Expression equal = compare("=", std::move(item));
        test = first ? std::move(equal)
                     : both("or", std::move(test), std::move(equal));
        first = false;
        if (peek().kind != Token::kComma) break;
        take();
      }
      if (peek().kind != Token::kRightParen) {
        return fail(expected("\",\" or \")\""));
      }
      take();
      --depth;
    }
    if (negated) {
      Expression node(Expression::kUnary, "not", offset);
      node.children.push_back(std::move(test));
      test = std::move(node);
    }
    x = std::move(test);
    return true;
  }

  // Scalar expressions, with a stack of operators waiting for their
  // operands as for queries: prefix operators wait too, with their own
  // binding, and a postfix "is null", "between" or "in" applies at once.
  // Only parentheses, calls and between's bounds recurse, and they count
  // against kMaxNesting. The expression runs to where what follows binds
  // no tighter than floor (0: to its end).
  bool expression(Expression& out, int floor = 0) {
    struct Waiting {
      Expression node;
      int binding;
      bool prefix;
    };
    std::vector<Expression> operands;
    std::vector<Waiting> waiting;
    auto reduce = [&] {
      Waiting top = std::move(waiting.back());
      waiting.pop_back();
      if (!top.prefix) {
        Expression right = std::move(operands.back());
        operands.pop_back();
        top.node.children.push_back(std::move(operands.back()));
        top.node.children.push_back(std::move(right));
      } else {
        top.node.children.push_back(std::move(operands.back()));
      }
      operands.back() = std::move(top.node);
    };
    while (true) {
      // An operand: its prefixes, then a primary.
      while (true) {
        if (isWord("not")) {
          waiting.push_back(
              {Expression(Expression::kUnary, "not", take().offset), kBindsNot,
               true});
        } else if (isSymbol("-") || isSymbol("+")) {
          const Token& sign = take();
          if (sign.text == "-") {
            waiting.push_back({Expression(Expression::kUnary, "-", sign.offset),
                               kBindsMinus, true});
          }
        } else {
          break;
        }
      }
      operands.emplace_back();
      if (!primary(operands.back())) return false;
      // A minus right before a number is part of it, so that the smallest
      // integer can be written.
      Expression& last = operands.back();
      while (!waiting.empty() && waiting.back().prefix &&
             waiting.back().node.text == "-" &&
             (last.kind == Expression::kInteger ||
              last.kind == Expression::kDecimal) &&
             last.text[0] != '-' &&
             waiting.back().node.offset + 1 == last.offset) {
        last.text.insert(0, 1, '-');
        last.offset = waiting.back().node.offset;
        waiting.pop_back();
      }
      // What follows it: postfix tests, then a binary operator or the end.
      while (true) {
        const int binding = bindingHere();
        if (binding <= floor) {
          while (!waiting.empty()) reduce();
          out = std::move(operands.back());
          return true;
        }
        while (!waiting.empty() && waiting.back().binding >= binding) reduce();
        const size_t offset = peek().offset;
        if (isWord("between") || isWord("in") ||
            (isWord("not") && !isLike(1))) {
          if (!rangeOrList(operands.back())) return false;
          continue;
        }
        if (isWord("is")) {
          take();
          Expression node(Expression::kIsNull, "is null", offset);
          if (isWord("not")) {
            take();
            node.negated = true;
          }
          if (!isWord("null")) return fail(expected("null after is"));
          take();
          node.children.push_back(std::move(operands.back()));
          operands.back() = std::move(node);
          continue;
        }
        Expression node;
        if (binding == kBindsCompare && peek().kind == Token::kName) {
          node = Expression(Expression::kLike, "like", offset);
          if (isWord("not")) {
            take();
            node.negated = true;
          }
          node.text = lowerCase(take().text);
        } else {
          node = Expression(
              Expression::kBinary,
              binding <= kBindsAnd ? lowerCase(peek().text) : peek().text,
              offset);
          take();
        }
        waiting.push_back({std::move(node), binding, false});
        break;
      }
    }
  }

  // Whether the unquoted word case at the cursor begins a case expression
  // rather than naming a column: it does before "when", and before what
  // can begin a simple case's operand but not follow a column's name. In
  // a subscript without braces, where the operand follows the subscript,
  // "(" begins that operand, and a case needs a "when" ahead (σ case R).
  bool startsCase() {
    if (!sameWord(peek().text, "case")) return false;
    if (bare && !whenAhead()) return false;
    const Token& next = peek(1);
    switch (next.kind) {
      case Token::kInteger:
      case Token::kDecimal:
      case Token::kString:
        return true;
      case Token::kLeftParen:
        return !bare;
      case Token::kName:
        return next.quoted || !isKeyword(next.text) ||
               sameWord(next.text, "null") || sameWord(next.text, "true") ||
               sameWord(next.text, "false");
      default:
        return false;
    }
  }

  // Whether the name at the cursor, before "(", calls a function. In a
  // subscript without braces a name does so only where it names a function
  // and what follows its ")" can follow a call there: the rest of the
  // subscript or its operand, not the statement's end, a binary operator,
  // a "-" before a unary operator (which no expression holds, so the "-"
  // is the difference), or a ")" other than one of the subscript's own
  // parentheses. So π year (R) and π year (R) - π day (S) project the
  // columns year and day, while π year(d) R and π month(date(d)) R call
  // year and date.
  bool callHere() {
    const Token& token = peek();
    if (token.quoted || peek(1).kind != Token::kLeftParen) return false;
    if (!bare) return true;
    if (!isFunctionName(lowerCase(token.text))) return false;
    const size_t close = closingOf(index + 1) + 1 - index;
    const Token& after = peek(close);
    switch (after.kind) {
      case Token::kEnd:
      case Token::kSemicolon:
      case Token::kRightBrace:
        return false;
      case Token::kRightParen:
        return depth > bareDepth;
      case Token::kOperator:
        return binaryOf(after) == nullptr;
      case Token::kSymbol:
        return binaryOf(after) == nullptr || !unaryAt(close + 1);
      default:
        return true;
    }
  }

  // Whether the token that many ahead of the cursor names a unary
  // operator.
  bool unaryAt(size_t ahead) const {
    const Token& token = peek(ahead);
    if (token.kind != Token::kOperator) return false;
    const OperatorInfo* info = findOperator(token.text);
    return info != nullptr && info->operands == 1;
  }

  // The place of the ")" that closes the "(" at open, or of the end where
  // none does; the pairs are found once, so that many calls cost no more.
  size_t closingOf(size_t open) {
    if (closing.empty()) {
      closing.assign(tokens.size(), tokens.size() - 1);
      std::vector<size_t> opened;
      for (size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].kind == Token::kLeftParen) opened.push_back(k);
        if (tokens[k].kind == Token::kRightParen && !opened.empty()) {
          closing[opened.back()] = k;
          opened.pop_back();
        }
      }
    }
    return closing[open];
  }

  // Whether an unquoted "when" follows the cursor in the statement; the
  // places of the "when"s are found once, so that many cases cost no more.
  bool whenAhead() {
    if (whens.empty()) {
      for (size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].kind == Token::kName && !tokens[k].quoted &&
            sameWord(tokens[k].text, "when")) {
          whens.push_back(k);
        }
      }
      whens.push_back(tokens.size());
    }
    return *std::upper_bound(whens.begin(), whens.end(), index) < tokens.size();
  }

  // "case when c then v ... [else e] end", or "case x when a then v ..."
  // whose "when a" is the test x = a, as SQL defines it; a case counts
  // against kMaxNesting as parentheses do.
  bool caseExpression(Expression& out) {
    Expression node(Expression::kCase, "case", peek().offset);
    if (!enter(take().offset)) return false;
    std::optional<Expression> operand;
    if (!isWord("when")) {
      operand.emplace();
      if (!expression(*operand)) return false;
      if (!isWord("when"))
        return fail(expected("\"when\" after case's operand"));
    }
    while (isWord("when")) {
      const size_t offset = take().offset;
      Expression test;
      if (!expression(test)) return false;
      if (operand) {
        Expression equal(Expression::kBinary, "=", offset);
        equal.children.push_back(*operand);
        equal.children.push_back(std::move(test));
        test = std::move(equal);
      }
      if (!isWord("then")) return fail(expected("\"then\""));
      take();
      Expression value;
      if (!expression(value)) return false;
      node.children.push_back(std::move(test));
      node.children.push_back(std::move(value));
    }
    if (isWord("else")) {
      take();
      Expression value;
      if (!expression(value)) return false;
      node.children.push_back(std::move(value));
    }
    if (!isWord("end")) return fail(expected("\"when\", \"else\" or \"end\""));
    take();
    --depth;
    out = std::move(node);
    return true;
  }

  // Whether cast at the cursor begins cast(x as TYPE) rather than naming
  // a column: before "(", and, in a subscript without braces, where an
  // "as" stands within those parentheses, as in π cast (R) they hold the
  // operand.
  bool castHere() const {
    if (!sameWord(peek().text, "cast") || peek(1).kind != Token::kLeftParen) {
      return false;
    }
    if (!bare) return true;
    size_t open = 0;
    for (size_t k = 1; peek(k).kind != Token::kEnd; ++k) {
      const Token& token = peek(k);
      if (token.kind == Token::kLeftParen) ++open;
      if (token.kind == Token::kRightParen && --open == 0) return false;
      if (open == 1 && token.kind == Token::kName && !token.quoted &&
          sameWord(token.text, "as")) {
        return true;
      }
    }
    return false;
  }

  // "cast(x as TYPE)": TYPE integer (int, bigint, smallint), decimal or
  // numeric, with "(p)" or "(p, s)" or neither, text (varchar, with
  // "(n)" or without), or boolean (bool), any case; the node's text is
  // the type in lower case under its first name.
  bool castExpression(Expression& out) {
    Expression node(Expression::kCast, "", take().offset);
    if (!enter(take().offset)) return false;
    Expression value;
    if (!expression(value)) return false;
    if (!isWord("as")) return fail(expected("as and a type"));
    take();
    if (peek().kind != Token::kName || peek().quoted) {
      return fail(expected("a type"));
    }
    const std::string word = lowerCase(peek().text);
    if (word == "integer" || word == "int" || word == "bigint" ||
        word == "smallint") {
      node.text = "integer";
    } else if (word == "decimal" || word == "numeric") {
      node.text = "decimal";
    } else if (word == "text" || word == "varchar") {
      node.text = "text";
    } else if (word == "boolean" || word == "bool") {
      node.text = "boolean";
    } else {
      return fail(expected("a type (integer, decimal, text or boolean)"));
    }
    take();
    if (node.text == "text" && word == "varchar" &&
        peek().kind == Token::kLeftParen) {
      // The length counts for nothing, as in SQLite and DuckDB: a text
      // keeps all its characters.
      take();
      if (peek().kind != Token::kInteger) {
        return fail(expected("the varchar's length"));
      }
      take();
      if (peek().kind != Token::kRightParen) return fail(expected("\")\""));
      take();
    }
    if (node.text == "decimal" && peek().kind == Token::kLeftParen) {
      // The precision counts for nothing: every decimal has 18 digits.
      take();
      std::string digits;
      for (int k = 0; k < 2; ++k) {
        if (peek().kind != Token::kInteger) {
          return fail(expected(k == 0 ? "the decimal's precision"
                                      : "the decimal's scale"));
        }
        digits += (k == 0 ? "" : ", ") + take().text;
        if (peek().kind != Token::kComma) break;
        take();
      }
      if (peek().kind != Token::kRightParen) {
        return fail(expected("\",\" or \")\""));
      }
      take();
      node.text += "(" + digits + ")";
    }
    if (peek().kind != Token::kRightParen) return fail(expected("\")\""));
    take();
    --depth;
    node.children.push_back(std::move(value));
    out = std::move(node);
    return true;
  }

  bool primary(Expression& out) {
    const Token& token = peek();
    switch (token.kind) {
      case Token::kInteger:
        out = Expression(Expression::kInteger, take().text, token.offset);
        return true;
      case Token::kDecimal:
        out = Expression(Expression::kDecimal, take().text, token.offset);
        return true;
      case Token::kString:
        out = Expression(Expression::kString, take().text, token.offset);
        return true;
      case Token::kLeftParen: {
        if (!enter(take().offset) || !expression(out)) return false;
        --depth;
        if (peek().kind != Token::kRightParen) return fail(expected("\")\""));
        take();
        return true;
      }
      case Token::kName:
        break;
      default:
        return fail(expected("a column, a number or a string"));
    }
    if (!token.quoted) {
      if (sameWord(token.text, "null")) {
        out = Expression(Expression::kNull, "null", take().offset);
        return true;
      }
      if (sameWord(token.text, "true") || sameWord(token.text, "false")) {
        out = Expression(Expression::kBoolean,
                         sameWord(token.text, "true") ? "true" : "false",
                         take().offset);
        return true;
      }
      if (isKeyword(token.text)) {
        return fail(expected("a column, a number or a string"));
      }
      if (startsCase()) return caseExpression(out);
      if (castHere()) return castExpression(out);
    }
    const bool call = callHere();
    out = Expression(call ? Expression::kCall : Expression::kColumn,
                     take().text, token.offset);
    if (call) {
      if (!enter(take().offset)) return false;
      // count(*), and count(distinct x) and the like; the binder says
      // where they may stand.
      if (isSymbol("*") && peek(1).kind == Token::kRightParen) {
        out.children.emplace_back(Expression::kStar, "*", take().offset);
      } else if (isWord("distinct") && peek(1).kind != Token::kRightParen &&
                 peek(1).kind != Token::kComma) {
        take();
        out.distinct = true;
      }
      if (peek().kind != Token::kRightParen && out.children.empty()) {
        while (true) {
          Expression argument;
          if (!expression(argument)) return false;
          out.children.push_back(std::move(argument));
          if (peek().kind != Token::kComma) break;
          take();
        }
      }
      --depth;
      if (peek().kind != Token::kRightParen) {
        return fail(expected("\",\" or \")\""));
      }
      take();
      return true;
    }
    if (peek().kind == Token::kDot) {
      take();
      if (peek().kind != Token::kName) return fail(expected("a column name"));
      out.qualifier = std::move(out.text);
      out.text = take().text;
    }
    return true;
  }

  std::vector<Token> tokens;
  size_t index = 0;
  int depth = 0;
  bool bare = false;            // in a subscript without "_{" (bareSubscript)
  int bareDepth = 0;            // the depth where that subscript began
  std::vector<size_t> whens;    // of whenAhead: the "when"s, then the end
  std::vector<size_t> closing;  // of closingOf: each "("'s ")"
  Failure failure;              // of the rule that failed last
};

// How tightly an expression binds, for the parentheses describe writes:
// higher binds tighter.
int strength(const Expression& e) {
  switch (e.kind) {
    case Expression::kBinary:
      if (e.text == "or") return kBindsOr;
      if (e.text == "xor") return kBindsXor;
      if (e.text == "and") return kBindsAnd;
      if (e.text == "+" || e.text == "-") return kBindsAdd;
      if (e.text == "*" || e.text == "/" || e.text == "%") {
        return kBindsMultiply;
      }
      if (e.text == "||") return kBindsConcat;
      return kBindsCompare;
    case Expression::kLike:
    case Expression::kIsNull:
      return kBindsCompare;
    case Expression::kUnary:
      return e.text == "not" ? kBindsNot : kBindsMinus;
    default:
      return kBindsPrimary;
  }
}

}  // namespace

Result<Statement> parseStatement(std::string_view text) {
  Result<std::vector<Token>> tokens = lex(text);
  if (!tokens.ok()) return tokens.failure();
  return Parser(std::move(tokens.value())).statement();
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = lower(c);
  return text;
}

std::string quoteName(std::string_view name) {
  bool plain = !name.empty() && startsName(name[0]) && !isKeyword(name);
  for (char c : name) plain = plain && inName(c);
  return plain ? std::string(name) : quoted(name, '`');
}

std::string quoteString(std::string_view text) { return quoted(text, '\''); }

std::string castTypeText(query::Type type) {
  switch (type.kind) {
    case query::Kind::kInteger:
      return "integer";
    case query::Kind::kDecimal:
      return "decimal(18, " + std::to_string(type.scale) + ")";
    case query::Kind::kBoolean:
      return "boolean";
    default:
      return "text";
  }
}

// Written from a stack of pieces (writeTree), so that a tree of any depth
// is described without recursion.
std::string describe(const Expression& expression) {
  using Pieces = std::vector<TextPiece<Expression>>;
  return writeTree(
      expression, [](const Expression& e, std::string& out) -> Pieces {
        const int level = strength(e);
        Pieces pieces;
        switch (e.kind) {
          case Expression::kColumn:
            out += e.qualifier.empty()
                       ? quoteName(e.text)
                       : quoteName(e.qualifier) + "." + quoteName(e.text);
            break;
          case Expression::kInteger:
          case Expression::kDecimal:
          case Expression::kNull:
          case Expression::kBoolean:
            out += e.text;
            break;
          case Expression::kString:
            out += quoteString(e.text);
            break;
          case Expression::kUnary: {
            out += e.text == "not" ? "not " : "-";
            const Expression& child = e.children[0];
            // "- -1" must not read as "--1", a comment.
            addOperand(pieces, child,
                       strength(child) < level ||
                           (e.text == "-" && child.text.starts_with("-")));
            break;
          }
          case Expression::kBinary:
          case Expression::kLike:
            addOperand(pieces, e.children[0], strength(e.children[0]) < level);
            pieces.push_back(
                {nullptr, e.kind == Expression::kLike
                              ? (e.negated ? " not " : " ") + e.text + " "
                              : " " + e.text + " "});
            addOperand(pieces, e.children[1], strength(e.children[1]) <= level);
            break;
          case Expression::kIsNull:
            addOperand(pieces, e.children[0], strength(e.children[0]) <= level);
            pieces.push_back(
                {nullptr, e.negated ? " is not null" : " is null"});
            break;
          case Expression::kStar:
            out += "*";
            break;
          case Expression::kCase:
            out += "case";
            addCase(pieces, e);
            break;
          case Expression::kCast:
            out += "cast(";
            pieces.push_back({&e.children[0], ""});
            pieces.push_back({nullptr, " as " + e.text + ")"});
            break;
          case Expression::kCall:
            out += e.text + (e.distinct ? "(distinct " : "(");
            for (size_t k = 0; k < e.children.size(); ++k) {
              if (k > 0) pieces.push_back({nullptr, ", "});
              pieces.push_back({&e.children[k], ""});
            }
            pieces.push_back({nullptr, ")"});
            break;
        }
        return pieces;
      });
}

Position positionOf(std::string_view text, Position start, size_t offset) {
  size_t newline = text.substr(0, offset).rfind('\n');
  if (newline == std::string_view::npos) {
    return {start.line, start.column + offset};
  }
  size_t lines = 0;
  for (size_t i = 0; i <= newline; ++i) lines += text[i] == '\n';
  return {start.line + lines, offset - newline};
}

namespace {

// Whether a ";" that ends text is the one between the groups and the
// aggregates of a γ without braces (γ a; count(*)→n R), rather than the
// statement's end: after the last such γ there is no ";" yet, and no "("
// either, which would be an aggregate's call with no groups before it.
bool endsGroups(std::string_view text) {
  if (text.find(infoOf(Op::kAggregate).symbol) == std::string_view::npos) {
    return false;
  }
  Result<std::vector<Token>> tokens = lex(text.substr(0, text.size() - 1));
  if (!tokens.ok()) return false;
  const std::vector<Token>& all = tokens.value();
  for (size_t k = all.size(); k-- > 0;) {
    const Token& token = all[k];
    if (token.kind == Token::kSemicolon || token.kind == Token::kLeftParen) {
      return false;
    }
    if (token.kind == Token::kOperator && token.sign &&
        token.text == infoOf(Op::kAggregate).keyword) {
      return all[k + 1].kind != Token::kSubscript && k + 2 < all.size();
    }
  }
  return false;
}

}  // namespace

bool RelationScan::take(char c, char after, bool& skip) {
  skip = false;
  if (quote != 0) {
    if (c == quote && after == quote) {
      skip = true;
    } else if (c == quote) {
      quote = 0;
    }
    return false;
  }
  if (c == '}') return true;
  if ((c == '\'' || c == '"') && valueStart) {
    quote = c;
    valueStart = false;
  } else if (c == ',' || c == '\n') {
    valueStart = true;
  } else if (!isBlank(c)) {
    valueStart = false;
  }
  return false;
}

void StatementSplitter::feed(std::string_view line) {
  if (text.empty()) textStart = {lines + 1, 1};
  ++lines;
  text.append(line);
  text += '\n';
  for (; scanned < text.size(); ++scanned) {
    const char c = text[scanned];
    const char after = scanned + 1 < text.size() ? text[scanned + 1] : '\0';
    if (relation) {
      // Its own rules: no comments, and quotes only at a value's start.
      bool skip = false;
      if (relation->take(c, after, skip)) relation.reset();
      if (skip) ++scanned;
    } else if (comment == kLineComment) {
      if (c == '\n') comment = kNoComment;
    } else if (comment == kBlockComment) {
      if (c == '*' && after == '/') {
        comment = kNoComment;
        ++scanned;
      }
    } else if (quote != 0) {
      // A doubled quote closes and opens again, which comes to the same.
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'' || c == '`') {
      quote = c;
      begun = true;
    } else if ((c == '-' && after == '-') || (c == '/' && after == '/')) {
      comment = kLineComment;
    } else if (c == '/' && after == '*') {
      comment = kBlockComment;
      ++scanned;
    } else if (c == '{' && (scanned == 0 || text[scanned - 1] != '_')) {
      relation.emplace();
      begun = true;
    } else if (c == '{') {
      ++braces;
      begun = true;
    } else if (c == '}') {
      if (braces > 0) --braces;
      begun = true;
    } else if (c == ';' && braces == 0 &&
               !endsGroups(std::string_view(text.data(), scanned + 1))) {
      std::string_view raw(text.data(), scanned);
      size_t lead = 0;
      while (lead < raw.size() && isBlank(raw[lead])) ++lead;
      ready.push_back({text.substr(lead, scanned + 1 - lead),
                       positionOf(text, textStart, lead)});
      textStart = positionOf(text, textStart, scanned + 1);
      text.erase(0, scanned + 1);
      begun = false;
      // Scan the rest from its start: the loop's ++ wraps this to 0.
      scanned = static_cast<size_t>(-1);
    } else if (!isBlank(c)) {
      begun = true;
    }
  }
}

std::optional<StatementSplitter::Piece> StatementSplitter::next() {
  if (ready.empty()) return std::nullopt;
  Piece piece = std::move(ready.front());
  ready.erase(ready.begin());
  return piece;
}

void StatementSplitter::discard() {
  text.clear();
  scanned = 0;
  quote = 0;
  comment = kNoComment;
  braces = 0;
  relation.reset();
  begun = false;
}

}  // namespace dbms::algebra
