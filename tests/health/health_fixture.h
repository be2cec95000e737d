// Shared set-up of the health tests: files written with their folders, real git
// repositories made in the test folder, and a project folder shaped like a real repository.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/git.h"
#include "util/process.h"

namespace dm::test {

namespace fs = std::filesystem;

inline void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs git for the test itself (making repositories), with a fixed identity; `environment`
// adds variables such as fixed commit dates.
inline void git(const fs::path& repo, std::vector<std::string> args, const std::vector<std::string>& environment = {}) {
  std::vector<std::string> argv{"git",
                                "-C",
                                repo.string(),
                                "-c",
                                "user.name=Test",
                                "-c",
                                "user.email=t@example.com",
                                "-c",
                                "commit.gpgsign=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.environment = git_environment();
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  const ProcessResult r = run_process(argv, options);
  ASSERT_TRUE(r.succeeded()) << args.front() << ": " << r.err;
}

// A repository whose history holds one empty commit per subject, oldest first.
inline void make_repo(const fs::path& dir, const std::vector<std::string>& subjects) {
  fs::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
  // Messages go through a file: one argument may not exceed 128 KiB.
  const fs::path message = dir / ".git" / "test-message";
  for (const auto& s : subjects) {
    put(message, s);
    git(dir, {"commit", "-q", "--allow-empty", "--allow-empty-message", "--cleanup=verbatim", "-F", message.string()});
  }
}

// Sets a file's modification time to now + `offset_seconds`.
inline void shift_mtime(const fs::path& p, long offset_seconds) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += offset_seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A project shaped like a real repository: CLAUDE.md and AGENTS.md with different texts,
// Cursor rules with and without frontmatter, a Codex skill, a .gitignore without a final
// newline, tests and an .editorconfig, and a history of two conventional subjects out of four.
inline std::string rich_claude_md() {
  std::string text =
      "# Shop API\n\n## Build and test\nRun `npm test` before every push; `npm run build` makes the bundle.\n\n"
      "## Project layout\nHandlers live in src/handlers, one module per resource.\n\n"
      "## Code style\nUse the existing naming: verbs for functions, nouns for records.\n\n## Notes\n";
  for (int i = 0; i < 12; ++i) text += "- Keep each handler small and return typed errors to the caller.\n";
  return text;
}

inline void make_shop_project(const fs::path& root) {
  put(root / "CLAUDE.md", rich_claude_md());
  put(root / "AGENTS.md", "# Agents\n\nAsk before touching the payment module.\n");
  put(root / ".cursor/rules/testing.mdc",
      "---\ndescription: Testing rules\nglobs: [\"tests/**\", \"src/**/*.test.ts\"]\nalwaysApply: false\n---\n\n"
      "Write a test for every fix.\n");
  put(root / ".cursor/rules/legacy.mdc", "Prefer small diffs.\n");
  put(root / ".codex/skills/release/SKILL.md",
      "---\nname: release\ndescription: Cut a release\n---\n\nTag and push.\n");
  put(root / ".gitignore", "node_modules\n.env");
  put(root / ".editorconfig", "root = true\n");
  fs::create_directories(root / "tests");
  make_repo(root, {"feat: add cart", "Update readme", "fix(api): null total", "wip"});
}

}  // namespace dm::test
