#include "query/Aggregate.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <optional>
#include <type_traits>

#include "query/Operators.h"
#include "query/Parallel.h"

namespace dbms::query {
namespace {

// Sums of decimals at a larger scale, before the division of avg.
__extension__ typedef __int128 Wide;

constexpr uint32_t kNone = 0xFFFFFFFFu;

// What the rows of each group come to, of which the aggregate's cells are
// made: how many values (or rows, for count(*)), and as the function asks
// their sum, their sum in wide numbers, the least or greatest of them, or
// for texts the row of the first of those.
struct Totals {
  Buffer<int64_t> counts;
  Buffer<int64_t> sums;      // sum
  Buffer<Wide> wide;         // avg
  Buffer<int64_t> extremes;  // min and max of numbers
  Buffer<uint32_t> best;     // min and max of texts; kNone for none
  bool overflow = false;     // sum: a running sum left the range of integers
};

// Whether row's text beats held's, for min or max: only a better one
// does, so that of equal texts the first is kept.
bool beats(const Cells& values, bool most, uint32_t row, uint32_t held) {
  const int c = values.text(row).compare(values.text(held));
  return most ? c > 0 : c < 0;
}

// The better of two numbers for min or max, and where none has been seen
// the one that any number beats or equals.
int64_t better(bool most, int64_t a, int64_t b) {
  return most ? std::max(a, b) : std::min(a, b);
}
int64_t worst(bool most) {
  return most ? std::numeric_limits<int64_t>::min()
              : std::numeric_limits<int64_t>::max();
}

Failure outOfRange(Type type) {
  return Failure{type.kind == Kind::kInteger ? "integer out of range"
                                             : "decimal out of range",
                 0, ErrorCode::kTooLarge};
}

// The cells of type of the totals of groups groups, on up to threads
// threads.
Result<Cells> cellsOf(Aggregation function, const Cells* values, Type type,
                      Totals& totals, size_t groups, Threads threads) {
  auto eachGroup = [groups, threads](const auto& visit) {
    eachBlock(groups, threads, {}, visit);
  };
  const Buffer<int64_t>& counts = totals.counts;
  Cells out(type);
  // NULL for each group without a value. Counts left empty: every group
  // has one.
  auto markEmpty = [&] {
    if (counts.empty()) return;
    std::atomic<bool> empty{false};
    eachGroup([&](size_t first, size_t last) {
      if (std::find(counts.data() + first, counts.data() + last, 0) !=
          counts.data() + last) {
        empty = true;
      }
    });
    if (!empty) return;
    out.nulls.resize(groups);
    eachGroup([&](size_t first, size_t last) {
      for (size_t g = first; g < last; ++g) out.nulls[g] = counts[g] == 0;
    });
  };
  switch (function) {
    case Aggregation::kCount:
      out.numbers = std::move(totals.counts);
      return out;
    case Aggregation::kSum: {
      std::atomic<bool> overflow{totals.overflow};
      if (type.kind == Kind::kDecimal) {
        eachGroup([&](size_t first, size_t last) {
          for (size_t g = first; g < last; ++g) {
            if (totals.sums[g] >= kDecimalLimit ||
                totals.sums[g] <= -kDecimalLimit) {
              overflow.store(true, std::memory_order_relaxed);
            }
          }
        });
      }
      if (overflow) return outOfRange(type);
      markEmpty();
      out.numbers = std::move(totals.sums);  // 0 where NULL, as NULL holds
      return out;
    }
    case Aggregation::kAvg: {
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
          const Wide sum = totals.wide[g];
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
      if (values->type.kind == Kind::kText) {
        const Buffer<uint32_t>& best = totals.best;
        out.appendPadded(*values,
                         std::vector<uint32_t>(best.begin(), best.end()));
        return out;
      }
      if (!counts.empty()) {
        eachGroup([&](size_t first, size_t last) {
          for (size_t g = first; g < last; ++g) {
            if (counts[g] == 0) totals.extremes[g] = 0;  // as NULL holds
          }
        });
      }
      markEmpty();
      out.numbers = std::move(totals.extremes);
      return out;
    }
  }
  return out;
}

// The rows an aggregate takes one at a time: every row, or those listed,
// in order, on one thread; or a range of groups a thread.
struct Taken {
  const Buffer<uint32_t>& groupOfRow;
  const std::vector<uint32_t>* rows = nullptr;
  const GroupRanges* ranges = nullptr;
  Threads threads = 1;
};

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
  } else if (taken.rows != nullptr) {
    for (uint32_t i : *taken.rows) visit(i, groupOfRow[i]);
  } else {
    for (size_t i = 0; i < groupOfRow.size(); ++i) {
      visit(static_cast<uint32_t>(i), groupOfRow[i]);
    }
  }
}

Result<Cells> aggregateTaken(Aggregation function, const Cells* values,
                             const Taken& taken, size_t groups, Type type) {
  // The threads of the steps over all groups: those of the ranges, if any.
  const Threads threads = taken.ranges != nullptr ? taken.threads : Threads();
  Totals totals;
  totals.counts = filled<int64_t>(groups, 0, threads);
  Buffer<int64_t>& counts = totals.counts;
  auto present = [values](uint32_t row) {
    return values == nullptr || !values->isNull(row);
  };
  switch (function) {
    case Aggregation::kCount:
      eachTaken(taken, [&](uint32_t row, uint32_t group) {
        counts[group] += present(row);
      });
      break;
    case Aggregation::kSum: {
      totals.sums = filled<int64_t>(groups, 0, threads);
      std::atomic<bool> overflow{false};
      eachTaken(taken, [&](uint32_t row, uint32_t group) {
        if (!present(row)) return;
        ++counts[group];
        if (__builtin_add_overflow(totals.sums[group], values->numbers[row],
                                   &totals.sums[group])) {
          overflow.store(true, std::memory_order_relaxed);
        }
      });
      totals.overflow = overflow;
      break;
    }
    case Aggregation::kAvg:
      totals.wide = filled<Wide>(groups, 0, threads);
      eachTaken(taken, [&](uint32_t row, uint32_t group) {
        if (!present(row)) return;
        ++counts[group];
        totals.wide[group] += values->numbers[row];
      });
      break;
    case Aggregation::kMin:
    case Aggregation::kMax: {
      const bool most = function == Aggregation::kMax;
      if (values->type.kind == Kind::kText) {
        totals.best = filled<uint32_t>(groups, kNone, threads);
        eachTaken(taken, [&](uint32_t row, uint32_t group) {
          uint32_t& held = totals.best[group];
          if (present(row) &&
              (held == kNone || beats(*values, most, row, held))) {
            held = row;
          }
        });
        break;
      }
      totals.extremes = filled<int64_t>(groups, worst(most), threads);
      eachTaken(taken, [&](uint32_t row, uint32_t group) {
        if (!present(row)) return;
        ++counts[group];
        totals.extremes[group] =
            better(most, totals.extremes[group], values->numbers[row]);
      });
      break;
    }
  }
  return cellsOf(function, values, type, totals, groups, threads);
}

// into(block, group, state) for each block's states in block order,
// block k's state g being of group inBlocks[k][g], or g itself where
// inBlocks is empty.
template <typename State, typename Into>
void eachPart(const std::vector<std::vector<State>>& parts,
              const std::vector<std::vector<uint32_t>>& inBlocks, Into into) {
  for (size_t k = 0; k < parts.size(); ++k) {
    for (size_t g = 0; g < parts[k].size(); ++g) {
      into(k, inBlocks.empty() ? static_cast<uint32_t>(g) : inBlocks[k][g],
           parts[k][g]);
    }
  }
}

// One aggregate of few groups taken a block of rows at a time, each block
// into states of its own for the groups it holds, by their numbers within
// it; the blocks' states are then merged in block order, so that each
// group takes its rows in their order, as one thread would.
class BlockAggregate {
 public:
  BlockAggregate(Aggregation function, const Cells* values, size_t blocks)
      : function_(function), values_(values) {
    switch (function) {
      case Aggregation::kCount:
        counts_.resize(blocks);
        break;
      case Aggregation::kSum:
        plain_.resize(blocks);
        mostOf_.resize(blocks);
        break;
      case Aggregation::kAvg:
        wide_.resize(blocks);
        break;
      case Aggregation::kMin:
      case Aggregation::kMax:
        if (values->type.kind == Kind::kText) {
          best_.resize(blocks);
        } else {
          extremes_.resize(blocks);
        }
        break;
    }
  }

  // Adds block k's rows first .. last - 1, groupOf[i] being the group of
  // row first + i of the block's groups. Each block once, on any thread.
  void add(size_t k, size_t first, size_t last, const uint32_t* groupOf,
           size_t groups) {
    switch (function_) {
      case Aggregation::kCount:
        addRows(counts_[k], groups, first, last, groupOf,
                [](int64_t& count, uint32_t) { ++count; });
        return;
      case Aggregation::kSum: {
        uint64_t most = 0;
        addRows(plain_[k], groups, first, last, groupOf,
                [this, &most](Plain& part, uint32_t row) {
                  const int64_t number = values_->numbers[row];
                  const auto value = static_cast<uint64_t>(number);
                  ++part.count;
                  part.sum += value;
                  most =
                      std::max(most, number < 0 ? uint64_t{0} - value : value);
                });
        mostOf_[k] = most;
        return;
      }
      case Aggregation::kAvg:
        addRows(wide_[k], groups, first, last, groupOf,
                [this](WideSum& part, uint32_t row) {
                  ++part.count;
                  part.sum += values_->numbers[row];
                });
        return;
      case Aggregation::kMin:
      case Aggregation::kMax: {
        const bool most = function_ == Aggregation::kMax;
        if (values_->type.kind == Kind::kText) {
          addRows(best_[k], groups, first, last, groupOf,
                  [this, most](uint32_t& held, uint32_t row) {
                    if (held == kNone || beats(*values_, most, row, held)) {
                      held = row;
                    }
                  });
        } else {
          addRows(extremes_[k], groups, first, last, groupOf,
                  [this, most](Extreme& part, uint32_t row) {
                    ++part.count;
                    part.value =
                        better(most, part.value, values_->numbers[row]);
                  });
        }
        return;
      }
    }
  }

  // The totals of groups groups, block k's group g being inBlocks[k][g],
  // or g itself where inBlocks is empty. Nothing where a sum might have
  // left the range of integers as its rows were added one at a time,
  // which only adding them so can tell: where a group's count in each
  // block times the block's largest magnitude, summed over the blocks, is
  // within the range, no running sum of it can have left it, and its
  // plain sum is exact.
  std::optional<Totals> totals(
      const std::vector<std::vector<uint32_t>>& inBlocks, size_t groups) const {
    Totals totals;
    totals.counts.assign(groups, 0);
    switch (function_) {
      case Aggregation::kCount:
        eachPart(counts_, inBlocks, [&](size_t, uint32_t g, int64_t part) {
          totals.counts[g] += part;
        });
        break;
      case Aggregation::kSum: {
        // The sum of the magnitudes of a group's values is at most its
        // count in each block times the block's largest magnitude.
        std::vector<Wide> bound(groups, 0);
        std::vector<uint64_t> sums(groups, 0);
        eachPart(plain_, inBlocks,
                 [&](size_t k, uint32_t g, const Plain& part) {
                   totals.counts[g] += part.count;
                   sums[g] += part.sum;
                   bound[g] += static_cast<Wide>(part.count) * mostOf_[k];
                 });
        totals.sums.resize(groups);
        for (size_t g = 0; g < groups; ++g) {
          if (bound[g] > std::numeric_limits<int64_t>::max()) {
            return std::nullopt;
          }
          totals.sums[g] = static_cast<int64_t>(sums[g]);
        }
        break;
      }
      case Aggregation::kAvg:
        totals.wide.assign(groups, 0);
        eachPart(wide_, inBlocks, [&](size_t, uint32_t g, const WideSum& part) {
          totals.counts[g] += part.count;
          totals.wide[g] += part.sum;
        });
        break;
      case Aggregation::kMin:
      case Aggregation::kMax: {
        const bool most = function_ == Aggregation::kMax;
        if (values_->type.kind == Kind::kText) {
          totals.best.assign(groups, kNone);
          eachPart(best_, inBlocks, [&](size_t, uint32_t g, uint32_t part) {
            uint32_t& held = totals.best[g];
            if (part != kNone &&
                (held == kNone || beats(*values_, most, part, held))) {
              held = part;
            }
          });
          break;
        }
        totals.extremes.assign(groups, worst(most));
        eachPart(
            extremes_, inBlocks, [&](size_t, uint32_t g, const Extreme& part) {
              totals.counts[g] += part.count;
              totals.extremes[g] = better(most, totals.extremes[g], part.value);
            });
        break;
      }
    }
    return totals;
  }

 private:
  struct Plain {
    int64_t count = 0;
    uint64_t sum = 0;  // wraps, unlike a signed sum, where it must not
  };
  struct WideSum {
    int64_t count = 0;
    Wide sum = 0;
  };
  struct Extreme {
    int64_t count = 0;
    int64_t value = 0;  // begun at worst(most)
  };
  template <typename State>
  using Parts = std::vector<std::vector<State>>;  // each block's states

  // add(state, row) for each row of the block that has a value (every row
  // for count(*)), into the block's states, made afresh.
  template <typename State, typename Add>
  void addRows(std::vector<State>& mine, size_t groups, size_t first,
               size_t last, const uint32_t* groupOf, Add add) const {
    mine.assign(groups, initial<State>());
    if (values_ == nullptr) {
      for (size_t r = first; r < last; ++r) {
        add(mine[groupOf[r - first]], static_cast<uint32_t>(r));
      }
    } else if (values_->nulls.empty()) {
      // Numbers asked for ahead, as in BlockNumbering (a text column has
      // none).
      const int64_t* numbers =
          values_->type.kind == Kind::kText ? nullptr : values_->numbers.data();
      for (size_t r = first; r < last; ++r) {
        if (numbers != nullptr && (r & 7) == 0) {
          __builtin_prefetch(numbers + std::min(r + 1024, last - 1));
        }
        add(mine[groupOf[r - first]], static_cast<uint32_t>(r));
      }
    } else {
      for (size_t r = first; r < last; ++r) {
        if (values_->nulls[r] == 0) {
          add(mine[groupOf[r - first]], static_cast<uint32_t>(r));
        }
      }
    }
  }

  template <typename State>
  State initial() const {
    if constexpr (std::is_same_v<State, uint32_t>) {
      return kNone;
    } else if constexpr (std::is_same_v<State, Extreme>) {
      return Extreme{0, worst(function_ == Aggregation::kMax)};
    } else {
      return State{};
    }
  }

  Aggregation function_;
  const Cells* values_;
  Parts<int64_t> counts_;
  Parts<Plain> plain_;
  std::vector<uint64_t> mostOf_;  // sum: each block's largest magnitude
  Parts<WideSum> wide_;
  Parts<Extreme> extremes_;
  Parts<uint32_t> best_;
};

// A sum's totals of few groups, where plain sums cannot show that no
// running sum left the range of integers: each block keeps, for each of
// its groups, its sum and the highest and lowest that went above the sum
// before the block, so that the blocks merged in order tell where one
// thread's sum, adding row by row, leaves the range. inBlocks as for
// BlockAggregate::totals.
Totals runningSums(const Cells& values, const Buffer<uint32_t>& groupOfRow,
                   size_t groups,
                   const std::vector<std::vector<uint32_t>>& inBlocks,
                   Threads threads) {
  struct Part {
    int64_t count = 0;
    Wide sum = 0;
    Wide high = 0;
    Wide low = 0;
  };
  std::vector<std::vector<Part>> parts(blocksOf(groupOfRow.size()));
  eachBlock(groupOfRow.size(), threads, {}, [&](size_t first, size_t last) {
    const size_t k = first / kBlockRows;
    std::vector<Part>& mine = parts[k];
    mine.resize(inBlocks.empty() ? groups : inBlocks[k].size());
    for (size_t r = first; r < last; ++r) {
      if (values.isNull(r)) continue;
      Part& part = mine[groupOfRow[r]];
      ++part.count;
      part.sum += values.numbers[r];
      part.high = std::max(part.high, part.sum);
      part.low = std::min(part.low, part.sum);
    }
  });
  constexpr Wide kHighest = std::numeric_limits<int64_t>::max();
  constexpr Wide kLowest = std::numeric_limits<int64_t>::min();
  Totals totals;
  totals.counts.assign(groups, 0);
  std::vector<Wide> sums(groups, 0);
  eachPart(parts, inBlocks, [&](size_t, uint32_t g, const Part& part) {
    if (sums[g] + part.high > kHighest || sums[g] + part.low < kLowest) {
      totals.overflow = true;
    }
    totals.counts[g] += part.count;
    sums[g] += part.sum;
  });
  totals.sums.resize(groups);
  for (size_t g = 0; g < groups; ++g) {
    totals.sums[g] = static_cast<int64_t>(sums[g]);  // exact, unless overflow
  }
  return totals;
}

// Begins each group's total at from as its first row comes, and adds
// add(total, value) of each row, totals and values being a partition's
// shares: totals may be values itself, since a group's place is at most
// its first row's, and each value is read before its row's total is
// written.
template <typename T, typename Add>
void totalOfEach(const PartitionRows& part, T* totals, T from,
                 const int64_t* values, Add add) {
  uint32_t groups = 0;
  for (size_t i = 0; i < part.count; ++i) {
    const uint32_t g = part.numbers[i];
    const int64_t value = values != nullptr ? values[i] : 0;
    if (g == groups) {
      totals[g] = from;
      ++groups;
    }
    add(totals[g], value);
  }
}

// inParts, of as many as rows, at the groups' places, in the order of the
// groups.
template <typename T>
Buffer<T> inOrder(const Buffer<T>& inParts, const Buffer<uint32_t>& origin,
                  Threads threads) {
  Buffer<T> ordered;
  ordered.resize(origin.size());
  eachBlock(origin.size(), threads, {}, [&](size_t first, size_t last) {
    for (size_t g = first; g < last; ++g) ordered[g] = inParts[origin[g]];
  });
  return ordered;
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
  BlockAggregate blocks(function, values, blocksOf(groupOfRow.size()));
  eachBlock(groupOfRow.size(), threads, {}, [&](size_t first, size_t last) {
    const size_t k = first / kBlockRows;
    blocks.add(k, first, last, groupOfRow.data() + first,
               inBlocks.empty() ? groups : inBlocks[k].size());
  });
  std::optional<Totals> totals = blocks.totals(inBlocks, groups);
  if (!totals)
    totals = runningSums(*values, groupOfRow, groups, inBlocks, threads);
  return cellsOf(function, values, type, *totals, groups, Threads());
}

std::optional<GroupedAggregates> aggregateFew(
    const Cells& key, const std::vector<Aggregate>& aggregates,
    const Stop& stop, Threads threads) {
  if (key.type.kind == Kind::kText || !key.nulls.empty()) return std::nullopt;
  const size_t rows = key.size();
  // Blocks of about a quarter of a thread's rows, from one to four of
  // kBlockRows: the threads take even shares, and one thread merges fewer
  // blocks' states than blocks of kBlockRows would leave it.
  const size_t quarters = 4 * std::max<size_t>(1, threads);
  const size_t blockRows = std::clamp<size_t>((rows + quarters - 1) / quarters,
                                              kBlockRows, 4 * kBlockRows);
  BlockNumbering numbering(key.numbers.data(), rows, threads, blockRows);
  const size_t blocks = numbering.blocks();
  std::vector<BlockAggregate> each;
  each.reserve(aggregates.size());
  for (const Aggregate& a : aggregates) {
    each.emplace_back(a.function, a.values, blocks);
  }
  // A block's numbers a thread, used again from block to block.
  std::vector<Buffer<uint32_t>> numbers(std::max<size_t>(1, threads));
  std::atomic<bool> many{false};
  const bool whole = parallelUnlessStopped(
      threads, blocks, stop, [&](size_t k, size_t worker) {
        if (many.load(std::memory_order_relaxed)) return;
        Buffer<uint32_t>& mine = numbers[worker];
        mine.resize(blockRows);
        if (!numbering.number(k, worker, mine.data(), kFewBlockGroups)) {
          many = true;
          return;
        }
        const size_t first = k * blockRows;
        const size_t last = std::min(rows, first + blockRows);
        for (BlockAggregate& a : each) {
          a.add(k, first, last, mine.data(), numbering.groupsOf(k));
        }
      });
  GroupedAggregates few;
  if (!whole || many || !numbering.whole(few.groups)) return std::nullopt;
  const size_t groups = few.groups.first.size();
  for (size_t i = 0; i < each.size(); ++i) {
    std::optional<Totals> totals = each[i].totals(few.groups.inBlocks, groups);
    if (!totals) return std::nullopt;
    few.cells.push_back(cellsOf(aggregates[i].function, aggregates[i].values,
                                aggregates[i].type, *totals, groups,
                                Threads()));
  }
  return few;
}

std::optional<GroupedAggregates> aggregateMany(
    const Table& keys, const std::vector<Aggregate>& aggregates,
    const Stop& stop, Threads threads) {
  // Each argument laid out once, however many aggregates take it.
  constexpr size_t kNoArgument = std::numeric_limits<size_t>::max();
  std::vector<const Cells*> arguments;
  std::vector<size_t> argumentOf(aggregates.size(), kNoArgument);
  for (size_t i = 0; i < aggregates.size(); ++i) {
    const Cells* values = aggregates[i].values;
    if (values == nullptr) continue;
    if (values->type.kind == Kind::kText || !values->nulls.empty()) {
      return std::nullopt;
    }
    if (aggregates[i].function == Aggregation::kCount) continue;
    const auto held = std::find(arguments.begin(), arguments.end(), values);
    argumentOf[i] = static_cast<size_t>(held - arguments.begin());
    if (held == arguments.end()) arguments.push_back(values);
  }
  std::vector<const int64_t*> carried;
  for (const Cells* values : arguments) {
    carried.push_back(values->numbers.data());
  }
  // Where each aggregate's totals go, at the groups' places: the counts
  // (of count and avg) into the room; a sum's, min's or max's into its
  // argument's laid out numbers where it is the last aggregate of them,
  // taken after the others have read them; the others' into buffers of
  // their own. Since no argument holds a NULL and each group has a row,
  // no sum, min or max needs the counts.
  auto counted = [](Aggregation function) {
    return function == Aggregation::kCount || function == Aggregation::kAvg;
  };
  size_t counting = 0;
  std::vector<size_t> lastOf(arguments.size(), kNoArgument);
  for (size_t i = 0; i < aggregates.size(); ++i) {
    counting += counted(aggregates[i].function);
    if (argumentOf[i] != kNoArgument &&
        aggregates[i].function != Aggregation::kAvg) {
      lastOf[argumentOf[i]] = i;
    }
  }
  auto inPlace = [&](size_t i) {
    return argumentOf[i] != kNoArgument && lastOf[argumentOf[i]] == i;
  };
  std::vector<Buffer<int64_t>> own(aggregates.size());
  std::vector<Buffer<Wide>> wide(aggregates.size());
  for (size_t i = 0; i < aggregates.size(); ++i) {
    if (aggregates[i].function == Aggregation::kAvg) {
      wide[i].resize(keys.rows);  // written at the groups' places alone
    } else if (argumentOf[i] != kNoArgument && !inPlace(i)) {
      own[i].resize(keys.rows);
    }
  }
  std::vector<std::atomic<bool>> overflow(aggregates.size());
  auto take = [&](const PartitionRows& part, size_t i) {
    const Aggregation function = aggregates[i].function;
    if (function == Aggregation::kCount) return;
    const int64_t* values = part.laid[argumentOf[i]];
    // Of sum, min and max.
    auto totals = [&] {
      return inPlace(i) ? part.laid[argumentOf[i]] : own[i].data() + part.begin;
    };
    switch (function) {
      case Aggregation::kCount:
        break;
      case Aggregation::kSum: {
        bool out = false;
        totalOfEach(part, totals(), int64_t{0}, values,
                    [&out](int64_t& sum, int64_t value) {
                      out = __builtin_add_overflow(sum, value, &sum) || out;
                    });
        if (out) overflow[i].store(true, std::memory_order_relaxed);
        break;
      }
      case Aggregation::kAvg:
        totalOfEach(part, wide[i].data() + part.begin, Wide{0}, values,
                    [](Wide& sum, int64_t value) { sum += value; });
        break;
      case Aggregation::kMin:
      case Aggregation::kMax: {
        const bool most = function == Aggregation::kMax;
        totalOfEach(part, totals(), worst(most), values,
                    [most](int64_t& held, int64_t value) {
                      held = better(most, held, value);
                    });
        break;
      }
    }
  };
  const PartitionVisit visit = [&](const PartitionRows& part) {
    if (counting > 0) {
      totalOfEach(part, part.room, int64_t{0}, nullptr,
                  [](int64_t& count, int64_t) { ++count; });
    }
    for (size_t i = 0; i < aggregates.size(); ++i) {
      if (!inPlace(i)) take(part, i);
    }
    for (size_t i = 0; i < aggregates.size(); ++i) {
      if (inPlace(i)) take(part, i);
    }
  };
  std::optional<PartitionGroups> many =
      groupsByPartition(keys, {0}, carried, visit, stop, threads);
  if (!many) return std::nullopt;
  GroupedAggregates result;
  const size_t groups = many->first.size();
  // The counts put in order once, the last aggregate that asks for them
  // given them. Each total's buffer freed once in order, so that the
  // next one's can take its memory.
  Buffer<int64_t> counts;
  if (counting > 0) counts = inOrder(many->room, many->origin, threads);
  Buffer<int64_t>().swap(many->room);
  for (size_t i = 0; i < aggregates.size(); ++i) {
    const Aggregate& a = aggregates[i];
    Totals totals;
    if (counted(a.function)) {
      totals.counts = --counting == 0 ? std::move(counts) : counts;
    }
    Buffer<int64_t>& inParts = inPlace(i) ? many->laid[argumentOf[i]] : own[i];
    switch (a.function) {
      case Aggregation::kCount:
        break;
      case Aggregation::kSum:
        totals.sums = inOrder(inParts, many->origin, threads);
        totals.overflow = overflow[i];
        break;
      case Aggregation::kAvg:
        totals.wide = inOrder(wide[i], many->origin, threads);
        Buffer<Wide>().swap(wide[i]);
        break;
      case Aggregation::kMin:
      case Aggregation::kMax:
        totals.extremes = inOrder(inParts, many->origin, threads);
        break;
    }
    Buffer<int64_t>().swap(inParts);
    result.cells.push_back(
        cellsOf(a.function, a.values, a.type, totals, groups, threads));
  }
  result.groups.first = std::move(many->first);
  return result;
}

}  // namespace dbms::query
