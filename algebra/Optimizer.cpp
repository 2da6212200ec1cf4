#include "algebra/Optimizer.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace dbms::algebra {
namespace {

constexpr size_t kMaxPruneDepth = 500;

Scalar allOf(std::vector<Scalar> parts) {
  Scalar result = std::move(parts.front());
  for (size_t k = 1; k < parts.size(); ++k) {
    Scalar both;
    both.kind = Scalar::kAnd;
    both.type = query::Type::boolean();
    both.offset = result.offset;
    both.children.push_back(std::move(result));
    both.children.push_back(std::move(parts[k]));
    result = std::move(both);
  }
  return result;
}

// Adds the conditions to the plan as a selection over it, or to the one
// that is there.
void selectOver(Plan& plan, std::vector<Scalar> parts) {
  if (parts.empty()) return;
  if (plan.kind == Plan::kSelect) {
    std::vector<Scalar> all = conjuncts(std::move(plan.condition));
    for (Scalar& part : parts) all.push_back(std::move(part));
    plan.condition = allOf(std::move(all));
    return;
  }
  Plan select;
  select.kind = Plan::kSelect;
  select.hasCondition = true;
  select.columns = plan.columns;
  select.offset = plan.offset;
  select.condition = allOf(std::move(parts));
  select.children.push_back(std::move(plan));
  plan = std::move(select);
}

// Which columns of a join a condition reads: none, only those before left
// (the left side's), only the others, or both.
enum class Side { kNone, kLeft, kRight, kBoth };
Side sideOf(const Scalar& part, size_t left) {
  std::vector<size_t> read = columnsRead(part);
  if (read.empty()) return Side::kNone;
  const bool anyLeft = std::any_of(read.begin(), read.end(),
                                   [left](size_t j) { return j < left; });
  const bool anyRight = std::any_of(read.begin(), read.end(),
                                    [left](size_t j) { return j >= left; });
  return anyLeft && anyRight ? Side::kBoth
         : anyLeft           ? Side::kLeft
                             : Side::kRight;
}

// Whether the part is an equality of an expression over the left side's
// columns (the first left) with one over the right side's, which a hash
// join can match; key then holds the two, each over its own side.
bool keyOf(Scalar& part, size_t left, Plan::Key& key) {
  if (part.kind != Scalar::kCompare || part.op != "=") return false;
  const Side first = sideOf(part.children[0], left);
  const Side second = sideOf(part.children[1], left);
  const bool straight = first == Side::kLeft && second == Side::kRight;
  if (!straight && !(first == Side::kRight && second == Side::kLeft)) {
    return false;
  }
  Scalar a = std::move(part.children[straight ? 0 : 1]);
  Scalar b = std::move(part.children[straight ? 1 : 0]);
  remapColumns(b, [left](size_t j) { return j - left; });
  key = Plan::Key{std::move(a), std::move(b)};
  return true;
}

// Splits a join's condition (over its left columns, then all of its
// right's) into what goes to each side, its keys, and the rest. Of an
// outer join, a part moves to a side only where that side's rows are
// matched rather than kept: the right of \leftjoin, the left of
// \rightjoin, neither of \fulljoin; of an antijoin, only to the right.
void placeJoinCondition(Plan& join) {
  if (!join.hasCondition) return;
  const Plan::JoinKind kind = join.join;
  const bool toLeftSound = kind == Plan::JoinKind::kInner ||
                           kind == Plan::JoinKind::kSemi ||
                           kind == Plan::JoinKind::kRight;
  const bool toRightSound =
      kind != Plan::JoinKind::kRight && kind != Plan::JoinKind::kFull;
  const size_t left = join.children[0].columns.size();
  std::vector<Scalar> toLeft;
  std::vector<Scalar> toRight;
  std::vector<Scalar> rest;
  for (Scalar& part : conjuncts(std::move(join.condition))) {
    const Side side = sideOf(part, left);
    const bool leftOnly = side == Side::kNone || side == Side::kLeft;
    const bool rightOnly = side == Side::kRight;
    if (leftOnly && toLeftSound) {
      toLeft.push_back(std::move(part));
    } else if (rightOnly && toRightSound) {
      remapColumns(part, [left](size_t j) { return j - left; });
      toRight.push_back(std::move(part));
    } else if (Plan::Key key; keyOf(part, left, key)) {
      join.keys.push_back(std::move(key));
    } else {
      rest.push_back(std::move(part));
    }
  }
  selectOver(join.children[0], std::move(toLeft));
  selectOver(join.children[1], std::move(toRight));
  join.hasCondition = !rest.empty();
  join.condition = rest.empty() ? Scalar() : allOf(std::move(rest));
}

// Moves the parts of a selection over an outer join, semijoin or antijoin
// that hold on the side whose rows the join keeps as they are: the left
// of \leftjoin, \semijoin and \antijoin, the right of \rightjoin (its
// columns alone, not the shared ones that it fills). What stays is left in
// select; true when nothing does.
bool pushBelowJoin(Plan& select) {
  Plan& join = select.children[0];
  const Plan::JoinKind kind = join.join;
  const size_t left = join.children[0].columns.size();
  std::vector<Scalar> toLeft;
  std::vector<Scalar> toRight;
  std::vector<Scalar> rest;
  for (Scalar& part : conjuncts(std::move(select.condition))) {
    const Side side = sideOf(part, left);
    const bool leftOnly = side == Side::kLeft;
    const bool rightOnly = side == Side::kRight;
    if (leftOnly && kind != Plan::JoinKind::kRight &&
        kind != Plan::JoinKind::kFull) {
      toLeft.push_back(std::move(part));
    } else if (rightOnly && kind == Plan::JoinKind::kRight) {
      remapColumns(part, [&](size_t j) { return join.rightColumns[j - left]; });
      toRight.push_back(std::move(part));
    } else {
      rest.push_back(std::move(part));
    }
  }
  selectOver(join.children[0], std::move(toLeft));
  selectOver(join.children[1], std::move(toRight));
  if (rest.empty()) {
    Plan below = std::move(select.children[0]);
    select = std::move(below);
    return true;
  }
  select.condition = allOf(std::move(rest));
  return false;
}

// Moves a selection's conditions into the plan below it where they hold
// there; true when the selection is gone.
bool pushSelection(Plan& select) {
  Plan& child = select.children[0];
  switch (child.kind) {
    case Plan::kRename:
      // The same columns below, by position.
      selectOver(child.children[0], conjuncts(std::move(select.condition)));
      break;
    case Plan::kSelect: {
      // A run of selections becomes one, gathered in one pass, so that a
      // run of any length costs its length.
      std::vector<Scalar> parts = conjuncts(std::move(select.condition));
      Plan below = std::move(select.children[0]);
      while (below.kind == Plan::kSelect) {
        for (Scalar& part : conjuncts(std::move(below.condition))) {
          parts.push_back(std::move(part));
        }
        Plan next = std::move(below.children[0]);
        below = std::move(next);
      }
      select.condition = allOf(std::move(parts));
      select.children[0] = std::move(below);
      return true;
    }
    case Plan::kUnion:
    case Plan::kDiff:
    case Plan::kIntersect: {
      std::vector<Scalar> parts = conjuncts(std::move(select.condition));
      selectOver(child.children[0], parts);
      selectOver(child.children[1], std::move(parts));
      break;
    }
    case Plan::kSort:
      // The same rows in the same order, fewer of them.
      selectOver(child.children[0], conjuncts(std::move(select.condition)));
      break;
    case Plan::kJoin: {
      if (child.join != Plan::JoinKind::kInner) return pushBelowJoin(select);
      // From the join's result columns to its condition's: the left's,
      // then all of the right's.
      const size_t left = child.children[0].columns.size();
      std::vector<size_t> rightColumns = child.rightColumns;
      std::vector<Scalar> parts = conjuncts(std::move(select.condition));
      for (Scalar& part : parts) {
        remapColumns(part, [&](size_t j) {
          return j < left ? j : left + rightColumns[j - left];
        });
      }
      if (child.hasCondition) {
        parts.insert(parts.begin(), std::move(child.condition));
      }
      child.condition = allOf(std::move(parts));
      child.hasCondition = true;
      break;
    }
    default:
      return false;
  }
  Plan below = std::move(select.children[0]);
  select = std::move(below);
  return true;
}

// How deep the plan is, by a walk with a stack of its own.
size_t depthOf(const Plan& plan) {
  size_t deepest = 0;
  std::vector<std::pair<const Plan*, size_t>> stack{{&plan, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    for (const Plan& child : node->children)
      stack.push_back({&child, depth + 1});
  }
  return deepest;
}

void markRead(const Scalar& scalar, std::vector<bool>& needed,
              size_t from = 0) {
  for (size_t j : columnsRead(scalar)) needed[j - from] = true;
}

// Drops the columns of the plan's result that no operator above it reads,
// where the plan can do without them: a scan reads fewer columns, and a
// join gathers fewer. Returns, for each old column, its new place, or -1
// for one dropped. Operators whose meaning takes every column (projections,
// set operations, renames) keep their columns and ask their operands for
// what they read.
std::vector<int64_t> prune(Plan& plan, const std::vector<bool>& needed) {
  const size_t count = plan.columns.size();
  std::vector<int64_t> keepAll(count);
  for (size_t j = 0; j < count; ++j) keepAll[j] = static_cast<int64_t>(j);
  auto all = [](size_t n) { return std::vector<bool>(n, true); };
  switch (plan.kind) {
    case Plan::kScan: {
      std::vector<int64_t> places(count, -1);
      std::vector<size_t> read;
      std::vector<ColumnInfo> columns;
      for (size_t j = 0; j < count; ++j) {
        if (!needed[j]) continue;
        places[j] = static_cast<int64_t>(read.size());
        read.push_back(plan.scanColumns ? (*plan.scanColumns)[j] : j);
        columns.push_back(plan.columns[j]);
      }
      if (read.size() == count) return keepAll;
      plan.scanColumns = std::move(read);
      plan.columns = std::move(columns);
      return places;
    }
    case Plan::kSelect: {
      std::vector<bool> below = needed;
      markRead(plan.condition, below);
      std::vector<int64_t> places = prune(plan.children[0], below);
      remapColumns(plan.condition, [&](size_t j) { return places[j]; });
      plan.columns = plan.children[0].columns;
      return places;
    }
    case Plan::kProject:
    case Plan::kMap: {
      std::vector<bool> below(plan.children[0].columns.size(), false);
      for (const Scalar& e : plan.expressions) markRead(e, below);
      std::vector<int64_t> places = prune(plan.children[0], below);
      for (Scalar& e : plan.expressions) {
        remapColumns(e, [&](size_t j) { return places[j]; });
      }
      return keepAll;
    }
    case Plan::kJoin: {
      // A full join removes repeats of its rows that both sides' rows
      // without a match make, which needs them whole.
      if (plan.join == Plan::JoinKind::kFull) {
        for (Plan& child : plan.children) {
          prune(child, all(child.columns.size()));
        }
        return keepAll;
      }
      const size_t left = plan.children[0].columns.size();
      const size_t right = plan.children[1].columns.size();
      std::vector<bool> leftNeeded(left, false);
      std::vector<bool> rightNeeded(right, false);
      for (size_t j = 0; j < count; ++j) {
        if (!needed[j]) continue;
        if (j < left) {
          leftNeeded[j] = true;
        } else {
          rightNeeded[plan.rightColumns[j - left]] = true;
        }
      }
      for (const Plan::Key& key : plan.keys) {
        markRead(key.left, leftNeeded);
        markRead(key.right, rightNeeded);
      }
      for (auto [j, k] : plan.fill) {
        if (leftNeeded[j]) rightNeeded[k] = true;
      }
      if (plan.hasCondition) {
        for (size_t j : columnsRead(plan.condition)) {
          if (j < left) {
            leftNeeded[j] = true;
          } else {
            rightNeeded[j - left] = true;
          }
        }
      }
      std::vector<int64_t> leftPlaces = prune(plan.children[0], leftNeeded);
      std::vector<int64_t> rightPlaces = prune(plan.children[1], rightNeeded);
      const size_t newLeft = plan.children[0].columns.size();
      for (Plan::Key& key : plan.keys) {
        remapColumns(key.left, [&](size_t j) { return leftPlaces[j]; });
        remapColumns(key.right, [&](size_t j) { return rightPlaces[j]; });
      }
      if (plan.hasCondition) {
        remapColumns(plan.condition, [&](size_t j) {
          return j < left ? leftPlaces[j] : newLeft + rightPlaces[j - left];
        });
      }
      std::vector<std::pair<size_t, size_t>> fill;
      for (auto [j, k] : plan.fill) {
        if (leftPlaces[j] < 0) continue;
        fill.emplace_back(static_cast<size_t>(leftPlaces[j]),
                          static_cast<size_t>(rightPlaces[k]));
      }
      plan.fill = std::move(fill);
      // The result: the left's kept columns, then the right's listed ones
      // that are needed.
      std::vector<int64_t> places(count, -1);
      std::vector<ColumnInfo> columns = plan.children[0].columns;
      for (size_t j = 0; j < left; ++j) places[j] = leftPlaces[j];
      std::vector<size_t> rightColumns;
      for (size_t k = 0; k < plan.rightColumns.size(); ++k) {
        if (!needed[left + k]) continue;
        size_t was = plan.rightColumns[k];
        places[left + k] = static_cast<int64_t>(columns.size());
        rightColumns.push_back(static_cast<size_t>(rightPlaces[was]));
        columns.push_back(plan.children[1].columns[rightPlaces[was]]);
      }
      plan.rightColumns = std::move(rightColumns);
      plan.columns = std::move(columns);
      return places;
    }
    case Plan::kSort:
    case Plan::kLimit: {
      std::vector<bool> below = needed;
      for (const Plan::SortKey& key : plan.sortKeys) markRead(key.key, below);
      std::vector<int64_t> places = prune(plan.children[0], below);
      for (Plan::SortKey& key : plan.sortKeys) {
        remapColumns(key.key, [&](size_t j) { return places[j]; });
      }
      plan.columns = plan.children[0].columns;
      return places;
    }
    case Plan::kAggregate: {
      std::vector<bool> below(plan.children[0].columns.size(), false);
      for (const Scalar& e : plan.expressions) markRead(e, below);
      for (const Plan::Aggregate& a : plan.aggregates) {
        if (a.hasArgument) markRead(a.argument, below);
      }
      std::vector<int64_t> places = prune(plan.children[0], below);
      auto to = [&](size_t j) { return places[j]; };
      for (Scalar& e : plan.expressions) remapColumns(e, to);
      for (Plan::Aggregate& a : plan.aggregates) {
        if (a.hasArgument) remapColumns(a.argument, to);
      }
      return keepAll;
    }
    default:
      for (Plan& child : plan.children) {
        prune(child, all(child.columns.size()));
      }
      return keepAll;
  }
}

}  // namespace

std::vector<Scalar> conjuncts(Scalar condition) {
  std::vector<Scalar> parts;
  std::vector<Scalar> stack;
  stack.push_back(std::move(condition));
  while (!stack.empty()) {
    Scalar node = std::move(stack.back());
    stack.pop_back();
    if (node.kind == Scalar::kAnd) {
      // Right first, so that the left comes out first.
      stack.push_back(std::move(node.children[1]));
      stack.push_back(std::move(node.children[0]));
    } else {
      parts.push_back(std::move(node));
    }
  }
  return parts;
}

Plan optimize(Plan plan) {
  std::vector<Plan*> work{&plan};
  while (!work.empty()) {
    Plan* node = work.back();
    work.pop_back();
    // A selection sinks as far as it goes, then what it reaches is looked
    // at in turn.
    while (node->kind == Plan::kSelect && pushSelection(*node)) {
    }
    if (node->kind == Plan::kJoin) placeJoinCondition(*node);
    for (Plan& child : node->children) work.push_back(&child);
  }
  // Pruning walks the plan by recursion, so a plan too deep for the stack
  // keeps its columns.
  if (depthOf(plan) <= kMaxPruneDepth) {
    prune(plan, std::vector<bool>(plan.columns.size(), true));
  }
  return plan;
}

}  // namespace dbms::algebra
