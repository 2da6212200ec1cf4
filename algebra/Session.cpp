/*
 * Takes a session's input line by line and turns it into printed results, stored tables or error
 * reports. takeLine() hands a meta-command to meta() and feeds other lines to the splitter, whose
 * finished pieces run() parses, binds against the catalog and executes. Without a backend the plan
 * is optimized and run here over the catalog's own tables; with one, the catalog is a copy that
 * refresh() renews, and the bound plan goes to the backend. source() sends a file's lines through
 * takeLine() again, so commands in a file act on the same catalog, modes and quit flag. Failures
 * pass through report(), and the methods then return false, which stopOnError turns into a stop.
 */
#include "algebra/Session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <utility>

#include <unistd.h>

#include "algebra/Binder.h"
#include "algebra/Executor.h"
#include "algebra/Load.h"
#include "algebra/Optimizer.h"
#include "algebra/Sql.h"
#include "console/LineReader.h"
#include "engine/SaveFile.h"
#include "storage/Blanks.h"

namespace dbms::algebra {
namespace {

// Each string becomes a text cell, an empty one included, so the column has as many rows as the
// vector; the row count given to the table must be that same number.
query::Column textColumn(std::string name,
                         const std::vector<std::string>& cells) {
  query::Cells column(query::Type::text());
  for (const std::string& cell : cells) column.addText(cell);
  query::Column result;
  result.name = std::move(name);
  result.cells = std::make_shared<const query::Cells>(std::move(column));
  return result;
}

// Of numbers, -1 standing for NULL.
query::Column integerColumn(std::string name,
                            const std::vector<int64_t>& cells) {
  query::Cells column(query::Type::integer());
  for (int64_t cell : cells) {
    // The test is for any negative number, so this column cannot show one; counts and row numbers,
    // which start at 0, lose nothing by it.
    if (cell < 0) {
      column.addNull();
    } else {
      column.addNumber(cell);
    }
  }
  query::Column result;
  result.name = std::move(name);
  result.cells = std::make_shared<const query::Cells>(std::move(column));
  return result;
}

// The tables, each with its row count, counts[k] for the kth.
query::Table listing(const Catalog& catalog,
                     const std::vector<int64_t>& counts) {
  // The names are gathered in the order of catalog.all(), so counts must have been made in that
  // order too, one for each table, or rows would stand beside the wrong names.
  std::vector<std::string> names;
  std::vector<std::string> columns;
  std::vector<int64_t> rows = counts;
  for (const query::Table& table : catalog.all()) {
    names.push_back(table.name);
    std::string text;
    for (const query::Column& column : table.columns) {
      // The comma goes before each column but the first, which finds the text still empty.
      text +=
          (text.empty() ? "" : ", ") + column.name + " " + column.typeText();
    }
    columns.push_back(text);
  }
  std::vector<query::Column> all;
  all.push_back(textColumn("table", names));
  all.push_back(textColumn("columns", columns));
  all.push_back(integerColumn("rows", rows));
  return query::Table("list", std::move(all), names.size());
}

// A table of one column, a row for each line of text; it lets plain lines such as a server's query
// plan be printed in the current output mode.
query::Table lines(const std::string& name,
                   const std::vector<std::string>& text) {
  std::vector<query::Column> all;
  all.push_back(textColumn(name, text));
  return query::Table("lines", std::move(all), text.size());
}

// One row per step, in the order given. Rows and times are shown only when analyze is set, since a
// plan that was merely described has none measured.
query::Table explanation(const std::vector<Step>& steps, bool analyze,
                         OutputMode mode) {
  std::vector<std::string> labels;
  std::vector<std::string> columns;
  std::vector<int64_t> rows;
  std::vector<int64_t> micros;
  for (const Step& step : steps) {
    // Two blanks for each level of depth show the tree: a step at depth 3 starts after 6 blanks.
    std::string label(2 * static_cast<size_t>(step.depth), ' ');
    label += step.label;
    labels.push_back(std::move(label));
    columns.push_back(step.columns);
    rows.push_back(step.rows);
    // Rounded to the nearest microsecond, as the cast alone would cut off: 1.2346 ms gives 1235.1,
    // hence 1235, printed as 1.235.
    micros.push_back(static_cast<int64_t>(step.milliseconds * 1000 + 0.5));
  }
  std::vector<query::Column> all;
  all.push_back(textColumn("operator", labels));
  all.push_back(textColumn("columns", columns));
  if (analyze) {
    all.push_back(integerColumn("rows", rows));
    // Of one width in the aligned table, so that times of other sizes
    // move no column.
    std::vector<std::string> times;
    for (int64_t t : micros) {
      char text[32];
      // The width of 9 holds times up to 99999.999 ms; a longer one is printed whole and widens
      // its cell. CSV gets the number without padding.
      std::snprintf(text, sizeof text,
                    mode == OutputMode::kAligned ? "%9.3f" : "%.3f",
                    static_cast<double>(t) / 1000);
      times.push_back(text);
    }
    all.push_back(textColumn("ms", times));
  }
  return query::Table("explain", std::move(all), steps.size());
}

// A meta-command's words: blanks part them, and a word in single quotes
// or backquotes may hold blanks, its quote doubled inside. Each word comes
// with its offset in the line; the rest after the first words is kept
// whole for \export.
struct Word {
  std::string text;
  size_t offset;
};

// Reads at most count words. rest then begins right after the last one, with the blanks that
// follow it, so a caller can work out where it stands in the line.
std::vector<Word> metaWords(std::string_view line, size_t count,
                            std::string_view& rest) {
  std::vector<Word> words;
  size_t i = 0;
  while (words.size() < count) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    // The offset is that of the opening quote for a quoted word, so an error's caret points at the
    // quote.
    Word word{"", i};
    const char quote = line[i] == '\'' || line[i] == '`' ? line[i] : '\0';
    if (quote != '\0') {
      ++i;
      while (i < line.size()) {
        if (line[i] == quote) {
          // A doubled quote stands for one and does not end the word: 'it''s' gives it's. A quote
          // left open takes the rest of the line into the word.
          if (i + 1 < line.size() && line[i + 1] == quote) {
            word.text += quote;
            i += 2;
            continue;
          }
          // The word ends with its closing quote even when no blank follows: 'a'b gives the two
          // words a and b.
          ++i;
          break;
        }
        word.text += line[i++];
      }
    } else {
      while (i < line.size() && !isBlank(line[i])) word.text += line[i++];
    }
    words.push_back(std::move(word));
  }
  rest = line.substr(std::min(i, line.size()));
  return words;
}

// Bounds how deep \source may nest, so that a file that sources itself ends in an error and not in
// endless recursion.
constexpr int kMaxSourceDepth = 16;

// The width counts bytes, not characters. Two blanks always follow, so a text longer than the
// width still stands apart from what comes after: "E;" at width 26 takes 28 bytes, a text of 30
// takes 32.
std::string padded(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out + "  ";
}

}  // namespace

// The lists come from commands(), metaCommands() and operators(), so an entry added there appears
// here by itself. The prose after them is written by hand and must be changed along with the
// syntax it describes.
std::string helpText() {
  std::string text = "Statements end with \";\" and may span lines:\n";
  text += "  " + padded("E;", 26) + "print the result of the expression E\n";
  text += "  " + padded("NAME := E;", 26) +
          "store the result as the table NAME (also :-, ←, =)\n";
  for (const CommandInfo& command : commands()) {
    text += "  " + padded(command.usage, 26) + std::string(command.help) + "\n";
  }
  text += "Meta-commands end with their line, a \";\" after them or not:\n";
  for (const MetaCommandInfo& command : metaCommands()) {
    std::string names;
    // Starts at 1 because names[0] is not an alias. The parenthesis opened before the first alias
    // is closed below, where names is appended, and only if there was one.
    for (size_t k = 1; k < command.names.size(); ++k) {
      names += (k == 1 ? " (also " : ", ") + std::string(command.names[k]);
    }
    text += "  " + padded(command.usage, 26) + std::string(command.help) +
            (names.empty() ? "" : names + ")") + "\n";
  }
  text += "Operators, over table names, (E) and relations in braces:\n";
  for (const OperatorInfo& info : operators()) {
    text += "  " + std::string(info.usage);
    if (!info.symbol.empty()) {
      text +=
          "    (sign: " + std::string(info.symbol) +
          (info.otherSymbol.empty() ? ""
                                    : " or " + std::string(info.otherSymbol)) +
          ")";
    }
    text += "\n      " + std::string(info.help) + "\n";
  }
  text +=
      "Unary operators take the operand that follows them, but \\aggr,\n"
      "\\sort and \\limit take the whole expression to their right. Of the\n"
      "binary ones, the joins and \\divide bind tightest, then \\cross,\n"
      "\\union, \\diff and \\intersect, each grouping from the left:\n"
      "A \\diff B \\union C is A \\diff (B \\union C).\n"
      "A sign may take its subscript without _{ }, as RelaX writes it:\n"
      "π a σ b > 1 R, R ⨝ R.a = S.a S, and γ a; count(*)→n R.\n"
      "A relation in braces, as RelaX writes one, names its columns on\n"
      "its first line, each perhaps with :number, :string, :boolean or\n"
      ":date, then holds a line of values a row: {a:number, b\n"
      "1, 'x'\n"
      "2, y}.\n"

      "Conditions and expressions: columns (a, R.a, `odd name`), numbers\n"
      "(7, 2.75), strings ('it''s' or \"x\"), null, true, false;\n"
      "+ - * / % ||, = <> < <= > >= (also == !=), like ('a%', 'a_'),\n"
      "ilike (like, ASCII case folded), is [not] null, between x and\n"
      "y, in (x, y), each also after not; and, or, xor, not (also !);\n"
      "case [x] when c then y ... [else z] end;\n"
      "cast(x as integer | decimal(p, s) | text | varchar(n) | boolean);\n"
      "lower, upper, length, abs, round, substr (or substring), trim,\n"
      "ltrim, rtrim, replace, coalesce, ifnull, nullif, concat, floor,\n"
      "ceil, mod;\n"
      "RelaX's strlen, ucase, lcase, add, sub, mul, div for length,\n"
      "upper, lower, + - * /; of a date, a text 'YYYY-MM-DD': year,\n"
      "month, day, and date, which checks it.\n"
      "Their signs: ≠ ≤ ≥ for <> <= >=, ∧ ∨ ⊻ ¬ for and, or, xor, not,\n"
      "and → for as.\n"
      "Aggregates, in \\aggr: count(*), count(x), sum(x), avg(x), min(x),\n"
      "max(x), each also as count(distinct x) and the like.\n"
      "Comments: -- or // to the end of the line, /* ... */.\n";
  return text;
}

// The words that completion can offer: the language's own and those of the current catalog. The
// set gives a column name shared by several tables once, and the names are quoted where needed so
// that they can be typed as they stand.
std::vector<std::string> Session::words() const {
  std::set<std::string> names;
  for (const query::Table& table : catalog.all()) {
    names.insert(quoteName(table.name));
    for (const query::Column& column : table.columns) {
      names.insert(quoteName(column.name));
    }
  }
  std::vector<std::string> words;
  for (const OperatorInfo& info : operators()) {
    std::string word = "\\";
    word.append(info.keyword);
    std::string withSubscript = word;
    withSubscript.append("_{");
    // An operator with a subscript is offered with "_{" already open. One whose condition is
    // optional is offered in both forms, the bare word second.
    words.push_back(info.subscript == Subscript::kNone ? word : withSubscript);
    if (info.subscript == Subscript::kOptionalCondition) words.push_back(word);
  }
  for (const CommandInfo& command : commands()) {
    words.emplace_back(command.keyword);
  }
  for (const MetaCommandInfo& command : metaCommands()) {
    words.insert(words.end(), command.names.begin(), command.names.end());
  }
  words.insert(words.end(), keywords().begin(), keywords().end());
  for (const FunctionInfo& function : functions()) {
    words.emplace_back(function.name);
  }
  words.insert(words.end(), names.begin(), names.end());
  return words;
}

// Writes one error to err: the message, then the line at fault with a caret. text is what offset
// counts in, and start is where text begins in the input. The whole report is built first and
// written in one go.
void Session::report(std::string_view text, Position start, size_t offset,
                     const std::string& message) {
  out.flush();  // so that results and messages stand in their order
  std::string lines = "error: ";
  // Taken before offset is clamped below, and in the input's own numbering, while the LINE label
  // further down counts within the text.
  const Position at = positionOf(text, start, offset);
  if (!origin.empty()) {
    lines += visible(origin);
    lines += ':';
    lines += std::to_string(at.line);
    lines += ": ";
  }
  lines += visible(message);
  lines += '\n';
  // Callers pass an empty text when there is no line to show, as for a problem inside an imported
  // file; only the message is printed then.
  if (!text.empty()) {
    // The line at fault, numbered within the text, a caret under the
    // fault; tabs show as blanks, so that the caret stands right.
    offset = std::min(offset, text.size());
    // The search starts one before the offset, so that a fault on a newline belongs to the line
    // which that newline ends. In "ab\ncd", offset 2 finds no earlier newline and shows "ab",
    // while offset 4 finds the one at 2 and shows "cd".
    const size_t begin = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const size_t first =
        begin == std::string_view::npos || offset == 0 ? 0 : begin + 1;
    // The last line has no newline after it; find then gives npos, which min turns into the end of
    // the text.
    const size_t end = std::min(text.find('\n', first), text.size());
    std::string shown = visible(text.substr(first, end - first));
    std::string before = visible(text.substr(first, offset - first));
    std::replace(shown.begin(), shown.end(), '\t', ' ');
    std::string label =
        "LINE " + std::to_string(at.line - start.line + 1) + ": ";
    lines += label;
    lines += shown;
    lines += '\n';
    // The caret is placed by display width, not by bytes, since signs such as π take several bytes
    // but fewer columns.
    lines.append(label.size() + displayWidth(before), ' ');
    lines += "^\n";
  }
  err << lines;
  // The listener gets the message as it was given, without the prefix, the shown line or the
  // escaping of visible().
  if (faults) faults(Fault{origin, at, message});
}

// Operators begin with a backslash as well, so the word must match a meta-command's name whole and
// be followed by a blank, a ";" or the line's end. An operator with its subscript, such as
// \sort_{a}, stops at the "_" and is left to the statement parser.
bool Session::isMetaCommand(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '\\') return false;
  size_t end = ++i;
  while (end < line.size() &&
         ((line[end] >= 'a' && line[end] <= 'z') || line[end] == '?')) {
    ++end;
  }
  // i stands after the backslash, hence the step back: in "  \d r", i is 3 and end is 4, which
  // gives the two characters from 2 on.
  std::string_view word = line.substr(i - 1, end - i + 1);  // with its "\\"
  const bool ended =
      end == line.size() || isBlank(line[end]) || line[end] == ';';
  if (!ended) return false;
  for (const MetaCommandInfo& command : metaCommands()) {
    for (std::string_view name : command.names) {
      if (name == word) return true;
    }
  }
  return false;
}

bool Session::takeLine(std::string_view line, StatementSplitter& splitter) {
  bool ok = true;
  // Only between statements: while one is pending, a line that starts with a backslash continues
  // it.
  if (!splitter.pending() && isMetaCommand(line)) {
    // The command ends at its first ";" outside quotes and braces, or with
    // the line; what follows is statements, fed in the command's place so
    // that their positions stay right.
    size_t end = 0;
    // A quote doubled inside a quoted word closes and reopens it here, which leaves the state
    // right without a case of its own.
    char quote = 0;
    int braces = 0;
    for (; end < line.size(); ++end) {
      const char c = line[end];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"' || c == '`') {
        quote = c;
      } else if (c == '{') {
        ++braces;
      } else if (c == '}') {
        --braces;
      } else if (c == ';' && braces <= 0) {
        break;
      }
    }
    // The line has not been fed yet, so its number is one more than the count of those that were.
    const size_t number = splitter.linesFed() + 1;
    ok = meta(line.substr(0, end), line, number);
    // Blanks replace the command and its ";" one for one. In "\d r; R;" the first 5 characters
    // become blanks, and R keeps its column, 7.
    std::string after(std::min(end + 1, line.size()), ' ');
    if (end < line.size()) after += line.substr(end + 1);
    // Fed even when blank: the splitter counts the line, so that later
    // positions stay right.
    splitter.feed(quit ? "" : after);
  } else {
    splitter.feed(line);
  }
  while (std::optional<StatementSplitter::Piece> piece = splitter.next()) {
    // run() stands first, so that an earlier failure does not keep a later statement from running;
    // stopOnError alone decides that.
    ok = run(*piece) && ok;
    if (quit || (stopOnError && !ok)) break;
  }
  return ok;
}

// line is the command's part of whole and begins where it does, so an offset in line is also one
// in whole. Reports show whole, the line as typed.
bool Session::meta(std::string_view line, std::string_view whole,
                   size_t lineNumber) {
  std::string_view rest;
  // The largest size_t stands for no limit, so the words are read to the end and rest is not used.
  // \export reads its line again further down, with a limit.
  std::vector<Word> all = metaWords(line, static_cast<size_t>(-1), rest);
  // There is a first word for certain: isMetaCommand() found the backslash and a name after it.
  // substr drops the backslash.
  const std::string command = all[0].text.substr(1);
  std::vector<Word> words(all.begin() + 1, all.end());
  // Returns false so that a branch can report and leave in one statement.
  auto fail = [&](size_t offset, const std::string& text) {
    report(whole, {lineNumber, 1}, offset, text);
    return false;
  };
  auto noArguments = [&]() {
    return words.empty() ||
           fail(words[0].offset, "\\" + command + " takes no arguments");
  };
  // These commands look tables up in the catalog, which on a server is a copy that may be out of
  // date, so it is read again first.
  if (backend && (command == "d" || command == "list" || command == "drop" ||
                  command == "export")) {
    Status read = refresh();
    if (!read.ok()) return fail(0, read.failure().message);
  }
  if (command == "q" || command == "quit") {
    if (!noArguments()) return false;
    quit = true;
    return true;
  }
  if (command == "h" || command == "help" || command == "?") {
    if (!noArguments()) return false;
    out << helpText();
    return true;
  }
  // \d alone lists the tables and with a name describes one, so this test must come before the
  // next.
  if (command == "list" || (command == "d" && words.empty())) {
    if (!noArguments()) return false;
    Result<query::Table> listed = listTables();
    if (!listed.ok()) return fail(0, listed.failure().message);
    print(listed.value(), mode, out);
    return true;
  }
  if (command == "d") {
    if (words.size() > 1) {
      return fail(words[1].offset, "\\d takes one table");
    }
    const query::Table* table = catalog.find(words[0].text);
    if (table == nullptr) {
      return fail(words[0].offset, "unknown table " + quoteName(words[0].text));
    }
    std::vector<std::string> names;
    std::vector<std::string> types;
    for (const query::Column& column : table->columns) {
      names.push_back(column.name);
      types.push_back(column.typeText() + (column.key ? " key" : ""));
    }
    std::vector<query::Column> columns;
    columns.push_back(textColumn("column", names));
    columns.push_back(textColumn("type", types));
    query::Table description("columns", std::move(columns), names.size());
    // CSV output gets the rows alone; the footer with the row count belongs to the aligned form,
    // so no count is asked for here.
    if (mode == OutputMode::kCsv) {
      printCsv(description, out);
    } else {
      int64_t rows = static_cast<int64_t>(table->rows);
      if (backend) {
        Result<int64_t> counted = backend->count(table->name);
        if (!counted.ok()) return fail(0, counted.failure().message);
        rows = counted.value();
      }
      std::string footer = "table " + quoteName(table->name);
      // A negative count stands for an unknown one, as in the listing's rows column, and is left
      // out of the footer.
      if (rows >= 0) {
        footer += ", " + std::to_string(rows) + (rows == 1 ? " row" : " rows");
      }
      printAligned(description, out, footer);
    }
    return true;
  }
  // \pager and \timing: on, off, or alone to switch.
  auto onOrOff = [&](bool& setting) {
    // Anything but one of the two words, or no word, is refused before the setting is touched.
    if (words.size() > 1 || (words.size() == 1 && words[0].text != "on" &&
                             words[0].text != "off")) {
      return fail(words.empty() ? 0 : words.back().offset,
                  "\\" + command + " takes on or off");
    }
    setting = words.empty() ? !setting : words[0].text == "on";
    return true;
  };
  if (command == "pager") {
    if (!onOrOff(paging)) return false;
    out << (paging ? "Pager is used for long output.\n"
                   : "Pager usage is off.\n");
    return true;
  }
  if (command == "timing") {
    if (!onOrOff(timing)) return false;
    out << (timing ? "Timing is on.\n" : "Timing is off.\n");
    return true;
  }
  if (command == "drop") {
    if (words.empty()) return fail(line.size(), "\\drop needs a table");
    // All the names are checked before the first table is dropped, so that one mistyped name
    // leaves every table in place.
    for (const Word& word : words) {
      if (catalog.find(word.text) == nullptr) {
        return fail(word.offset, "unknown table " + quoteName(word.text));
      }
    }
    for (const Word& word : words) {
      if (!backend) {
        catalog.drop(word.text);
        continue;
      }
      Status dropped = backend->drop(word.text);
      if (!dropped.ok()) return fail(word.offset, dropped.failure().message);
    }
    return true;
  }
  if (command == "save") {
    if (words.empty()) return fail(line.size(), "\\save needs a file name");
    std::vector<std::string> only;
    // save() merely filters by these names and would pass over an unknown one in silence, so they
    // are checked here.
    for (size_t k = 1; k < words.size(); ++k) {
      if (catalog.find(words[k].text) == nullptr) {
        return fail(words[k].offset,
                    "unknown table " + quoteName(words[k].text));
      }
      only.push_back(words[k].text);
    }
    std::string failure;
    return save(words[0].text, only, failure) || fail(0, failure);
  }
  if (command == "source") {
    if (words.size() != 1) {
      return fail(words.size() > 1 ? words[1].offset : line.size(),
                  "\\source takes one file");
    }
    // The check may give back another path than the one typed. The file is opened by that path,
    // while messages keep the typed name.
    Result<std::string> path = usableFile(words[0].text, FileUse::kRead);
    if (!path.ok()) return fail(words[0].offset, path.failure().message);
    std::string failure;
    return source(words[0].text, path.value(), failure) || failure.empty() ||
           fail(words[0].offset, failure);
  }
  if (command == "import") {
    if (words.empty() || words.size() > 2) {
      return fail(words.size() > 2 ? words[2].offset : line.size(),
                  "\\import takes a file and perhaps a table name");
    }
    const std::string& name = words[0].text;
    if (name == "-") {
      return fail(words[0].offset, "\\import reads a file, not the input");
    }
    // A name is accepted for a CSV file alone, whose single table has none of its own.
    if (words.size() == 2 && !isCsvName(name)) {
      return fail(words[1].offset,
                  "only a CSV file's table takes a name: a save file's "
                  "tables keep theirs");
    }
    Result<std::string> path = usableFile(name, FileUse::kRead);
    if (!path.ok()) return fail(words[0].offset, path.failure().message);
    std::vector<LoadProblem> problems;
    // Returning false asks the loader to stop; without an interrupted callback it goes on to the
    // end.
    auto progress = [this](uint64_t, uint64_t) {
      return !(interrupted && interrupted());
    };
    // On a server, the tables are loaded here, then sent to it.
    Catalog loaded;
    Catalog& into = backend ? loaded : catalog;
    if (words.size() == 2) {
      loadCsv(path.value(), into, problems, words[1].text, progress,
              threadsToUse());
    } else {
      loadFile(path.value(), into, problems, progress, threadsToUse(),
               memoryLimit);
    }
    // Each report names the file as it was typed, the path aside.
    for (LoadProblem& problem : problems) {
      problem.file = name;
      report("", {lineNumber, 1}, 0, problem.text());
    }
    bool stored = true;
    // Without a backend loaded stays empty, as the tables went straight into the catalog, and the
    // loop does nothing. With one, a table that fails is reported and the rest are still sent.
    for (const query::Table& table : loaded.all()) {
      Status sent = backend->store(table);
      if (!sent.ok()) {
        stored = fail(0, "cannot store " + quoteName(table.name) +
                             " on the server: " + sent.failure().message);
      }
    }
    return problems.empty() && stored;
  }
  // \export FILE E: the expression is the rest of the line.
  std::string_view afterFile;
  std::vector<Word> file = metaWords(line, 2, afterFile);
  if (file.size() < 2 ||
      afterFile.find_first_not_of(" \t") == std::string_view::npos) {
    return fail(line.size(), "\\export needs a file and an expression");
  }
  // Where the expression begins in the line. For "\export r.csv R", 15 long, the rest is " R": 15
  // - 2 + 1 = 14, the index of R.
  const size_t start =
      line.size() - afterFile.size() + afterFile.find_first_not_of(" \t");
  // The parser expects a whole statement, but takeLine() cut the line at its ";" or there was
  // none, so one is added.
  StatementSplitter::Piece piece{std::string(line.substr(start)) + ";",
                                 {lineNumber, start + 1}};
  Result<Statement> parsed = parseStatement(piece.text);
  if (parsed.ok() && parsed.value().kind != Statement::kQuery) {
    return fail(start, "\\export needs an expression");
  }
  auto failAt = [&](const Failure& failure) {
    // failure.where counts from the expression's start. The limit keeps a fault at the added ";",
    // which the line does not have, at the line's end.
    report(whole, {lineNumber, 1},
           start + std::min(failure.where, line.size() - start),
           failure.message);
    return false;
  };
  if (!parsed.ok()) return failAt(parsed.failure());
  Result<Plan> bound = bind(parsed.value().query, catalog);
  if (!bound.ok()) return failAt(bound.failure());
  // The path is checked before the query runs, so that a long evaluation is not spent on a file
  // that may not be written.
  Result<std::string> checked = usableFile(file[1].text, FileUse::kWrite);
  if (!checked.ok()) return fail(file[1].offset, checked.failure().message);
  // The rows are complete before the file is touched; a query that fails or is interrupted leaves
  // an existing file as it was.
  Result<query::Table> result = evaluate(std::move(bound.value()));
  if (!result.ok()) return failAt(result.failure());
  const std::string& path = checked.value();
  Status written = writeFileDurably(path, [&](FileSink& sink) {
    std::ostringstream text;
    // A ".tsv" file's fields are separated by tabs, as loading reads them.
    const char delimiter = delimiterOfName(file[1].text);
    // A delimiter of 0 means that the name calls for none in particular, and the comma is used.
    printCsv(result.value(), text, {}, delimiter != 0 ? delimiter : ',');
    sink.write(text.view());
  });
  if (!written.ok()) {
    return fail(file[1].offset, "could not write " + file[1].text + ": " +
                                    written.failure().message);
  }
  return true;
}

// Runs a file's lines as if they had been typed. failure is set only when the file could not be
// started on; errors inside it are reported as they occur and leave failure empty.
bool Session::source(const std::string& name, const std::string& path,
                     std::string& failure) {
  if (sourcing >= kMaxSourceDepth) {
    failure = "\\source nests more than " + std::to_string(kMaxSourceDepth) +
              " files deep";
    return false;
  }
  Result<int> opened = openRegularFile(path);
  if (!opened.ok()) {
    failure = "cannot read " + name + ": " + opened.failure().message;
    return false;
  }
  FileLines lines(opened.value());
  StatementSplitter splitter;
  const std::string outer = origin;
  // Reports made while the file runs name it and its line. The outer name is put back at the end,
  // so that a nested file does not leave its own behind.
  origin = name;
  ++sourcing;
  bool ok = true;
  std::string line;
  FileLines::Read got;
  // The tests for stopping come before the read, so no line is taken past the one that ended the
  // run. got then still holds kLine, which keeps the checks below from seeing a read error.
  while (!quit && (ok || !stopOnError) &&
         (got = lines.next(line)) == FileLines::kLine) {
    ok = takeLine(line, splitter) && ok;
  }
  if (got == FileLines::kFailed) {
    report("", {splitter.linesFed() + 1, 1}, 0,
           "cannot read the file: " + Failure::system(lines.error()).message);
    ok = false;
  } else if (!quit && (ok || !stopOnError) && splitter.pending()) {
    // Reached only if the file was read to its end; after \quit or a stop on an error, an
    // unfinished statement is no fault of its own.
    report("", {splitter.linesFed(), 1}, 0,
           "the file ends inside a statement, before its \";\"");
    ok = false;
  }
  --sourcing;
  origin = outer;
  // The descriptor is closed by hand, so a return added between the opening and here would have to
  // close it too, and to restore sourcing and origin.
  close(opened.value());
  return ok;
}

// Carries one statement from text to result. An offset given to fail counts within the piece, and
// piece.start turns it into a place in the input.
bool Session::run(const StatementSplitter::Piece& piece) {
  auto fail = [&](size_t offset, const std::string& text) {
    report(piece.text, piece.start, offset, text);
    return false;
  };
  Result<Statement> parsed = parseStatement(piece.text);
  if (!parsed.ok()) {
    return fail(parsed.failure().where, parsed.failure().message);
  }
  Statement& statement = parsed.value();
  // The clock starts after parsing, so the time shown covers reading the server's tables, binding,
  // running and printing.
  const auto started = std::chrono::steady_clock::now();
  // A server's tables are read afresh for each statement that reads tables.
  const bool readsTables = statement.kind != Statement::kEmpty &&
                           statement.kind != Statement::kQuit &&
                           statement.kind != Statement::kHelp &&
                           statement.kind != Statement::kSave;
  if (backend && readsTables) {
    Status read = refresh();
    if (!read.ok()) return fail(0, read.failure().message);
  }
  // Statements that need no plan are finished here; the four kinds that break carry a query to
  // bind.
  switch (statement.kind) {
    case Statement::kEmpty:
      return true;
    case Statement::kQuit:
      quit = true;
      return true;
    case Statement::kHelp:
      out << helpText();
      return true;
    case Statement::kList: {
      Result<query::Table> listed = listTables();
      if (!listed.ok()) return fail(0, listed.failure().message);
      print(listed.value(), mode, out);
      return true;
    }
    case Statement::kSave: {
      std::string failure;
      return save(statement.name, {}, failure) || fail(0, failure);
    }
    case Statement::kQuery:
    case Statement::kAssign:
    case Statement::kExplain:
    case Statement::kSql:
      break;
  }
  // Names are resolved against the catalog as it stands now, so a table assigned by an earlier
  // statement is found.
  Result<Plan> bound = bind(statement.query, catalog);
  if (!bound.ok()) return fail(bound.failure().where, bound.failure().message);
  if (statement.kind == Statement::kSql) {
    // The query as written, before the optimizer's rewrites.
    Result<SqlText> sql = toSql(bound.value(), SqlDialect::kStandard);
    if (!sql.ok()) return fail(0, sql.failure().message);
    out << sql.value().sql << ";\n";
    return true;
  }
  // The plan is handed over as bound: optimize() is called only on the path that executes here.
  if (backend) {
    if (!runOnServer(statement, bound.value(), fail)) return false;
    showTime(started);
    return true;
  }
  Plan plan = optimize(std::move(bound.value()));
  // Plain \explain ends here without running the plan, and so without a time; with analyze it goes
  // on to be executed like a query.
  if (statement.kind == Statement::kExplain && !statement.analyze) {
    print(explanation(describePlan(plan), false, mode), mode, out);
    return true;
  }
  Result<Execution> run =
      execute(plan, catalog, interrupted, memoryLimit, threadsToUse());
  if (!run.ok()) return fail(run.failure().where, run.failure().message);
  Execution& execution = run.value();
  if (statement.kind == Statement::kQuery) {
    // A listener for answers takes the place of printing, and gets the plan and its measured steps
    // along with the rows.
    if (answers) {
      answers(Answer{execution.result, plan, execution.steps});
    } else if (!show(execution.result)) {
      // show() returns false when printing was cut short, which is reported as an error like any
      // other.
      return fail(0, "interrupted");
    }
  } else if (statement.kind == Statement::kAssign) {
    query::Table table = std::move(execution.result);
    table.name = statement.name;
    // The columns still carry the relation they were read from; as columns of the new table they
    // must not answer to the old name.
    for (query::Column& column : table.columns) column.relation.clear();
    catalog.put(std::move(table));
  } else {
    print(explanation(execution.steps, true, mode), mode, out);
  }
  showTime(started);
  return true;
}

void Session::showTime(std::chrono::steady_clock::time_point started) {
  if (!timing) return;
  char text[64];
  std::snprintf(text, sizeof text, "Time: %.3f ms\n",
                std::chrono::duration<double, std::milli>(
                    std::chrono::steady_clock::now() - started)
                    .count());
  out << text;
}

// Prints a query's rows, through the pager if there is one and it is switched on. False means that
// printing was interrupted; the pager is then not started.
bool Session::show(const query::Table& result) {
  if (pager && paging) {
    // The whole text first, so that the pager can tell its size.
    std::ostringstream text;
    if (!print(result, mode, text, interrupted)) return false;
    pager(text.str());
    return true;
  }
  return print(result, mode, out, interrupted);
}

// The server's side of run(), which passes its own fail so that errors point into the statement.
// Nothing is put in the catalog here: a table defined on the server appears with the next
// refresh().
bool Session::runOnServer(
    const Statement& statement, const Plan& plan,
    const std::function<bool(size_t, const std::string&)>& fail) {
  switch (statement.kind) {
    case Statement::kQuery: {
      Result<query::Table> rows = backend->run(plan, interrupted);
      if (!rows.ok()) return fail(rows.failure().where, rows.failure().message);
      if (answers) {
        // The steps describe the plan only; the backend's result brings no measured ones with it.
        answers(Answer{rows.value(), plan, describePlan(plan)});
        return true;
      }
      return show(rows.value()) || fail(0, "interrupted");
    }
    case Statement::kAssign: {
      Status defined = backend->define(statement.name, plan);
      return defined.ok() ||
             fail(defined.failure().where, defined.failure().message);
    }
    // Only \explain gets here, as run() has already dealt with the other kinds. The text is the
    // server's own, with or without analyze.
    default: {
      Result<std::vector<std::string>> text =
          backend->explain(plan, statement.analyze, interrupted);
      if (!text.ok()) return fail(text.failure().where, text.failure().message);
      print(lines("QUERY PLAN", text.value()), mode, out);
      return true;
    }
  }
}

void Session::setBackend(Backend server) {
  backend = std::move(server);
  // For completion from the start; a failure shows at the first statement.
  refresh();
}

// Needs a backend. The old catalog is replaced only after the server's tables have been read, so a
// failure leaves the last known ones in place.
Status Session::refresh() {
  Result<std::vector<query::Table>> tables = backend->tables();
  if (!tables.ok()) return tables.failure();
  catalog = Catalog();
  for (query::Table& table : tables.value()) catalog.put(std::move(table));
  return {};
}

// On a server this asks for one count per table, and the first that fails gives up the whole
// listing. The loop follows catalog.all(), the order in which listing() pairs counts with names.
Result<query::Table> Session::listTables() {
  std::vector<int64_t> counts;
  for (const query::Table& table : catalog.all()) {
    if (!backend) {
      counts.push_back(static_cast<int64_t>(table.rows));
      continue;
    }
    Result<int64_t> counted = backend->count(table.name);
    if (!counted.ok()) return counted.failure();
    counts.push_back(counted.value());
  }
  return listing(catalog, counts);
}

// Gives a plan's rows without showing them, for \export. As in run(), the plan is optimized only
// when it is executed here.
Result<query::Table> Session::evaluate(Plan plan) {
  if (backend) return backend->run(plan, interrupted);
  Result<Execution> run = execute(optimize(std::move(plan)), catalog,
                                  interrupted, memoryLimit, threadsToUse());
  if (!run.ok()) return run.failure();
  // The result is a member of run's value, which a plain return would copy; the move avoids
  // copying the table.
  return std::move(run.value().result);
}

// Without a files callback each path is usable as it was typed; with one, the callback decides and
// may answer with another path.
Result<std::string> Session::usableFile(const std::string& path,
                                        FileUse use) const {
  if (!files) return path;
  return files(path, use);
}

// Writes the tables named in only, or all of them when it is empty, in the catalog's order and not
// that of the names. It reports nothing itself: the reason goes into failure, for the caller to
// show.
bool Session::save(const std::string& name,
                   const std::vector<std::string>& only, std::string& failure) {
  if (backend) {
    failure =
        "cannot \\save the server's tables; \\export writes a query's rows";
    return false;
  }
  std::vector<query::Table> tables;
  for (const query::Table& table : catalog.all()) {
    if (only.empty() ||
        std::find(only.begin(), only.end(), table.name) != only.end()) {
      tables.push_back(table);
    }
  }
  // The ending is always added: db is written to db.txt, and db.txt would become db.txt.txt.
  Result<std::string> checked = usableFile(name + ".txt", FileUse::kWrite);
  if (!checked.ok()) {
    failure = checked.failure().message;
    return false;
  }
  // Tables that could not be read back are refused before the file is opened for writing, so an
  // earlier save stays as it was.
  if (std::optional<std::string> why = unsavable(tables)) {
    failure = "cannot \\save: " + *why + ", which dbms would not read back";
    return false;
  }
  const std::string& path = checked.value();
  Status saved = writeFileDurably(path, [&tables](FileSink& sink) {
    // The lines go to the sink one after another, so the file's text is not first built whole in
    // memory here, unlike in \export.
    writeSaveLines(tables,
                   [&sink](std::string_view line) { sink.write(line); });
  });
  if (!saved.ok()) {
    failure = "could not write " + name + ".txt: " + saved.failure().message;
  }
  return saved.ok();
}

}  // namespace dbms::algebra
