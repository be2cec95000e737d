#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <variant>

#include "util/lock_mark.h"
#include "util/unique_fd.h"

namespace dm {
namespace {

// How long the rest of a reaped child's group may take to die after SIGKILL before the run
// reports it as still running.
constexpr std::chrono::milliseconds kGroupPatience{10000};

class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_.data(), O_CLOEXEC) != 0) fds_ = {-1, -1};
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { reset(fds_[0]); }
  void close_write() { reset(fds_[1]); }

 private:
  static void reset(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::array<int, 2> fds_{-1, -1};
};

// Reads what is available on `fd` into `into` up to `limit`; false at end of stream.
// Past the limit the bytes are read and dropped, and `over` is set.
bool drain(int fd, std::string& into, std::size_t limit, bool& over) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  const std::size_t room = into.size() < limit ? limit - into.size() : 0;
  into.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
  if (static_cast<std::size_t>(n) > room) over = true;
  return true;
}

// Everything the child needs, made before the fork: between fork and exec the child of a
// multi-threaded process may only make async-signal-safe calls, so it allocates nothing.
struct ChildPlan {
  std::string program;  // the path execve runs, found on the PATH beforehand
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* working_dir = nullptr;
  std::optional<rlimit> address_space;
  int standard_input = -1;
  int standard_output = -1;
  int standard_error = -1;
  int status_pipe = -1;  // close-on-exec: stays silent when execve succeeds
};

// The step at which the child failed, with its errno, sent to the parent on the status pipe.
enum class StartStep : int { kSetUp, kWorkingDir, kLimit, kExec };
struct StartFailure {
  StartStep step;
  int error;
};

// The path execve runs for `program`, looked up on this process's PATH as execvp does; an
// errno value when there is none.
std::variant<std::string, int> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path ? path : "/bin:/usr/bin";
  int error = ENOENT;
  for (size_t begin = 0; begin <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string_view dir = dirs.substr(begin, end - begin);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    begin = end + 1;
  }
  return error;
}

// In the forked child: tells the parent which step failed and why, and ends.
[[noreturn]] void fail_start(int status_pipe, StartStep step) {
  const StartFailure failure{step, errno};
  [[maybe_unused]] const ssize_t sent = ::write(status_pipe, &failure, sizeof failure);
  ::_exit(127);
}

// In the forked child: its own process group, the pipes as its standard streams, its folder,
// its ceiling, default signal handling, then the program. The ceiling is set here, before the
// program's first instruction, so nothing it maps or starts ever runs without it.
[[noreturn]] void start_child(const ChildPlan& plan) {
  auto fail = [&](StartStep step) { fail_start(plan.status_pipe, step); };
  if (::setpgid(0, 0) != 0 || ::dup2(plan.standard_input, STDIN_FILENO) < 0 ||
      ::dup2(plan.standard_output, STDOUT_FILENO) < 0 || ::dup2(plan.standard_error, STDERR_FILENO) < 0)
    fail(StartStep::kSetUp);
  if (plan.working_dir && ::chdir(plan.working_dir) != 0) fail(StartStep::kWorkingDir);
  if (plan.address_space && ::setrlimit(RLIMIT_AS, &*plan.address_space) != 0) fail(StartStep::kLimit);
  // Handlers of this process must not run in the child once signals are unblocked; an ignored
  // SIGPIPE would let the program write on into a closed pipe.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) != 0) continue;
    if (sig == SIGPIPE || action.sa_handler != SIG_IGN) {
      action.sa_handler = SIG_DFL;
      action.sa_flags = 0;
      ::sigaction(sig, &action, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  fail_start(plan.status_pipe, StartStep::kExec);
}

std::string start_failure_text(const std::string& program, const StartFailure& failure) {
  const std::string reason = std::strerror(failure.error);
  if (failure.step == StartStep::kLimit) return "cannot limit the memory of the child: " + reason;
  return "cannot run " + program + ": " + reason;
}

// Forks and starts the child; its pid, or the reason it could not be started.
std::variant<pid_t, std::string> spawn(const std::vector<std::string>& argv, const ProcessOptions& options,
                                       int standard_output, int standard_error) {
  ChildPlan plan;
  auto found = find_program(argv[0]);
  if (const int* error = std::get_if<int>(&found)) return "cannot run " + argv[0] + ": " + std::strerror(*error);
  plan.program = std::move(std::get<std::string>(found));
  for (const auto& a : argv) plan.argv.push_back(const_cast<char*>(a.c_str()));
  plan.argv.push_back(nullptr);
  for (const auto& e : options.environment) plan.envp.push_back(const_cast<char*>(e.c_str()));
  plan.envp.push_back(nullptr);
  if (options.working_dir) plan.working_dir = options.working_dir->c_str();
  if (options.memory_limit) {
    const auto bytes = static_cast<rlim_t>(*options.memory_limit);
    plan.address_space = rlimit{bytes, bytes};
  }
  const UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Pipe status;
  if (null_input.get() < 0 || !status.ok()) return std::string("cannot run ") + argv[0] + ": " + std::strerror(errno);
  plan.standard_input = null_input.get();
  plan.standard_output = standard_output;
  plan.standard_error = standard_error;
  plan.status_pipe = status.write_end();

  // Signals stay blocked from the fork until the child has reset their handlers.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) start_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return "cannot run " + argv[0] + ": " + std::strerror(fork_error);

  status.close_write();
  StartFailure failure{};
  ssize_t got;
  while ((got = ::read(status.read_end(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (got == 0) return pid;  // the status pipe closed on execve
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof failure)) return "cannot run " + argv[0] + ": the child failed to start";
  return start_failure_text(argv[0], failure);
}

// Whether a process of `group` is still running: one that has ended but waits to be reaped
// holds no memory any more, so it does not count.
bool group_has_running_member(pid_t group) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const UniqueFd fd(::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0) continue;
    buffer[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold any byte, so parse after its last ')'.
    const char* close = std::strrchr(buffer, ')');
    char state = 0;
    int parent = 0, member_group = 0;
    if (!close || std::sscanf(close + 1, " %c %d %d", &state, &parent, &member_group) != 3) continue;
    if (member_group == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Kills whatever is left of the group of a reaped child and waits until none of it runs, so
// the memory it held is free again; false when some of it still runs after `patience`.
bool end_group(pid_t group, std::chrono::milliseconds patience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::microseconds(200);
  while (true) {
    // Sent again each round: a member that was forking as the last one landed may have a new child.
    if (::kill(-group, SIGKILL) != 0 && errno == ESRCH) return true;
    if (!group_has_running_member(group)) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(50000));
  }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  assert_io_allowed("run_process");
  ProcessResult result;
  if (argv.empty()) {
    result.error = "no program given";
    return result;
  }
  Pipe out, err;
  if (!out.ok() || !err.ok()) {
    result.error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return result;
  }

  auto started = spawn(argv, options, out.write_end(), err.write_end());
  out.close_write();
  err.close_write();
  if (auto* error = std::get_if<std::string>(&started)) {
    result.error = std::move(*error);
    return result;
  }
  const pid_t pid = std::get<pid_t>(started);
  result.started = true;
  result.memory_limit = options.memory_limit;

  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  bool out_open = true, err_open = true, err_over = false;
  auto kill_group = [&] { ::kill(-pid, SIGKILL); };
  while (out_open || err_open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill_group();
      break;
    }
    std::array<pollfd, 2> fds{pollfd{out_open ? out.read_end() : -1, POLLIN, 0},
                              pollfd{err_open ? err.read_end() : -1, POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      out_open = drain(out.read_end(), result.out, options.max_output, result.output_truncated);
      if (result.output_truncated) {
        kill_group();
        break;
      }
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      err_open = drain(err.read_end(), result.err, options.max_error, err_over);
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.group_still_running = !end_group(pid, kGroupPatience);
  return result;
}

}  // namespace dm
