// Hostile-load figures of the real harness executable, each beside its quiet reference:
//   serve        a command's answer time with 200 idle sockets and 40 event streams open,
//                beside the same command on a quiet server (medians of RUNS calls);
//   ingest-rss   peak RSS of `invoke ingest_session_data` over a transcript holding one
//                200 MB line, beside the same transcript without it;
//   writers      two `repl` processes changing settings 300 times each at once: failed calls
//                (goal 0) and whether the settings file ends whole;
//   ingest-long-line  `invoke ingest_session_data` runs over a transcript whose first line is
//                4 GB (a sparse file): the longest run (goal well under 1 s), and how many runs
//                it takes until the prompts after that line are recorded.
// Usage: robust_bench HARNESS [serve|ingest-rss|writers|ingest-long-line]... (all but the last
// when none is named)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

// The parent's environment array, ended by a null pointer, which child_env walks directly.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// mkdtemp replaces the trailing XXXXXX in the writable buffer and creates the folder; each mode
// gets its own root and removes it with fs::remove_all at its end.
fs::path make_temp_dir() {
  std::string templ = (fs::temp_directory_path() / "dm-robust-bench-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

// The environment of a child: ours, with HOME and XDG_DATA_HOME in `root`.
std::vector<std::string> child_env(const fs::path& root) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    // Both variables are dropped from the copy so that each child sees only the pair pushed below,
    // not a second inherited value; rfind(prefix, 0) is a starts-with test.
    if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0) continue;
    env.emplace_back(v);
  }
  // The harness therefore uses root/home as its home and root/data as its data folder, which is
  // where bench_writers later looks for the settings file.
  env.push_back("HOME=" + (root / "home").string());
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  return env;
}

// Spawns `args` with stdin, stdout and stderr from/to the given files (empty: inherited).
pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& in,
            const std::string& out, int out_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in order: stdin from `in`, stdout to `out`, which is created or
  // truncated with mode 0600, then out_fd duplicated onto 1, which replaces any file opened there;
  // stderr always goes to /dev/null.
  if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The pointers point into `args`, which is taken by value, and into a local copy of env, so
  // data() yields mutable buffers that live until posix_spawn returns.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a real path, which main makes absolute.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("spawn failed: " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for a child; returns its exit status and sets its peak RSS in KiB.
int wait_child(pid_t pid, long* max_rss_kib = nullptr) {
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (max_rss_kib) *max_rss_kib = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the harness to completion with the given arguments and stdout discarded, returning its exit
// status; used for set-up calls and for the RSS figures.
int run(const std::string& harness, const fs::path& root, std::vector<std::string> args, long* rss = nullptr) {
  args.insert(args.begin(), harness);
  return wait_child(spawn(args, child_env(root), "", "/dev/null"), rss);
}

// Takes the upper middle element of a sorted copy: for 51 values that is index 25, the true
// median; an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// ---- serve ----

int connect_loopback(int port) {
  // Close-on-exec, so children spawned later don't inherit open test sockets; a failed socket or
  // connect throws, which ends all remaining modes through main's catch.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("connect failed");
  return fd;
}

// Sends `request` and reads until `until` arrives; false after `ms`.
bool exchange(int fd, const std::string& request, const std::string& until, int ms) {
  // An empty request only waits; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and a
  // short send counts as failure.
  if (!request.empty() && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
    return false;
  std::string got;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  // Each poll waits only for the time left before the shared deadline, and the search reruns over
  // everything received, so a marker split across two recv calls is still found.
  while (got.find(until) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the peer closed before the marker came.
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void bench_serve(const std::string& harness, int runs) {
  const fs::path root = make_temp_dir();
  fs::create_directories(root / "home");
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  // The server's stdout is the pipe; the parent closes its write end so that read sees end-of-file
  // if the server exits before printing.
  const pid_t pid = spawn({harness, "serve"}, child_env(root), "", "", out[1]);
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  std::smatch m;
  // The first line must be exactly this address form with a port and a 32-hex-digit token;
  // anything else, including an empty line, aborts the mode.
  if (!std::regex_match(line, m, std::regex(R"(^serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})$)")))
    throw std::runtime_error("serve did not start: " + line);
  const int port = std::stoi(m[1]);
  const std::string token = m[2];
  // Every request carries this Host header and the token taken from the server's line.
  const std::string head = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nX-Dunmarrow-Token: " + token + "\r\n";
  // The body {} is two bytes, matching Content-Length: 2.
  const std::string call = "POST /invoke/list_skills HTTP/1.1\r\n" + head + "Content-Length: 2\r\n\r\n{}";

  // One call on a fresh connection; its time in ms, or -1 when no answer came within 10 s.
  auto timed_call = [&] {
    const int fd = connect_loopback(port);
    const auto start = Clock::now();
    // A call counts as answered only when text beginning {"ok":true arrives within 10 s.
    const bool answered = exchange(fd, call, "{\"ok\":true", 10000);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::close(fd);
    return answered ? ms : -1.0;
  };
  std::vector<double> quiet, loaded;
  int unanswered = 0;
  // The quiet reference runs before any stream or idle socket is opened.
  for (int i = 0; i < runs; ++i) quiet.push_back(timed_call());
  // The server closes idle sockets after a few seconds, so each round opens them afresh and
  // makes its calls at once.
  std::vector<int> streams;
  // The 40 streams stay open across all loaded rounds; each waits up to 20 s for ": connected",
  // and a silent one is only reported.
  for (int i = 0; i < 40; ++i) {
    streams.push_back(connect_loopback(port));
    if (!exchange(streams.back(), "GET /events HTTP/1.1\r\n" + head + "\r\n", ": connected", 20000))
      std::cerr << "event stream " << i << " not answered\n";
  }
  // Rounds of up to 10 calls: with runs = 51 there are six rounds, the last making one call.
  for (int round = 0; round * 10 < runs; ++round) {
    std::vector<int> idle;
    // 200 fresh connections that send nothing, held open while this round's calls run.
    for (int i = 0; i < 200; ++i) idle.push_back(connect_loopback(port));
    for (int i = 0; i < 10 && round * 10 + i < runs; ++i) {
      const double ms = timed_call();
      if (ms < 0)
        ++unanswered;
      else
        loaded.push_back(ms);
    }
    for (int fd : idle) ::close(fd);
  }
  for (int fd : streams) ::close(fd);
  ::kill(pid, SIGTERM);
  wait_child(pid);
  fs::remove_all(root);
  const double q = median(quiet), l = median(loaded);
  std::printf(
      "serve list_skills answer, median of %d: quiet %.2f ms, with 200 idle sockets + 40 streams %.2f ms "
      "(ratio %.2f, %d unanswered within 10 s)\n",
      runs, q, l, q > 0 ? l / q : 0.0, unanswered);
}

// ---- ingest-rss ----

void bench_ingest_rss(const std::string& harness) {
  const fs::path root = make_temp_dir();
  // Transcripts are written under the child's home, and the analyzer setting is switched on before
  // any ingest.
  const fs::path dir = root / "home" / ".claude" / "projects" / "-tmp-project";
  fs::create_directories(dir);
  run(harness, root, {"invoke", "set_session_analyzer_enabled", R"({"enabled":true})"});
  auto prompt_line = [](int i) {
    return R"({"type":"user","sessionId":"s","message":{"content":"an ordinary prompt number )" + std::to_string(i) +
           R"("}})" + "\n";
  };
  {
    std::ofstream out(dir / "a.jsonl", std::ios::binary);
    for (int i = 0; i < 1000; ++i) out << prompt_line(i);
  }
  long base_rss = 0, long_rss = 0;
  // The first ingest over 1,000 ordinary lines gives the reference peak RSS.
  run(harness, root, {"invoke", "ingest_session_data"}, &base_rss);
  {
    // Appended, so the lines already ingested stay first, and ten new prompts follow the long
    // line.
    std::ofstream out(dir / "a.jsonl", std::ios::binary | std::ios::app);
    out << R"({"type":"user","sessionId":"s","message":{"content":")";
    const std::string chunk(1 << 20, 'x');
    // A 1 MiB chunk written 200 times makes a 200 MiB content string inside one line.
    for (int i = 0; i < 200; ++i) out << chunk;
    out << "\"}}\n";
    for (int i = 1000; i < 1010; ++i) out << prompt_line(i);
  }
  // The peak RSS of this run minus the reference is the cost of the long line.
  const int status = run(harness, root, {"invoke", "ingest_session_data"}, &long_rss);
  fs::remove_all(root);
  std::printf(
      "ingest peak RSS: 1,000 ordinary lines %.1f MB; the same plus one 200 MB line %.1f MB "
      "(+%.1f MB, ratio %.2f, exit %d)\n",
      base_rss / 1024.0, long_rss / 1024.0, (long_rss - base_rss) / 1024.0,
      base_rss > 0 ? double(long_rss) / double(base_rss) : 0.0, status);
}

// ---- ingest-long-line ----

void bench_ingest_long_line(const std::string& harness) {
  const fs::path root = make_temp_dir();
  const fs::path dir = root / "home" / ".claude" / "projects" / "-tmp-project";
  fs::create_directories(dir);
  run(harness, root, {"invoke", "set_session_analyzer_enabled", R"({"enabled":true})"});
  const fs::path transcript = dir / "long.jsonl";
  // The file is created empty, then extended to 4 << 30 bytes, leaving a hole of zeros with no
  // line feed.
  std::ofstream(transcript, std::ios::binary).close();
  fs::resize_file(transcript, uint64_t{4} << 30);  // a hole: 4 GB of zero bytes, no line feed
  {
    std::ofstream out(transcript, std::ios::binary | std::ios::app);
    // This is the first line feed, so all 4 GiB form one line; the ten prompts come after it.
    out << "\n";
    for (int i = 0; i < 10; ++i)
      out << R"({"type":"user","sessionId":"s","message":{"content":"the prompt after the long line )" << i << R"("}})"
          << "\n";
  }
  const fs::path answer = root / "answer.json";
  double longest = 0, total = 0;
  int runs = 0;
  bool recorded = false;
  // Ingest repeats, at most 200 times, until one answer reports the ten prompts, so progress split
  // over several runs is counted; each run's time feeds the longest and the total.
  while (!recorded && runs < 200) {
    const auto start = Clock::now();
    const int status =
        wait_child(spawn({harness, "invoke", "ingest_session_data"}, child_env(root), "", answer.string()));
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    longest = std::max(longest, secs);
    total += secs;
    ++runs;
    // A non-zero exit aborts this mode through main's catch.
    if (status != 0) throw std::runtime_error("ingest_session_data failed");
    std::ifstream in(answer);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Matched as text, allowing whitespace after the colon.
    recorded = std::regex_search(text, std::regex(R"("prompts_recorded":\s*10)"));
  }
  fs::remove_all(root);
  std::printf(
      "ingest over a 4 GB first line: longest run %.3f s (goal well under 1 s), %d runs in %.2f s until the "
      "10 prompts after it were recorded%s\n",
      longest, runs, total, recorded ? "" : " (never recorded)");
}

// ---- writers ----

void bench_writers(const std::string& harness) {
  const fs::path root = make_temp_dir();
  fs::create_directories(root / "home");
  // One call runs alone before the two writers start together.
  run(harness, root, {"invoke", "list_skills"});
  {
    std::ofstream in(root / "in.txt");
    // 300 commands, false for even i and true for odd i; both repl processes read this same file
    // as stdin.
    for (int i = 0; i < 300; ++i)
      in << "set_session_analyzer_enabled {\"enabled\":" << (i % 2 ? "true" : "false") << "}\n";
  }
  const auto env = child_env(root);
  const auto start = Clock::now();
  const pid_t a = spawn({harness, "repl"}, env, (root / "in.txt").string(), (root / "a.out").string());
  const pid_t b = spawn({harness, "repl"}, env, (root / "in.txt").string(), (root / "b.out").string());
  // Both children are spawned before either is waited for, so their changes overlap, and the time
  // covers both.
  wait_child(a);
  wait_child(b);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  int ok = 0, failed = 0;
  std::string first_failure;
  for (const char* name : {"a.out", "b.out"}) {
    std::ifstream in(root / name);
    for (std::string line; std::getline(in, line);) {
      // A reply beginning "ok " is a success; any other line, blank ones included, is a failure,
      // and the first such line is kept for the report.
      if (line.rfind("ok ", 0) == 0) {
        ++ok;
      } else {
        ++failed;
        if (first_failure.empty()) first_failure = line;
      }
    }
  }
  std::ifstream config(root / "data" / "com.fenwoldry.vellomar" / "config.json");
  const std::string text((std::istreambuf_iterator<char>(config)), {});
  // Whole means non-empty, starting with '{', with the last character other than space or line
  // feed being the last '}'.
  const bool whole = !text.empty() && text.front() == '{' && text.find_last_not_of(" \n") == text.rfind('}');
  fs::remove_all(root);
  // The failure percentage is out of 600 calls: two writers times 300.
  std::printf(
      "two writers x 300 settings changes: %d ok, %d failed (%.1f %%, goal 0) in %.2f s; settings file %s%s%s\n", ok,
      failed, 100.0 * failed / 600.0, secs, whole ? "whole" : "TORN",
      first_failure.empty() ? "" : "; first failure: ", first_failure.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s HARNESS [serve|ingest-rss|writers|ingest-long-line]...\n", argv[0]);
    return 2;
  }
  // Made absolute because posix_spawn takes the path as given.
  const std::string harness = fs::absolute(argv[1]).string();
  std::vector<std::string> modes(argv + 2, argv + argc);
  // With no modes named, ingest-long-line does not run.
  if (modes.empty()) modes = {"serve", "ingest-rss", "writers"};
  try {
    // Modes run in the order given, and a repeated name runs again.
    for (const auto& m : modes) {
      if (m == "serve")
        bench_serve(harness, 51);
      else if (m == "ingest-rss")
        bench_ingest_rss(harness);
      else if (m == "writers")
        bench_writers(harness);
      else if (m == "ingest-long-line")
        bench_ingest_long_line(harness);
      else
        throw std::runtime_error("unknown mode " + m);
    }
  } catch (const std::exception& e) {
    // An exception stops the remaining modes with exit 1; missing arguments exit with 2.
    std::fprintf(stderr, "robust_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
