// A value behind its own mutex, reachable only through a guard that holds the lock.
#pragma once
#include <mutex>
#include <utility>

namespace dm {

template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  explicit Locked(T value) : value_(std::move(value)) {}
  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace dm
