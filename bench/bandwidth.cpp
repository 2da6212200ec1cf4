// How fast this machine moves memory on N threads: the bound of any step
// that reads or writes more than the caches hold, and so of how much
// faster such a step can get on more threads. Each thread reads its slice
// of a buffer of MEGABYTES (every byte, summed as words), then copies its
// slice of a quarter of it to another buffer. The buffers are touched
// first, so that no fresh page is timed. For each count of threads, one
// line: THREADS READ_GB_PER_S COPY_GB_PER_S, the medians of five runs, a
// copy counting the bytes read and those written.
//
// Usage: bandwidth MEGABYTES THREADS...

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "bench/Generate.h"

namespace {

using Clock = std::chrono::steady_clock;

// A count from the command line: a whole number, 1 or more.
bool count(const char* text, size_t& number) {
  return dbms::wholeNumber(text, number) && number > 0;
}

// Seconds that visit(k) takes on threads threads, one k each: from when
// every thread has started to when every one has finished, so that
// starting threads is not timed.
template <typename Visit>
double timed(size_t threads, Visit visit) {
  std::barrier<> together(static_cast<std::ptrdiff_t>(threads) + 1);
  std::vector<std::thread> running;
  for (size_t k = 0; k < threads; ++k) {
    running.emplace_back([&together, &visit, k] {
      together.arrive_and_wait();
      visit(k);
      together.arrive_and_wait();
    });
  }
  together.arrive_and_wait();
  const Clock::time_point start = Clock::now();
  together.arrive_and_wait();
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  for (std::thread& thread : running) thread.join();
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = 0;
  bool understood = argc >= 3 && count(argv[1], megabytes);
  std::vector<size_t> counts(std::max(argc - 2, 0));
  for (int k = 2; k < argc; ++k) {
    understood = understood && count(argv[k], counts[k - 2]);
  }
  if (!understood) {
    std::fprintf(stderr, "usage: bandwidth MEGABYTES THREADS...\n");
    return 2;
  }
  const size_t words = megabytes * 1000000 / sizeof(uint64_t);
  std::vector<uint64_t> source;
  std::vector<uint64_t> target;
  try {
    source.assign(words, 1);
    target.assign(words / 4, 0);
  } catch (const std::exception&) {  // bad_alloc, or length_error
    std::fprintf(stderr, "bandwidth: cannot hold %zu MB\n", megabytes);
    return 1;
  }
  std::vector<uint64_t> sums(*std::max_element(counts.begin(), counts.end()));
  for (size_t threads : counts) {
    auto slice = [threads](size_t n, size_t k) {
      return std::pair{n / threads * k,
                       k + 1 == threads ? n : n / threads * (k + 1)};
    };
    std::vector<double> reads;
    std::vector<double> copies;
    for (int run = 0; run < 5; ++run) {
      reads.push_back(timed(threads, [&](size_t k) {
        const auto [first, last] = slice(words, k);
        uint64_t sum = 0;
        for (size_t i = first; i < last; ++i) sum += source[i];
        sums[k] = sum;
      }));
      copies.push_back(timed(threads, [&](size_t k) {
        const auto [first, last] = slice(target.size(), k);
        std::memcpy(target.data() + first, source.data() + first,
                    (last - first) * sizeof(uint64_t));
      }));
    }
    const double bytes = static_cast<double>(words * sizeof(uint64_t));
    std::printf("%zu %.1f %.1f\n", threads, bytes / median(reads) / 1e9,
                bytes / 2 / median(copies) / 1e9);
  }
  // Every word is 1: the last run's sums count the words, which checks
  // that every one was read (and keeps the reads from being left out).
  uint64_t total = 0;
  for (size_t k = 0; k < counts.back(); ++k) total += sums[k];
  if (total != words) {
    std::fprintf(stderr, "bandwidth: read %llu words of %zu\n",
                 static_cast<unsigned long long>(total), words);
    return 1;
  }
  return 0;
}
