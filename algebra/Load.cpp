#include "algebra/Load.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <variant>

#include <unistd.h>

#include "console/LineReader.h"
#include "console/Parser.h"
#include "console/Statements.h"
#include "engine/Algebra.h"
#include "engine/Predicate.h"

namespace dbms::algebra {
namespace {

// The first line of a console text, for a one-line report.
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A loaded table holds each row once, as every relation of the algebra does.
void keepDistinct(Relation& table) {
  std::string name = table.getTableName();
  table = distinctRows(table);
  table.setTableName(std::move(name));
}

std::string cannotRead(const std::string& why) {
  return "cannot read the file: " + why;
}

// Opens a file to load, as OPEN opens one; -1, reported, when it cannot.
int openOrReport(const std::string& path, std::vector<LoadProblem>& problems) {
  Result<int> opened = openRegularFile(path);
  if (opened.ok()) return opened.value();
  problems.push_back({path, 0, cannotRead(opened.failure().message)});
  return -1;
}

}  // namespace

void loadSaveFile(const std::string& path, Catalog& catalog,
                  std::vector<LoadProblem>& problems) {
  int fd = openOrReport(path, problems);
  if (fd < 0) return;
  auto report = [&](size_t line, std::string message) {
    problems.push_back({path, line, std::move(message)});
  };
  std::vector<std::string> touched;
  FileLines lines(fd);
  std::string line;
  std::vector<std::string_view> words;
  size_t number = 0;
  FileLines::Read got;
  while ((got = lines.next(line)) == FileLines::kLine) {
    ++number;
    splitWords(line, words);
    if (words.size() < 2 || words.back() != ";") continue;
    std::string_view keyword = words.front();
    Words tokens = Words(words).subspan(1);
    if (keyword == "CREATE") {
      Parsed<CreateTable> create = parseCreateTable(tokens);
      if (const Refusal* refusal = std::get_if<Refusal>(&create)) {
        report(number, firstLine(refusal->text));
        continue;
      }
      CreateTable& table = std::get<CreateTable>(create);
      if (catalog.find(table.name) != nullptr) {
        report(number, "table " + table.name +
                           " is created again; this one replaces it");
      }
      touched.push_back(table.name);
      catalog.put(Relation(std::move(table.name), std::move(table.columns)));
    } else if (keyword == "INSERT") {
      if (tokens[0] == "INTO" && tokens.size() > 2 &&
          catalog.find(std::string(tokens[1])) == nullptr) {
        report(number, "unknown table " + std::string(tokens[1]));
        continue;
      }
      Parsed<Insert> insert =
          parseInsert(tokens, [&catalog](std::string_view name) {
            return catalog.find(std::string(name));
          });
      if (const Refusal* refusal = std::get_if<Refusal>(&insert)) {
        report(number, firstLine(refusal->text));
        continue;
      }
      Insert& row = std::get<Insert>(insert);
      catalog.find(row.table)->insertCells(row.row);
    }
  }
  close(fd);
  if (got == FileLines::kFailed) {
    report(number + 1, cannotRead(Failure::system(lines.error()).message));
  }
  for (const std::string& name : touched) {
    if (Relation* table = catalog.find(name)) keepDistinct(*table);
  }
}

std::vector<CsvRecord> parseCsv(std::string_view text, const std::string& file,
                                std::vector<LoadProblem>& problems) {
  std::vector<CsvRecord> records;
  size_t i = 0;
  size_t line = 1;
  while (i < text.size()) {
    CsvRecord record;
    record.line = line;
    std::string field;
    bool broken = false;
    // One record: fields up to a line end outside quotes.
    while (true) {
      if (i < text.size() && text[i] == '"') {
        size_t opened = line;
        ++i;
        while (true) {
          if (i >= text.size()) {
            problems.push_back(
                {file, opened, "a quoted field has no closing quote"});
            return records;
          }
          char c = text[i++];
          if (c == '"') {
            if (i < text.size() && text[i] == '"') {
              field += '"';
              ++i;
              continue;
            }
            break;
          }
          line += c == '\n';
          field += c;
        }
        if (i < text.size() && text[i] != ',' && text[i] != '\n' &&
            !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
          problems.push_back({file, line, "text after a closing quote"});
          broken = true;
        }
      } else {
        while (
            i < text.size() && text[i] != ',' && text[i] != '\n' &&
            !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
          if (text[i] == '"' && !broken) {
            problems.push_back(
                {file, line, "a double quote inside an unquoted field"});
            broken = true;
          }
          field += text[i++];
        }
      }
      if (broken) {
        // Skip to the end of the line and drop the record.
        while (i < text.size() && text[i] != '\n') ++i;
        break;
      }
      record.fields.push_back(std::move(field));
      field.clear();
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
    ++line;
    if (!broken) records.push_back(std::move(record));
  }
  return records;
}

void loadCsv(const std::string& path, Catalog& catalog,
             std::vector<LoadProblem>& problems) {
  int fd = openOrReport(path, problems);
  if (fd < 0) return;
  std::string text;
  char buffer[1 << 16];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  int error = got < 0 ? errno : 0;
  close(fd);
  if (error != 0) {
    problems.push_back({path, 0, cannotRead(Failure::system(error).message)});
    return;
  }
  std::vector<CsvRecord> records = parseCsv(text, path, problems);
  if (records.empty()) {
    problems.push_back({path, 1, "no header line with the column names"});
    return;
  }
  const std::vector<std::string>& header = records.front().fields;
  for (size_t j = 0; j < header.size(); ++j) {
    for (size_t k = 0; k < j; ++k) {
      if (header[k] == header[j]) {
        problems.push_back(
            {path, 1, "column " + header[j] + " is named twice"});
        return;
      }
    }
  }
  std::vector<const CsvRecord*> rows;
  for (size_t r = 1; r < records.size(); ++r) {
    if (records[r].fields.size() != header.size()) {
      problems.push_back({path, records[r].line,
                          std::to_string(records[r].fields.size()) +
                              " fields where the header has " +
                              std::to_string(header.size())});
      continue;
    }
    rows.push_back(&records[r]);
  }
  std::vector<Attribute> columns;
  for (size_t j = 0; j < header.size(); ++j) {
    bool integers = true;
    size_t width = 1;
    for (const CsvRecord* row : rows) {
      integers = integers && parseInteger(row->fields[j]).has_value();
      width = std::max(width, row->fields[j].size());
    }
    columns.push_back(integers ? Attribute(header[j], "INTEGER", false, 0)
                               : Attribute(header[j], "VARCHAR", false,
                                           static_cast<int32_t>(width)));
    for (const CsvRecord* row : rows) columns.back().addCell(row->fields[j]);
  }
  std::string name = baseName(path);
  name.resize(name.size() - 4);  // ".csv"
  if (catalog.find(name) != nullptr) {
    problems.push_back(
        {path, 0, "table " + name + " is loaded again; this one replaces it"});
  }
  Relation table(name, std::move(columns));
  keepDistinct(table);
  catalog.put(std::move(table));
}

}  // namespace dbms::algebra
