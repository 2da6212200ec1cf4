/*
 * Turns query tables into text: an aligned grid, CSV, or CREATE TABLE and INSERT lines; it also
 * measures and escapes single strings. Both printers fetch cells through cellText, gather output
 * in a string that flushIfLarge empties as it grows, and return false when stop ends them early.
 * The grid takes two passes, one to measure and one to pad, both by displayWidth, which decodes
 * UTF-8 through characterAt just as visible does. Saving takes two calls: unsavable must have
 * found no objection before writeSaveLines runs, which checks nothing itself.
 */
#include "algebra/Format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "storage/Blanks.h"

namespace dbms::algebra {

using query::Kind;

namespace {

bool alignedRight(const query::Column& column) {
  return column.type().numeric();
}

void pad(std::string& line, size_t count) { line.append(count, ' '); }

// Drops the padding after the last cell, then empties line so that the caller can build the next
// one in the same buffer.
void endLine(std::string& line, std::string& out) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out += line;
  out += '\n';
  line.clear();
}

// Written in pieces, so that a large result needs no second copy.
void flushIfLarge(std::string& out, std::ostream& stream) {
  // The threshold is 64 KiB, tested between rows, so one long row may pass it. Whatever stays
  // below it is left in out, and the caller has to write that at its end.
  if (out.size() >= (size_t{1} << 16)) {
    stream << out;
    out.clear();
  }
}

bool hasBlank(std::string_view text) {
  return std::any_of(text.begin(), text.end(), isBlank);
}

// The cell as the table shows it; text without a copy.
std::string_view cellText(const query::Cells& cells, size_t row,
                          std::string& scratch) {
  // A NULL becomes an empty view, the same as empty text; a caller that must tell them apart asks
  // isNull itself. For kinds other than text the view points into scratch, so it holds only until
  // the next call with the same scratch.
  if (cells.isNull(row)) return {};
  if (cells.type.kind == Kind::kText) return cells.text(row);
  scratch = cells.show(row);
  return scratch;
}

// The type to write in a CREATE TABLE line. Integers and decimals are named from their kind, even
// if the column has a declared type; other kinds keep the declared one, and without it get a
// VARCHAR as wide as the longest cell.
std::string saveType(const query::Column& column) {
  const query::Cells& cells = *column.cells;
  switch (column.type().kind) {
    case Kind::kInteger:
      return "INTEGER";
    case Kind::kDecimal:
      return "DECIMAL(" + std::to_string(column.type().scale) + ")";
    default:
      break;
  }
  if (!column.declared.empty()) return column.declared;
  // Starts at 1 so that a column with no rows, or only empty cells, gives VARCHAR(1) and not
  // VARCHAR(0). The width counts bytes, not characters: "né" needs 3.
  size_t width = 1;
  const bool text = cells.type.kind == Kind::kText;
  for (size_t i = 0; i < cells.size(); ++i) {
    width = std::max(width, text ? cells.text(i).size() : cells.show(i).size());
  }
  return "VARCHAR(" + std::to_string(width) + ")";
}

}  // namespace

// Whether stop says to stop, asked at every 65,536th row.
bool stopsAt(size_t row, const std::function<bool()>& stop) {
  // The bits are tested first, so stop is called at rows 65535, 131071 and so on, and a shorter
  // table never asks it. An empty function counts as no.
  return (row & 0xFFFF) == 0xFFFF && stop && stop();
}

bool printAligned(const query::Table& table, std::ostream& out,
                  std::string_view footer, const std::function<bool()>& stop) {
  const size_t columns = table.columns.size();
  const size_t rows = table.rows;
  std::string scratch;
  // Measured over every row before anything is written, so a stop during this pass leaves out
  // untouched.
  std::vector<size_t> widths(columns);
  // A cell's width is that of its widest line.
  auto widthOf = [](std::string_view cell) {
    size_t widest = 0;
    while (true) {
      const size_t end = cell.find('\n');
      widest = std::max(widest, displayWidth(cell.substr(0, end)));
      if (end == std::string_view::npos) return widest;
      cell.remove_prefix(end + 1);
    }
  };
  for (size_t j = 0; j < columns; ++j) {
    const query::Column& column = table.columns[j];
    widths[j] = displayWidth(column.name);
    for (size_t i = 0; i < rows; ++i) {
      widths[j] =
          std::max(widths[j], widthOf(cellText(*column.cells, i, scratch)));
      if (stopsAt(i, stop)) return false;
    }
  }
  std::string text;
  std::string line;
  for (size_t j = 0; j < columns; ++j) {
    const std::string& name = table.columns[j].name;
    // Cannot wrap below zero, as widths[j] began as the name's own width. The name is centred,
    // with an odd blank going to the right: "id" in a width of 7 gets 2 before and 3 after, plus
    // the blank that closes each cell.
    size_t space = widths[j] - displayWidth(name);
    line += j == 0 ? " " : "| ";
    pad(line, space / 2);
    line += name;
    pad(line, space - space / 2 + 1);
  }
  endLine(line, text);
  for (size_t j = 0; j < columns; ++j) {
    if (j > 0) line += '+';
    // The 2 are the blanks on either side of a cell, which puts each '+' under a '|'.
    line.append(widths[j] + 2, '-');
  }
  endLine(line, text);
  // The lines still to print of each cell of a row: a cell that holds
  // line breaks takes a line of the table for each of its lines, all but
  // its last marked with "+", as psql marks them.
  std::vector<std::string> held(columns);
  // Views into held, so held[j] has to be assigned before left[j] is set from it.
  std::vector<std::string_view> left(columns);
  for (size_t i = 0; i < rows; ++i) {
    bool more = false;
    for (size_t j = 0; j < columns; ++j) {
      // Only text holds line breaks, and its cells need no formatting.
      const query::Cells& cells = *table.columns[j].cells;
      std::string_view cell = cells.type.kind == Kind::kText
                                  ? cellText(cells, i, scratch)
                                  : std::string_view();
      // An empty held[j] tells the loop below that the cell fits on one line and is to be fetched
      // there.
      if (cell.find('\n') == std::string_view::npos) {
        held[j].clear();
        left[j] = {};
        continue;
      }
      held[j].assign(cell);
      left[j] = held[j];
      more = true;
    }
    bool first = true;
    // Runs once for a row without line breaks, and again as long as some cell has a line to come.
    // With widths of 1, the cells "a\nb" and 5 print as " a+| 5" and then " b |".
    while (first || more) {
      more = false;
      for (size_t j = 0; j < columns; ++j) {
        const query::Column& column = table.columns[j];
        std::string_view cell;
        bool continued = false;
        if (!held[j].empty()) {
          const size_t end = left[j].find('\n');
          cell = left[j].substr(0, end);
          continued = end != std::string_view::npos;
          left[j] = continued ? left[j].substr(end + 1) : std::string_view();
          if (!continued) held[j].clear();
          more = more || continued;
        } else if (first) {
          cell = cellText(*column.cells, i, scratch);
        }
        // The first pass measured these same lines, so no cell is wider than its column and the
        // subtraction cannot wrap.
        size_t space = widths[j] - displayWidth(cell);
        line += j == 0 ? " " : "| ";
        if (alignedRight(column)) pad(line, space);
        line += cell;
        if (!alignedRight(column)) pad(line, space);
        // The mark takes the place of the closing blank, so the next column does not shift.
        line += continued ? '+' : ' ';
      }
      first = false;
      endLine(line, text);
    }
    flushIfLarge(text, out);
    if (stopsAt(i, stop)) {
      // Rows already formatted still go out, but without the footer.
      out << text;
      return false;
    }
  }
  if (!footer.empty()) {
    text += '(';
    text += footer;
    text += ")\n\n";
  } else if (rows == 1) {
    text += "(1 row)\n\n";
  } else {
    text += '(';
    text += std::to_string(rows);
    text += " rows)\n\n";
  }
  out << text;
  return true;
}

bool printCsv(const query::Table& table, std::ostream& out,
              const std::function<bool()>& stop, char delimiter) {
  std::string text;
  std::string scratch;
  // The final '\0' ends the set for find_first_of, which reads it as a C string.
  const char special[] = {delimiter, '"', '\r', '\n', '\0'};
  // Quotes a value only if it holds a special character, doubling the quotes inside: say "hi"
  // becomes "say ""hi""". quoteEmpty keeps empty text apart from NULL: the cells a, NULL and empty
  // text give a,,"".
  auto field = [&text, &special](std::string_view value, bool quoteEmpty) {
    if (value.find_first_of(special) == std::string_view::npos &&
        !(quoteEmpty && value.empty())) {
      text += value;
      return;
    }
    text += '"';
    for (char c : value) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  };
  for (size_t j = 0; j < table.columns.size(); ++j) {
    if (j > 0) text += delimiter;
    field(table.columns[j].name, true);
  }
  text += '\n';
  for (size_t i = 0; i < table.rows; ++i) {
    for (size_t j = 0; j < table.columns.size(); ++j) {
      if (j > 0) text += delimiter;
      const query::Cells& cells = *table.columns[j].cells;
      field(cellText(cells, i, scratch), !cells.isNull(i));
    }
    text += '\n';
    flushIfLarge(text, out);
    if (stopsAt(i, stop)) {
      out << text;
      return false;
    }
  }
  out << text;
  return true;
}

bool print(const query::Table& table, OutputMode mode, std::ostream& out,
           const std::function<bool()>& stop) {
  if (mode == OutputMode::kCsv) return printCsv(table, out, stop);
  // The empty footer makes printAligned count the rows instead.
  return printAligned(table, out, {}, stop);
}

// Returns the first obstacle found, worded for a message, or nullopt if every table can be saved.
std::optional<std::string> unsavable(const std::vector<query::Table>& tables) {
  // The console splits lines at blanks, so no name, type or value may hold
  // one or be empty. A column named "," or ")" would end its declaration,
  // and save files have no NULL.
  for (const query::Table& table : tables) {
    const std::string& name = table.name;
    std::string where = "table " + name;
    if (name.empty() || hasBlank(name)) {
      return "the table name \"" + name + "\" is empty or holds a blank";
    }
    for (const query::Column& column : table.columns) {
      const std::string& columnName = column.name;
      if (columnName.empty() || hasBlank(columnName) || columnName == "," ||
          columnName == ")") {
        return "the column name \"" + columnName + "\" of " + where +
               " is empty, holds a blank or is \",\" or \")\"";
      }
      // Only a declared type can hold one: the others are made here.
      if (hasBlank(column.declared)) {
        return "the type of column " + columnName + " of " + where +
               " holds a blank";
      }
      const query::Cells& cells = *column.cells;
      // Settled before the loop over the values, which can then read each cell as text without
      // asking for NULLs.
      if (cells.hasNulls()) {
        return "column " + columnName + " of " + where + " holds a NULL";
      }
      if (column.type().kind != Kind::kText) continue;
      for (size_t i = 0; i < table.rows; ++i) {
        std::string_view cell = cells.text(i);
        if (hasBlank(cell)) {
          return "the value \"" + std::string(cell) + "\" in column " +
                 columnName + " of " + where + " holds a blank";
        }
      }
    }
  }
  return std::nullopt;
}

// Gives write one whole statement at a time. The view it gets is of a buffer reused for the next
// statement, so write must copy what it wants to keep.
void writeSaveLines(const std::vector<query::Table>& tables,
                    const std::function<void(std::string_view)>& write) {
  std::string line;
  for (const query::Table& table : tables) {
    line = "CREATE TABLE " + table.name + " (";
    std::string keys;
    for (size_t j = 0; j < table.columns.size(); ++j) {
      const query::Column& column = table.columns[j];
      // Blanks surround each bracket and comma because the console splits there: CREATE TABLE t (
      // id INTEGER , name VARCHAR(4) ) PRIMARY KEY ( id ) ;
      line += (j == 0 ? " " : " , ") + column.name + " " + saveType(column);
      if (column.key) keys += (keys.empty() ? " " : " , ") + column.name;
    }
    line += " )";
    if (!keys.empty()) line += " PRIMARY KEY (" + keys + " )";
    line += " ;\n";
    write(line);
    for (size_t i = 0; i < table.rows; ++i) {
      line = "INSERT INTO " + table.name + " VALUES FROM (";
      for (size_t j = 0; j < table.columns.size(); ++j) {
        const query::Column& column = table.columns[j];
        line += j == 0 ? " " : " , ";
        // Only integers go bare; decimals are quoted like text: ( 1 , "2.50" , "Ann" ).
        if (column.type().kind == Kind::kInteger) {
          line += column.cells->show(i);
        } else {
          line += '"';
          line += column.cells->show(i);
          line += '"';
        }
      }
      line += " ) ;\n";
      write(line);
    }
  }
}

namespace {

// How many columns a character takes at a terminal: none for a combining
// mark or a zero-width character, two for a wide East Asian one (and the
// emoji that terminals draw wide), one for any other.
size_t columnsOf(uint32_t code) {
  // Both ends belong to the range.
  struct Range {
    uint32_t first;
    uint32_t last;
  };
  static constexpr Range kNone[] = {
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
      {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF},
      {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
      {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
  };
  static constexpr Range kWide[] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
      {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
      {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
      {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
      {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  for (const Range& r : kNone) {
    if (code >= r.first && code <= r.last) return 0;
  }
  for (const Range& r : kWide) {
    if (code >= r.first && code <= r.last) return 2;
  }
  return 1;
}

// The character of UTF-8 at i: its code and its length in bytes, 0 for a
// byte that starts none (a stray byte, or one cut short by the end).
struct Character {
  uint32_t code;
  size_t length;
};
// Needs i < text.size(). On a length of 0 the caller has to step over one byte itself.
Character characterAt(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return {c, 1};
  // The first byte gives the length. 0x80 to 0xC1 and 0xF5 upwards begin no character.
  const size_t length = c >= 0xF0 && c < 0xF5   ? 4
                        : c >= 0xE0 && c < 0xF0 ? 3
                        : c >= 0xC2 && c < 0xE0 ? 2
                                                : 0;
  // Keeps the first byte's payload bits; each later byte adds six. For C3 A9, 0xC3 & 0x1F is 3,
  // and 3 << 6 | 0x29 is 0xE9, "é".
  uint32_t code = length == 4 ? c & 0x07 : length == 3 ? c & 0x0F : c & 0x1F;
  // Must precede the loop, which would otherwise read past the end of a character cut short.
  if (length == 0 || i + length > text.size()) return {c, 0};
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {c, 0};
    code = code << 6 | (next & 0x3F);
  }
  return {code, length};
}

}  // namespace

size_t displayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    // A stray byte takes a column, as a terminal shows a mark for it.
    const Character character = characterAt(text, i);
    width += character.length == 0 ? 1 : columnsOf(character.code);
    // At least one byte each time, or a stray byte would keep the loop from ending.
    i += std::max<size_t>(character.length, 1);
  }
  return width;
}

// Copies text with what a terminal would not show spelled out: control and stray bytes as \x1B,
// invisible characters by code as U+200B. Line breaks and tabs are control bytes too, so the
// result is a single line.
std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [&out](const char* format, uint32_t value) {
    char code[16];
    std::snprintf(code, sizeof code, format, value);
    out += code;
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      hex("\\x%02X", c);
      ++i;
      continue;
    }
    const Character character = characterAt(text, i);
    const uint32_t code = character.code;
    const size_t length = character.length;
    if (length == 1) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (length == 0) {
      hex("\\x%02X", c);
      ++i;
      continue;
    }
    // These are well-formed characters, so they are named by code point and skipped whole, not
    // byte by byte. The last range holds the control characters from U+0080 to U+009F, which the
    // byte test above cannot see, as UTF-8 writes them in two bytes.
    const bool invisible = code == 0xA0 || code == 0xAD ||
                           (code >= 0x200B && code <= 0x200F) ||
                           (code >= 0x2028 && code <= 0x202F) ||
                           (code >= 0x2060 && code <= 0x2064) ||
                           code == 0xFEFF || (code >= 0x80 && code < 0xA0);
    if (invisible) {
      hex("U+%04X", code);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace dbms::algebra
