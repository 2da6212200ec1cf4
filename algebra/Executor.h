// Runs a plan (algebra/Plan.h) over the catalogue's tables, operator by
// operator from the leaves up, with a stack of its own, so that a plan of
// any depth runs. A stored table is read where it stands: its columns'
// cells are shared, never copied.

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algebra/Catalog.h"
#include "algebra/Plan.h"
#include "engine/Result.h"
#include "query/Table.h"

namespace dbms::algebra {

// One operator of a plan as \explain shows it, in the order of a walk from
// the root, each operand after its operator.
struct Step {
  int depth = 0;
  std::string label;        // the operator and its subscript
  std::string columns;      // its result's columns: "id, name"
  int64_t rows = -1;        // once it has run
  double milliseconds = 0;  // its own time, its operands' left out
};

// The plan's operators, without running it.
std::vector<Step> describePlan(const Plan& plan);

// The operator of describePlan's step at index step, whose subtree makes
// that step's rows; nullptr past the last step.
const Plan* planAt(const Plan& plan, size_t step);

struct Execution {
  query::Table result;
  std::vector<Step> steps;  // describePlan's, with rows and times
};

// No bound on the memory of a run.
inline constexpr uint64_t kNoMemoryLimit = UINT64_MAX;

// Runs the plan. interrupted is asked between operators and within long
// ones, from the calling thread alone; when it says yes, the run stops
// with "interrupted". A join, the one operator whose result can outgrow its
// operands by far, counts what its result will take as it finds its pairs,
// and fails before it builds a result of more than memoryLimit bytes. The
// operators spread their work over up to threads threads; the result is
// the same for any number.
Result<Execution> execute(const Plan& plan, const Catalog& catalog,
                          const std::function<bool()>& interrupted,
                          uint64_t memoryLimit = kNoMemoryLimit,
                          Threads threads = 1);

// "512 MiB", "2 GiB", "1000 bytes": a memory size as messages show it.
std::string sizeText(uint64_t bytes);

// The scalar expression as the language writes it, its columns named
// after the input's.
std::string describeScalar(const Scalar& scalar,
                           const std::vector<ColumnInfo>& columns);

}  // namespace dbms::algebra
