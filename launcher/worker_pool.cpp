#include "launcher/worker_pool.h"

#include <utility>

#include "base/platform.h"

void WorkerPool::enqueue(std::function<void()> fn) {
  pool_.enqueue([fn = std::move(fn)] {
    fn();
    // The library stores every header line before any hook can refuse the
    // request; without this a flood of them stays resident after it ends.
    release_free_memory();
  });
}
