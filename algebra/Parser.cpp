#include "algebra/Parser.h"

#include <charconv>
#include <utility>

#include "storage/Blanks.h"

namespace dbms::algebra {
namespace {

struct Token {
  enum Kind {
    kName,
    kInteger,
    kString,
    kOperator,   // a backslash word: \select, \union, \list, ...
    kSubscript,  // "_{" right after an operator
    kRightBrace,
    kLeftParen,
    kRightParen,
    kComma,
    kSemicolon,
    kAssign,
    kCompare,
    kEnd
  };
  Kind kind = kEnd;
  std::string text;  // a name, an operator's word, a string's value
  size_t offset = 0;
  int64_t integer = 0;
  CompareOp op = CompareOp::kEq;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool startsName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 128;
}
bool inName(char c) { return startsName(c) || isDigit(c); }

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
    char c = text[i];
    char after = i + 1 < text.size() ? text[i + 1] : '\0';
    if (isBlank(c)) {
      ++i;
    } else if (c == '-' && after == '-') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (startsName(c)) {
      size_t start = i;
      while (i < text.size() && inName(text[i])) ++i;
      add(Token::kName, start, i - start);
    } else if (isDigit(c) || (c == '-' && isDigit(after))) {
      size_t start = i++;
      while (i < text.size() && isDigit(text[i])) ++i;
      Token token;
      token.kind = Token::kInteger;
      token.offset = start;
      token.text = std::string(text.substr(start, i - start));
      auto [end, error] =
          std::from_chars(token.text.data(),
                          token.text.data() + token.text.size(), token.integer);
      if (error != std::errc()) {
        return Failure{"integer out of range: " + token.text, start};
      }
      tokens.push_back(std::move(token));
    } else if (c == '"') {
      size_t start = i++;
      std::string value;
      while (true) {
        if (i >= text.size()) {
          return Failure{"string without its closing \"", start};
        }
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            value += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += text[i++];
      }
      Token token;
      token.kind = Token::kString;
      token.offset = start;
      token.text = std::move(value);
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
    } else if (c == '=' || c == '<' || c == '>' || (c == '!' && after == '=')) {
      size_t length = 1;
      CompareOp op = CompareOp::kEq;
      if (c == '<' && after == '>') {
        op = CompareOp::kNe, length = 2;
      } else if (c == '!') {
        op = CompareOp::kNe, length = 2;
      } else if (c == '<') {
        op = after == '=' ? CompareOp::kLe : CompareOp::kLt;
        length = after == '=' ? 2 : 1;
      } else if (c == '>') {
        op = after == '=' ? CompareOp::kGe : CompareOp::kGt;
        length = after == '=' ? 2 : 1;
      }
      add(Token::kCompare, i, length);
      tokens.back().op = op;
    } else {
      return Failure{"unexpected character \"" + std::string(1, c) + "\"", i};
    }
  }
  Token end;
  end.offset = text.size();
  tokens.push_back(end);
  return tokens;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + '"';
}

std::string shown(const Token& token) {
  switch (token.kind) {
    case Token::kEnd:
      return "the end of the statement";
    case Token::kString:
      return quoted(token.text);
    case Token::kOperator:
      return "\"\\" + token.text + "\"";
    default:
      return "\"" + token.text + "\"";
  }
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
      take();
      if (first.text == "list") s.kind = Statement::kList;
      if (first.text == "help") s.kind = Statement::kHelp;
      if (first.text == "quit") s.kind = Statement::kQuit;
      if (first.text == "save") {
        s.kind = Statement::kSave;
        if (peek().kind != Token::kName) return expected("a file name");
        s.name = take().text;
      }
      if (first.text == "explain") {
        s.kind = Statement::kExplain;
        if (!parse(&Parser::expr, s.expr)) return failure;
      }
    } else if (first.kind == Token::kName &&
               tokens[index + 1].kind == Token::kAssign) {
      s.kind = Statement::kAssign;
      s.name = take().text;
      take();
      if (!parse(&Parser::expr, s.expr)) return failure;
    } else {
      s.kind = Statement::kQuery;
      if (!parse(&Parser::expr, s.expr)) return failure;
    }
    if (peek().kind != Token::kSemicolon) return expected("\";\"");
    take();
    if (peek().kind != Token::kEnd) return expected("the end of the statement");
    return s;
  }

 private:
  static bool isCommand(const std::string& word) {
    return word == "list" || word == "help" || word == "quit" ||
           word == "save" || word == "explain";
  }

  const Token& peek() const { return tokens[index]; }
  const Token& take() {
    return tokens[index < tokens.size() - 1 ? index++ : index];
  }

  Failure expected(const std::string& what) {
    return Failure{
        "syntax error: expected " + what + ", found " + shown(peek()),
        peek().offset};
  }

  // Runs a rule into out; false, with failure set, when it fails.
  template <typename T>
  bool parse(bool (Parser::*rule)(T&), T& out) {
    return (this->*rule)(out);
  }
  bool fail(Failure f) {
    failure = std::move(f);
    return false;
  }

  bool expr(Expr& out) {
    if (!unary(out)) return false;
    while (peek().kind == Token::kOperator) {
      const Token& op = peek();
      Expr node;
      node.offset = op.offset;
      if (op.text == "union") {
        node.kind = Expr::kUnion;
      } else if (op.text == "diff") {
        node.kind = Expr::kDiff;
      } else if (op.text == "intersect") {
        node.kind = Expr::kIntersect;
      } else if (op.text == "cross") {
        node.kind = Expr::kCross;
      } else if (op.text == "join") {
        node.kind = Expr::kJoin;
      } else {
        return fail(expected("a binary operator or \";\""));
      }
      take();
      if (node.kind == Expr::kJoin && peek().kind == Token::kSubscript) {
        take();
        node.kind = Expr::kThetaJoin;
        if (!condition(node.condition) || !closeSubscript()) return false;
      }
      Expr right;
      if (!unary(right)) return false;
      node.children.push_back(std::move(out));
      node.children.push_back(std::move(right));
      out = std::move(node);
    }
    return true;
  }

  bool unary(Expr& out) {
    const Token& first = peek();
    out.offset = first.offset;
    if (first.kind == Token::kName) {
      out.kind = Expr::kTable;
      out.name = take().text;
      return true;
    }
    if (first.kind == Token::kLeftParen) {
      take();
      if (!expr(out)) return false;
      if (peek().kind != Token::kRightParen) return fail(expected("\")\""));
      take();
      return true;
    }
    if (first.kind != Token::kOperator ||
        (first.text != "select" && first.text != "project" &&
         first.text != "rename")) {
      return fail(expected("a table, \"(\" or a unary operator"));
    }
    const std::string word = take().text;
    if (peek().kind != Token::kSubscript) {
      return fail(expected("\"_{\" after \\" + word));
    }
    take();
    if (word == "select") {
      out.kind = Expr::kSelect;
      if (!condition(out.condition)) return false;
    } else {
      out.kind = word == "project" ? Expr::kProject : Expr::kRename;
      if (!nameList(out)) return false;
    }
    if (!closeSubscript()) return false;
    Expr operand;
    if (!unary(operand)) return false;
    out.children.push_back(std::move(operand));
    return true;
  }

  bool closeSubscript() {
    if (peek().kind != Token::kRightBrace) return fail(expected("\"}\""));
    take();
    return true;
  }

  bool nameList(Expr& out) {
    while (true) {
      if (peek().kind != Token::kName) return fail(expected("a column name"));
      out.nameOffsets.push_back(peek().offset);
      out.names.push_back(take().text);
      if (peek().kind != Token::kComma) return true;
      take();
    }
  }

  bool isWord(const char* word) const {
    return peek().kind == Token::kName && peek().text == word;
  }

  bool condition(Predicate& out) {
    if (!conjunction(out)) return false;
    while (isWord("or")) {
      take();
      Predicate right;
      if (!conjunction(right)) return false;
      out = Predicate::either(std::move(out), std::move(right));
    }
    return true;
  }

  bool conjunction(Predicate& out) {
    if (!negation(out)) return false;
    while (isWord("and")) {
      take();
      Predicate right;
      if (!negation(right)) return false;
      out = Predicate::both(std::move(out), std::move(right));
    }
    return true;
  }

  bool negation(Predicate& out) {
    if (isWord("not")) {
      take();
      Predicate inner;
      if (!negation(inner)) return false;
      out = Predicate::negate(std::move(inner));
      return true;
    }
    if (peek().kind == Token::kLeftParen) {
      take();
      if (!condition(out)) return false;
      if (peek().kind != Token::kRightParen) return fail(expected("\")\""));
      take();
      return true;
    }
    Operand left;
    if (!operand(left)) return false;
    if (peek().kind != Token::kCompare) {
      return fail(expected("a comparison (=, <>, <, <=, >, >=)"));
    }
    CompareOp op = take().op;
    Operand right;
    if (!operand(right)) return false;
    out = Predicate::compare(std::move(left), op, std::move(right));
    return true;
  }

  bool operand(Operand& out) {
    const Token& token = peek();
    out.where = token.offset;
    out.text = token.text;
    if (token.kind == Token::kName && token.text != "and" &&
        token.text != "or" && token.text != "not") {
      out.kind = Operand::kColumn;
    } else if (token.kind == Token::kInteger) {
      out.kind = Operand::kInteger;
      out.integer = token.integer;
    } else if (token.kind == Token::kString) {
      out.kind = Operand::kText;
    } else {
      return fail(expected("a column, an integer or a string"));
    }
    take();
    return true;
  }

  std::vector<Token> tokens;
  size_t index = 0;
  Failure failure;  // of the rule that failed last
};

std::string describeOperand(const Operand& operand) {
  return operand.kind == Operand::kText ? quoted(operand.text) : operand.text;
}

// Conditions print with the parentheses their grouping needs: "not" binds
// tightest, then "and", then "or".
std::string describeAt(const Predicate& p, int context) {
  switch (p.kind) {
    case Predicate::kCompare:
      return describeOperand(p.left) + " " + compareOpText(p.op) + " " +
             describeOperand(p.right);
    case Predicate::kNot:
      return "not " + describeAt(p.children[0], 3);
    case Predicate::kAnd:
    case Predicate::kOr: {
      int level = p.kind == Predicate::kAnd ? 2 : 1;
      std::string text = describeAt(p.children[0], level) +
                         (level == 2 ? " and " : " or ") +
                         describeAt(p.children[1], level + 1);
      return context > level ? "(" + text + ")" : text;
    }
  }
  return "";
}

}  // namespace

Result<Statement> parseStatement(std::string_view text) {
  Result<std::vector<Token>> tokens = lex(text);
  if (!tokens.ok()) return tokens.failure();
  return Parser(std::move(tokens.value())).statement();
}

std::string describe(const Predicate& condition) {
  return describeAt(condition, 0);
}

std::string describe(const Expr& expr) {
  auto list = [&expr] {
    std::string text;
    for (const std::string& name : expr.names) {
      text += (text.empty() ? "" : ", ") + name;
    }
    return text;
  };
  switch (expr.kind) {
    case Expr::kTable:
      return expr.name;
    case Expr::kSelect:
      return "\\select_{" + describe(expr.condition) + "}";
    case Expr::kProject:
      return "\\project_{" + list() + "}";
    case Expr::kRename:
      return "\\rename_{" + list() + "}";
    case Expr::kUnion:
      return "\\union";
    case Expr::kDiff:
      return "\\diff";
    case Expr::kIntersect:
      return "\\intersect";
    case Expr::kCross:
      return "\\cross";
    case Expr::kJoin:
      return "\\join";
    case Expr::kThetaJoin:
      return "\\join_{" + describe(expr.condition) + "}";
  }
  return "";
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

void StatementSplitter::feed(std::string_view line) {
  if (text.empty()) textStart = {lines + 1, 1};
  ++lines;
  text.append(line);
  text += '\n';
  for (; scanned < text.size(); ++scanned) {
    char c = text[scanned];
    if (comment) {
      comment = c != '\n';
    } else if (quoted) {
      quoted = c != '"';
    } else if (c == '"') {
      quoted = begun = true;
    } else if (c == '-' && scanned + 1 < text.size() &&
               text[scanned + 1] == '-') {
      comment = true;
    } else if (c == ';') {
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
  quoted = false;
  comment = false;
  begun = false;
}

}  // namespace dbms::algebra
