#include "util/git.h"

#include <cstdlib>

#include "util/lock_mark.h"

namespace dm {

std::vector<std::string> git_environment(const std::optional<std::filesystem::path>& home) {
  std::vector<std::string> env{
      "GIT_TERMINAL_PROMPT=0",
      "GIT_OPTIONAL_LOCKS=0",
      "GIT_CONFIG_NOSYSTEM=1",
      "GIT_PAGER=cat",
      "PAGER=cat",
      "GIT_ASKPASS=",
      "SSH_ASKPASS=",
      "LC_ALL=C",
      "TZ=UTC",
  };
  if (const char* path = std::getenv("PATH"))
    env.push_back(std::string("PATH=") + path);
  else
    env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  if (home) env.push_back("HOME=" + home->native());
  return env;
}

ProcessResult run_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                      const GitOptions& options) {
  assert_io_allowed("run_git");
  // Settings a repository's own config could use to run programs or write files are pinned.
  std::vector<std::string> argv{"git", "--no-pager",
                                "-c",  "core.fsmonitor=false",
                                "-c",  "core.pager=cat",
                                "-c",  "core.hooksPath=/dev/null",
                                "-c",  "core.sshCommand=false",
                                "-c",  "gpg.program=false",
                                "-c",  "log.showSignature=false",
                                "-c",  "credential.helper=",
                                "-C",  repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions process;
  process.environment = git_environment(options.home);
  process.time_limit = options.time_limit;
  process.max_output = options.max_output;
  return run_process(argv, process);
}

std::string git_failure_text(const ProcessResult& result) {
  if (!result.started) return result.error;
  if (result.timed_out) return "git did not finish in time";
  if (result.output_truncated) return "git printed more output than allowed";
  std::string first = result.err.substr(0, result.err.find('\n'));
  if (first.empty()) first = "git exited with status " + std::to_string(result.exit_code);
  return first;
}

}  // namespace dm
