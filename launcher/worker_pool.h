// The server's worker threads: a fixed pool, larger than the library's
// default, that hands freed memory back after every connection.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>

// Each open connection holds one worker while the library waits for its
// request; with a pool this size some twenty slow or idle clients still leave
// workers for the page.
inline constexpr std::size_t kServerWorkers = 64;

class WorkerPool : public httplib::TaskQueue {
 public:
  explicit WorkerPool(std::size_t workers) : pool_(workers) {}
  void enqueue(std::function<void()> fn) override;
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};
