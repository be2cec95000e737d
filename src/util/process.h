// Runs a child program from an argument array (never through a shell): standard input from
// /dev/null, the environment given and nothing else, output kept up to a bound, the whole
// process group killed when the time limit passes and again once the child has ended, and, when
// asked, an address-space ceiling set in the child before it runs its program, so a runaway
// child, and whatever it starts, fails alone instead of taking the machine's memory.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dm {

struct ProcessOptions {
  std::optional<std::filesystem::path> working_dir;
  // The child's whole environment, as NAME=value entries.
  std::vector<std::string> environment;
  // Bytes of standard output kept; past it the child is killed and `output_truncated` set.
  std::size_t max_output = 64u << 20;
  // Bytes of standard error kept; the rest is read and dropped.
  std::size_t max_error = 64u << 10;
  std::chrono::milliseconds time_limit{30000};
  // Bytes of address space the child (and whatever it starts) may map; none leaves it unlimited.
  std::optional<std::size_t> memory_limit;
};

struct ProcessResult {
  // False when the program could not be started at all; `error` says why.
  bool started = false;
  std::string error;
  // The exit status, or -1 when the child ended by a signal.
  int exit_code = -1;
  int signal = 0;
  bool timed_out = false;
  bool output_truncated = false;
  // The address-space ceiling the child ran under, when it had one.
  std::optional<std::size_t> memory_limit;
  // True when a process the child started still ran, killed but not yet gone, as the run
  // returned: the memory its group holds is not free yet.
  bool group_still_running = false;
  std::string out;
  std::string err;

  bool succeeded() const { return started && exit_code == 0 && !timed_out && !output_truncated; }
};

// `argv[0]` is looked up on the PATH of this process. Returns once the child has ended and no
// process of its group still runs (or, past a bound, says that one does).
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

}  // namespace dm
