// The asynchronous runtime: a worker pool for asynchronous command bodies and a blocking
// pool for long jobs (home-folder scans, session ingestion). Each pool starts its threads the
// first time it is asked for, so a process that runs one short command starts only what that
// command uses.
#pragma once
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>
#include <memory>
#include <mutex>

namespace dm {

class Runtime {
 public:
  // worker_threads 0: one per hardware thread (at least two).
  explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool& workers() { return workers_.get(); }
  asio::thread_pool& blocking() { return blocking_.get(); }

  // Waits for queued work to finish and stops both pools.
  void shutdown();

 private:
  class Pool {
   public:
    explicit Pool(std::size_t threads) : threads_(threads) {}
    asio::thread_pool& get();
    void join();

   private:
    std::size_t threads_;
    std::mutex mutex_;
    std::unique_ptr<asio::thread_pool> pool_;
  };

  Pool workers_;
  Pool blocking_;
};

}  // namespace dm
