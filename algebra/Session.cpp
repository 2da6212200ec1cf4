#include "algebra/Session.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <utility>

#include "engine/Algebra.h"
#include "engine/SaveFile.h"

namespace dbms::algebra {
namespace {

constexpr char kHelp[] =
    "Statements end with \";\" and may span lines:\n"
    "  E;                      print the result of the expression E\n"
    "  NAME := E;              store the result as the table NAME\n"
    "  \\list;                  the tables, their columns and row counts\n"
    "  \\explain E;             E's operators with their rows and times\n"
    "  \\save NAME;             write every table to NAME.txt, for dbms\n"
    "  \\help;  \\quit;\n"
    "Expressions, over table names and (E):\n"
    "  \\select_{COND} E        the rows where COND holds\n"
    "  \\project_{a, b} E       the columns a and b\n"
    "  \\rename_{x, y} E        the columns renamed, one name per column\n"
    "  E1 \\union E2    E1 \\diff E2    E1 \\intersect E2\n"
    "  E1 \\cross E2    E1 \\join E2 (natural)    E1 \\join_{COND} E2\n"
    "Unary operators bind tightest; binary ones group from the left.\n"
    "COND compares columns, integers (-12) and strings (\"x\") with\n"
    "= <> < <= > >=, joined by and, or, not and parentheses.\n";

constexpr const char* kOperators[] = {
    "\\select_{",  "\\project_{", "\\rename_{", "\\union",  "\\diff",
    "\\intersect", "\\cross",     "\\join",     "\\join_{", "\\list",
    "\\explain",   "\\save",      "\\help",     "\\quit",   "and",
    "or",          "not"};

Relation listing(const Catalog& catalog) {
  Attribute name("table", "VARCHAR", false, 20);
  Attribute columns("columns", "VARCHAR", false, 20);
  Attribute rows("rows", "INTEGER", false, 0);
  for (const Relation& table : catalog.all()) {
    name.addCell(table.getTableName());
    std::string text;
    for (int32_t j = 0; j < table.getSize(); ++j) {
      const Attribute& column = table.column(j);
      text +=
          (j == 0 ? "" : ", ") + column.getName() + " " + column.displayType();
    }
    columns.addCell(text);
    rows.addCell(std::to_string(table.getRowCount()));
  }
  return Relation("list", {name, columns, rows});
}

// The line of the error stream for a failure at a position of the input.
std::string message(Position at, const std::string& text) {
  return "error at " + std::to_string(at.line) + ":" +
         std::to_string(at.column) + ": " + text + "\n";
}

}  // namespace

std::vector<std::string> Session::words() const {
  std::set<std::string> names;
  for (const Relation& table : catalog.all()) {
    names.insert(table.getTableName());
    for (std::string& column : table.getAttributeNames()) {
      names.insert(std::move(column));
    }
  }
  std::vector<std::string> words(std::begin(kOperators), std::end(kOperators));
  words.insert(words.end(), names.begin(), names.end());
  return words;
}

bool Session::run(const StatementSplitter::Piece& piece) {
  auto fail = [&](size_t offset, const std::string& text) {
    out.flush();  // so that results and messages stand in their order
    err << message(positionOf(piece.text, piece.start, offset), text);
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
      out << kHelp;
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
  std::vector<Step> steps;
  bool explain = statement.kind == Statement::kExplain;
  Result<Value> result =
      evaluate(statement.expr, 0, explain ? &steps : nullptr);
  if (!result.ok())
    return fail(result.failure().where, result.failure().message);
  Value& value = result.value();
  if (statement.kind == Statement::kQuery) {
    print(value.get(), mode, out);
  } else if (statement.kind == Statement::kAssign) {
    Relation table = value.owned ? std::move(*value.owned) : *value.stored;
    table.setTableName(statement.name);
    catalog.put(std::move(table));
  } else {
    Attribute label("operator", "VARCHAR", false, 20);
    Attribute rows("rows", "INTEGER", false, 0);
    Attribute time("ms", "DECIMAL", false, 0);
    for (const Step& step : steps) {
      label.addCell(std::string(2 * step.depth, ' ') + step.label);
      rows.addCell(std::to_string(step.rows));
      // Of one width in the aligned table, so that times of other sizes
      // move no column.
      char text[32];
      std::snprintf(text, sizeof text,
                    mode == OutputMode::kAligned ? "%9.3f" : "%.3f",
                    step.milliseconds);
      time.addCell(text);
    }
    print(Relation("explain", {label, rows, time}), mode, out);
  }
  return true;
}

Result<Session::Value> Session::evaluate(const Expr& expr, int depth,
                                         std::vector<Step>* steps) {
  if (interrupted && interrupted()) return Failure{"interrupted", expr.offset};
  size_t step = steps ? steps->size() : 0;
  if (steps) steps->push_back({depth, describe(expr)});
  std::vector<Value> operands;
  for (const Expr& child : expr.children) {
    Result<Value> operand = evaluate(child, depth + 1, steps);
    if (!operand.ok()) return operand;
    operands.push_back(std::move(operand.value()));
  }
  // Asked again once the operands are done: they may have taken long.
  if (interrupted && interrupted()) return Failure{"interrupted", expr.offset};
  // The operator's own time, its operands' left out.
  auto start = std::chrono::steady_clock::now();
  Result<Value> result = apply(expr, operands);
  if (steps && result.ok()) {
    (*steps)[step].rows = result.value().get().getRowCount();
    (*steps)[step].milliseconds = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count();
  }
  return result;
}

Result<Session::Value> Session::apply(const Expr& expr,
                                      const std::vector<Value>& operands) {
  if (expr.kind == Expr::kTable) {
    const Relation* table = catalog.find(expr.name);
    if (table == nullptr) {
      return Failure{"unknown table " + expr.name, expr.offset,
                     ErrorCode::kNotFound};
    }
    return Value{table, std::nullopt};
  }
  const Relation& first = operands[0].get();
  const Relation* second = operands.size() > 1 ? &operands[1].get() : nullptr;
  Result<Relation> result = [&]() -> Result<Relation> {
    switch (expr.kind) {
      case Expr::kSelect:
        return selectRows(first, expr.condition);
      case Expr::kProject:
        return projectDistinct(first, expr.names);
      case Expr::kRename:
        return renameColumns(first, expr.names);
      case Expr::kUnion:
        return unionOf(first, *second);
      case Expr::kDiff:
        return differenceOf(first, *second);
      case Expr::kIntersect:
        return intersectionOf(first, *second);
      case Expr::kCross:
        return crossJoin(first, *second);
      case Expr::kJoin:
        return naturalJoin(first, *second);
      case Expr::kThetaJoin:
        return thetaJoin(first, *second, expr.condition);
      case Expr::kTable:
        break;
    }
    return Failure{"unknown operator", expr.offset};
  }();
  if (!result.ok()) {
    Failure failure = result.failure();
    if (expr.kind == Expr::kProject || expr.kind == Expr::kRename) {
      // The index of the name at fault.
      failure.where = expr.nameOffsets[failure.where];
    } else if (failure.where == 0) {
      // A condition's operands carry their own offsets, never 0.
      failure.where = expr.offset;
    }
    return failure;
  }
  return Value{nullptr, std::move(result.value())};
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
