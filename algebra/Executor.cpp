/*
 * Turns a bound plan into its result table and into the text that describes it. walk lists the
 * plan's nodes, each before its operands, and execute, describePlan and planAt all number steps by
 * that list, so a step's index means the same node in each. execute takes the list from its end,
 * hands a node the finished tables of its operands, and has one Runner compute it. Every node's
 * work shares that Runner's stopped flag; once it is set, tables made so far may be incomplete and
 * the run ends as "interrupted". The text side writes scalars with only the parentheses that their
 * binding strengths call for.
 */
#include "algebra/Executor.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "algebra/Evaluate.h"
#include "algebra/Parser.h"
#include "query/Aggregate.h"
#include "query/Operators.h"
#include "query/Parallel.h"

namespace dbms::algebra {

using query::Table;

namespace {

// How tightly the scalar binds when written as text. describeScalar compares this for an operator
// and its operand to decide on parentheses, so the order of the kBinds values matters here and not
// their size.
int strength(const Scalar& s) {
  switch (s.kind) {
    case Scalar::kOr:
      return kBindsOr;
    case Scalar::kXor:
      return kBindsXor;
    case Scalar::kAnd:
      return kBindsAnd;
    case Scalar::kNot:
      return kBindsNot;
    case Scalar::kCompare:
    case Scalar::kLike:
    case Scalar::kIsNull:
      return kBindsCompare;
    case Scalar::kArithmetic:
      return s.op == "+" || s.op == "-" ? kBindsAdd : kBindsMultiply;
    case Scalar::kConcat:
      return kBindsConcat;
    case Scalar::kNegate:
      return kBindsMinus;
    case Scalar::kCast:
      // An implicit cast leaves no trace in the text, so it must bind as its operand does: one
      // over a + b counts as an addition, and gets parentheses under a multiplication.
      return s.op == "cast" ? kBindsPrimary : strength(s.children[0]);
    default:
      return kBindsPrimary;
  }
}

// A column as a condition would name it: qualified only where its name
// alone would be ambiguous among the columns.
std::string columnName(const ColumnInfo& column,
                       const std::vector<ColumnInfo>& columns) {
  // The count includes the column itself, so 1 means that its name is unique. A column without a
  // relation has nothing to be qualified with and shows its bare name even when others share it.
  size_t same = 0;
  for (const ColumnInfo& other : columns) same += other.name == column.name;
  if (same <= 1 || column.relation.empty()) return quoteName(column.name);
  return quoteName(column.relation) + "." + quoteName(column.name);
}

// Names stay unqualified here, so columns of the same name from two relations read alike in the
// list.
std::string columnList(const std::vector<ColumnInfo>& columns) {
  std::string list;
  for (const ColumnInfo& column : columns) {
    list += (list.empty() ? "" : ", ") + quoteName(column.name);
  }
  return list;
}

std::string_view joinKeyword(Plan::JoinKind kind) {
  switch (kind) {
    case Plan::JoinKind::kLeft:
      return infoOf(Op::kLeftJoin).keyword;
    case Plan::JoinKind::kRight:
      return infoOf(Op::kRightJoin).keyword;
    case Plan::JoinKind::kFull:
      return infoOf(Op::kFullJoin).keyword;
    case Plan::JoinKind::kSemi:
      return infoOf(Op::kSemijoin).keyword;
    case Plan::JoinKind::kAnti:
      return infoOf(Op::kAntijoin).keyword;
    case Plan::JoinKind::kInner:
      break;
  }
  return infoOf(Op::kJoin).keyword;
}

// One node's own text, without its operands. The kinds that return plan.label carry their text
// ready-made; the others write it from their expressions, whose column numbers refer to the
// operand's columns and, for a join, to the left's followed by the right's.
std::string label(const Plan& plan) {
  switch (plan.kind) {
    case Plan::kScan:
      return quoteName(plan.table);
    case Plan::kValues:
      return plan.label;
    case Plan::kSelect:
      return "\\select_{" +
             describeScalar(plan.condition, plan.children[0].columns) + "}";
    case Plan::kProject:
    case Plan::kMap: {
      std::string items;
      for (size_t k = 0; k < plan.expressions.size(); ++k) {
        std::string text =
            describeScalar(plan.expressions[k], plan.children[0].columns);
        const std::string& name = plan.columns[k].name;
        // The output's name is added only where it says something new. A computed expression is
        // compared by its whole text, but a column by its bare name, because its text may be
        // qualified: r.a put out as a shows as r.a, not as r.a as a.
        if (plan.expressions[k].kind != Scalar::kColumn && text != name) {
          text += " as " + quoteName(name);
        } else if (plan.expressions[k].kind == Scalar::kColumn &&
                   plan.children[0].columns[plan.expressions[k].column].name !=
                       name) {
          text += " as " + quoteName(name);
        }
        items += (items.empty() ? "" : ", ") + text;
      }
      return (plan.kind == Plan::kProject ? "\\project_{" : "cast_{") + items +
             "}";
    }
    case Plan::kRename:
    case Plan::kUnion:
    case Plan::kDiff:
    case Plan::kIntersect:
    case Plan::kDivide:
    case Plan::kAggregate:
    case Plan::kSort:
    case Plan::kLimit:
      return plan.label;
    case Plan::kJoin: {
      const std::string keyword = "\\" + std::string(joinKeyword(plan.join));
      // With nothing to compare, an inner join is a plain product and shows as \cross. The other
      // kinds keep their keyword, without braces.
      if (plan.keys.empty() && !plan.hasCondition) {
        return plan.join == Plan::JoinKind::kInner ? "\\cross" : keyword;
      }
      const std::vector<ColumnInfo>& left = plan.children[0].columns;
      const std::vector<ColumnInfo>& right = plan.children[1].columns;
      std::string text;
      // Names are qualified as the join's condition would need them.
      std::vector<ColumnInfo> both = left;
      both.insert(both.end(), right.begin(), right.end());
      for (const Plan::Key& key : plan.keys) {
        // A key's right side numbers its columns from the right operand's first, so a copy is
        // shifted to fit the combined list: with 3 columns on the left, the right's column 1
        // becomes 4. The plan itself stays unchanged.
        Scalar rightSide = key.right;
        remapColumns(rightSide, [&left](size_t j) { return left.size() + j; });
        text += (text.empty() ? "" : " and ") + describeScalar(key.left, both) +
                " = " + describeScalar(rightSide, both);
      }
      // Unlike the keys' right sides, the condition already numbers its columns over both
      // operands, so it needs no shift.
      if (plan.hasCondition) {
        text += (text.empty() ? "" : " and ") +
                describeScalar(plan.condition, both);
      }
      return keyword + "_{" + text + "}";
    }
  }
  return "";
}

// The plan's nodes from the root, each before its operands, with their
// depths and the places of their operands in the list.
struct Walk {
  // Points into the plan that was walked, which must outlive the list.
  const Plan* node;
  int depth;
  std::vector<size_t> children;
};

// Uses a stack of its own instead of recursion, so a deep plan does not deepen the call stack. For
// a join of a selection on R with S, the places are join 0, selection 1, R 2 and S 3, and the
// join's children are 1 and 3.
std::vector<Walk> walk(const Plan& plan) {
  std::vector<Walk> order;
  // (node, depth, parent's place or -1)
  struct Pending {
    const Plan* node;
    int depth;
    int64_t parent;
  };
  std::vector<Pending> stack{{&plan, 0, -1}};
  while (!stack.empty()) {
    Pending next = stack.back();
    stack.pop_back();
    size_t place = order.size();
    order.push_back({next.node, next.depth, {}});
    if (next.parent >= 0) order[next.parent].children.push_back(place);
    // Pushed last to first, so that the first operand is popped first and its whole subtree is
    // listed before the second's. That also puts the parent's children in operand order, which
    // Runner relies on when it reads operands[0] as the left side.
    for (size_t k = next.node->children.size(); k-- > 0;) {
      stack.push_back({&next.node->children[k], next.depth + 1,
                       static_cast<int64_t>(place)});
    }
  }
  return order;
}

Failure tooLarge(size_t offset) {
  return Failure{"the result would have more than " +
                     std::to_string(query::kMaxRows) + " rows",
                 offset, ErrorCode::kTooLarge};
}

Failure overLimit(size_t offset, uint64_t limit) {
  return Failure{
      "the result would take more than the memory limit of " + sizeText(limit),
      offset, ErrorCode::kTooLarge};
}

// What a row of the cells' column takes, on average: its number or the end
// of its text, its text's bytes, and a NULL mark.
uint64_t bytesPerCell(const query::Cells& cells) {
  // For text, the average length is rounded down and 1 is added to make up for it: 1000 cells with
  // 5500 bytes of text give 9 + 5 + 1 = 15. An empty column skips this, which also avoids dividing
  // by zero.
  uint64_t bytes = sizeof(int64_t) + 1;
  if (cells.type.kind == query::Kind::kText && cells.size() > 0) {
    bytes += cells.bytes.size() / cells.size() + 1;
  }
  return bytes;
}

// Gives the table's columns the names, relations and declared types of the plan's, matched by
// position, so the table must have at least as many columns as the list. The table is taken by
// value and its cells are held by shared pointers, so renaming a copy of a stored table leaves the
// stored one as it was.
Table withColumns(Table table, const std::vector<ColumnInfo>& columns) {
  for (size_t j = 0; j < columns.size(); ++j) {
    table.columns[j].name = columns[j].name;
    table.columns[j].relation = columns[j].relation;
    table.columns[j].declared = columns[j].declared;
  }
  return table;
}

// The row of table that is NULL in every column, if there is one: of a
// relation, at most one.
std::optional<uint32_t> allNullRow(const Table& table) {
  // A column without any NULL mark rules out such a row at once, which spares the scan over the
  // rows in the common case.
  for (const query::Column& column : table.columns) {
    if (column.cells->nulls.empty()) return std::nullopt;
  }
  for (uint32_t r = 0; r < table.rows; ++r) {
    // Over no columns this test holds for any row, so a table without columns but with rows gives
    // row 0.
    if (std::all_of(table.columns.begin(), table.columns.end(),
                    [r](const query::Column& column) {
                      return column.cells->isNull(r);
                    })) {
      return r;
    }
  }
  return std::nullopt;
}

// A join's condition over the columns it reads alone: those of the left
// in left, then those of the right in right, in their order.
struct CondensedCondition {
  Table left;
  Table right;
  // The places 0, 1, 2 and so on of right's columns, in the form in which query::combine wants the
  // columns to take from its second table.
  std::vector<size_t> allOfRight;
  Scalar condition;
};

// Keeps only what the condition needs, so that testing a block of pairs does not copy the other
// columns. With 3 columns on the left and a condition on columns 1 and 4, left gets the left's
// column 1, right gets the right's column 1 (4 - 3), and the condition's columns become 0 and 1.
CondensedCondition condensedCondition(const Plan& plan, const Table& left,
                                      const Table& right) {
  CondensedCondition condensed;
  if (!plan.hasCondition) return condensed;
  std::vector<size_t> read = columnsRead(plan.condition);
  // Sorted, the left's columns come before the right's, as they will in the combined table. The
  // order and the lack of duplicates also let the binary search below turn an old column number
  // into its new place.
  std::sort(read.begin(), read.end());
  read.erase(std::unique(read.begin(), read.end()), read.end());
  // Set apart from the columns, since the condition may read none from one side and that side
  // still has its rows.
  condensed.left.rows = left.rows;
  condensed.right.rows = right.rows;
  const size_t ofLeft = left.columns.size();
  for (size_t j : read) {
    if (j < ofLeft) {
      condensed.left.columns.push_back(left.columns[j]);
    } else {
      condensed.allOfRight.push_back(condensed.right.columns.size());
      condensed.right.columns.push_back(right.columns[j - ofLeft]);
    }
  }
  condensed.condition = plan.condition;
  remapColumns(condensed.condition, [&read](size_t j) {
    return static_cast<size_t>(std::lower_bound(read.begin(), read.end(), j) -
                               read.begin());
  });
  return condensed;
}

// Computes one node at a time from its operands' finished tables. It keeps references to the
// catalog and to the interrupt check, so both must outlive it. An operator that is told to stop
// may hand back an incomplete table, so its caller has to look at stopped before using what it
// got.
class Runner {
 public:
  Runner(const Catalog& catalog, const std::function<bool()>& interrupted,
         uint64_t memoryLimit, Threads threads)
      : catalog(catalog),
        interrupted(interrupted),
        memoryLimit(memoryLimit),
        threads(threads) {}

  // Whether to stop: once the check has said so, for the rest of the run,
  // so that an operator's caller knows its result is incomplete.
  bool stop() const {
    // An empty interrupted function means that the run cannot be stopped. After the first yes the
    // function is not asked again.
    if (!stopped && interrupted && interrupted()) stopped = true;
    return stopped;
  }

  // The operands come in the plan's order, one per child, and belong to this call: a rename moves
  // its table out, so the caller must not use them afterwards.
  Result<Table> run(const Plan& plan, std::vector<Table>& operands) {
    switch (plan.kind) {
      case Plan::kScan: {
        // The lookup's result is dereferenced as it is, so the catalog must hold the table the
        // plan names. A plan is to be run against the catalog it was bound to.
        const Table& stored = *catalog.find(plan.table);
        if (!plan.scanColumns) return withColumns(stored, plan.columns);
        Table table;
        table.name = stored.name;
        table.rows = stored.rows;
        // The places, in the stored table, of the columns to read. plan.columns describes these
        // and not all of the stored ones, in the same order.
        for (size_t j : *plan.scanColumns) {
          table.columns.push_back(stored.columns[j]);
        }
        return withColumns(std::move(table), plan.columns);
      }
      case Plan::kValues:
        // Rows written twice count once, as in any relation. No stop is passed, so the result is
        // complete without a check of stopped.
        return withColumns(query::distinct(*plan.values, {}, threads),
                           plan.columns);
      case Plan::kSelect: {
        Result<std::vector<uint32_t>> rows =
            rowsWhere(plan.condition, operands[0], threads, stopper());
        if (!rows.ok()) return rows.failure();
        // rowsWhere gives a row at most once, so an equal count means that all rows passed. The
        // operand is then returned with its cells shared instead of being copied row by row.
        if (rows.value().size() == operands[0].rows) return operands[0];
        return gathered(operands[0], rows.value());
      }
      case Plan::kProject:
      case Plan::kMap: {
        Table table;
        table.rows = operands[0].rows;
        for (size_t k = 0; k < plan.expressions.size(); ++k) {
          auto cells = evaluateColumn(plan.expressions[k], operands[0], threads,
                                      stopper());
          if (!cells.ok()) return cells.failure();
          query::Column column;
          column.cells = std::move(cells.value());
          table.columns.push_back(std::move(column));
        }
        table = withColumns(std::move(table), plan.columns);
        // A map ends here with as many rows as its operand. A projection may have made rows equal:
        // (1, 2) and (1, 3) on the first column alone are both (1), and only one of them may stay.
        if (plan.kind == Plan::kMap) return table;
        table = query::distinct(table, stopper(), threads);
        if (stopped) return Failure{"interrupted", 0};
        return table;
      }
      case Plan::kRename:
        return withColumns(std::move(operands[0]), plan.columns);
      case Plan::kUnion:
        return unlessStopped(
            query::unionOf(operands[0], operands[1], stopper(), threads),
            plan.columns);
      case Plan::kDiff:
        return unlessStopped(
            query::differenceOf(operands[0], operands[1], stopper(), threads),
            plan.columns);
      case Plan::kIntersect:
        return unlessStopped(
            query::intersectionOf(operands[0], operands[1], stopper(), threads),
            plan.columns);
      case Plan::kJoin:
        return join(plan, operands[0], operands[1]);
      case Plan::kDivide:
        return divide(plan, operands[0], operands[1]);
      case Plan::kAggregate:
        return aggregate(plan, operands[0]);
      case Plan::kSort: {
        // Owns the cells that the entries of columns point to, so it must live until sortedRows is
        // done. Growing this vector moves the shared pointers but not the cells they own.
        std::vector<std::shared_ptr<const query::Cells>> keys;
        std::vector<query::SortColumn> columns;
        for (const Plan::SortKey& key : plan.sortKeys) {
          auto cells = evaluateColumn(key.key, operands[0]);
          if (!cells.ok()) return cells.failure();
          keys.push_back(std::move(cells.value()));
          columns.push_back(
              {keys.back().get(), key.descending, key.nullsFirst});
        }
        std::optional<std::vector<uint32_t>> order =
            query::sortedRows(columns, operands[0].rows, stopper());
        if (!order) return Failure{"interrupted", 0};
        return gathered(operands[0], *order);
      }
      case Plan::kLimit: {
        // Both bounds are clamped before they are added, so a huge limit cannot overflow. Of 10
        // rows, skip 8 and limit 5 give first 8 and last 8 + min(5, 2) = 10; skip 20 gives first
        // 10 and last 10, an empty result.
        const uint64_t rows = operands[0].rows;
        const uint64_t first = std::min(plan.skip, rows);
        const uint64_t last = first + std::min(plan.limit, rows - first);
        if (first == 0 && last == rows) return operands[0];
        std::vector<uint32_t> kept;
        kept.reserve(last - first);
        for (uint64_t i = first; i < last; ++i) {
          kept.push_back(static_cast<uint32_t>(i));
        }
        return query::gather(operands[0], kept, threads);
      }
    }
    // Reached only by a kind that none of the cases handles, as each case returns.
    return Failure{"unknown operator", plan.offset};
  }

 private:
  // The table with the plan's names, or "interrupted" when the operator
  // that made it stopped (its table is then incomplete, perhaps without
  // its columns).
  Result<Table> unlessStopped(Table table,
                              const std::vector<ColumnInfo>& columns) const {
    if (stopped) return Failure{"interrupted", 0};
    return withColumns(std::move(table), columns);
  }

  // The function holds a pointer to this Runner and must not be kept longer than it. Operators ask
  // through it, so that a stop seen deep inside one is recorded in stopped for the code that
  // called it.
  query::Stop stopper() const {
    return [this] { return stop(); };
  }

  // The rows of the table, its copy asking stop between blocks.
  Result<Table> gathered(const Table& table,
                         const std::vector<uint32_t>& rows) const {
    // Used here as a gather that can be stopped: the table stands on both sides, but the empty
    // list takes no columns from the second, so the result has the table's columns once.
    std::optional<Table> result = query::combineUnlessStopped(
        table, rows, table, rows, {}, stopper(), threads);
    if (!result) return Failure{"interrupted", 0};
    return std::move(*result);
  }

  // The most groups aggregated a block of rows at a time, each block
  // keeping a result for every group.
  static constexpr size_t kFewGroups = 1024;
  // Limits groups times blocks, since every block holds a result for every group. At 1024 groups
  // this allows up to 16384 blocks.
  static constexpr size_t kMostBlockResults = size_t{1} << 24;

  // The groups of a key of one column of numbers, few numbered and
  // aggregated a block of rows at a time, many a partition of rows by
  // hash at a time: the groups' keys and aggregates, or nothing where they
  // are not so grouped. Where an argument fails, also nothing, so that
  // the failure comes from grouping as it would else, where each
  // aggregate is taken before the next one's argument.
  Result<std::optional<Table>> groupsByNumber(const Plan& plan,
                                              const Table& input,
                                              const Table& keys) {
    // Keeps the argument columns alive while aggregates refers to them by plain pointers. Both
    // lists have one entry per aggregate, a null one for an aggregate without an argument.
    std::vector<std::shared_ptr<const query::Cells>> arguments;
    std::vector<query::Aggregate> aggregates;
    for (const Plan::Aggregate& a : plan.aggregates) {
      std::shared_ptr<const query::Cells> values;
      if (a.hasArgument) {
        auto cells = evaluateColumn(a.argument, input, threads, stopper());
        // An interrupted evaluation ends here as well. groupsOf, which the caller turns to next,
        // finds the flag still set and reports the interruption.
        if (!cells.ok()) return std::optional<Table>();
        values = std::move(cells.value());
      }
      aggregates.push_back({a.function, values.get(), a.type});
      arguments.push_back(std::move(values));
    }
    std::optional<query::GroupedAggregates> grouped = query::aggregateFew(
        *keys.columns[0].cells, aggregates, stopper(), threads);
    // aggregateFew gives nothing both when the groups do not suit it and when it was stopped, so
    // the flag is asked before the second way is tried.
    if (!grouped && !stop()) {
      grouped = query::aggregateMany(keys, aggregates, stopper(), threads);
    }
    if (stop()) return Failure{"interrupted", 0};
    if (!grouped) return std::optional<Table>();
    // first holds one row of each group, and any row of a group has its key, so these rows give
    // the key columns. The aggregates are appended after them, the same layout that groupsOf
    // makes.
    Table inner = query::gather(keys, grouped->groups.first, threads);
    inner.rows = grouped->groups.first.size();
    for (Result<query::Cells>& cells : grouped->cells) {
      // The cells come in the plan's order of aggregates, so the earliest failing one is reported.
      // Its failure takes the offset of the plan's node.
      if (!cells.ok()) {
        return Failure{cells.failure().message, plan.offset,
                       cells.failure().code};
      }
      query::Column column;
      column.cells =
          std::make_shared<const query::Cells>(std::move(cells.value()));
      inner.columns.push_back(std::move(column));
    }
    return std::optional<Table>(std::move(inner));
  }

  // The groups' keys and each aggregate of them, grouped first.
  Result<Table> groupsOf(const Plan& plan, const Table& input,
                         const Table& keys, bool parallel, bool anyDistinct) {
    std::vector<size_t> keyColumns(keys.columns.size());
    for (size_t j = 0; j < keyColumns.size(); ++j) keyColumns[j] = j;
    query::Groups groups;
    if (keys.columns.empty()) {
      // One row over all of the input, even none.
      groups.ofRow.assign(input.rows, 0);
      groups.first.push_back(0);
    } else {
      // Numbered within blocks, if the grouping can, for aggregates taken
      // a block at a time.
      std::optional<query::Groups> found =
          query::groupRows(keys, keyColumns, stopper(), threads, true);
      if (!found) return Failure{"interrupted", 0};
      groups = std::move(*found);
    }
    if (stop()) return Failure{"interrupted", 0};
    const size_t count = groups.first.size();
    // Without keys nothing may be gathered: first then holds a 0 only to make the count 1, and an
    // empty input has no row 0.
    Table inner = keys.columns.empty()
                      ? Table()
                      : query::gather(keys, groups.first, threads);
    inner.rows = count;
    // Many groups are aggregated a range of them a thread; few a block of
    // rows a thread, each block with results of its own for every group.
    const bool byBlocks =
        parallel && count <= kFewGroups &&
        count * query::blocksOf(input.rows) <= kMostBlockResults;
    // Grouping may have numbered the groups within each block. Of the calls below only
    // aggregateByBlocks is told so, through inBlocks; pairs for distinct aggregates and the other
    // ways of aggregating need one numbering over the whole input, so it is made here before any
    // of them reads ofRow.
    if (!byBlocks || anyDistinct) query::numberWhole(groups, threads);
    std::optional<query::GroupRanges> ranges;
    // Made once and shared by all the aggregates, as the ranges depend only on the grouping.
    if (parallel && count >= query::kBlockRows) {
      ranges = query::groupRanges(groups.ofRow, count, threads);
    }
    for (const Plan::Aggregate& a : plan.aggregates) {
      std::shared_ptr<const query::Cells> values;
      if (a.hasArgument) {
        auto cells = evaluateColumn(a.argument, input, threads, stopper());
        if (!cells.ok()) return cells.failure();
        values = std::move(cells.value());
      }
      // A distinct aggregate takes the first row of each value of each
      // group.
      std::optional<std::vector<uint32_t>> rows;
      // Finds the first row of each pair of group and value. If rows 0 to 2 are all of group 0
      // with values 5, 5 and 7, rows 0 and 2 remain and a sum gives 12 instead of 17. Without an
      // argument there are no values to tell apart, and distinct changes nothing.
      if (a.distinct && values) {
        query::Cells ids(query::Type::integer());
        ids.reserve(input.rows);
        for (uint32_t group : groups.ofRow) ids.addNumber(group);
        Table pairs;
        pairs.rows = input.rows;
        query::Column column;
        column.cells = std::make_shared<const query::Cells>(std::move(ids));
        pairs.columns.push_back(column);
        column.cells = values;
        pairs.columns.push_back(std::move(column));
        rows = query::firstOfEach(pairs, stopper(), threads);
        if (stopped) return Failure{"interrupted", 0};
      }
      // The two parallel ways take no list of rows, so a distinct aggregate always goes to the
      // last one. Otherwise ranges are preferred, then blocks, and a small input is aggregated on
      // this thread.
      Result<query::Cells> cells =
          ranges && !rows
              ? query::aggregate(a.function, values.get(), groups.ofRow, count,
                                 *ranges, a.type, threads)
          : byBlocks && !rows
              ? query::aggregateByBlocks(a.function, values.get(), groups.ofRow,
                                         count, a.type, threads,
                                         groups.inBlocks)
              : query::aggregate(a.function, values.get(), groups.ofRow, count,
                                 rows ? &*rows : nullptr, a.type);
      if (!cells.ok()) {
        return Failure{cells.failure().message, plan.offset,
                       cells.failure().code};
      }
      query::Column column;
      column.cells =
          std::make_shared<const query::Cells>(std::move(cells.value()));
      inner.columns.push_back(std::move(column));
    }
    return inner;
  }

  // The groups' values, each aggregate of each group, and the outputs
  // over them.
  Result<Table> aggregate(const Plan& plan, const Table& input) {
    Table keys;
    keys.rows = input.rows;
    for (const Scalar& e : plan.expressions) {
      auto cells = evaluateColumn(e, input, threads, stopper());
      if (!cells.ok()) return cells.failure();
      query::Column column;
      column.cells = std::move(cells.value());
      keys.columns.push_back(std::move(column));
    }
    bool anyDistinct = false;
    for (const Plan::Aggregate& a : plan.aggregates) {
      // Must agree with the test in groupsOf that builds the pairs, since it decides there whether
      // the groups get their whole numbering.
      anyDistinct = anyDistinct || (a.distinct && a.hasArgument);
    }
    // Below two blocks of rows there is nothing to divide among threads.
    const bool parallel = threads > 1 && input.rows >= 2 * query::kBlockRows;
    std::optional<Table> inner;
    // An empty result here is no failure: it means that the key or an argument did not suit this
    // way, and the general grouping below starts over from the same keys.
    if (parallel && keys.columns.size() == 1 && !anyDistinct) {
      auto grouped = groupsByNumber(plan, input, keys);
      if (!grouped.ok()) return grouped.failure();
      inner = std::move(grouped.value());
    }
    if (!inner) {
      auto many = groupsOf(plan, input, keys, parallel, anyDistinct);
      if (!many.ok()) return many.failure();
      inner = std::move(many.value());
    }
    const size_t count = inner->rows;
    Table result;
    result.rows = count;
    // The outputs read inner's columns, keys first and then aggregates in the plan's order: with 2
    // keys, column 2 is the first aggregate. A group's output is computed only now, from finished
    // values.
    for (const Scalar& output : plan.outputs) {
      auto cells = evaluateColumn(output, *inner);
      if (!cells.ok()) return cells.failure();
      query::Column column;
      column.cells = std::move(cells.value());
      result.columns.push_back(std::move(column));
    }
    return withColumns(std::move(result), plan.columns);
  }

  // The quotient's values whose rows, among the dividend's, hold every row
  // of the divisor: since both are sets, those of which as many rows as
  // the divisor has are in it.
  Result<Table> divide(const Plan& plan, const Table& dividend,
                       const Table& divisor) {
    std::optional<query::Groups> found =
        query::groupRows(dividend, plan.quotient, stopper(), threads);
    if (!found) return Failure{"interrupted", 0};
    const query::Groups& groups = *found;
    std::vector<size_t> allOfDivisor(divisor.columns.size());
    for (size_t j = 0; j < allOfDivisor.size(); ++j) allOfDivisor[j] = j;
    const query::Buffer<uint8_t> present =
        query::presence(dividend, plan.divisor, divisor, allOfDivisor, true,
                        stopper(), threads);
    if (stopped) return Failure{"interrupted", 0};
    // For each group, how many of its rows are in the divisor. With divisor {x, y} and dividend
    // (1, x), (1, y), (1, z), (2, x), present is 1, 1, 0, 1 and the counts are 2 for group 1 and 1
    // for group 2, so only 1 is in the quotient. A duplicate row on either side would upset this
    // comparison.
    std::vector<size_t> counts(groups.first.size(), 0);
    for (size_t i = 0; i < dividend.rows; ++i) {
      counts[groups.ofRow[i]] += present[i];
    }
    std::vector<uint32_t> kept;
    for (size_t g = 0; g < counts.size(); ++g) {
      // An empty divisor asks for nothing: each count is 0 and equals its row count, so every
      // group is kept.
      if (counts[g] == divisor.rows) kept.push_back(groups.first[g]);
    }
    // Still has all of the dividend's rows, since kept holds row numbers of the dividend; the
    // gather below picks one for each group.
    Table quotient;
    quotient.rows = dividend.rows;
    for (size_t j : plan.quotient) {
      quotient.columns.push_back(dividend.columns[j]);
    }
    return withColumns(query::gather(quotient, kept, threads), plan.columns);
  }

  // Works in three stages. The keys, and the condition if there is one, give pairs of row numbers;
  // outer joins then add the rows without a partner, with kNoRow for the missing side; last, the
  // columns are gathered by those numbers. Semijoins and antijoins leave early, since they need
  // only to know whether a left row has a match.
  Result<Table> join(const Plan& plan, const Table& left, const Table& right) {
    // The keys' values of each side, as tables of their own.
    Table leftKeys;
    Table rightKeys;
    leftKeys.rows = left.rows;
    rightKeys.rows = right.rows;
    std::vector<size_t> keyColumns;
    for (const Plan::Key& key : plan.keys) {
      auto a = evaluateColumn(key.left, left);
      if (!a.ok()) return a.failure();
      auto b = evaluateColumn(key.right, right);
      if (!b.ok()) return b.failure();
      query::Column column;
      column.cells = std::move(a.value());
      leftKeys.columns.push_back(column);
      column.cells = std::move(b.value());
      rightKeys.columns.push_back(std::move(column));
      // Key k is column k of both key tables, so the same list of places serves for the left and
      // the right.
      keyColumns.push_back(keyColumns.size());
    }
    const Plan::JoinKind kind = plan.join;
    const bool semi =
        kind == Plan::JoinKind::kSemi || kind == Plan::JoinKind::kAnti;
    const bool padLeft =
        kind == Plan::JoinKind::kLeft || kind == Plan::JoinKind::kFull;
    const bool padRight =
        kind == Plan::JoinKind::kRight || kind == Plan::JoinKind::kFull;
    if (semi && !plan.hasCondition) {
      // Whether a match exists, in one probe a row.
      const query::Buffer<uint32_t> rows = query::rowsFlagged(
          query::presence(leftKeys, keyColumns, rightKeys, keyColumns, false,
                          stopper(), threads),
          kind == Plan::JoinKind::kSemi, threads);
      if (stopped) return Failure{"interrupted", 0};
      return withColumns(query::gather(left, rows, threads), plan.columns);
    }
    // What a row of the result takes, with its pair of row numbers.
    uint64_t bytesPerRow = 2 * sizeof(uint32_t);
    // The sum already holds the 8 bytes of the pair's two row numbers, so it cannot be zero when
    // it divides the memory limit, even if neither side adds a column.
    for (const query::Column& column : left.columns) {
      bytesPerRow += bytesPerCell(*column.cells);
    }
    for (size_t k : plan.rightColumns) {
      bytesPerRow += bytesPerCell(*right.columns[k].cells);
    }
    // An estimate from the operands' average cells. With one integer column on each side a row
    // takes 8 + 9 + 9 = 26 bytes, so a limit of 1 MiB allows 1048576 / 26 = 40329 rows.
    const uint64_t mostRows = memoryLimit / bytesPerRow;
    query::Buffer<uint32_t> rowsOfLeft;
    query::Buffer<uint32_t> rowsOfRight;
    // Without a condition, a left row that matches nothing comes in its
    // place among the pairs; with one, only the pairs it keeps show which.
    const bool padInPlace = padLeft && !plan.hasCondition;
    // An empty vector means that the flags are not needed, and keep and the choice of path below
    // test for just that. A side without rows also gives an empty one, which is right, as it has
    // nothing to flag.
    std::vector<uint8_t> matchedLeft(
        semi || (padLeft && !padInPlace) ? left.rows : 0, 0);
    std::vector<uint8_t> matchedRight(padRight ? right.rows : 0, 0);
    std::optional<Failure> failure;
    auto keep = [&](uint32_t a, uint32_t b) {
      if (!matchedLeft.empty()) matchedLeft[a] = 1;
      // A left row padded in its place comes with kNoRow, which is no index into the right's
      // flags.
      if (!matchedRight.empty() && b != query::kNoRow) matchedRight[b] = 1;
      // Semijoins and antijoins need only the flags. Storing no pairs, they also cannot run into
      // the limits on the result's size.
      if (semi) return;
      rowsOfLeft.push_back(a);
      rowsOfRight.push_back(b);
    };
    // Holds for inner and left joins without a condition, and for right and full ones whose right
    // side is empty.
    if (!plan.hasCondition && matchedLeft.empty() && matchedRight.empty()) {
      // Every pair is kept: counted, then made at once on the threads.
      std::optional<query::Pairs> pairs =
          query::allPairs(leftKeys, keyColumns, rightKeys, keyColumns,
                          std::min<uint64_t>(query::kMaxRows, mostRows),
                          stopper(), threads, padInPlace);
      if (stopped || !pairs) return Failure{"interrupted", 0};
      // The row cap is tested before the memory limit, so a result beyond both is reported by the
      // row cap.
      if (pairs->count > query::kMaxRows) return tooLarge(plan.offset);
      if (pairs->count > mostRows) return overLimit(plan.offset, memoryLimit);
      rowsOfLeft = std::move(pairs->rowsOfA);
      rowsOfRight = std::move(pairs->rowsOfB);
    } else {
      // The condition keeps the pairs of each block on the thread that
      // made it, over the columns it reads alone. Of the blocks that fail,
      // the first is blamed, as when they are tested one after another.
      const CondensedCondition condensed =
          condensedCondition(plan, left, right);
      // Guards firstFailed, as narrow runs on several threads at once.
      std::mutex failedLock;
      std::optional<std::pair<uint64_t, Failure>> firstFailed;
      auto narrow = [&](uint64_t block, std::vector<uint32_t>& a,
                        std::vector<uint32_t>& b) {
        // The columns come out as the left's condensed ones followed by the right's, which is how
        // the condensed condition numbers them. This and the rowsWhere below stay on the one
        // thread, since the blocks are already spread over the threads.
        const Table pairs = query::combine(condensed.left, a, condensed.right,
                                           b, condensed.allOfRight, 1);
        Result<std::vector<uint32_t>> kept =
            rowsWhere(condensed.condition, pairs);
        if (!kept.ok()) {
          std::lock_guard<std::mutex> lock(failedLock);
          // Blocks can fail in any order in time. Keeping the lowest block number makes the
          // reported failure the same from run to run.
          if (!firstFailed || block < firstFailed->first) {
            firstFailed.emplace(block, kept.failure());
          }
          return false;
        }
        size_t n = 0;
        // Moves the kept pairs to the front of the same vectors. The kept numbers ascend, so a
        // write never lands beyond the entry being read: of 4 pairs with 1 and 3 kept, entry 1
        // goes to 0 and entry 3 to 1, and both vectors are cut to 2.
        for (uint32_t k : kept.value()) {
          a[n] = a[k];
          b[n] = b[k];
          ++n;
        }
        a.resize(n);
        b.resize(n);
        return true;
      };
      // Given the pairs that narrow has left, the callback appends to the shared row lists without
      // a lock, so it must be called for one block at a time. It must also get the blocks in the
      // left's row order, which the padding of left rows further down depends on.
      query::matchPairs(
          leftKeys, keyColumns, rightKeys, keyColumns,
          [&](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
            if (stop()) {
              failure = Failure{"interrupted", 0};
              return false;
            }
            for (size_t k = 0; k < a.size(); ++k) keep(a[k], b[k]);
            // Tested after each block, so the lists can pass a limit by one block's pairs before
            // the join fails.
            if (rowsOfLeft.size() > query::kMaxRows) {
              failure = tooLarge(plan.offset);
              return false;
            }
            if (rowsOfLeft.size() > mostRows) {
              failure = overLimit(plan.offset, memoryLimit);
              return false;
            }
            return true;
          },
          stopper(), threads, padInPlace,
          plan.hasCondition ? query::NarrowPairs(narrow)
                            : query::NarrowPairs());
      // A failure set by the callback, a limit or an interruption, goes before one from the
      // condition.
      if (!failure && firstFailed) failure = firstFailed->second;
    }
    if (stopped) return Failure{"interrupted", 0};
    if (failure) return *failure;
    if (semi) {
      return withColumns(
          query::gather(
              left,
              query::rowsFlagged(matchedLeft, kind == Plan::JoinKind::kSemi,
                                 threads),
              threads),
          plan.columns);
    }
    // Only an inner join gets here, and its lists hold no kNoRow, so the plain combine will do
    // instead of combinePadded.
    if (!padLeft && !padRight) {
      std::optional<Table> result =
          query::combineUnlessStopped(left, rowsOfLeft, right, rowsOfRight,
                                      plan.rightColumns, stopper(), threads);
      if (!result) return Failure{"interrupted", 0};
      return withColumns(std::move(*result), plan.columns);
    }
    if (padLeft && !padInPlace) {
      // Each left row in its place: its matches, or itself alone. The
      // pairs come in the left's row order.
      query::Buffer<uint32_t> outLeft;
      query::Buffer<uint32_t> outRight;
      // The next pair to place; it only moves forward, so rows and pairs are passed over once.
      // With 3 left rows and pairs (0, 4), (2, 1), (2, 3), the output is (0, 4), (1, none), (2,
      // 1), (2, 3).
      size_t p = 0;
      for (uint32_t i = 0; i < left.rows; ++i) {
        if (!matchedLeft[i]) {
          outLeft.push_back(i);
          outRight.push_back(query::kNoRow);
        }
        for (; p < rowsOfLeft.size() && rowsOfLeft[p] == i; ++p) {
          outLeft.push_back(i);
          outRight.push_back(rowsOfRight[p]);
        }
      }
      rowsOfLeft = std::move(outLeft);
      rowsOfRight = std::move(outRight);
    }
    // Of a full join on a condition, a left row and a right row that are
    // NULL in every column and match nothing would each come out as the
    // row of NULLs: the left's alone does.
    std::optional<uint32_t> paddedTwice;
    if (kind == Plan::JoinKind::kFull && plan.fill.empty()) {
      const std::optional<uint32_t> ofLeft = allNullRow(left);
      const std::optional<uint32_t> ofRight = allNullRow(right);
      if (ofLeft && ofRight && !matchedRight[*ofRight]) {
        for (size_t p = 0; p < rowsOfLeft.size(); ++p) {
          // The left's row of NULLs must really have been padded. If it matched some right row, it
          // does not come out as a row of NULLs by itself, and the right's has to be kept.
          if (rowsOfLeft[p] == *ofLeft && rowsOfRight[p] == query::kNoRow) {
            paddedTwice = ofRight;
            break;
          }
        }
      }
    }
    // Right rows without a match go after all the others. The flags are empty unless the right is
    // padded, so a left join skips this, and an unset paddedTwice equals no row number.
    for (uint32_t k = 0; k < matchedRight.size(); ++k) {
      if (matchedRight[k] || k == paddedTwice) continue;
      rowsOfLeft.push_back(query::kNoRow);
      rowsOfRight.push_back(k);
    }
    // The padding has added rows since the limits were last tested.
    if (rowsOfLeft.size() > query::kMaxRows) return tooLarge(plan.offset);
    if (rowsOfLeft.size() > mostRows) {
      return overLimit(plan.offset, memoryLimit);
    }
    Table result = query::combinePadded(left, rowsOfLeft, right, rowsOfRight,
                                        plan.rightColumns, threads);
    // A shared column of a natural join takes the right's value where the
    // left has no row.
    for (const auto& fill : plan.fill) {
      // The left's columns open the result in their order, so j names the same column in both.
      const size_t j = fill.first;
      const size_t k = fill.second;
      const query::Cells& ofLeft = *left.columns[j].cells;
      const query::Cells& ofRight = *right.columns[k].cells;
      // One slot per block, picked by the block's first row, so the threads write to different
      // slots and need no lock.
      std::vector<std::shared_ptr<const query::Cells>> parts(
          query::blocksOf(result.rows));
      // No stop is passed, so that every slot is filled before joinCells reads them.
      query::eachBlock(
          result.rows, threads, {}, [&](size_t first, size_t last) {
            query::Cells cells(result.columns[j].type());
            cells.reserve(last - first);
            for (size_t r = first; r < last; ++r) {
              // No row lacks both sides, so where the left has none the right's row number is a
              // real one.
              if (rowsOfLeft[r] == query::kNoRow) {
                cells.appendOne(ofRight, rowsOfRight[r]);
              } else {
                cells.appendOne(ofLeft, rowsOfLeft[r]);
              }
            }
            parts[first / query::kBlockRows] =
                std::make_shared<const query::Cells>(std::move(cells));
          });
      result.columns[j].cells = std::make_shared<const query::Cells>(
          query::joinCells(result.columns[j].type(), parts, threads));
    }
    // Of a natural full join, a left row and a right row that match
    // nothing (a NULL in a shared column) may come out as one row twice.
    if (kind == Plan::JoinKind::kFull && !plan.fill.empty()) {
      // With a single shared column and a NULL in it on both sides, the left's row and the right's
      // are each padded and both come out as (NULL). Only after the fill are they equal, so
      // duplicates are removed here and not sooner.
      result = query::distinct(result, stopper(), threads);
      if (stopped) return Failure{"interrupted", 0};
    }
    return withColumns(std::move(result), plan.columns);
  }

  const Catalog& catalog;
  const std::function<bool()>& interrupted;
  uint64_t memoryLimit;
  Threads threads;  // for the operators that spread their work
  // Mutable because stop is const, as are the helpers that pass it on, and still has to record the
  // answer.
  mutable bool stopped = false;
};

}  // namespace

// The visitor writes a node's opening text to out and returns what follows as pieces: an operand
// still to be written, or with a null node just text. The scalar's column numbers must be places
// in columns.
std::string describeScalar(const Scalar& root,
                           const std::vector<ColumnInfo>& columns) {
  using Pieces = std::vector<TextPiece<Scalar>>;
  return writeTree(
      root, [&columns](const Scalar& s, std::string& out) -> Pieces {
        const int level = strength(s);
        Pieces pieces;
        switch (s.kind) {
          case Scalar::kColumn:
            out += columnName(columns[s.column], columns);
            break;
          case Scalar::kConstant:
            // Tested before the type, since a NULL has no text or number to show. A constant's
            // cells hold its one value in row 0.
            if (s.constant->isNull(0)) {
              out += "null";
            } else if (s.type.kind == query::Kind::kText) {
              out += quoteString(s.constant->text(0));
            } else {
              out += s.constant->show(0);
            }
            break;
          case Scalar::kCast:
            // An implicit cast shows as its operand alone.
            if (s.op == "cast") out += "cast(";
            pieces.push_back({&s.children[0], ""});
            if (s.op == "cast") {
              pieces.push_back({nullptr, " as " + castTypeText(s.type) + ")"});
            }
            break;
          case Scalar::kNegate:
          case Scalar::kNot:
            out += s.kind == Scalar::kNot ? "not " : "-";
            // A weaker operand gets parentheses, as in not (a or b). For a minus an equally strong
            // one does too, so a negated negation reads -(-a) and not --a, while not not a stays
            // as it is.
            addOperand(pieces, s.children[0],
                       strength(s.children[0]) < level ||
                           (s.kind == Scalar::kNegate &&
                            strength(s.children[0]) == level));
            break;
          case Scalar::kIsNull:
            // An equally strong operand also gets parentheses, so a comparison tested for NULL
            // reads (a = b) is null.
            addOperand(pieces, s.children[0], strength(s.children[0]) <= level);
            pieces.push_back(
                {nullptr, s.negated ? " is not null" : " is null"});
            break;
          case Scalar::kCase:
            out += "case";
            addCase(pieces, s);
            break;
          case Scalar::kCall:
            out += s.op + "(";
            for (size_t k = 0; k < s.children.size(); ++k) {
              if (k > 0) pieces.push_back({nullptr, ", "});
              pieces.push_back({&s.children[k], ""});
            }
            pieces.push_back({nullptr, ")"});
            break;
          default: {
            // The remaining kinds are written between two operands. Like is the one that carries
            // its own negation, which goes before its operator.
            std::string op = s.kind == Scalar::kAnd      ? "and"
                             : s.kind == Scalar::kOr     ? "or"
                             : s.kind == Scalar::kXor    ? "xor"
                             : s.kind == Scalar::kConcat ? "||"
                             : s.kind == Scalar::kLike
                                 ? (s.negated ? "not " : "") + s.op
                                 : s.op;
            addOperand(pieces, s.children[0], strength(s.children[0]) < level);
            pieces.push_back({nullptr, " " + op + " "});
            // Operators of equal strength group from the left, so only the right operand needs
            // parentheses at the same level: a - (b - c) keeps them, while (a - b) - c reads a - b
            // - c.
            addOperand(pieces, s.children[1], strength(s.children[1]) <= level);
          }
        }
        return pieces;
      });
}

// The steps in walk's order, not yet run: a row count of -1 cannot be mistaken for an empty
// result. execute fills in the counts and times.
std::vector<Step> describePlan(const Plan& plan) {
  std::vector<Step> steps;
  for (const Walk& node : walk(plan)) {
    steps.push_back(
        {node.depth, label(*node.node), columnList(node.node->columns), -1, 0});
  }
  return steps;
}

// The node behind a step of describePlan, pointing into the caller's plan, or null when there is
// no such step.
const Plan* planAt(const Plan& plan, size_t step) {
  std::vector<Walk> order = walk(plan);
  return step < order.size() ? order[step].node : nullptr;
}

std::string sizeText(uint64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  // Moves to a larger unit only while nothing is lost: 1073741824 gives 1 GiB, but 1572864 stops
  // at 1536 KiB, as 1536 is no multiple of 1024. The test for at least 1024 keeps 0 at "0 bytes",
  // since 0 divides evenly each time.
  while (unit + 1 < std::size(kUnits) && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + kUnits[unit];
}

// Runs the nodes one after another, operands first, and ends at the first failure without a
// partial result. The threads are used within a node, not to run several at once.
Result<Execution> execute(const Plan& plan, const Catalog& catalog,
                          const std::function<bool()>& interrupted,
                          uint64_t memoryLimit, Threads threads) {
  std::vector<Walk> order = walk(plan);
  Execution execution;
  execution.steps = describePlan(plan);
  // One place per node, holding its table only from when it is made until its parent takes it.
  std::vector<std::optional<Table>> results(order.size());
  Runner runner(catalog, interrupted, memoryLimit, threads);
  // From the last node back: every node's operands come after it.
  for (size_t place = order.size(); place-- > 0;) {
    if (runner.stop()) return Failure{"interrupted", 0};
    std::vector<Table> operands;
    for (size_t child : order[place].children) {
      // A node has a single parent, so its table can be moved out instead of copied. The operands
      // are destroyed at the end of this round, which limits the tables alive to those still
      // waiting for their parent.
      operands.push_back(std::move(*results[child]));
      results[child].reset();
    }
    auto start = std::chrono::steady_clock::now();
    Result<Table> result = runner.run(*order[place].node, operands);
    if (!result.ok()) return result.failure();
    // The steps share walk's order, so place finds the node's own. The time covers this operator
    // alone, as its operands were finished before the clock started.
    Step& step = execution.steps[place];
    step.rows = static_cast<int64_t>(result.value().rows);
    step.milliseconds = std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    results[place] = std::move(result.value());
  }
  // The root is at place 0 and is computed last, so its table is there once the loop has ended.
  execution.result = std::move(*results[0]);
  return execution;
}

}  // namespace dbms::algebra
