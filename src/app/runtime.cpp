/*
 * Each Pool creates its asio thread pool on first `get`, under its mutex. `shutdown`, also run by
 * the destructor, joins the worker pool and then the blocking pool.
 */
#include "app/runtime.h"

#include <algorithm>

#include "util/cpu.h"

namespace dm {
namespace {

// At least two workers: with one usable core this still gives 2.
std::size_t default_workers() { return std::max<std::size_t>(2, usable_cores()); }

}  // namespace

asio::thread_pool& Runtime::Pool::get() {
  std::lock_guard lock(mutex_);
  if (!pool_) pool_ = std::make_unique<asio::thread_pool>(threads_);
  return *pool_;
}

void Runtime::Pool::join() {
  asio::thread_pool* pool = nullptr;
  {
    std::lock_guard lock(mutex_);
    // The pointer is read under the lock but joined outside it, so a `get` during a long join is
    // not blocked; an unstarted pool is skipped.
    pool = pool_.get();
  }
  if (pool) pool->join();
}

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : workers_(worker_threads ? worker_threads : default_workers()),
      blocking_(std::max<std::size_t>(1, blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  workers_.join();
  blocking_.join();
}

}  // namespace dm
