#include "parallel/Workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace dbms {
namespace {

struct Shared {
  const std::function<void(size_t, size_t)>* task;
  size_t count;
  std::atomic<size_t> next{0};
};

struct Worker {
  Shared* shared;
  size_t index;
};

void work(Shared& shared, size_t index) {
  for (size_t k = shared.next++; k < shared.count; k = shared.next++) {
    (*shared.task)(k, index);
  }
}

// How long a thread waiting for a step, or for its helpers, spins before
// it sleeps: about what waking it would cost, so that at worst it burns
// once more what a step's wait costs.
constexpr auto kSpin = std::chrono::microseconds(200);

// Lets the core's other work go on while this thread spins.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Returns once waiting() is false, or kSpin has gone by.
template <typename Waiting>
void spinWhile(const Waiting& waiting) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  while (waiting()) {
    for (int i = 0; i < 32; ++i) relax();
    if (std::chrono::steady_clock::now() >= until) return;
  }
}

void* start(void* argument) {
  Worker* worker = static_cast<Worker*>(argument);
  work(*worker->shared, worker->index);
  return nullptr;
}

}  // namespace

std::optional<size_t> threadCount(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  if (value < 1 || value > kMaxThreads) return std::nullopt;
  return value;
}

size_t defaultThreads() {
  if (const char* chosen = std::getenv("DBMS_THREADS")) {
    if (std::optional<size_t> count = threadCount(chosen)) return *count;
  }
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? static_cast<size_t>(cores) : 1;
}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
  }
  wake.notify_all();
  for (Seat& seat : pool) pthread_join(seat.thread, nullptr);
}

void* Workers::start(void* seat) {
  Seat* mine = static_cast<Seat*>(seat);
  mine->workers->serve(mine->worker);
  return nullptr;
}

bool Workers::run(size_t threads, size_t count, const Task& task) {
  if (running.exchange(true)) return false;
  size_t helpers = std::min(threads, count) - (count > 0 && threads > 0);
  {
    std::lock_guard<std::mutex> lock(mutex);
    while (pool.size() < helpers) {
      Seat& seat = pool.emplace_back(Seat{this, pool.size() + 1, {}});
      if (pthread_create(&seat.thread, nullptr, start, &seat) != 0) {
        pool.pop_back();
        helpers = pool.size();  // the threads there are
      }
    }
    this->task = &task;
    this->count = count;
    next = 0;
    helping = helpers;
    busy = 0;
    ++step;
    published.store(step, std::memory_order_release);
  }
  if (helpers > 0) wake.notify_all();
  for (size_t k = next++; k < count; k = next++) task(k, 0);
  {
    // Closed to the threads that have not joined it yet, so that the step
    // ends when the tasks do: a thread that wakes late would else hold it
    // up, which a short step, woken threads coming one by one, paid for
    // many times over.
    std::lock_guard<std::mutex> lock(mutex);
    this->task = nullptr;
  }
  // No thread joins now, so busy only falls.
  spinWhile([this] { return busy.load(std::memory_order_acquire) != 0; });
  if (busy.load(std::memory_order_acquire) != 0) {
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock,
                  [this] { return busy.load(std::memory_order_acquire) == 0; });
  }
  running = false;
  return true;
}

void Workers::serve(size_t worker) {
  uint64_t seen = 0;
  for (;;) {
    // A step that follows soon after is joined at once: waking a thread
    // that sleeps costs a step about a quarter of a millisecond here.
    spinWhile([&] {
      return published.load(std::memory_order_acquire) == seen &&
             !closing.load(std::memory_order_acquire);
    });
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [&] { return closing || step != seen; });
    if (closing) return;
    seen = step;
    if (worker > helping || task == nullptr) continue;
    busy.fetch_add(1, std::memory_order_relaxed);
    const Task& mine = *task;
    const size_t all = count;
    lock.unlock();
    for (size_t k = next++; k < all; k = next++) mine(k, worker);
    if (busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Under the lock, so that a caller about to wait cannot miss it.
      std::lock_guard<std::mutex> held(mutex);
      finished.notify_one();
    }
  }
}

void parallelFor(Threads threads, size_t count, const Task& given) {
  const size_t lanes = std::min(threads.count, count);
  struct Spread {
    const Task* task;
    size_t count;
    size_t lanes;
  } spread{&given, count, lanes};
  const Task spreadOut = [&spread](size_t k, size_t worker) {
    (*spread.task)(spreadTask(k, spread.count, spread.lanes), worker);
  };
  const Task& task = lanes > 1 ? spreadOut : given;
  if (threads.pool != nullptr && threads.pool->run(threads, count, task)) {
    return;
  }
  Shared shared{&task, count};
  const size_t helpers =
      std::min(threads.count, count) - (count > 0 && threads > 0);
  std::vector<Worker> workers(helpers);
  std::vector<pthread_t> made;
  made.reserve(helpers);
  for (size_t k = 0; k < helpers; ++k) {
    workers[k] = {&shared, k + 1};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, start, &workers[k]) != 0) break;
    made.push_back(thread);
  }
  work(shared, 0);
  for (pthread_t thread : made) pthread_join(thread, nullptr);
}

bool eachBlock(size_t rows, size_t blockRows, Threads threads,
               const std::function<bool()>& stop,
               const std::function<void(size_t first, size_t last)>& visit) {
  return parallelUnlessStopped(
      threads, (rows + blockRows - 1) / blockRows, stop, [&](size_t k, size_t) {
        visit(k * blockRows, std::min(rows, (k + 1) * blockRows));
      });
}

std::vector<uint64_t> blockStarts(
    size_t rows, size_t blockRows, Threads threads,
    const std::function<uint64_t(size_t first, size_t last)>& count) {
  std::vector<uint64_t> starts((rows + blockRows - 1) / blockRows + 1, 0);
  eachBlock(rows, blockRows, threads, {}, [&](size_t first, size_t last) {
    starts[first / blockRows + 1] = count(first, last);
  });
  for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  return starts;
}

std::vector<size_t> bucketPlaces(std::vector<size_t>& places, size_t blocks,
                                 size_t buckets) {
  std::vector<size_t> starts(buckets + 1, 0);
  size_t at = 0;
  for (size_t b = 0; b < buckets; ++b) {
    starts[b] = at;
    for (size_t block = 0; block < blocks; ++block) {
      const size_t count = places[block * buckets + b];
      places[block * buckets + b] = at;
      at += count;
    }
  }
  starts[buckets] = at;
  return starts;
}

Spread spreadOver(Threads threads) {
  if (threads.count <= 1) return {};
  return [threads](size_t count, const std::function<void(size_t)>& task) {
    parallelFor(threads, count, [&task](size_t k, size_t) { task(k); });
  };
}

bool parallelUnlessStopped(
    Threads threads, size_t count, const std::function<bool()>& stop,
    const std::function<void(size_t k, size_t worker)>& task) {
  // On several threads the others may take every task before the caller's
  // takes one, as when it loses its core just after waking them: it asks
  // once before the step too, so that a stop is never missed for that.
  if (threads.count > 1 && count > 0 && stop && stop()) return false;
  std::atomic<bool> stopped{false};
  parallelFor(threads, count, [&](size_t k, size_t worker) {
    if (stopped) return;
    if (worker == 0 && stop && stop()) {
      stopped = true;
      return;
    }
    task(k, worker);
  });
  return !stopped;
}

}  // namespace dbms
