// The harness's host: the core without a window. Events go to a callback.
#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "app/app_handle.h"
#include "app/command_table.h"

namespace dm::harness {

class HarnessHost : public AppHandle {
 public:
  using EventSink = std::function<void(std::string_view, const Json&)>;

  // worker_threads: the size of the pool for asynchronous commands (0: one per hardware thread).
  explicit HarnessHost(EventSink sink, std::size_t worker_threads = 0)
      : sink_(std::move(sink)), runtime_(worker_threads) {}
  ~HarnessHost() override { jobs().stop_all(); }

  void emit(std::string_view event, const Json& payload) override;
  Runtime& runtime() override { return runtime_; }

  // Dispatches one call and waits for its outcome (an unknown name is rejected here,
  // as the shell rejects it).
  Outcome call(const CommandTable& table, const std::string& name, Payload payload);

 private:
  EventSink sink_;
  std::mutex emit_mutex_;
  Runtime runtime_;
};

}  // namespace dm::harness
