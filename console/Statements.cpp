#include "console/Statements.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "console/ParseRecords.h"
#include "storage/TextArena.h"  // blankMask16

namespace dbms {

namespace {

// Whether the token is the word: a test of constant length, which the
// compiler makes a load and a compare.
template <size_t N>
bool is(std::string_view token, const char (&word)[N]) {
  return token.size() == N - 1 && std::memcmp(token.data(), word, N - 1) == 0;
}

// Reads a handler's own tokens from the front. Past the last token,
// front() is "" which, since no token is empty, matches no keyword or
// punctuation.
class Cursor {
 public:
  explicit Cursor(Words tokens) : tokens(tokens) {}

  bool atEnd() const { return next >= tokens.size(); }
  // True when the front token is the last of the list.
  bool atLast() const { return next + 1 == tokens.size(); }
  std::string_view front() const { return peek(0); }
  std::string_view second() const { return peek(1); }
  void consume() {
    if (!atEnd()) ++next;
  }
  // Consumes the front token and returns it.
  std::string_view take() {
    std::string_view token = front();
    consume();
    return token;
  }

 private:
  std::string_view peek(size_t ahead) const {
    return next + ahead < tokens.size() ? tokens[next + ahead]
                                        : std::string_view();
  }

  Words tokens;
  size_t next = 0;
};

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
std::string_view unquote(std::string_view token) {
  size_t last = token.rfind('"');
  if (last != 0) token = token.substr(0, last);
  return token.substr(1);
}

// The optional WHERE ( operand operand operator ... ) of UPDATE and DELETE,
// read in groups of three; the last whole group counts. Nothing when the
// tokens run out inside a group.
std::optional<WhereClause> readWhereClause(Cursor& cursor) {
  if (!is(cursor.front(), "WHERE") || !is(cursor.second(), "("))
    return std::nullopt;
  cursor.consume();
  cursor.consume();
  std::optional<WhereClause> condition;
  while (!cursor.atEnd() && !is(cursor.front(), ")")) {
    std::string_view first = cursor.take();
    if (cursor.atEnd()) return condition;
    std::string_view second = cursor.take();
    if (cursor.atEnd()) return condition;
    std::string_view third = cursor.take();
    condition = WhereClause{std::string(first), std::string(third),
                            std::string(second)};
  }
  return condition;
}

}  // namespace

namespace {

// Bit i says whether p[i] is a blank, for 64 bytes.
uint64_t blankMask(const char* p) {
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    mask |= uint64_t{blankMask16(p + 16 * k)} << (16 * k);
  }
  return mask;
}

}  // namespace

void splitWords(std::string_view line, std::vector<std::string_view>& words) {
  // 64 bytes at a time: where a run of non-blanks starts or ends shows in
  // the chunk's mask of blanks, and each such place is one bit to visit.
  // The last piece is read from a copy padded with blanks.
  words.clear();
  const char* const text = line.data();
  const size_t size = line.size();
  bool inWord = false;
  size_t start = 0;
  uint64_t lastBlank = 1;  // before the line, as if a blank
  for (size_t base = 0; base < size; base += 64) {
    uint64_t blank;
    if (size - base >= 64) {
      blank = blankMask(text + base);
    } else {
      char padded[64];
      std::memset(padded, ' ', sizeof padded);
      std::memcpy(padded, text + base, size - base);
      blank = blankMask(padded);
    }
    // A boundary is a byte whose kind differs from the byte before it.
    uint64_t boundaries = blank ^ (blank << 1 | lastBlank);
    lastBlank = blank >> 63;
    for (; boundaries != 0; boundaries &= boundaries - 1) {
      size_t at = base + static_cast<size_t>(std::countr_zero(boundaries));
      if (inWord) {
        words.emplace_back(text + start, at - start);
      } else {
        start = at;
      }
      inWord = !inWord;
    }
  }
  // A word that runs to the end of a line of whole chunks.
  if (inWord) words.emplace_back(text + start, size - start);
}

Parsed<Insert> parseInsert(Words tokens, const TableLookup& lookup) {
  Cursor cursor(tokens);
  if (!is(cursor.front(), "INTO")) return Refusal{kSyntaxError1};
  cursor.consume();
  const Relation* found = lookup(cursor.front());
  cursor.consume();
  // Nothing is stored anywhere; the lookup has said why.
  if (found == nullptr) return Refusal{"\n"};
  const Relation& target = *found;
  if (!is(cursor.front(), "VALUES") || !is(cursor.second(), "FROM")) {
    return Refusal{kSyntaxError2};
  }
  cursor.consume();
  cursor.consume();

  if (is(cursor.front(), "(")) {
    cursor.consume();
    const int32_t columns = target.getSize();
    Insert insert{target.name(), {}};
    insert.row.reserve(columns);
    for (int32_t j = 0; j < columns; ++j) {
      std::string_view token = cursor.front();
      if (is(token, ")") || cursor.atLast() || cursor.atEnd()) {
        return refuseRow("Too few values trying to be inserted. Insert " +
                             std::to_string(columns) + " values.",
                         target);
      }
      bool quoted = token.starts_with('"');
      if (target.column(j).isIntegerType()) {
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
      if (is(cursor.front(), ",")) cursor.consume();
    }
    if (!is(cursor.front(), ")")) {
      return refuseRow("Too many values trying to be inserted. Only insert " +
                           std::to_string(columns) + " values.",
                       target);
    }
    return insert;
  }
  if (is(cursor.front(), "RELATION")) return Refusal{"Not yet implemented.\n"};
  return Refusal{std::string(kSyntaxError3) + kSyntaxError2};
}

Parsed<CreateTable> parseCreateTable(Words tokens) {
  Cursor cursor(tokens);
  if (!is(cursor.front(), "TABLE")) return Refusal{kSyntaxError1};
  cursor.consume();
  PRelation relation;
  relation.setPRelation(std::string(cursor.front()));
  cursor.consume();
  if (!is(cursor.front(), "(")) return Refusal{kSyntaxError2};
  cursor.consume();

  // A list that runs out before its ")" names the last token it read.
  auto unclosed = [&tokens] {
    return Refusal{"Syntax error! column list ends without \")\": " +
                   std::string(tokens.back()) + '\n'};
  };
  std::vector<PAttribute> declared;
  while (!is(cursor.front(), ")")) {
    if (cursor.atEnd()) return unclosed();
    PAttribute attribute;
    if (is(cursor.front(), ",")) cursor.consume();
    if (cursor.atEnd()) return unclosed();
    attribute.setPAttributeName(std::string(cursor.front()));
    cursor.consume();
    if (cursor.atEnd()) return unclosed();
    std::string_view type = cursor.front();
    if (type == "INTEGER") {
      attribute.setPAttributeType("INTEGER");
    } else {
      Width width = widthOf(type);
      if (width.problem != Width::kNone) {
        static const char* const kProblems[] = {
            "", "type without a width: ", "width is not a number: ",
            "width out of range: "};
        return Refusal{"Syntax error! " +
                       std::string(kProblems[width.problem]) +
                       std::string(type) + '\n'};
      }
      attribute.setPAttributeType(std::string(type.substr(0, type.find('('))));
      attribute.setPAttributeSize(width.value);
    }
    cursor.consume();
    declared.push_back(attribute);
  }
  cursor.consume();

  if (is(cursor.front(), "PRIMARY") && is(cursor.second(), "KEY")) {
    cursor.consume();
    cursor.consume();
    // The opening "(" passes through the loop like a key name. Every
    // column of a name is marked, so a name stands for all of its columns.
    if (is(cursor.front(), "(")) {
      std::vector<std::string> names;
      names.reserve(declared.size());
      for (const PAttribute& attribute : declared) {
        names.push_back(attribute.getPAttribute());
      }
      std::unordered_map<std::string_view, std::vector<size_t>> byName;
      for (size_t i = 0; i < names.size(); ++i) byName[names[i]].push_back(i);
      while (!cursor.atEnd() && !is(cursor.front(), ")")) {
        if (is(cursor.front(), ",")) cursor.consume();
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

Parsed<Delete> parseDelete(Words tokens) {
  Cursor cursor(tokens);
  if (!is(cursor.front(), "FROM")) return Refusal{kSyntaxError};
  cursor.consume();
  Delete statement{std::string(cursor.take()), std::nullopt};
  statement.condition = readWhereClause(cursor);
  return statement;
}

Parsed<Update> parseUpdate(Words tokens) {
  Cursor cursor(tokens);
  Update statement;
  statement.table = cursor.take();
  // "UPDATE ;": the list ran out with the name; nothing more is said.
  if (cursor.atEnd()) return statement;
  if (!is(cursor.front(), "SET")) return Refusal{kSyntaxError1};
  cursor.consume();
  if (is(cursor.front(), "(")) {
    cursor.consume();
    while (!cursor.atEnd() && !is(cursor.front(), ")")) {
      statement.columns.emplace_back(cursor.take());
      if (cursor.atEnd()) return statement;
      if (is(cursor.front(), "=")) {
        cursor.consume();
        if (cursor.atEnd()) return statement;
        statement.values.emplace_back(cursor.take());
      } else {
        // The front token is read as the next column name.
        statement.messages += kSyntaxError2;
      }
      if (is(cursor.front(), ",")) cursor.consume();
    }
    cursor.consume();
  }
  statement.condition = readWhereClause(cursor);
  return statement;
}

NameArgument parseNameArgument(Words tokens, size_t allowed) {
  bool surplus = tokens.size() > allowed;
  return {std::string(tokens.front()), surplus};
}

}  // namespace dbms
