// What the binder makes of a statement's query (algebra/Binder.h): a plan
// of logical operators over the catalogue's tables, every name resolved to
// a column and every type known, with the scalar expressions bound the
// same way. The optimizer rewrites plans (algebra/Optimizer.h), and the
// executor runs them (algebra/Executor.h).

#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "algebra/Syntax.h"
#include "query/Aggregate.h"
#include "query/Table.h"

namespace dbms::algebra {

// A scalar expression over the columns of one input table.
struct Scalar {
  enum Kind {
    kColumn,    // column: its index in the input
    kConstant,  // constant: one cell
    kNegate,
    kNot,
    kArithmetic,  // op: "+", "-", "*", "/"
    kCompare,     // op: "=", "<>", "<", "<=", ">", ">="
    kAnd,
    kOr,
    kXor,
    kConcat,
    kLike,    // op: "like" or "ilike", which folds ASCII case; negated: not
    kIsNull,  // negated: is not null
    kCall,    // op: the function, lower case
    kCast,    // to type, from the child's
    kCase,    // children: each when's condition and its value, then the
              // else's; a value is computed only for the rows that take it
  };
  Kind kind = kConstant;
  query::Type type;
  size_t column = 0;
  std::shared_ptr<const query::Cells> constant;
  std::string op;
  bool negated = false;
  std::vector<Scalar> children;
  size_t offset = 0;  // where its text stands, for errors while it runs

  Scalar() = default;
  Scalar(Scalar&&) noexcept = default;
  Scalar& operator=(Scalar&&) noexcept = default;
  Scalar(const Scalar& other) : Scalar(other.shallow()) {
    copyTree(other, *this);
  }
  Scalar& operator=(const Scalar& other) {
    if (this != &other) *this = Scalar(other);
    return *this;
  }
  // The node without its children.
  Scalar shallow() const {
    Scalar node;
    node.kind = kind;
    node.type = type;
    node.column = column;
    node.constant = constant;
    node.op = op;
    node.negated = negated;
    node.offset = offset;
    return node;
  }
  ~Scalar() {
    if (!children.empty()) releaseTree(children);
  }
};

// A column of a plan's result: what a name finds (name, and relation for
// R.a), its type, and the type text a save file declared for it.
struct ColumnInfo {
  std::string name;
  std::string relation;
  query::Type type;
  std::string declared;
};

struct Plan {
  enum Kind {
    kScan,     // table
    kValues,   // values: a relation written out, its repeats still in it
    kSelect,   // condition
    kProject,  // expressions, then each row once
    kMap,      // expressions, every row kept (casts, pruning)
    kRename,   // new names, the same cells
    kUnion,
    kDiff,
    kIntersect,
    // The pairs of rows of the two children whose keys are equal (NULL
    // matching nothing) and for which the condition holds, over the left
    // child's columns then all of the right child's; the result has the
    // left's columns and the right's listed in rightColumns. Without keys
    // or condition, the product. join says which rows it keeps besides.
    kJoin,
    // The values of the dividend's quotient columns that occur with every
    // row of the divisor, whose columns are the dividend's divisor ones.
    kDivide,
    // A row per group of the child's rows with equal expressions (NULL
    // equal to NULL), in the order groups first appear, or one row over
    // all of them without expressions: outputs over the group's values
    // then its aggregates.
    kAggregate,
    kSort,   // the child's rows ordered by sortKeys, ties in their order
    kLimit,  // the child's rows from skip on, at most limit of them
  };
  // Of a join: the rows it gives besides the matching pairs (kLeft,
  // kRight, kFull: those of a side without a match, the other side NULL),
  // or instead of them (kSemi, kAnti: the left's rows with or without a
  // match, over the left's columns alone).
  enum class JoinKind { kInner, kLeft, kRight, kFull, kSemi, kAnti };
  struct Aggregate {
    query::Aggregation function = query::Aggregation::kCount;
    bool distinct = false;
    bool hasArgument = false;  // count(*) has none
    Scalar argument;           // over the child's columns
    query::Type type;          // of the result
  };
  struct SortKey {
    Scalar key;
    bool descending = false;
    bool nullsFirst = false;
  };
  Kind kind = kScan;
  std::vector<ColumnInfo> columns;
  std::string table;
  std::shared_ptr<const query::Table> values;
  // Of a scan: the table's columns it reads, in order, perhaps none; all
  // of them when not set.
  std::optional<std::vector<size_t>> scanColumns;
  bool hasCondition = false;
  Scalar condition;
  std::vector<Scalar> expressions;
  // Of a join: expressions over the left child's columns and over the
  // right child's, equal in pairs.
  struct Key {
    Scalar left;
    Scalar right;
  };
  std::vector<Key> keys;
  std::vector<size_t> rightColumns;
  JoinKind join = JoinKind::kInner;
  // Of a natural \rightjoin or \fulljoin: each shared column of the left
  // (first) that a right row without a match fills from the right's.
  std::vector<std::pair<size_t, size_t>> fill;
  std::vector<size_t> quotient;  // of a division: dividend columns
  std::vector<size_t> divisor;   // the dividend column of each divisor one
  std::vector<Aggregate> aggregates;
  std::vector<Scalar> outputs;  // of \aggr
  std::vector<SortKey> sortKeys;
  uint64_t limit = 0;
  uint64_t skip = 0;
  std::string label;  // the operator as \explain shows it
  std::vector<Plan> children;
  size_t offset = 0;

  Plan() = default;
  Plan(Plan&&) noexcept = default;
  Plan& operator=(Plan&&) noexcept = default;
  Plan(const Plan& other) : Plan(other.shallow()) { copyTree(other, *this); }
  Plan& operator=(const Plan& other) {
    if (this != &other) *this = Plan(other);
    return *this;
  }
  // The node without its children.
  Plan shallow() const {
    Plan node;
    node.kind = kind;
    node.columns = columns;
    node.table = table;
    node.values = values;
    node.scanColumns = scanColumns;
    node.hasCondition = hasCondition;
    node.condition = condition;
    node.expressions = expressions;
    node.keys = keys;
    node.rightColumns = rightColumns;
    node.join = join;
    node.fill = fill;
    node.quotient = quotient;
    node.divisor = divisor;
    node.aggregates = aggregates;
    node.outputs = outputs;
    node.sortKeys = sortKeys;
    node.limit = limit;
    node.skip = skip;
    node.label = label;
    node.offset = offset;
    return node;
  }
  ~Plan() {
    if (!children.empty()) releaseTree(children);
  }
};

// Every column the expression reads, by a walk with a stack of its own.
std::vector<size_t> columnsRead(const Scalar& scalar);

// Makes the expression read column to(j) wherever it read column j.
void remapColumns(Scalar& scalar, const std::function<size_t(size_t)>& to);

}  // namespace dbms::algebra
