#include "console/Parser.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <unistd.h>

#include "console/LineReader.h"
#include "console/ParseRecords.h"
#include "storage/Attribute.h"
#include "storage/Relation.h"

namespace {

// Reads a handler's own tokens from the front without erasing them, so that
// a long line costs no quadratic shifting. Past the last token, front() is
// "" which, since no token is empty, matches no keyword or punctuation.
class Cursor {
 public:
  explicit Cursor(TokenList& tokens) : tokens(tokens) {}

  bool atEnd() const { return next >= tokens.size(); }
  // True when the front token is the last of the list.
  bool atLast() const { return next + 1 == tokens.size(); }
  const std::string& front() const { return peek(0); }
  const std::string& second() const { return peek(1); }
  void consume() {
    if (!atEnd()) ++next;
  }
  // Consumes the front token and hands it over without a copy.
  std::string take() {
    if (atEnd()) return {};
    return std::move(tokens[next++]);
  }

 private:
  const std::string& peek(size_t ahead) const {
    static const std::string kNone;
    return next + ahead < tokens.size() ? tokens[next + ahead] : kNone;
  }

  TokenList& tokens;
  size_t next = 0;
};

// How many OPEN replays are running, one inside the other, and how many
// files the outermost of them has opened in all.
int openDepth = 0;
int openedFiles = 0;

// Counts one level of OPEN replay for as long as it lives, also when the
// replay ends the process early in a fuzzing build.
struct OpenLevel {
  OpenLevel() { ++openDepth; }
  ~OpenLevel() { --openDepth; }
  OpenLevel(const OpenLevel&) = delete;
  OpenLevel& operator=(const OpenLevel&) = delete;
};

// Space, tab, newline, vertical tab, form feed and carriage return.
constexpr bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr std::array<bool, 256> kBlank = [] {
  std::array<bool, 256> blank{};
  for (int c = 0; c < 256; ++c) blank[c] = isBlank(static_cast<char>(c));
  return blank;
}();

bool blankAt(const char* p) { return kBlank[static_cast<unsigned char>(*p)]; }

TokenList splitTokens(std::string_view line) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  // Counted first, so that the list is allocated once.
  size_t count = 0;
  bool blank = true;
  for (const char* p = begin; p != end; ++p) {
    bool now = blankAt(p);
    count += blank & !now;
    blank = now;
  }
  TokenList tokens;
  tokens.reserve(count);
  for (const char* p = begin; p != end;) {
    while (p != end && blankAt(p)) ++p;
    const char* start = p;
    while (p != end && !blankAt(p)) ++p;
    if (p != start) tokens.emplace_back(start, p);
  }
  return tokens;
}

// The keywords in the order of their tests, each with its echo.
struct Command {
  std::string_view keyword;
  std::string_view echo;
  void (*handler)(TokenList, DBEngine&);
};

#define DBMS_ECHO(keyword) \
  "\nPassing the following arguments to dbEngine: \nCommand: " keyword "\n"
const Command kCommands[] = {
    {"INSERT", DBMS_ECHO("INSERT"), insertCMD},
    {"CREATE", DBMS_ECHO("CREATE"), createCMD},
    {"DELETE", DBMS_ECHO("DELETE"), deleteCMD},
    {"UPDATE", DBMS_ECHO("UPDATE"), updateCMD},
    {"SHOW", DBMS_ECHO("SHOW"), showCMD},
    {"EXIT", DBMS_ECHO("EXIT"), exitCMD},
    {"OPEN", DBMS_ECHO("OPEN"), openCMD},
    {"SAVE", DBMS_ECHO("SAVE"), saveCMD},
    {"CLOSE", DBMS_ECHO("CLOSE"), closeCMD},
};
#undef DBMS_ECHO

// Whether a test from the k-th on would match the token.
bool matchesFrom(size_t k, const std::string& token) {
  for (; k < std::size(kCommands); ++k) {
    if (std::string_view(token) == kCommands[k].keyword) return true;
  }
  return false;
}

// SHOW, SAVE, OPEN and CLOSE complain about surplus tokens but still run.
void checkTokenLimit(const TokenList& tokens, size_t limit) {
  if (tokens.size() > limit) std::cout << "Syntax error!\n";
}

// The width in a type token such as "VARCHAR(20)": an optional sign and the
// digits right after the first "(", read as far as digits go; whatever
// follows them is ignored.
struct Width {
  enum Problem { kNone, kNoParenthesis, kNoDigits, kOutOfRange };
  Problem problem = kNone;
  int32_t value = 0;
};

Width widthOf(std::string_view type) {
  size_t open = type.find('(');
  if (open == std::string_view::npos) return {Width::kNoParenthesis};
  std::string_view rest = type.substr(open + 1);
  // from_chars takes a "-" but no "+"; one sign at most either way.
  size_t digit = 0;
  if (rest.starts_with('+')) {
    rest.remove_prefix(1);
  } else if (rest.starts_with('-')) {
    digit = 1;
  }
  if (digit >= rest.size() || rest[digit] < '0' || rest[digit] > '9') {
    return {Width::kNoDigits};
  }
  Width width;
  auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), width.value);
  if (error != std::errc()) return {Width::kOutOfRange};
  return width;
}

// INSERT's type and count errors: the message, then the types a row must
// have (one per line, the first on the line of "The values should be: "),
// after which the run ends.
Refusal refuseRow(const std::string& message, const Relation& relation) {
  std::string text = message + "The values should be: ";
  for (int32_t j = 0; j < relation.getSize(); ++j) {
    text += relation.column(j).displayType();
    text += '\n';
  }
  return {std::move(text), true};
}

// A quoted value loses its first character and everything from its last
// double quote on; a lone opening quote keeps the rest.
std::string unquote(std::string token) {
  size_t last = token.rfind('"');
  if (last != 0) token.resize(last);
  token.erase(0, 1);
  return token;
}

// The optional WHERE ( operand operand operator ... ) of UPDATE and DELETE,
// read in groups of three into one comparison that keeps the last group.
void readCondition(Cursor& cursor) {
  if (cursor.front() != "WHERE" || cursor.second() != "(") return;
  cursor.consume();
  cursor.consume();
  POperand first;
  POperand second;
  POp op;
  PComparison comparison;
  while (!cursor.atEnd() && cursor.front() != ")") {
    first.setPOperand(cursor.front());
    cursor.consume();
    if (cursor.atEnd()) return;
    second.setPOperand(cursor.front());
    cursor.consume();
    if (cursor.atEnd()) return;
    op.setPOp(cursor.front());
    cursor.consume();
    comparison.setPComparison(first.getPOperand(), op.getPOp(),
                              second.getPOperand());
  }
}

}  // namespace

void endProcess(int status) {
  std::cout.flush();
#ifdef DBMS_FUZZING
  throw ProcessEnd{status};
#else
  std::exit(status);
#endif
}

// Log before anything can reject the line: a save holds rejected lines too,
// and a replay prints their messages again. (Splitting first has no effect
// of its own, and lets the log take the line without a copy.)
void parse(std::string line, DBEngine& engine) {
#ifdef DBMS_FUZZING
  if (--fuzzLinesLeft < 0) throw ProcessEnd{0};
#endif
  TokenList tokens = splitTokens(line);
  engine.storeCommands(std::move(line));
  par_line(std::move(tokens), engine);
}

TokenList tokenize(std::string line) { return splitTokens(line); }

void par_line(TokenList tokens, DBEngine& engine) {
  if (tokens.empty()) return;
  if (tokens.back() != ";") {
    std::cout << "ERROR! missing semicolon \n";
    return;
  }
  // Not alternatives: each test sees the list the earlier matches left, so
  // keywords in a row chain their handlers. ";" stays last and is no
  // keyword, so the list never runs empty here.
  for (size_t k = 0; k < std::size(kCommands); ++k) {
    const Command& command = kCommands[k];
    if (std::string_view(tokens.front()) != command.keyword) continue;
    std::cout << command.echo;
    tokens.erase(tokens.begin());
    // When no later test can match, the handler may have the list itself.
    if (!matchesFrom(k + 1, tokens.front())) {
      return command.handler(std::move(tokens), engine);
    }
    command.handler(tokens, engine);
  }
}

std::vector<std::string> commandKeywords() {
  std::vector<std::string> keywords;
  for (const Command& command : kCommands) {
    keywords.emplace_back(command.keyword);
  }
  return keywords;
}

void displayTokenList(TokenList tokens) {
  std::cout << "TokenList: \n";
  for (const std::string& token : tokens) std::cout << token << '\n';
}

Parsed<InsertRow> parseInsert(TokenList tokens, const TableLookup& lookup) {
  Cursor cursor(tokens);
  if (cursor.front() != "INTO") return Refusal{"Syntax error! 1\n"};
  cursor.consume();
  std::string name = cursor.front();
  const Relation* found = lookup(name);
  cursor.consume();
  // Nothing is stored anywhere; the lookup has said why.
  if (found == nullptr) return Refusal{"\n"};
  const Relation& target = *found;
  if (cursor.front() != "VALUES" || cursor.second() != "FROM") {
    return Refusal{"Syntax error! 2\n"};
  }
  cursor.consume();
  cursor.consume();

  if (cursor.front() == "(") {
    cursor.consume();
    const int32_t columns = target.getSize();
    InsertRow insert{target.getTableName(), {}};
    insert.row.reserve(columns);
    for (int32_t j = 0; j < columns; ++j) {
      const std::string& token = cursor.front();
      if (token == ")" || cursor.atLast() || cursor.atEnd()) {
        return refuseRow("Too few values trying to be inserted. Insert " +
                             std::to_string(columns) + " values.",
                         target);
      }
      bool quoted = token.starts_with('"');
      if (target.column(j).getType() == "INTEGER") {
        if (quoted) {
          return refuseRow("Incorrect type matching. Tried to insert string.\n",
                           target);
        }
        insert.row.push_back(cursor.take());
      } else {
        if (!quoted) {
          return refuseRow(
              "Incorrect type matching. Tried to insert integer.\n", target);
        }
        insert.row.push_back(unquote(cursor.take()));
      }
      if (cursor.front() == ",") cursor.consume();
    }
    if (cursor.front() != ")") {
      return refuseRow("Too many values trying to be inserted. Only insert " +
                           std::to_string(columns) + " values.",
                       target);
    }
    return insert;
  }
  if (cursor.front() == "RELATION") return Refusal{"Not yet implemented.\n"};
  return Refusal{"Syntax error! 3\nSyntax error! 2\n"};
}

void insertCMD(TokenList tokens, DBEngine& engine) {
  // Read straight from the stored relation: nothing changes the catalogue
  // before insertValues, and a copy would cost the whole table per row.
  Parsed<InsertRow> insert =
      parseInsert(std::move(tokens), [&engine](const std::string& name) {
        const Relation& found = engine.getTableFromName(name);
        // A lookup that fell back to another relation found nothing.
        return found.getTableName() == name ? &found : nullptr;
      });
  if (const Refusal* refusal = std::get_if<Refusal>(&insert)) {
    std::cout << refusal->text;
    if (refusal->endsRun) endProcess(1);
    return;
  }
  InsertRow& row = std::get<InsertRow>(insert);
  engine.insertValues(std::move(row.table), std::move(row.row));
}

Parsed<CreateTable> parseCreateTable(TokenList tokens) {
  Cursor cursor(tokens);
  if (cursor.front() != "TABLE") return Refusal{"Syntax error! 1\n"};
  cursor.consume();
  PRelation relation;
  relation.setPRelation(cursor.front());
  cursor.consume();
  if (cursor.front() != "(") return Refusal{"Syntax error! 2\n"};
  cursor.consume();

  // A list that runs out before its ")" names the last token it read.
  auto unclosed = [&tokens] {
    return Refusal{"Syntax error! column list ends without \")\": " +
                   tokens.back() + '\n'};
  };
  std::vector<PAttribute> declared;
  while (cursor.front() != ")") {
    if (cursor.atEnd()) return unclosed();
    PAttribute attribute;
    if (cursor.front() == ",") cursor.consume();
    if (cursor.atEnd()) return unclosed();
    attribute.setPAttributeName(cursor.front());
    cursor.consume();
    if (cursor.atEnd()) return unclosed();
    const std::string& type = cursor.front();
    if (type == "INTEGER") {
      attribute.setPAttributeType("INTEGER");
    } else {
      Width width = widthOf(type);
      if (width.problem != Width::kNone) {
        static const char* const kProblems[] = {
            "", "type without a width: ", "width is not a number: ",
            "width out of range: "};
        return Refusal{"Syntax error! " +
                       std::string(kProblems[width.problem]) + type + '\n'};
      }
      attribute.setPAttributeType(type.substr(0, type.find('(')));
      attribute.setPAttributeSize(width.value);
    }
    cursor.consume();
    declared.push_back(attribute);
  }
  cursor.consume();

  if (cursor.front() == "PRIMARY" && cursor.second() == "KEY") {
    cursor.consume();
    cursor.consume();
    // The opening "(" passes through the loop like a key name. Every
    // column of a name is marked, so a name stands for all of its columns.
    if (cursor.front() == "(") {
      std::vector<std::string> names;
      names.reserve(declared.size());
      for (const PAttribute& attribute : declared) {
        names.push_back(attribute.getPAttribute());
      }
      std::unordered_map<std::string_view, std::vector<size_t>> byName;
      for (size_t i = 0; i < names.size(); ++i) byName[names[i]].push_back(i);
      while (!cursor.atEnd() && cursor.front() != ")") {
        if (cursor.front() == ",") cursor.consume();
        auto found = byName.find(cursor.front());
        if (found != byName.end()) {
          for (size_t i : found->second) declared[i].setPAttributeKey();
        }
        cursor.consume();
      }
    }
  }

  CreateTable create{relation.getName(), {}};
  create.columns.reserve(declared.size());
  for (const PAttribute& attribute : declared) {
    create.columns.emplace_back(
        attribute.getPAttribute(), attribute.getPAttributeType(),
        attribute.getPAttributeKey(), attribute.getPAttributeSize());
  }
  return create;
}

void createCMD(TokenList tokens, DBEngine& engine) {
  Parsed<CreateTable> create = parseCreateTable(std::move(tokens));
  if (const Refusal* refusal = std::get_if<Refusal>(&create)) {
    std::cout << refusal->text;
    return;
  }
  CreateTable& table = std::get<CreateTable>(create);
  engine.createTable(std::move(table.name), std::move(table.columns));
}

void deleteCMD(TokenList tokens, DBEngine&) {
  Cursor cursor(tokens);
  if (cursor.front() != "FROM") {
    std::cout << "Syntax error!\n";
    return;
  }
  cursor.consume();
  PRelation relation(cursor.front());
  cursor.consume();
  readCondition(cursor);
}

void updateCMD(TokenList tokens, DBEngine&) {
  Cursor cursor(tokens);
  PRelation relation(cursor.front());
  cursor.consume();
  if (cursor.atEnd()) return;
  if (cursor.front() != "SET") {
    std::cout << "Syntax error! 1\n";
    return;
  }
  cursor.consume();
  if (cursor.front() == "(") {
    cursor.consume();
    PAttribute working;
    std::vector<PAttribute> assigned;
    std::vector<std::string> values;
    while (!cursor.atEnd() && cursor.front() != ")") {
      working.setPAttributeName(cursor.front());
      assigned.push_back(working);
      working.setPAttributeName("~");
      cursor.consume();
      if (cursor.atEnd()) return;
      if (cursor.front() == "=") {
        cursor.consume();
        if (cursor.atEnd()) return;
        values.push_back(cursor.front());
        cursor.consume();
      } else {
        // The front token is read as the next attribute name.
        std::cout << "Syntax error! 2\n";
      }
      if (cursor.front() == ",") cursor.consume();
    }
    cursor.consume();
  }
  readCondition(cursor);
}

void showCMD(TokenList tokens, DBEngine& engine) {
  checkTokenLimit(tokens, 3);
  PRelation relation(tokens.front());
  engine.getTableFromName(relation.getName()).display();
}

void exitCMD(TokenList, DBEngine&) { endProcess(0); }

void openCMD(TokenList tokens, DBEngine& engine) {
  checkTokenLimit(tokens, 2);
  std::string path = tokens.front() + ".txt";
  // A file may open itself, once or many times over; both bounds keep the
  // replay finite, and no deeper than kMaxOpenNesting.
  if (openDepth == 0) openedFiles = 0;
  if (openDepth >= kMaxOpenNesting || openedFiles >= kMaxOpenedFiles) {
    std::cout << "Failure to open: too many nested files.\n";
    return;
  }
  int fd = openRegularFile(path);
  if (fd < 0) {
    std::cout << "Failure to open: could not read " << path << '\n';
    return;
  }
  ++openedFiles;
  FileLines::Result ended;
  {
    OpenLevel level;
    FileLines lines(fd);
    std::string line;
    while ((ended = lines.next(line)) == FileLines::kLine) {
      parse(std::move(line), engine);
    }
  }
  close(fd);
  if (ended == FileLines::kFailed) {
    std::cout << "Failure to open: could not read " << path << '\n';
  }
}

void saveCMD(TokenList tokens, DBEngine& engine) {
  checkTokenLimit(tokens, 2);
  engine.save(tokens.front());
}

void closeCMD(TokenList tokens, DBEngine& engine) {
  checkTokenLimit(tokens, 3);
  engine.deleteRelation(tokens.front());
}
