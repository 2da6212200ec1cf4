// How a step hands pieces of its work to threads without knowing them: a
// Spread runs task(0) .. task(count - 1), each once, in any order and on
// any threads, and returns when all have run. An empty one stands for the
// caller's thread alone, where the step takes its plain path. The storage
// takes one where its copies may be cut into pieces; spreadOver
// (parallel/Workers.h) makes one of a pool's threads.

#pragma once

#include <cstddef>
#include <functional>

namespace dbms {

using Spread =
    std::function<void(size_t count, const std::function<void(size_t)>& task)>;

}  // namespace dbms
