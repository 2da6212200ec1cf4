#include "algebra/Session.h"

#include <cstdio>
#include <set>
#include <utility>

#include "algebra/Binder.h"
#include "algebra/Executor.h"
#include "algebra/Optimizer.h"
#include "engine/SaveFile.h"

namespace dbms::algebra {
namespace {

constexpr const char* kKeywords[] = {
    "and",    "or",       "not",   "like", "is",    "null",  "true",
    "false",  "as",       "asc",   "desc", "nulls", "first", "last",
    "offset", "distinct", "count", "sum",  "avg",   "min",   "max"};

query::Column textColumn(std::string name,
                         const std::vector<std::string>& cells) {
  query::Cells column(query::Type::text());
  for (const std::string& cell : cells) column.addText(cell);
  query::Column result;
  result.name = std::move(name);
  result.cells = std::make_shared<const query::Cells>(std::move(column));
  return result;
}

query::Column integerColumn(std::string name,
                            const std::vector<int64_t>& cells) {
  query::Cells column(query::Type::integer());
  for (int64_t cell : cells) column.addNumber(cell);
  query::Column result;
  result.name = std::move(name);
  result.cells = std::make_shared<const query::Cells>(std::move(column));
  return result;
}

query::Table listing(const Catalog& catalog) {
  std::vector<std::string> names;
  std::vector<std::string> columns;
  std::vector<int64_t> rows;
  for (const query::Table& table : catalog.all()) {
    names.push_back(table.name);
    std::string text;
    for (const query::Column& column : table.columns) {
      text +=
          (text.empty() ? "" : ", ") + column.name + " " + column.typeText();
    }
    columns.push_back(text);
    rows.push_back(static_cast<int64_t>(table.rows));
  }
  std::vector<query::Column> all;
  all.push_back(textColumn("table", names));
  all.push_back(textColumn("columns", columns));
  all.push_back(integerColumn("rows", rows));
  return query::Table("list", std::move(all), names.size());
}

query::Table explanation(const std::vector<Step>& steps, bool analyze,
                         OutputMode mode) {
  std::vector<std::string> labels;
  std::vector<std::string> columns;
  std::vector<int64_t> rows;
  std::vector<int64_t> micros;
  for (const Step& step : steps) {
    std::string label(2 * static_cast<size_t>(step.depth), ' ');
    label += step.label;
    labels.push_back(std::move(label));
    columns.push_back(step.columns);
    rows.push_back(step.rows);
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
      std::snprintf(text, sizeof text,
                    mode == OutputMode::kAligned ? "%9.3f" : "%.3f",
                    static_cast<double>(t) / 1000);
      times.push_back(text);
    }
    all.push_back(textColumn("ms", times));
  }
  return query::Table("explain", std::move(all), steps.size());
}

// The line of the error stream for a failure at a position of the input.
std::string message(Position at, const std::string& text) {
  return "error at " + std::to_string(at.line) + ":" +
         std::to_string(at.column) + ": " + text + "\n";
}

std::string padded(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out + "  ";
}

}  // namespace

std::string helpText() {
  std::string text = "Statements end with \";\" and may span lines:\n";
  text += "  " + padded("E;", 26) + "print the result of the expression E\n";
  text +=
      "  " + padded("NAME := E;", 26) + "store the result as the table NAME\n";
  for (const CommandInfo& command : commands()) {
    text += "  " + padded(command.usage, 26) + std::string(command.help) + "\n";
  }
  text += "Operators, over table names and (E):\n";
  for (const OperatorInfo& info : operators()) {
    text += "  " + std::string(info.usage);
    if (!info.symbol.empty())
      text += "    (sign: " + std::string(info.symbol) + ")";
    text += "\n      " + std::string(info.help) + "\n";
  }
  text +=
      "Unary operators take the operand that follows them, but \\aggr,\n"
      "\\sort and \\limit take the whole expression to their right. Of the\n"
      "binary ones, the joins and \\divide bind tightest, then \\cross,\n"
      "\\union, \\diff and \\intersect, each grouping from the left:\n"
      "A \\diff B \\union C is A \\diff (B \\union C).\n"

      "Conditions and expressions: columns (a, R.a, `odd name`), numbers\n"
      "(7, 2.75), strings ('it''s' or \"x\"), null, true, false;\n"
      "+ - * / ||, = <> < <= > >=, like ('a%', 'a_'), is [not] null,\n"
      "and, or, not; lower, upper, length, abs, round, substr, coalesce.\n"
      "Aggregates, in \\aggr: count(*), count(x), sum(x), avg(x), min(x),\n"
      "max(x), each also as count(distinct x) and the like.\n"
      "Comments: -- or // to the end of the line, /* ... */.\n";
  return text;
}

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
    words.push_back(info.subscript == Subscript::kNone ? word : withSubscript);
    if (info.subscript == Subscript::kOptionalCondition) words.push_back(word);
  }
  for (const CommandInfo& command : commands()) {
    words.emplace_back(command.keyword);
  }
  words.insert(words.end(), std::begin(kKeywords), std::end(kKeywords));
  words.insert(words.end(), names.begin(), names.end());
  return words;
}

bool Session::run(const StatementSplitter::Piece& piece) {
  auto fail = [&](size_t offset, const std::string& text) {
    out.flush();  // so that results and messages stand in their order
    err << message(positionOf(piece.text, piece.start, offset), visible(text));
    return false;
  };
  Result<Statement> parsed = parseStatement(piece.text);
  if (!parsed.ok()) {
    return fail(parsed.failure().where, parsed.failure().message);
  }
  Statement& statement = parsed.value();
  switch (statement.kind) {
    case Statement::kEmpty:
      return true;
    case Statement::kQuit:
      quit = true;
      return true;
    case Statement::kHelp:
      out << helpText();
      return true;
    case Statement::kList:
      print(listing(catalog), mode, out);
      return true;
    case Statement::kSave: {
      std::string failure;
      return save(statement.name, failure) || fail(0, failure);
    }
    case Statement::kQuery:
    case Statement::kAssign:
    case Statement::kExplain:
      break;
  }
  Result<Plan> bound = bind(statement.query, catalog);
  if (!bound.ok()) return fail(bound.failure().where, bound.failure().message);
  Plan plan = optimize(std::move(bound.value()));
  if (statement.kind == Statement::kExplain && !statement.analyze) {
    print(explanation(describePlan(plan), false, mode), mode, out);
    return true;
  }
  Result<Execution> run = execute(plan, catalog, interrupted);
  if (!run.ok()) return fail(run.failure().where, run.failure().message);
  Execution& execution = run.value();
  if (statement.kind == Statement::kQuery) {
    print(execution.result, mode, out);
  } else if (statement.kind == Statement::kAssign) {
    query::Table table = std::move(execution.result);
    table.name = statement.name;
    for (query::Column& column : table.columns) column.relation.clear();
    catalog.put(std::move(table));
  } else {
    print(explanation(execution.steps, true, mode), mode, out);
  }
  return true;
}

bool Session::save(const std::string& name, std::string& failure) {
  if (std::optional<std::string> why = unsavable(catalog.all())) {
    failure = "cannot \\save: " + *why + ", which dbms would not read back";
    return false;
  }
  std::string path = name + ".txt";
  Status saved = writeFileDurably(path, [this](FileSink& sink) {
    writeSaveLines(catalog.all(),
                   [&sink](std::string_view line) { sink.write(line); });
  });
  if (!saved.ok()) {
    failure = "could not write " + path + ": " + saved.failure().message;
  }
  return saved.ok();
}

}  // namespace dbms::algebra
