#include "algebra/Groups.h"

#include <optional>
#include <utility>

#include "algebra/Binder.h"
#include "algebra/Executor.h"
#include "algebra/Optimizer.h"
#include "algebra/Parser.h"
#include "storage/Blanks.h"

namespace dbms::algebra {
namespace {

std::string_view trimmedStart(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  return line.substr(i);
}

bool startsWithWord(std::string_view line, std::string_view word) {
  return line.size() >= word.size() &&
         lowerCase(std::string(line.substr(0, word.size()))) == word;
}

// The header line's key, where the line is one: "group", "category",
// "description", or "description[[" for a description of lines.
std::string_view headerOf(std::string_view line) {
  if (startsWithWord(line, "description[[")) return "description[[";
  for (std::string_view key : {"group", "category", "description"}) {
    if (!startsWithWord(line, key)) continue;
    std::string_view rest = trimmedStart(line.substr(key.size()));
    if (!rest.empty() && rest[0] == ':') return key;
  }
  return {};
}

bool nameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 128;
}

// Whether the line begins a definition: a name, then "=" (not "=="),
// ":=" or "←".
bool beginsDefinition(std::string_view line) {
  size_t i = 0;
  if (!line.empty() && line[0] == '`') {
    i = line.find('`', 1);
    if (i == std::string_view::npos) return false;
    ++i;
  } else {
    while (i < line.size() &&
           (nameStart(line[i]) || (i > 0 && line[i] >= '0' && line[i] <= '9')))
      ++i;
    if (i == 0) return false;
  }
  std::string_view rest = trimmedStart(line.substr(i));
  return (rest.starts_with("=") && !rest.starts_with("==")) ||
         rest.starts_with(":=") || rest.starts_with("←");
}

// Whether a line that begins so is a comment's, or its start.
bool isComment(std::string_view start) {
  return start.starts_with("--") || start.starts_with("//") ||
         start.starts_with("/*");
}

}  // namespace

bool isGroupsText(std::string_view text) {
  StatementSplitter cut;  // to pass over comments of several lines
  while (!text.empty()) {
    const std::string_view line = takeLine(text);
    const std::string_view start = trimmedStart(line);
    if (cut.atTopLevel() && !start.empty() && !isComment(start)) {
      return headerOf(start) == "group";
    }
    cut.feed(line);
  }
  return false;
}

void loadGroups(std::string_view text, const std::string& path,
                Catalog& catalog, std::vector<LoadProblem>& problems,
                const std::function<bool()>& interrupted,
                uint64_t memoryLimit) {
  struct Definition {
    size_t line = 0;  // where it begins, from 1
    size_t last = 0;  // its last line so far
  };
  std::optional<Definition> current;
  // The lines of the current definition, cut as the console cuts
  // statements, so that a ";" in a comment or a string ends nothing; and
  // the comments before the first, so that a line inside one begins none.
  StatementSplitter cut;
  bool any = false;
  // Runs one statement of a definition that begins at start in the file,
  // whose last line is last, as NAME = E; is run.
  auto runDefinition = [&](const std::string& statement, Position start,
                           size_t last) {
    auto report = [&](const Failure& failure) {
      const Position at = positionOf(statement, start,
                                     std::min(failure.where, statement.size()));
      problems.push_back({path, std::min(at.line, last), failure.message});
    };
    Result<Statement> parsed = parseStatement(statement);
    if (!parsed.ok()) return report(parsed.failure());
    if (parsed.value().kind != Statement::kAssign) {
      return report(Failure{"a group holds definitions NAME = E alone", 0});
    }
    Result<Plan> bound = bind(parsed.value().query, catalog);
    if (!bound.ok()) return report(bound.failure());
    Result<Execution> run = execute(optimize(std::move(bound.value())), catalog,
                                    interrupted, memoryLimit);
    if (!run.ok()) return report(run.failure());
    query::Table table = std::move(run.value().result);
    table.name = parsed.value().name;
    for (query::Column& column : table.columns) column.relation.clear();
    if (catalog.find(table.name) != nullptr) {
      problems.push_back(
          {path, start.line,
           "table " + table.name + " is defined again; this one replaces it"});
    }
    catalog.put(std::move(table));
  };
  bool halted = false;
  auto finish = [&] {
    if (!current || halted) return;
    if (interrupted && interrupted()) {
      halted = true;
      problems.push_back({path, current->line, "interrupted"});
      return;
    }
    const Definition definition = *current;
    current.reset();
    any = true;
    // The ";" a definition lacks comes on a line after it, which a comment
    // on its last line cannot take in.
    if (cut.pending()) cut.feed(";");
    while (std::optional<StatementSplitter::Piece> piece = cut.next()) {
      runDefinition(
          piece->text,
          {definition.line + piece->start.line - 1, piece->start.column},
          definition.last);
    }
  };
  bool inDescription = false;
  size_t number = 0;
  while (!text.empty()) {
    const std::string_view line = takeLine(text);
    ++number;
    if (inDescription) {
      inDescription = line.find("]]") == std::string_view::npos;
      continue;
    }
    const std::string_view start = trimmedStart(line);
    if (cut.atTopLevel()) {
      const std::string_view header = headerOf(start);
      if (!header.empty()) {
        finish();
        inDescription = header == "description[[" &&
                        start.find("]]") == std::string_view::npos;
        continue;
      }
      if (beginsDefinition(start)) {
        finish();
        current = Definition{number, number};
        cut = StatementSplitter();  // its lines counted from its first
      } else if (!current && !start.empty() && !isComment(start)) {
        problems.push_back(
            {path, number,
             "neither a group's header nor a definition NAME = E; the line "
             "is skipped"});
        continue;
      }
    }
    // Blank lines too, so that positions keep their lines.
    if (current) current->last = number;
    cut.feed(line);
  }
  finish();
  if (!any && !halted) {
    problems.push_back({path, 0, "no table in the file: it defines none"});
  }
}

}  // namespace dbms::algebra
