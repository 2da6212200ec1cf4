#include "query/Aggregate.h"

#include <cstdlib>

namespace dbms::query {
namespace {

// Sums of decimals at a larger scale, before the division of avg.
__extension__ typedef __int128 Wide;

// Calls visit(row, group) for every row taken, in order.
template <typename Visit>
void eachTaken(const std::vector<uint32_t>& groupOfRow,
               const std::vector<uint32_t>* rows, Visit visit) {
  if (rows == nullptr) {
    for (size_t i = 0; i < groupOfRow.size(); ++i) {
      visit(static_cast<uint32_t>(i), groupOfRow[i]);
    }
  } else {
    for (uint32_t i : *rows) visit(i, groupOfRow[i]);
  }
}

Failure outOfRange(Type type) {
  return Failure{type.kind == Kind::kInteger ? "integer out of range"
                                             : "decimal out of range",
                 0, ErrorCode::kTooLarge};
}

}  // namespace

Result<Cells> aggregate(Aggregation function, const Cells* values,
                        const std::vector<uint32_t>& groupOfRow, size_t groups,
                        const std::vector<uint32_t>* rows, Type type) {
  Cells out(type);
  out.reserve(groups);
  std::vector<int64_t> counts(groups, 0);
  auto present = [values](uint32_t row) {
    return values == nullptr || !values->isNull(row);
  };
  switch (function) {
    case Aggregation::kCount:
      eachTaken(groupOfRow, rows, [&](uint32_t row, uint32_t group) {
        counts[group] += present(row);
      });
      for (int64_t count : counts) out.addNumber(count);
      return out;
    case Aggregation::kSum: {
      std::vector<int64_t> sums(groups, 0);
      bool overflow = false;
      eachTaken(groupOfRow, rows, [&](uint32_t row, uint32_t group) {
        if (!present(row)) return;
        ++counts[group];
        overflow |= __builtin_add_overflow(sums[group], values->numbers[row],
                                           &sums[group]);
      });
      for (size_t g = 0; g < groups; ++g) {
        const bool tooLarge =
            type.kind == Kind::kDecimal &&
            (sums[g] >= kDecimalLimit || sums[g] <= -kDecimalLimit);
        if (overflow || tooLarge) return outOfRange(type);
        if (counts[g] == 0) {
          out.addNull();
        } else {
          out.addNumber(sums[g]);
        }
      }
      return out;
    }
    case Aggregation::kAvg: {
      std::vector<Wide> sums(groups, 0);
      eachTaken(groupOfRow, rows, [&](uint32_t row, uint32_t group) {
        if (!present(row)) return;
        ++counts[group];
        sums[group] += values->numbers[row];
      });
      const int32_t from =
          values->type.kind == Kind::kDecimal ? values->type.scale : 0;
      const Wide factor = powerOfTen(type.scale - from);
      // A sum beyond limit would overflow once scaled, and its average
      // could not be a decimal anyway.
      const Wide limit = (static_cast<Wide>(1) << 125) / factor;
      for (size_t g = 0; g < groups; ++g) {
        if (counts[g] == 0) {
          out.addNull();
          continue;
        }
        Wide sum = sums[g];
        if (sum > limit || sum < -limit) return outOfRange(type);
        Wide scaled = sum * factor;
        Wide quotient = scaled / counts[g];
        Wide remainder = scaled % counts[g];
        if (remainder * 2 >= counts[g]) ++quotient;
        if (remainder * 2 <= -counts[g]) --quotient;
        if (quotient >= kDecimalLimit || quotient <= -kDecimalLimit) {
          return outOfRange(type);
        }
        out.addNumber(static_cast<int64_t>(quotient));
      }
      return out;
    }
    case Aggregation::kMin:
    case Aggregation::kMax: {
      const bool most = function == Aggregation::kMax;
      std::vector<uint32_t> best(groups, 0xFFFFFFFFu);
      const bool text = values->type.kind == Kind::kText;
      eachTaken(groupOfRow, rows, [&](uint32_t row, uint32_t group) {
        if (!present(row)) return;
        uint32_t& held = best[group];
        if (held == 0xFFFFFFFFu) {
          held = row;
          return;
        }
        int c = text ? values->text(row).compare(values->text(held))
                : values->numbers[row] < values->numbers[held] ? -1
                : values->numbers[row] > values->numbers[held] ? 1
                                                               : 0;
        if (most ? c > 0 : c < 0) held = row;
      });
      out.appendPadded(*values, best);
      return out;
    }
  }
  return out;
}

}  // namespace dbms::query
