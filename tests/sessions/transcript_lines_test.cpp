#include <gtest/gtest.h>

#include <simdjson.h>

#include "sessions/transcript_lines.h"
#include "util/sha256.h"

namespace dm::sessions {
namespace {

using Kind = TranscriptEvent::Kind;

struct Expect {
  Kind kind;
  std::string text;
  std::optional<std::string> hash;  // for invocations
};

struct LineCase {
  const char* name;
  std::string line;
  bool valid;
  std::vector<Expect> events;
};

std::vector<TranscriptEvent> gather(const std::string& line, bool& valid) {
  simdjson::dom::parser parser;
  std::vector<TranscriptEvent> out;
  valid = gather_line_events(parser, line, false, out);
  return out;
}

TEST(SessionTranscriptLines, TableOfLines) {
  const std::string pdf_hash = sha256_hex(R"({"skill":"pdf"})");
  const std::vector<LineCase> cases = {
      {"string prompt",
       R"({"type":"user","sessionId":"s","message":{"content":"fix the login bug"}})",
       true,
       {{Kind::Prompt, "fix the login bug", {}}}},
      {"array prompt joins text items with line feeds",
       R"({"type":"user","message":{"content":[{"type":"text","text":"one"},{"text":"two"},{"type":"image"},{"type":"text","text":"three"}]}})",
       true,
       {{Kind::Prompt, "one\ntwo\nthree", {}}}},
      {"only tool results: no prompt",
       R"({"type":"user","message":{"content":[{"type":"tool_result","text":"x","content":"big"}]}})",
       true,
       {}},
      {"blank prompt", R"({"type":"user","message":{"content":"  \n\t "}})", true, {}},
      {"prompt kept untrimmed",
       R"({"type":"user","message":{"content":"  spaced  "}})",
       true,
       {{Kind::Prompt, "  spaced  ", {}}}},
      {"skill tool_use",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Skill","input":{"skill":"pdf"}}]}})",
       true,
       {{Kind::Invocation, "pdf", pdf_hash}}},
      {"name instead of skill",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"invoke_skill","input":{"name":"pdf"}}]}})",
       true,
       {{Kind::Invocation, "pdf", sha256_hex(R"({"name":"pdf"})")}}},
      {"null skill wins over name",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Skill","input":{"skill":null,"name":"pdf"}}]}})",
       true,
       {}},
      {"input hashed with sorted keys",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"ActivateSkill","input":{"z":1,"skill_name":"x","a":[true,null]}}]}})",
       true,
       {{Kind::Invocation, "x", sha256_hex(R"({"a":[true,null],"skill_name":"x","z":1})")}}},
      {"other tool names ignored",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"skill","input":{"skill":"pdf"}}]}})",
       true,
       {}},
      {"attachment skill",
       R"({"type":"system","attachment":{"toolName":"Skill","input":{"skill":"deploy"}}})",
       true,
       {{Kind::Invocation, "deploy", std::nullopt}}},
      {"attachment tool_name, empty skill",
       R"({"attachment":{"tool_name":"InvokeSkill","input":{"skill":""}}})",
       true,
       {{Kind::Invocation, "", std::nullopt}}},
      {"user line with an attachment gives both",
       R"({"type":"user","message":{"content":"run the release checklist"},"attachment":{"toolName":"Skill","input":{"skill":"rel"}}})",
       true,
       {{Kind::Prompt, "run the release checklist", {}}, {Kind::Invocation, "rel", std::nullopt}}},
      {"bad json", R"({"type":"user","message":{"content":"x")", false, {}},
      {"bad utf-8", "{\"type\":\"user\",\"message\":{\"content\":\"\xff\xfe prompt text here\"}}", false, {}},
      {"not an object", "[1,2,3]", true, {}},
  };
  for (const auto& c : cases) {
    bool valid = false;
    const auto events = gather(c.line, valid);
    EXPECT_EQ(valid, c.valid) << c.name;
    ASSERT_EQ(events.size(), c.events.size()) << c.name;
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, c.events[i].kind) << c.name;
      EXPECT_EQ(events[i].text, c.events[i].text) << c.name;
      if (c.events[i].kind == Kind::Invocation) {
        EXPECT_EQ(events[i].content_hash, c.events[i].hash) << c.name;
      }
    }
  }
}

TEST(SessionTranscriptLines, SessionAndTimestampOnlyWhenStrings) {
  bool valid;
  auto ev = gather(
      R"({"type":"user","sessionId":"abc","timestamp":"2026-01-02T03:04:05Z","message":{"content":"hello there friend"}})",
      valid);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].session_id, "abc");
  EXPECT_EQ(ev[0].timestamp, "2026-01-02T03:04:05Z");
  ev = gather(R"({"type":"user","sessionId":7,"timestamp":12,"message":{"content":"hello there friend"}})", valid);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].session_id, "");
  EXPECT_FALSE(ev[0].timestamp);
}

}  // namespace
}  // namespace dm::sessions
