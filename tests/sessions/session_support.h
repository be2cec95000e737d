// Shared pieces of the session-analytics tests: an application on a throwaway home with the
// analyser switched on, and small writers for transcripts and rows.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/test_env.h"

namespace dm::test {

class SessionFixture : public AppFixture {
 protected:
  void SetUp() override {
    // Cursor's stores are looked for under the configuration folder, which the fixture keeps
    // in the test home (home/.config).
    AppFixture::SetUp();
    ok("set_session_analyzer_enabled", {{"enabled", true}});
  }
  std::filesystem::path projects_root() const { return home() / ".claude" / "projects"; }

  // A transcript folder for a project path (every "/" as "-"), created with the project.
  std::filesystem::path transcript_dir(const std::filesystem::path& project) {
    std::filesystem::create_directories(project);
    std::string name = project.string();
    for (char& c : name)
      if (c == '/') c = '-';
    const auto dir = projects_root() / name;
    std::filesystem::create_directories(dir);
    return dir;
  }

  static void append(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << text;
  }

  int64_t count(const std::string& sql) { return state().lock_db()->query_int64(sql); }
};

// One user line of a transcript.
inline std::string user_line(const std::string& session, const std::string& text,
                             const std::string& ts = "2026-03-01T10:00:00Z") {
  Json j = {
      {"type", "user"}, {"sessionId", session}, {"timestamp", ts}, {"message", {{"role", "user"}, {"content", text}}}};
  return j.dump() + "\n";
}

// One assistant line calling a skill.
inline std::string skill_line(const std::string& session, const std::string& skill,
                              const std::string& ts = "2026-03-01T10:00:05Z") {
  Json j = {{"type", "assistant"},
            {"sessionId", session},
            {"timestamp", ts},
            {"message",
             {{"content", Json::array({{{"type", "tool_use"}, {"name", "Skill"}, {"input", {{"skill", skill}}}}})}}}};
  return j.dump() + "\n";
}

}  // namespace dm::test
