#include "query/Aggregate.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <optional>

#include "query/Parallel.h"

namespace dbms::query {
namespace {

// Sums of decimals at a larger scale, before the division of avg.
__extension__ typedef __int128 Wide;

// The rows an aggregate takes: every row, or those listed, in order, on
// one thread; a range of groups a thread; or, byBlocks, every row a block
// at a time, each block into results of its own that are then merged in
// block order.
struct Taken {
  const Buffer<uint32_t>& groupOfRow;
  const std::vector<uint32_t>* rows = nullptr;
  const GroupRanges* ranges = nullptr;
  Threads threads = 1;
  bool byBlocks = false;
  // byBlocks: when not empty, the groups of each block, groupOfRow's
  // numbers being within the block.
  const std::vector<std::vector<uint32_t>>* inBlocks = nullptr;
};

// A State a group for each block of rows, add(state, row) called for each
// row of the block in order, then the blocks' states merged into one a
// group in block order by merge(whole, part); a block's state of a group
// by the block's own number of it where groupOfRow numbers within blocks.
template <typename State, typename Add, typename Merge>
std::vector<State> eachBlocksStates(const Taken& taken, size_t groups, Add add,
                                    Merge merge) {
  const Buffer<uint32_t>& groupOfRow = taken.groupOfRow;
  const size_t blocks = blocksOf(groupOfRow.size());
  std::vector<State> parts(blocks * groups);
  eachBlock(groupOfRow.size(), taken.threads, {},
            [&](size_t first, size_t last) {
              State* mine = parts.data() + first / kBlockRows * groups;
              for (size_t r = first; r < last; ++r) {
                add(mine[groupOfRow[r]], static_cast<uint32_t>(r));
              }
            });
  std::vector<State> whole(groups);
  const bool numbered = taken.inBlocks != nullptr && !taken.inBlocks->empty();
  for (size_t block = 0; block < blocks; ++block) {
    const State* part = parts.data() + block * groups;
    if (numbered) {
      const std::vector<uint32_t>& numbers = (*taken.inBlocks)[block];
      for (size_t g = 0; g < numbers.size(); ++g) {
        merge(whole[numbers[g]], part[g]);
      }
    } else {
      for (size_t g = 0; g < groups; ++g) merge(whole[g], part[g]);
    }
  }
  return whole;
}

// Calls visit(row, group) for every row taken, each group's rows in order.
template <typename Visit>
void eachTaken(const Taken& taken, Visit visit) {
  const Buffer<uint32_t>& groupOfRow = taken.groupOfRow;
  if (taken.ranges != nullptr) {
    const GroupRanges& ranges = *taken.ranges;
    parallelFor(taken.threads, ranges.count(), [&](size_t k, size_t) {
      for (size_t at = ranges.starts[k]; at < ranges.starts[k + 1]; ++at) {
        const uint32_t row = ranges.rows[at];
        visit(row, groupOfRow[row]);
      }
    });
  } else if (taken.rows == nullptr) {
    for (size_t i = 0; i < groupOfRow.size(); ++i) {
      visit(static_cast<uint32_t>(i), groupOfRow[i]);
    }
  } else {
    for (uint32_t i : *taken.rows) visit(i, groupOfRow[i]);
  }
}

Failure outOfRange(Type type) {
  return Failure{type.kind == Kind::kInteger ? "integer out of range"
                                             : "decimal out of range",
                 0, ErrorCode::kTooLarge};
}

}  // namespace

GroupRanges groupRanges(const Buffer<uint32_t>& groupOfRow, size_t groups,
                        Threads threads) {
  // Ranges of about equal numbers of groups, several a thread so that
  // ranges of more rows even out.
  const size_t count =
      std::max<size_t>(1, std::min(groups, std::max<size_t>(1, threads) * 8));
  return bucketed(
      groupOfRow.size(), count,
      [&groupOfRow, groups, count](size_t row) {
        return static_cast<size_t>(uint64_t{groupOfRow[row]} * count / groups);
      },
      threads);
}

namespace {

// The count and sum of each group's values, a block of rows at a time,
// for few groups. Each block keeps its sum and the highest and lowest it
// went from the sum before the block: one thread's sum, adding row by row,
// leaves the range of integers (outside) where one of them takes the
// running sum out of it.
struct SumOfBlocks {
  int64_t count = 0;
  Wide sum = 0;
  Wide high = 0;
  Wide low = 0;
};

// First the sums are taken in plain integers, with the largest magnitude
// of each group's values: where a group's count times that is within the
// range of integers, no running sum of it can have left the range, and
// its plain sum is exact. Only where one is not are the blocks' highs and
// lows taken.
std::optional<std::vector<SumOfBlocks>> plainSumsByBlocks(const Taken& taken,
                                                          size_t groups,
                                                          const Cells* values) {
  struct Plain {
    int64_t count = 0;
    uint64_t sum = 0;  // wraps, unlike a signed sum, where it must not
    uint64_t most = 0;
  };
  const std::vector<Plain> plain = eachBlocksStates<Plain>(
      taken, groups,
      [values](Plain& part, uint32_t row) {
        if (values->isNull(row)) return;
        const auto value = static_cast<uint64_t>(values->numbers[row]);
        ++part.count;
        part.sum += value;
        part.most = std::max(
            part.most, values->numbers[row] < 0 ? uint64_t{0} - value : value);
      },
      [](Plain& whole, const Plain& part) {
        whole.count += part.count;
        whole.sum += part.sum;
        whole.most = std::max(whole.most, part.most);
      });
  constexpr auto kHighest =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  std::vector<SumOfBlocks> sums(groups);
  for (size_t g = 0; g < groups; ++g) {
    const Plain& group = plain[g];
    if (group.count > 0 &&
        group.most > kHighest / static_cast<uint64_t>(group.count)) {
      return std::nullopt;
    }
    sums[g].count = group.count;
    sums[g].sum = static_cast<int64_t>(group.sum);
  }
  return sums;
}

std::vector<SumOfBlocks> sumsByBlocks(const Taken& taken, size_t groups,
                                      const Cells* values, bool& outside) {
  if (std::optional<std::vector<SumOfBlocks>> sums =
          plainSumsByBlocks(taken, groups, values)) {
    return std::move(*sums);
  }
  constexpr Wide kHighest = std::numeric_limits<int64_t>::max();
  constexpr Wide kLowest = std::numeric_limits<int64_t>::min();
  return eachBlocksStates<SumOfBlocks>(
      taken, groups,
      [values](SumOfBlocks& part, uint32_t row) {
        if (values->isNull(row)) return;
        ++part.count;
        part.sum += values->numbers[row];
        part.high = std::max(part.high, part.sum);
        part.low = std::min(part.low, part.sum);
      },
      [&outside](SumOfBlocks& running, const SumOfBlocks& part) {
        if (running.sum + part.high > kHighest ||
            running.sum + part.low < kLowest) {
          outside = true;
        }
        running.count += part.count;
        running.sum += part.sum;
      });
}

// n copies of value, written by up to threads threads, so that the pages
// of a large buffer are first touched side by side.
template <typename T>
Buffer<T> filled(size_t n, T value, Threads threads) {
  Buffer<T> buffer;
  buffer.resize(n);
  eachBlock(n, threads, {}, [&](size_t first, size_t last) {
    std::fill(buffer.data() + first, buffer.data() + last, value);
  });
  return buffer;
}

// Whether some group has no value.
bool anyEmpty(const Buffer<int64_t>& counts, Threads threads) {
  std::atomic<bool> empty{false};
  eachBlock(counts.size(), threads, {}, [&](size_t first, size_t last) {
    if (std::find(counts.data() + first, counts.data() + last, 0) !=
        counts.data() + last) {
      empty = true;
    }
  });
  return empty;
}

Result<Cells> aggregateTaken(Aggregation function, const Cells* values,
                             const Taken& taken, size_t groups, Type type) {
  // The threads of the steps over all groups: those of the ranges, if any.
  const Threads threads = taken.ranges != nullptr ? taken.threads : Threads();
  auto eachGroup = [groups, threads](const auto& visit) {
    eachBlock(groups, threads, {}, visit);
  };
  Cells out(type);
  Buffer<int64_t> counts = filled<int64_t>(groups, 0, threads);
  auto present = [values](uint32_t row) {
    return values == nullptr || !values->isNull(row);
  };
  // NULL for each group without a value.
  auto markEmpty = [&] {
    if (!anyEmpty(counts, threads)) return;
    out.nulls.resize(groups);
    eachGroup([&](size_t first, size_t last) {
      for (size_t g = first; g < last; ++g) out.nulls[g] = counts[g] == 0;
    });
  };
  switch (function) {
    case Aggregation::kCount:
      if (taken.byBlocks) {
        std::vector<int64_t> whole = eachBlocksStates<int64_t>(
            taken, groups,
            [&](int64_t& count, uint32_t row) { count += present(row); },
            [](int64_t& count, int64_t part) { count += part; });
        std::copy(whole.begin(), whole.end(), counts.begin());
      } else {
        eachTaken(taken, [&](uint32_t row, uint32_t group) {
          counts[group] += present(row);
        });
      }
      out.numbers = std::move(counts);
      return out;
    case Aggregation::kSum: {
      Buffer<int64_t> sums = filled<int64_t>(groups, 0, threads);
      std::atomic<bool> overflow{false};
      if (taken.byBlocks) {
        bool outside = false;
        const std::vector<SumOfBlocks> whole =
            sumsByBlocks(taken, groups, values, outside);
        for (size_t g = 0; g < groups; ++g) {
          counts[g] = whole[g].count;
          sums[g] = static_cast<int64_t>(whole[g].sum);
        }
        overflow = outside;
      } else {
        eachTaken(taken, [&](uint32_t row, uint32_t group) {
          if (!present(row)) return;
          ++counts[group];
          if (__builtin_add_overflow(sums[group], values->numbers[row],
                                     &sums[group])) {
            overflow.store(true, std::memory_order_relaxed);
          }
        });
      }
      if (type.kind == Kind::kDecimal) {
        eachGroup([&](size_t first, size_t last) {
          for (size_t g = first; g < last; ++g) {
            if (sums[g] >= kDecimalLimit || sums[g] <= -kDecimalLimit) {
              overflow.store(true, std::memory_order_relaxed);
            }
          }
        });
      }
      if (overflow) return outOfRange(type);
      markEmpty();
      out.numbers = std::move(sums);  // 0 where NULL, as a NULL cell holds
      return out;
    }
    case Aggregation::kAvg: {
      Buffer<Wide> sums = filled<Wide>(groups, 0, threads);
      if (taken.byBlocks) {
        bool outside = false;  // unused: avg adds wide numbers
        const std::vector<SumOfBlocks> whole =
            sumsByBlocks(taken, groups, values, outside);
        for (size_t g = 0; g < groups; ++g) {
          counts[g] = whole[g].count;
          sums[g] = whole[g].sum;
        }
      } else {
        eachTaken(taken, [&](uint32_t row, uint32_t group) {
          if (!present(row)) return;
          ++counts[group];
          sums[group] += values->numbers[row];
        });
      }
      const int32_t from =
          values->type.kind == Kind::kDecimal ? values->type.scale : 0;
      const Wide factor = powerOfTen(type.scale - from);
      // A sum beyond limit would overflow once scaled, and its average
      // could not be a decimal anyway.
      const Wide limit = (static_cast<Wide>(1) << 125) / factor;
      std::atomic<bool> outside{false};
      out.numbers.resize(groups);
      eachGroup([&](size_t first, size_t last) {
        for (size_t g = first; g < last; ++g) {
          out.numbers[g] = 0;
          if (counts[g] == 0) continue;
          const Wide sum = sums[g];
          if (sum > limit || sum < -limit) {
            outside = true;
            return;
          }
          const Wide scaled = sum * factor;
          Wide quotient = scaled / counts[g];
          const Wide remainder = scaled % counts[g];
          if (remainder * 2 >= counts[g]) ++quotient;
          if (remainder * 2 <= -counts[g]) --quotient;
          if (quotient >= kDecimalLimit || quotient <= -kDecimalLimit) {
            outside = true;
            return;
          }
          out.numbers[g] = static_cast<int64_t>(quotient);
        }
      });
      if (outside) return outOfRange(type);
      markEmpty();
      return out;
    }
    case Aggregation::kMin:
    case Aggregation::kMax: {
      constexpr uint32_t kNone = 0xFFFFFFFFu;
      const bool most = function == Aggregation::kMax;
      Buffer<uint32_t> best = filled<uint32_t>(groups, kNone, threads);
      const bool text = values->type.kind == Kind::kText;
      // Takes row where it beats the held one: the first of the best.
      auto take = [&](uint32_t& held, uint32_t row) {
        if (held == kNone) {
          held = row;
          return;
        }
        int c = text ? values->text(row).compare(values->text(held))
                : values->numbers[row] < values->numbers[held] ? -1
                : values->numbers[row] > values->numbers[held] ? 1
                                                               : 0;
        if (most ? c > 0 : c < 0) held = row;
      };
      if (taken.byBlocks) {
        struct Part {
          uint32_t best = kNone;
        };
        std::vector<Part> whole = eachBlocksStates<Part>(
            taken, groups,
            [&](Part& part, uint32_t row) {
              if (present(row)) take(part.best, row);
            },
            [&](Part& running, const Part& part) {
              if (part.best != kNone) take(running.best, part.best);
            });
        for (size_t g = 0; g < groups; ++g) best[g] = whole[g].best;
      } else {
        eachTaken(taken, [&](uint32_t row, uint32_t group) {
          if (present(row)) take(best[group], row);
        });
      }
      if (text) {
        out.appendPadded(*values,
                         std::vector<uint32_t>(best.begin(), best.end()));
        return out;
      }
      std::atomic<bool> empty{false};
      out.numbers.resize(groups);
      eachGroup([&](size_t first, size_t last) {
        for (size_t g = first; g < last; ++g) {
          if (best[g] == kNone) empty = true;
          out.numbers[g] = best[g] == kNone ? 0 : values->numbers[best[g]];
        }
      });
      if (empty) {
        out.nulls.resize(groups);
        eachGroup([&](size_t first, size_t last) {
          for (size_t g = first; g < last; ++g) {
            out.nulls[g] = best[g] == kNone ? 1 : 0;
          }
        });
      }
      return out;
    }
  }
  return out;
}

}  // namespace

Result<Cells> aggregate(Aggregation function, const Cells* values,
                        const Buffer<uint32_t>& groupOfRow, size_t groups,
                        const std::vector<uint32_t>* rows, Type type) {
  return aggregateTaken(function, values, Taken{groupOfRow, rows}, groups,
                        type);
}

Result<Cells> aggregate(Aggregation function, const Cells* values,
                        const Buffer<uint32_t>& groupOfRow, size_t groups,
                        const GroupRanges& ranges, Type type, Threads threads) {
  return aggregateTaken(function, values,
                        Taken{groupOfRow, nullptr, &ranges, threads}, groups,
                        type);
}

Result<Cells> aggregateByBlocks(
    Aggregation function, const Cells* values,
    const Buffer<uint32_t>& groupOfRow, size_t groups, Type type,
    Threads threads, const std::vector<std::vector<uint32_t>>& inBlocks) {
  return aggregateTaken(
      function, values,
      Taken{groupOfRow, nullptr, nullptr, threads, true, &inBlocks}, groups,
      type);
}

}  // namespace dbms::query
