/*
 * Keeps the language's vocabulary in constant tables and answers lookups over them. Each table is
 * a static inside its accessor, built on the first call and handed out by const reference, so no
 * call order is needed and entries keep their addresses until the statics are destroyed at exit.
 * The lookups scan these tables from the front and compare exact text or enum values, so an edit
 * to a table changes their answers too: findOperator and infoOf read operators(), fileNameAfter
 * reads metaCommands(), and isFunctionName reads functions() and then aggregateNames().
 */
#include "algebra/Syntax.h"

namespace dbms::algebra {

const std::vector<OperatorInfo>& operators() {
  static const std::vector<OperatorInfo> kOperators = {
      {"select", Op::kSelect, 1, Subscript::kCondition, 0, "σ",
       "\\select_{COND} E", "the rows of E where COND holds"},
      {"project", Op::kProject, 1, Subscript::kItems, 0, "π",
       "\\project_{a, b * 2 as c} E",
       "the listed columns and expressions of E, each row once"},
      {"rename", Op::kRename, 1, Subscript::kRename, 0, "ρ",
       "\\rename_{R: a, b} E",
       "E as the relation R with its columns renamed; R: * keeps the\n"
       "      names, and a, b alone renames the columns; x←a or a→x\n"
       "      renames the column a alone"},
      {"aggr", Op::kAggregate, 1, Subscript::kAggregates, 9, "γ",
       "\\aggr_{g, h: count(*), sum(x) as s} E",
       "a row per group of E's rows with equal g, h: the group's values,\n"
       "      then its aggregates; without \"g, h:\" one row over all of E,\n"
       "      or one per group of the items that call no aggregate"},
      {"sort", Op::kSort, 1, Subscript::kSortKeys, 9, "τ",
       "\\sort_{a desc, b} E",
       "E's rows in order: ascending unless desc, NULLs last unless\n"
       "      nulls first"},
      {"limit", Op::kLimit, 1, Subscript::kLimit, 9, "",
       "\\limit_{n} E    \\limit_{n offset m} E",
       "the first n rows of E, after skipping m"},
      {"join", Op::kJoin, 2, Subscript::kOptionalCondition, 1, "⋈",
       "E1 \\join E2    E1 \\join_{COND} E2",
       "the natural join on the shared column names, or the pairs of\n"
       "      rows where COND holds",
       "⨝"},
      {"leftjoin", Op::kLeftJoin, 2, Subscript::kOptionalCondition, 1, "⟕",
       "E1 \\leftjoin E2    E1 \\leftjoin_{COND} E2",
       "the join, and E1's rows without a match, E2's columns NULL"},
      {"rightjoin", Op::kRightJoin, 2, Subscript::kOptionalCondition, 1, "⟖",
       "E1 \\rightjoin E2    E1 \\rightjoin_{COND} E2",
       "the join, and E2's rows without a match, E1's columns NULL"},
      {"fulljoin", Op::kFullJoin, 2, Subscript::kOptionalCondition, 1, "⟗",
       "E1 \\fulljoin E2    E1 \\fulljoin_{COND} E2",
       "the join, and the rows of either side without a match"},
      {"semijoin", Op::kSemijoin, 2, Subscript::kOptionalCondition, 1, "⋉",
       "E1 \\semijoin E2    E1 \\semijoin_{COND} E2",
       "the rows of E1 that have a match in E2"},
      {"rightsemijoin", Op::kRightSemijoin, 2, Subscript::kOptionalCondition, 1,
       "⋊", "E1 \\rightsemijoin E2    E1 \\rightsemijoin_{COND} E2",
       "the rows of E2 that have a match in E1"},
      {"antijoin", Op::kAntijoin, 2, Subscript::kOptionalCondition, 1, "▷",
       "E1 \\antijoin E2    E1 \\antijoin_{COND} E2",
       "the rows of E1 that have no match in E2"},
      {"divide", Op::kDivide, 2, Subscript::kNone, 1, "÷", "E1 \\divide E2",
       "the values of E1's other columns that occur with every row of E2"},
      {"cross", Op::kCross, 2, Subscript::kNone, 2, "×", "E1 \\cross E2",
       "every row of E1 with every row of E2", "⨯"},
      {"union", Op::kUnion, 2, Subscript::kNone, 3, "∪", "E1 \\union E2",
       "the rows of either"},
      {"diff", Op::kDiff, 2, Subscript::kNone, 4, "−", "E1 \\diff E2",
       "the rows of E1 that E2 lacks", "-"},
      {"intersect", Op::kIntersect, 2, Subscript::kNone, 5, "∩",
       "E1 \\intersect E2", "the rows of both"},
  };
  return kOperators;
}

// The keyword comes without its backslash and in lower case, as the table has it: "join" is found,
// "\join" and "JOIN" are not. Signs such as "⋈" are not looked up here.
const OperatorInfo* findOperator(std::string_view keyword) {
  for (const OperatorInfo& info : operators()) {
    // The address points into the static table, so the caller may keep it but must not free it.
    if (info.keyword == keyword) return &info;
  }
  return nullptr;
}

const OperatorInfo& infoOf(Op op) {
  for (const OperatorInfo& info : operators()) {
    if (info.op == op) return info;
  }
  // A reference has to name some entry, so an Op without one, kTable or kValues, gets that of
  // select, the first. Callers must handle those two before they ask.
  return operators().front();
}

const std::vector<CommandInfo>& commands() {
  // Unlike an operator's keyword, these include the backslash.
  static const std::vector<CommandInfo> kCommands = {
      {"\\list", "\\list;", "the tables, their columns and row counts"},
      {"\\explain", "\\explain [analyze] E;",
       "E's plan; analyze runs it and adds rows and times"},
      {"\\sql", "\\sql E;", "the SQL query that computes E"},
      {"\\save", "\\save NAME;", "write every table to NAME.txt, for dbms"},
      {"\\help", "\\help;", "this text"},
      {"\\quit", "\\quit;", "end the session"},
  };
  return kCommands;
}

const std::vector<MetaCommandInfo>& metaCommands() {
  // The first name of an entry must be the word its usage starts with, because fileNameAfter puts
  // the two together. \quit, \help, \list and \save also stand in commands(), with a usage that
  // ends in ";", so a change to one may need its twin changed.
  static const std::vector<MetaCommandInfo> kMeta = {
      {{"\\q", "\\quit"}, "\\q", "end the session"},
      {{"\\h", "\\help", "\\?"}, "\\h", "this text"},
      {{"\\d", "\\list"}, "\\d [NAME]", "the tables, or a table's columns"},
      {{"\\timing"}, "\\timing [on|off]", "print each statement's time"},
      {{"\\pager"}, "\\pager [on|off]", "page long results at a terminal"},
      {{"\\drop"}, "\\drop NAME ...", "remove tables"},
      {{"\\save"},
       "\\save NAME [TABLE ...]",
       "write the tables, or those named, to NAME.txt"},
      {{"\\export"}, "\\export 'FILE' E", "write E's rows to FILE as CSV"},
      {{"\\source"}, "\\source 'FILE'", "run the statements of FILE"},
      {{"\\import"},
       "\\import 'FILE' [NAME]",
       "load FILE's tables, a CSV file's as NAME"},
  };
  return kMeta;
}

// Strips the text down to the bare command word and compares that. For "  \import '" the blanks
// and the quote go and "\import" matches; for "\import 'a' '" what remains is "\import 'a'", which
// equals no name, so a second argument gives false.
bool fileNameAfter(std::string_view before) {
  // Only spaces and tabs count as blank. Both loops test for empty first, since front() and back()
  // of an empty view are undefined.
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!before.empty() && blank(before.front())) before.remove_prefix(1);
  // The text must stop right at the quote: once part of the file's name follows, as in "\import
  // 'da", the answer is false.
  if (!before.ends_with('\'')) return false;
  before.remove_suffix(1);
  while (!before.empty() && blank(before.back())) before.remove_suffix(1);
  for (const MetaCommandInfo& command : metaCommands()) {
    // The usage text doubles as data here: "\import 'FILE' [NAME]" starts with "\import 'FILE'"
    // and qualifies, "\save NAME [TABLE ...]" does not. Rewording a usage can therefore switch
    // completion of file names off.
    if (!command.usage.starts_with(std::string(command.names[0]) + " 'FILE'")) {
      continue;
    }
    // Any name of the entry will do, though only the first is spelled out in the usage.
    for (std::string_view name : command.names) {
      if (before == name) return true;
    }
  }
  return false;
}

const std::vector<std::string_view>& keywords() {
  // The five aggregates are repeated here and in aggregateNames(); neither list is derived from
  // the other.
  static const std::vector<std::string_view> kKeywords = {
      "and",     "or",       "not",   "like", "is",    "null",  "true",
      "false",   "as",       "asc",   "desc", "nulls", "first", "last",
      "offset",  "distinct", "count", "sum",  "avg",   "min",   "max",
      "between", "in",       "case",  "when", "then",  "else",  "end",
      "cast",    "xor",      "ilike"};
  return kKeywords;
}

const std::vector<FunctionInfo>& functions() {
  // Both bounds are inclusive: round takes one or two arguments. The 1000000 of coalesce and
  // concat stands for no practical limit. Another name for a function needs an entry of its own,
  // with the same bounds.
  static const std::vector<FunctionInfo> kFunctions = {
      {"lower", 1, 1},
      {"upper", 1, 1},
      {"length", 1, 1},
      {"abs", 1, 1},
      {"round", 1, 2},
      {"substr", 2, 3},
      {"trim", 1, 2},
      {"ltrim", 1, 2},
      {"rtrim", 1, 2},
      {"replace", 3, 3},
      {"nullif", 2, 2},
      {"ifnull", 2, 2},
      {"coalesce", 1, 1000000},
      {"concat", 1, 1000000},
      {"mod", 2, 2},
      {"floor", 1, 1},
      {"ceil", 1, 1},
      {"ceiling", 1, 1},
      {"year", 1, 1},
      {"month", 1, 1},
      {"day", 1, 1},
      {"date", 1, 1},
      // SQL's other name for substr.
      {"substring", 2, 3},
      // RelaX's names for length, upper, lower and the arithmetic.
      {"strlen", 1, 1},
      {"ucase", 1, 1},
      {"lcase", 1, 1},
      {"add", 2, 2},
      {"sub", 2, 2},
      {"mul", 2, 2},
      {"div", 2, 2},
  };
  return kFunctions;
}

const std::vector<std::string_view>& aggregateNames() {
  static const std::vector<std::string_view> kNames = {"count", "sum", "avg",
                                                       "min", "max"};
  return kNames;
}

// Expects lower case: "sum" is found, "SUM" is not. Words such as "cast" and "case" give false, as
// they stand only in keywords().
bool isFunctionName(std::string_view lowerName) {
  for (const FunctionInfo& f : functions()) {
    if (f.name == lowerName) return true;
  }
  // The aggregates have no entry in functions(), so without this second pass "count" would not be
  // recognised.
  for (std::string_view name : aggregateNames()) {
    if (name == lowerName) return true;
  }
  return false;
}

}  // namespace dbms::algebra
