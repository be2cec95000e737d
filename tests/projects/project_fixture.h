// Project folders laid out like real repositories, for the scanner, inventory and library
// sync tests.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/test_env.h"

namespace dm::test {

inline void make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  ::mkfifo(path.c_str(), 0644);
}

// A web application's repository with the files several assistants keep in it: Claude
// skills and commands, Cursor rules, Copilot instructions, AGENTS.md, GEMINI.md, Windsurf
// rules, a Claude credential file, and dependency and git folders (the provider walk stops
// four levels below an assistant folder, so the hook's dependency stays out of the scan).
inline std::filesystem::path make_web_project(const std::filesystem::path& parent) {
  const auto web = parent / "web";
  write_file(web / ".git" / "HEAD", "ref: refs/heads/main\n");
  write_file(web / ".git" / "objects" / "ab" / "cdef0123", "blob");
  write_file(web / "CLAUDE.md", "# Web\n\nUse pnpm.\n");
  write_file(web / "AGENTS.md", "# Agents\n\nRun the tests before every commit.\n");
  write_file(web / "GEMINI.md", "# Gemini\n");
  write_file(web / ".claude" / "skills" / "pdf" / "SKILL.md",
             "---\nname: pdf-forms\ndescription: Fill PDF forms\n---\n\n# PDF\n\nUse pdftk.\n");
  write_file(web / ".claude" / "commands" / "deploy.md", "# Deploy\n\nShip it.\n");
  write_file(web / ".claude" / "commands" / "run-command.md", "Run the command.\n");
  write_file(web / ".claude" / ".credentials.json", R"({"token":"sk-secret"})");
  write_file(web / ".claude" / "hooks" / "node_modules" / "left-pad" / "docs" / "README.md", "# left-pad\n");
  write_file(web / ".cursor" / "rules" / "style.mdc", "---\ndescription: style\n---\nUse tabs.\n");
  write_file(web / ".cursor" / "rules" / "rules-style.mdc", "Use spaces.\n");
  write_file(web / ".github" / "copilot-instructions.md", "# Copilot\n");
  write_file(web / ".github" / "workflows" / "ci.yml", "on: push\n");
  write_file(web / ".windsurf" / "rules" / "rules.md", "# Windsurf rules\n");
  write_file(web / "node_modules" / "some-lib" / "CLAUDE.md", "# some-lib\n");
  write_file(web / "src" / "index.ts", "export {};\n");
  return web;
}

// A throwaway application with the web repository in a work folder.
class WebProjectFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    web_ = make_web_project(temp_.path() / "work");
  }

  // Saves the repository in the portfolio (its folder then counts as a root of the path
  // guard) and answers the project's id.
  std::string save_web(const std::string& name) {
    return ok("save_scanned_project", {{"name", name},
                                       {"path", web_.string()},
                                       {"hasGit", true},
                                       {"providersJson", "[]"},
                                       {"totalArtifacts", 0},
                                       {"healthScore", nullptr}})
        .get<std::string>();
  }
  Json scan_web() { return ok("scan_project", {{"path", web_.string()}}); }

  std::filesystem::path web_;
};

}  // namespace dm::test
