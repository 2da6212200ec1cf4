// One run of dbms-algebra: its tables, and the statements it runs on them,
// each printing its result on the output stream or one message on the error
// stream. A failed statement changes nothing.

#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "algebra/Catalog.h"
#include "algebra/Format.h"
#include "algebra/Parser.h"

namespace dbms::algebra {

class Session {
 public:
  Session(OutputMode mode, std::ostream& out, std::ostream& err)
      : mode(mode), out(out), err(err) {}

  Catalog& tables() { return catalog; }
  const Catalog& tables() const { return catalog; }

  // Asked between the operators of a query; when it says yes, the query
  // stops with "interrupted".
  void setInterrupted(std::function<bool()> check) {
    interrupted = std::move(check);
  }

  // Runs one statement. False when it failed; its message, which says
  // where in the input the fault is, went to the error stream.
  bool run(const StatementSplitter::Piece& piece);

  // Whether \quit has run.
  bool quitting() const { return quit; }

  // The words that Tab may complete: operators, table and column names.
  std::vector<std::string> words() const;

 private:
  // One operator of a query as \explain shows it.
  struct Step {
    int depth = 0;
    std::string label;
    int64_t rows = 0;
    double milliseconds = 0;
  };
  // What an operator gives its parent: a stored table as it is, or a
  // result of its own.
  struct Value {
    const Relation* stored = nullptr;
    std::optional<Relation> owned;
    const Relation& get() const { return owned ? *owned : *stored; }
  };

  Result<Value> evaluate(const Expr& expr, int depth, std::vector<Step>* steps);
  Result<Value> apply(const Expr& expr, const std::vector<Value>& operands);
  bool save(const std::string& name, std::string& failure);

  Catalog catalog;
  OutputMode mode;
  std::ostream& out;
  std::ostream& err;
  std::function<bool()> interrupted;
  bool quit = false;
};

}  // namespace dbms::algebra
