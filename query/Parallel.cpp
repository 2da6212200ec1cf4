#include "query/Parallel.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace dbms::query {

bool eachSlice(size_t rows, Threads threads, const std::function<bool()>& stop,
               const std::function<void(size_t first, size_t last)>& visit) {
  // Four pieces a thread, of a sixteenth of a block at least.
  const size_t slice =
      std::clamp<size_t>(std::bit_floor(std::max<size_t>(
                             1, rows / (4 * std::max<size_t>(1, threads)))),
                         kBlockRows / 16, kBlockRows);
  return parallelUnlessStopped(
      threads, (rows + slice - 1) / slice, stop, [&](size_t k, size_t) {
        visit(k * slice, std::min(rows, (k + 1) * slice));
      });
}

}  // namespace dbms::query
