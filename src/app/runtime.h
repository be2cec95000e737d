// The asynchronous runtime: a worker pool for asynchronous command bodies and a blocking
// pool for long jobs (home-folder scans, session ingestion).
#pragma once
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>

namespace dm {

class Runtime {
 public:
  explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool& workers() { return workers_; }
  asio::thread_pool& blocking() { return blocking_; }

  // Waits for queued work to finish and stops both pools.
  void shutdown();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace dm
