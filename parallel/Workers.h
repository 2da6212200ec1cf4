// Work spread over threads: a step cut into tasks that threads take in
// turn, so that tasks of uneven size even out. Results that must come out
// in one order are kept per task and joined in task order by the caller,
// so that what a step gives never depends on the number of threads.

#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <pthread.h>

#include "parallel/Spread.h"

namespace dbms {

// The most threads a step may be told to use.
inline constexpr size_t kMaxThreads = 1024;

// A number of threads as --threads and DBMS_THREADS give it: digits, from
// 1 to kMaxThreads; nothing otherwise.
std::optional<size_t> threadCount(std::string_view text);

// The threads a parallel step uses unless told otherwise: DBMS_THREADS
// when it holds a number of threads, else the machine's cores.
size_t defaultThreads();

using Task = std::function<void(size_t k, size_t worker)>;

// Threads kept for the parallel steps of one session: made as the steps
// first want them and kept until it ends, since making them afresh costs
// a step about half a millisecond on this kind of machine. One step runs
// on them at a time.
class Workers {
 public:
  Workers() = default;
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs task(k, worker) for each k below count as parallelFor does, on
  // the caller's thread and threads of the pool. False, running nothing,
  // while the pool runs another step (one of whose tasks may be the
  // caller).
  bool run(size_t threads, size_t count, const Task& task);

 private:
  struct Seat {
    Workers* workers;
    size_t worker;
    pthread_t thread;
  };
  static void* start(void* seat);
  void serve(size_t worker);

  std::mutex mutex;
  std::condition_variable wake;      // the pool's threads wait for a step
  std::condition_variable finished;  // the caller waits for them
  std::deque<Seat> pool;             // pool[i] is worker i + 1; stays put
  const Task* task = nullptr;
  size_t count = 0;
  size_t helping = 0;  // the pool's threads this step may use
  // Of those, the ones in it and not yet done; joined under the lock.
  std::atomic<size_t> busy{0};
  uint64_t step = 0;
  std::atomic<uint64_t> published{0};  // step, for threads that spin
  std::atomic<bool> closing{false};
  std::atomic<size_t> next{0};
  std::atomic<bool> running{false};
};

// The threads a step may use: at most count, those of pool where there is
// one, else threads made for the step. It stands for its count, which is
// all that most steps ask of it.
struct Threads {
  Threads(size_t count = 1, Workers* pool = nullptr)  // NOLINT: a count
      : count(count), pool(pool) {}
  operator size_t() const { return count; }  // NOLINT
  size_t count;
  Workers* pool;
};

// Runs task(k, worker) for each k below count, on at most threads threads
// at once: the caller's (worker 0) and others (workers 1, 2, ...), each
// taking the next k when done with one. Returns once every task has run.
// Where no thread can be had, the caller runs them all. On several
// threads the ks are taken in the order spreadTask gives.
void parallelFor(Threads threads, size_t count, const Task& task);

// The k-th task to take of count, on lanes threads: the tasks cut into
// lanes runs of neighbours, the first of each run, then the second of
// each, and so on. Tasks mostly write their own piece of one buffer, and
// where that is fresh memory each page fault holds a lock for its 2 MiB
// of the address space: threads writing neighbouring pieces at once wait
// on each other's faults (on a virtual machine, even while the holder's
// core is not running), where threads of far-apart pieces do not.
inline size_t spreadTask(size_t k, size_t count, size_t lanes) {
  const size_t each = count / lanes;  // the first count % lanes get one more
  const size_t longer = count % lanes;
  const size_t lane = k < each * lanes ? k % lanes : k - each * lanes;
  const size_t step = k < each * lanes ? k / lanes : each;
  return lane * each + std::min(lane, longer) + step;
}

// Calls visit(first, last) for each block of blockRows rows of rows, on up
// to threads threads, asking stop as parallelUnlessStopped does; false
// when it said to stop.
bool eachBlock(size_t rows, size_t blockRows, Threads threads,
               const std::function<bool()>& stop,
               const std::function<void(size_t first, size_t last)>& visit);

// Where each block's share of what the blocks of blockRows rows make
// begins when the shares are laid end to end in block order: for each
// block, the sum of count(first, last) over the blocks before it, then the
// sum over all. The counts are taken on up to threads threads.
std::vector<uint64_t> blockStarts(
    size_t rows, size_t blockRows, Threads threads,
    const std::function<uint64_t(size_t first, size_t last)>& count);

// For a step that puts the rows of each block into buckets side by side, in
// the order a stable sort by bucket gives: turns places[block * buckets +
// b], how many of the block's rows go to bucket b, into where the first
// of them goes, and returns where each bucket begins, then the end.
std::vector<size_t> bucketPlaces(std::vector<size_t>& places, size_t blocks,
                                 size_t buckets);

// A Spread (parallel/Spread.h) of up to threads threads, for steps that
// need no worker's number; empty for one thread.
Spread spreadOver(Threads threads);

// As parallelFor, asking stop before each task on the caller's thread
// alone, since a stop need not be safe to ask from several threads, and
// on several threads once before the step, since the caller's thread may
// get no task; once it says to stop, no task begins. False when it said
// to stop.
bool parallelUnlessStopped(
    Threads threads, size_t count, const std::function<bool()>& stop,
    const std::function<void(size_t k, size_t worker)>& task);

}  // namespace dbms
