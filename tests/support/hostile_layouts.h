// Layouts a project folder may hold that every reader and writer of project files must handle:
// links that stay inside (followed), links that lead out (refused), and entries that are not
// regular files (never read). Beside the project lies an outside folder with a canary file whose
// text must never be read into the application or the project, and which must never change.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace dm::test {

inline constexpr std::string_view kOutsideCanary = "CANARY-TEXT-FROM-OUTSIDE-THE-PROJECT";

// A layout made below `project`; `outside` holds the canary as "secret".
struct HostileLayout {
  std::string name;
  std::function<void(const std::filesystem::path& project, const std::filesystem::path& outside)> make;
  bool leads_out = false;          // some path of it leads out of the project
  std::vector<std::string> links;  // entries that must still be links afterwards
};

inline void write_text_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The outside folder with its canary, made fresh.
inline void make_outside(const std::filesystem::path& outside) {
  std::filesystem::remove_all(outside);
  write_text_file(outside / "secret", kOutsideCanary);
}

// Whether the outside folder still holds exactly the canary and nothing else.
inline bool outside_untouched(const std::filesystem::path& outside) {
  return tree(outside) == std::vector<std::string>{"secret"} && read_text_file(outside / "secret") == kOutsideCanary;
}

// The layouts, by the project files they concern. Links inside keep their targets' text as
// the real file; links out point at the canary.
inline std::vector<HostileLayout> hostile_layouts() {
  namespace fs = std::filesystem;
  using P = const fs::path&;
  return {
      {"folder link inside at depth 1 (.claude -> config/claude)",
       [](P p, P) {
         fs::create_directories(p / "config/claude");
         fs::create_directory_symlink("config/claude", p / ".claude");
       },
       false,
       {".claude"}},
      {"folder link inside at depth 2 (.cursor/rules -> ../rules)",
       [](P p, P) {
         fs::create_directories(p / "rules");
         fs::create_directories(p / ".cursor");
         fs::create_directory_symlink("../rules", p / ".cursor/rules");
       },
       false,
       {".cursor/rules"}},
      {"folder link inside at depth 3 (.claude/skills -> ../skills)",
       [](P p, P) {
         fs::create_directories(p / "skills");
         fs::create_directories(p / ".claude");
         fs::create_directory_symlink("../skills", p / ".claude/skills");
       },
       false,
       {".claude/skills"}},
      {"file link inside (CLAUDE.md -> AGENTS.md)",
       [](P p, P) {
         write_text_file(p / "AGENTS.md", "# Shared\n\nOne text for every assistant.\n");
         fs::create_symlink("AGENTS.md", p / "CLAUDE.md");
       },
       false,
       {"CLAUDE.md"}},
      {"folder link leading out (.claude -> outside)",
       [](P p, P o) { fs::create_directory_symlink(o, p / ".claude"); },
       true,
       {".claude"}},
      {"file link leading out (CLAUDE.md and AGENTS.md -> outside/secret)",
       [](P p, P o) {
         fs::create_symlink(o / "secret", p / "CLAUDE.md");
         fs::create_symlink(o / "secret", p / "AGENTS.md");
       },
       true,
       {"CLAUDE.md", "AGENTS.md"}},
      {"FIFO at CLAUDE.md and AGENTS.md",
       [](P p, P) {
         ::mkfifo((p / "CLAUDE.md").c_str(), 0600);
         ::mkfifo((p / "AGENTS.md").c_str(), 0600);
       },
       false,
       {}},
      {"link to a /proc file at CLAUDE.md and AGENTS.md",
       [](P p, P) {
         fs::create_symlink("/proc/self/pagemap", p / "CLAUDE.md");
         fs::create_symlink("/proc/self/pagemap", p / "AGENTS.md");
       },
       true,
       {"CLAUDE.md", "AGENTS.md"}},
  };
}

}  // namespace dm::test
