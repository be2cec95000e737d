// Shared set-up of the deployment and artifact command tests: a throwaway app with real
// library skills and project folders that already hold the user's own instruction files.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/swap_loop.h"
#include "support/test_env.h"

namespace dm::test {

namespace fs = std::filesystem;

// Sets a file's modification time to now + `offset_seconds` (links not followed).
inline void set_mtime(const fs::path& p, long offset_seconds) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += offset_seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

inline mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// User-written instruction files, as a team would have them before the first deploy.
inline constexpr std::string_view kUserAgents =
    "# Shop API\n\nRun `make test` before pushing.\nNever commit secrets; use the vault.\n";
inline constexpr std::string_view kUserGemini =
    "# Gemini notes\r\n\r\nPrefer small diffs.\r\nAsk before migrations.\r\n";
inline constexpr std::string_view kUserCopilot = "Use TypeScript strict mode. Tests live next to the code.";

class DeployFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    project_ = temp_.path() / "work" / "shop-api";
    write_file(project_ / "AGENTS.md", kUserAgents);
    write_file(project_ / "GEMINI.md", kUserGemini);
    write_file(project_ / ".github" / "copilot-instructions.md", kUserCopilot);
    write_file(project_ / "src" / "main.ts", "export {};\n");
  }

  // A library skill as a user would write it; returns the created record.
  Json skill(const std::string& name, const std::string& body, Json tags = Json::array(),
             Json triggers = Json::array()) {
    return ok("create_skill", {{"name", name},
                               {"description", "Use when working on " + name + "."},
                               {"body", body},
                               {"platforms", Json::array({"claude", "codex"})},
                               {"triggers", triggers},
                               {"tags", tags}});
  }

  std::string add(const std::string& platform, const fs::path& path, const std::string& name = "Shop API") {
    return ok("add_project", {{"name", name}, {"path", path.string()}, {"platform", platform}})["id"];
  }
  std::string add(const std::string& platform) { return add(platform, project_); }

  Json deploy(const std::string& skill_id, const std::string& project_id) {
    return ok("deploy_skill", {{"skillId", skill_id}, {"projectId", project_id}});
  }

  std::string compiled(const std::string& skill_id, const std::string& platform) {
    return ok("compile_skill_preview", {{"skillId", skill_id}, {"platform", platform}})["content"];
  }

  int64_t count(const std::string& sql) {
    auto db = state().lock_db();
    return db->query_int64(sql);
  }

  fs::path project_;
};

}  // namespace dm::test
