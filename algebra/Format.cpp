#include "algebra/Format.h"

#include <cstdint>
#include <string_view>

#include "engine/Predicate.h"
#include "storage/Blanks.h"

namespace dbms::algebra {
namespace {

// Characters, not bytes: a UTF-8 continuation byte adds nothing.
size_t displayWidth(std::string_view text) {
  size_t width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

bool alignedRight(const Attribute& column) {
  return column.isIntegerType() || column.getType().starts_with("DECIMAL");
}

void pad(std::string& line, size_t count) { line.append(count, ' '); }

void endLine(std::string& line, std::string& out) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out += line;
  out += '\n';
  line.clear();
}

// Written in pieces, so that a large result needs no second copy.
void flushIfLarge(std::string& out, std::ostream& stream) {
  if (out.size() >= (size_t{1} << 16)) {
    stream << out;
    out.clear();
  }
}

bool hasBlank(std::string_view text) {
  for (char c : text) {
    if (isBlank(c)) return true;
  }
  return false;
}

std::string typeText(const Attribute& column) {
  const std::string type = column.getType();
  if (type == "INTEGER" || type.find('(') != std::string::npos) return type;
  return type + "(" + std::to_string(column.getLength()) + ")";
}

}  // namespace

void printAligned(const Relation& relation, std::ostream& out) {
  const int32_t columns = relation.getSize();
  const int32_t rows = relation.getRowCount();
  std::vector<size_t> widths(columns);
  for (int32_t j = 0; j < columns; ++j) {
    const Attribute& column = relation.column(j);
    widths[j] = displayWidth(column.getName());
    for (int32_t i = 0; i < rows; ++i) {
      widths[j] = std::max(widths[j], displayWidth(column.cell(i)));
    }
  }
  std::string text;
  std::string line;
  for (int32_t j = 0; j < columns; ++j) {
    std::string name = relation.column(j).getName();
    size_t space = widths[j] - displayWidth(name);
    line += j == 0 ? " " : "| ";
    pad(line, space / 2);
    line += name;
    pad(line, space - space / 2 + 1);
  }
  endLine(line, text);
  for (int32_t j = 0; j < columns; ++j) {
    if (j > 0) line += '+';
    line.append(widths[j] + 2, '-');
  }
  endLine(line, text);
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < columns; ++j) {
      const Attribute& column = relation.column(j);
      std::string_view cell = column.cell(i);
      size_t space = widths[j] - displayWidth(cell);
      line += j == 0 ? " " : "| ";
      if (alignedRight(column)) pad(line, space);
      line += cell;
      if (!alignedRight(column)) pad(line, space);
      line += ' ';
    }
    endLine(line, text);
    flushIfLarge(text, out);
  }
  if (rows == 1) {
    text += "(1 row)\n\n";
  } else {
    text += '(';
    text += std::to_string(rows);
    text += " rows)\n\n";
  }
  out << text;
}

void printCsv(const Relation& relation, std::ostream& out) {
  std::string text;
  auto field = [&text](std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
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
  for (int32_t j = 0; j < relation.getSize(); ++j) {
    if (j > 0) text += ',';
    field(relation.column(j).getName());
  }
  text += '\n';
  for (int32_t i = 0; i < relation.getRowCount(); ++i) {
    for (int32_t j = 0; j < relation.getSize(); ++j) {
      if (j > 0) text += ',';
      field(relation.column(j).cell(i));
    }
    text += '\n';
    flushIfLarge(text, out);
  }
  out << text;
}

void print(const Relation& relation, OutputMode mode, std::ostream& out) {
  if (mode == OutputMode::kCsv) {
    printCsv(relation, out);
  } else {
    printAligned(relation, out);
  }
}

std::optional<std::string> unsavable(const std::vector<Relation>& tables) {
  // The console splits lines at blanks, so no name, type or value may hold
  // one or be empty. A column named "," or ")" would end its declaration;
  // an integer cell ")" would end the values, and one that begins with a
  // double quote would be taken for text.
  for (const Relation& table : tables) {
    const std::string name = table.getTableName();
    std::string where = "table " + name;
    if (name.empty() || hasBlank(name)) {
      return "the table name \"" + name + "\" is empty or holds a blank";
    }
    for (int32_t j = 0; j < table.getSize(); ++j) {
      const Attribute& column = table.column(j);
      const std::string columnName = column.getName();
      if (columnName.empty() || hasBlank(columnName) || columnName == "," ||
          columnName == ")") {
        return "the column name \"" + columnName + "\" of " + where +
               " is empty, holds a blank or is \",\" or \")\"";
      }
      if (hasBlank(column.getType())) {
        return "the type of column " + columnName + " of " + where +
               " holds a blank";
      }
      bool integer = column.isIntegerType();
      for (int32_t i = 0; i < table.getRowCount(); ++i) {
        std::string_view cell = column.cell(i);
        if (hasBlank(cell) ||
            (integer && (cell.empty() || cell == ")" || cell[0] == '"'))) {
          return "the value \"" + std::string(cell) + "\" in column " +
                 columnName + " of " + where +
                 (integer ? " is empty, holds a blank, is \")\" or begins "
                            "with a double quote"
                          : " holds a blank");
        }
      }
    }
  }
  return std::nullopt;
}

void writeSaveLines(const std::vector<Relation>& tables,
                    const std::function<void(std::string_view)>& write) {
  std::string line;
  for (const Relation& table : tables) {
    const std::string name = table.getTableName();
    line = "CREATE TABLE " + name + " (";
    std::string keys;
    for (int32_t j = 0; j < table.getSize(); ++j) {
      const Attribute& column = table.column(j);
      line +=
          (j == 0 ? " " : " , ") + column.getName() + " " + typeText(column);
      if (column.isKey())
        keys += (keys.empty() ? " " : " , ") + column.getName();
    }
    line += " )";
    if (!keys.empty()) line += " PRIMARY KEY (" + keys + " )";
    line += " ;\n";
    write(line);
    for (int32_t i = 0; i < table.getRowCount(); ++i) {
      line = "INSERT INTO " + name + " VALUES FROM (";
      for (int32_t j = 0; j < table.getSize(); ++j) {
        const Attribute& column = table.column(j);
        line += j == 0 ? " " : " , ";
        if (column.isIntegerType()) {
          line += column.cell(i);
        } else {
          line += '"';
          line += column.cell(i);
          line += '"';
        }
      }
      line += " ) ;\n";
      write(line);
    }
  }
}

}  // namespace dbms::algebra
