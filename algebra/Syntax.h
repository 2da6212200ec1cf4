// The syntax of dbms-algebra's statements, as the parser reads them: plain
// trees of relational operators and of the scalar expressions in their
// subscripts, each node with the offset of its text in the statement.
//
// The operators of the language stand in one table (operators()), which
// the parser, \help, Tab completion and \explain all read.
//
// Trees may be deep: a chain of binary operators is a left-deep tree with a
// node per operand. Every pass over a tree walks it with a stack of its own
// rather than by recursion, and a node frees its descendants the same way.

#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Result.h"

namespace dbms::algebra {

// Computes a value for every node of a tree, its children's first, with a
// stack of its own rather than recursion: visit(node, values of its
// children) gives the node's value or a failure, which ends the walk. A
// node that opens(node) says not to open is visited without its
// children's values, left to it.
template <typename Value, typename Node, typename Visit, typename Opens>
Result<Value> foldTree(const Node& root, Visit visit, Opens opens) {
  struct Frame {
    const Node* node;
    size_t children;  // of them, those folded first
    size_t next = 0;
  };
  auto frameOf = [&opens](const Node& node) {
    return Frame{&node, opens(node) ? node.children.size() : 0};
  };
  std::vector<Frame> stack{frameOf(root)};
  std::vector<Value> done;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.children) {
      stack.push_back(frameOf(frame.node->children[frame.next++]));
      continue;
    }
    const Node& node = *frame.node;
    const size_t count = frame.children;
    stack.pop_back();
    std::vector<Value> operands(std::make_move_iterator(done.end() - count),
                                std::make_move_iterator(done.end()));
    done.resize(done.size() - count);
    Result<Value> value = visit(node, std::move(operands));
    if (!value.ok()) return value.failure();
    done.push_back(std::move(value.value()));
  }
  return std::move(done.back());
}

template <typename Value, typename Node, typename Visit>
Result<Value> foldTree(const Node& root, Visit visit) {
  return foldTree<Value>(root, visit, [](const Node&) { return true; });
}

// A piece of a tree's text still to be written: a node, or text alone.
template <typename Node>
struct TextPiece {
  const Node* node;  // null: text alone
  std::string text;
};

// The pieces of an operand: the node, in parentheses when asked.
template <typename Node>
void addOperand(std::vector<TextPiece<Node>>& pieces, const Node& operand,
                bool parenthesize) {
  if (parenthesize) pieces.push_back({nullptr, "("});
  pieces.push_back({&operand, ""});
  if (parenthesize) pieces.push_back({nullptr, ")"});
}

// The pieces of a case after its word: each when's condition and value,
// then the else's where there is one (of children of an odd count).
template <typename Node>
void addCase(std::vector<TextPiece<Node>>& pieces, const Node& node) {
  const auto& children = node.children;
  for (size_t k = 0; k + 1 < children.size(); k += 2) {
    pieces.push_back({nullptr, " when "});
    pieces.push_back({&children[k], ""});
    pieces.push_back({nullptr, " then "});
    pieces.push_back({&children[k + 1], ""});
  }
  if (children.size() % 2 == 1) {
    pieces.push_back({nullptr, " else "});
    pieces.push_back({&children.back(), ""});
  }
  pieces.push_back({nullptr, " end"});
}

// A tree as text, written from a stack of pieces rather than by recursion:
// write(node, out) appends what the node writes of itself and returns the
// pieces that follow it, in order (its operands and the text among them).
template <typename Node, typename Write>
std::string writeTree(const Node& root, Write write) {
  std::string out;
  std::vector<TextPiece<Node>> stack{{&root, ""}};
  while (!stack.empty()) {
    TextPiece<Node> piece = std::move(stack.back());
    stack.pop_back();
    if (piece.node == nullptr) {
      out += piece.text;
      continue;
    }
    std::vector<TextPiece<Node>> next = write(*piece.node, out);
    for (size_t k = next.size(); k-- > 0;) stack.push_back(std::move(next[k]));
  }
  return out;
}

// Copies a tree's descendants into to, whose node is a copy of from's
// without children, one node at a time instead of by recursion, so that a
// tree of any depth can be copied: Node::shallow() copies a node without
// its children.
template <typename Node>
void copyTree(const Node& from, Node& to) {
  std::vector<std::pair<const Node*, Node*>> stack{{&from, &to}};
  while (!stack.empty()) {
    auto [source, target] = stack.back();
    stack.pop_back();
    target->children.reserve(source->children.size());
    for (const Node& child : source->children) {
      target->children.push_back(child.shallow());
    }
    // The children are in place now, and their vector grows no more.
    for (size_t k = 0; k < source->children.size(); ++k) {
      stack.push_back({&source->children[k], &target->children[k]});
    }
  }
}

// Frees a tree's descendants one at a time instead of by recursion, so
// that a tree of any depth can be let go.
template <typename Node>
void releaseTree(std::vector<Node>& children) {
  std::vector<Node> pending = std::move(children);
  children.clear();
  while (!pending.empty()) {
    Node node = std::move(pending.back());
    pending.pop_back();
    for (Node& child : node.children) pending.push_back(std::move(child));
    node.children.clear();
  }
}

// A scalar expression: a column, a literal, an operator over operands, or
// a function call.
struct Expression {
  enum Kind {
    kColumn,   // qualifier.text, or text alone
    kInteger,  // text: the digits
    kDecimal,  // text: the number as written
    kString,   // text: the value
    kNull,
    kBoolean,  // text: "true" or "false"
    kUnary,    // text: "-" or "not"
    kBinary,   // text: "+", "-", "*", "/", "||", "=", "<>", "<", "<=",
               // ">", ">=", "and", "or"
    kLike,     // children: the value and the pattern; negated: not like
    kIsNull,   // negated: is not null
    kCall,     // text: the function's name, children: its arguments;
               // distinct: count(distinct x) and the like
    kStar,     // the * of count(*)
    kCast,     // text: the type, as castTypeOf reads it ("integer",
               // "decimal", "decimal(10, 2)", "text", "boolean"); children:
               // the value
    kCase,     // children: each when's condition and its value, then the
               // else's value where there is one (an odd count)
  };
  Kind kind = kColumn;
  std::string text;
  std::string qualifier;
  bool negated = false;
  bool distinct = false;
  std::vector<Expression> children;
  size_t offset = 0;

  Expression() = default;
  Expression(Kind kind, std::string text, size_t offset)
      : kind(kind), text(std::move(text)), offset(offset) {}
  Expression(Expression&&) noexcept = default;
  Expression& operator=(Expression&&) noexcept = default;
  Expression(const Expression& other) : Expression(other.shallow()) {
    copyTree(other, *this);
  }
  Expression& operator=(const Expression& other) {
    if (this != &other) *this = Expression(other);
    return *this;
  }
  // The node without its children.
  Expression shallow() const {
    Expression node(kind, text, offset);
    node.qualifier = qualifier;
    node.negated = negated;
    node.distinct = distinct;
    return node;
  }
  ~Expression() {
    if (!children.empty()) releaseTree(children);
  }
};

// The operators of the language.
enum class Op {
  kTable,   // a stored table, by name
  kValues,  // a relation written out in braces: columns, types, values
  kSelect,
  kProject,
  kRename,
  kUnion,
  kDiff,
  kIntersect,
  kCross,
  kJoin,  // natural, or with a condition; so are the six below
  kLeftJoin,
  kRightJoin,
  kFullJoin,
  kSemijoin,
  kRightSemijoin,  // E2's rows that have a match in E1
  kAntijoin,
  kDivide,
  kAggregate,
  kSort,
  kLimit,
};

// What an operator's subscript holds.
enum class Subscript {
  kNone,
  kCondition,          // a condition, required
  kOptionalCondition,  // a condition, or none (the natural join)
  kItems,              // expressions, each optionally "as NAME"
  kRename,             // "R: *", "R: a, b", "a, b", or "x←a", "a→x"
  kAggregates,         // "GROUPS : AGGREGATES" or "AGGREGATES", items each
  kSortKeys,           // expressions, each with asc/desc, nulls first/last
  kLimit,              // "n" or "n offset m"
};

struct OperatorInfo {
  std::string_view keyword;  // without its backslash: "select"
  Op op;
  int operands;  // 1 or 2
  Subscript subscript;
  // Of a binary operator: how loosely it binds, 1 tightest. Operators of
  // one level group from the left. Of a unary one: 0 when it takes the
  // operand that follows it, 9 when it takes the whole expression to its
  // right.
  int level;
  std::string_view symbol;  // the textbook's sign, in UTF-8: "σ"
  std::string_view usage;   // "\select_{COND} E"
  std::string_view help;    // what it gives
  // Another sign that reads as the operator, as other tools write it
  // ("⨝" beside "⋈"); empty for none.
  std::string_view otherSymbol = {};
};

// Every operator, in the order \help lists them.
const std::vector<OperatorInfo>& operators();
// The operator of that keyword; nullptr for none.
const OperatorInfo* findOperator(std::string_view keyword);
// The operator's entry; every Op but kTable and kValues has one.
const OperatorInfo& infoOf(Op op);

// A value of a relation written out in braces, as written: a quoted one's
// text without its quotes.
struct Field {
  std::string text;
  bool quoted = false;
  size_t offset = 0;
};

// One expression of a projection, with its name when "as" gives one.
struct Item {
  Expression expression;
  std::string name;
  size_t nameOffset = 0;
};

// One key of a sort.
struct SortKey {
  Expression expression;
  bool descending = false;
  bool nullsFirst = false;
};

// A relational expression.
struct Query {
  Op op = Op::kTable;
  std::string name;  // a table's name
  Expression condition;
  bool hasCondition = false;
  std::vector<Item> items;   // of a projection; of \aggr, the aggregates
  std::vector<Item> groups;  // of \aggr
  std::vector<SortKey> sortKeys;
  uint64_t limit = 0;  // of \limit
  uint64_t skip = 0;   // of \limit: its offset
  // Of a rename: the relation's new name (empty for none) and the columns'
  // (none for "R: *"): every column's in order, or, where renamed is not
  // empty, the new names of the columns it names, one each ("x←a").
  std::string relation;
  size_t relationOffset = 0;
  std::vector<std::string> columns;
  std::vector<size_t> columnOffsets;
  std::vector<Expression> renamed;
  // Of a relation in braces: each column's type as written, in lower case
  // (empty where none is), and its values row by row, columns.size() a row.
  std::vector<std::string> types;
  std::vector<Field> values;
  std::string subscriptText;  // the subscript as written, for \explain
  std::vector<Query> children;
  size_t offset = 0;  // where the table's name or the operator stands

  Query() = default;
  Query(Query&&) noexcept = default;
  Query& operator=(Query&&) noexcept = default;
  Query(const Query& other) : Query(other.shallow()) { copyTree(other, *this); }
  Query& operator=(const Query& other) {
    if (this != &other) *this = Query(other);
    return *this;
  }
  // The node without its children.
  Query shallow() const {
    Query node;
    node.op = op;
    node.name = name;
    node.condition = condition;
    node.hasCondition = hasCondition;
    node.items = items;
    node.groups = groups;
    node.sortKeys = sortKeys;
    node.limit = limit;
    node.skip = skip;
    node.relation = relation;
    node.relationOffset = relationOffset;
    node.columns = columns;
    node.columnOffsets = columnOffsets;
    node.renamed = renamed;
    node.types = types;
    node.values = values;
    node.subscriptText = subscriptText;
    node.offset = offset;
    return node;
  }
  ~Query() {
    if (!children.empty()) releaseTree(children);
  }
};

struct Statement {
  enum Kind {
    kQuery,    // E;
    kAssign,   // NAME := E;
    kList,     // \list;
    kExplain,  // \explain E;  analyze: \explain analyze E;
    kSave,     // \save NAME;
    kSql,      // \sql E;
    kHelp,
    kQuit,
    kEmpty,
  };
  Kind kind = kEmpty;
  std::string name;
  bool analyze = false;
  Query query;
};

// The statements that are no operators, for \help and completion.
struct CommandInfo {
  std::string_view keyword;
  std::string_view usage;
  std::string_view help;
};
const std::vector<CommandInfo>& commands();

// The meta-commands, which end with their line (algebra/Session.h): each
// with its names, the first its own and the others the same command, for
// recognition, \help and completion.
struct MetaCommandInfo {
  std::vector<std::string_view> names;  // {"\\q", "\\quit"}
  std::string_view usage;
  std::string_view help;
};
const std::vector<MetaCommandInfo>& metaCommands();

// Whether what follows before on a line is a file's name, as Tab completes
// one: the quoted first argument of a meta-command whose usage names a
// 'FILE' there (\import, \export, \source), its opening quote last in
// before.
bool fileNameAfter(std::string_view before);

// The words of subscripts, in lower case: what completion offers and the
// page highlights besides operators and commands.
const std::vector<std::string_view>& keywords();

// A function that expressions call, with how many arguments it takes.
struct FunctionInfo {
  std::string_view name;  // in lower case
  size_t least;
  size_t most;
};
const std::vector<FunctionInfo>& functions();
// The aggregates that \aggr calls: count, sum, avg, min, max.
const std::vector<std::string_view>& aggregateNames();

// The words, in lower case, that a text casts to a boolean from: those of
// true, then those of false.
inline constexpr std::string_view kTrueWords[] = {"true", "t",  "yes",
                                                  "y",    "on", "1"};
inline constexpr std::string_view kFalseWords[] = {"false", "f",   "no",
                                                   "n",     "off", "0"};
// Whether a name in lower case is a function's or an aggregate's.
bool isFunctionName(std::string_view lowerName);

}  // namespace dbms::algebra
