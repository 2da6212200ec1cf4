#include "algebra/Syntax.h"

namespace dbms::algebra {

const std::vector<OperatorInfo>& operators() {
  static const std::vector<OperatorInfo> kOperators = {
      {"select", Op::kSelect, 1, Subscript::kCondition, 0, "\\select_{COND} E",
       "the rows of E where COND holds"},
      {"project", Op::kProject, 1, Subscript::kItems, 0,
       "\\project_{a, b * 2 as c} E",
       "the listed columns and expressions of E, each row once"},
      {"rename", Op::kRename, 1, Subscript::kRename, 0, "\\rename_{R: a, b} E",
       "E as the relation R with its columns renamed; R: * keeps the\n"
       "      names, and a, b alone renames the columns"},
      {"join", Op::kJoin, 2, Subscript::kOptionalCondition, 1,
       "E1 \\join E2    E1 \\join_{COND} E2",
       "the natural join on the shared column names, or the pairs of\n"
       "      rows where COND holds"},
      {"cross", Op::kCross, 2, Subscript::kNone, 2, "E1 \\cross E2",
       "every row of E1 with every row of E2"},
      {"union", Op::kUnion, 2, Subscript::kNone, 3, "E1 \\union E2",
       "the rows of either"},
      {"diff", Op::kDiff, 2, Subscript::kNone, 4, "E1 \\diff E2",
       "the rows of E1 that E2 lacks"},
      {"intersect", Op::kIntersect, 2, Subscript::kNone, 5, "E1 \\intersect E2",
       "the rows of both"},
  };
  return kOperators;
}

const OperatorInfo* findOperator(std::string_view keyword) {
  for (const OperatorInfo& info : operators()) {
    if (info.keyword == keyword) return &info;
  }
  return nullptr;
}

const OperatorInfo& infoOf(Op op) {
  for (const OperatorInfo& info : operators()) {
    if (info.op == op) return info;
  }
  return operators().front();
}

const std::vector<CommandInfo>& commands() {
  static const std::vector<CommandInfo> kCommands = {
      {"\\list", "\\list;", "the tables, their columns and row counts"},
      {"\\explain", "\\explain [analyze] E;",
       "E's plan; analyze runs it and adds rows and times"},
      {"\\save", "\\save NAME;", "write every table to NAME.txt, for dbms"},
      {"\\help", "\\help;", "this text"},
      {"\\quit", "\\quit;", "end the session"},
  };
  return kCommands;
}

}  // namespace dbms::algebra
