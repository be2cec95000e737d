// Session drift hints hash deployed skill files through the door below the allowed root that
// holds them: a link inside the project is followed, while a link that leads out, a FIFO or a
// /proc file is never read and counts as missing.
#include <gtest/gtest.h>

#include <string>

#include "sessions/session_support.h"
#include "support/hostile_reads.h"
#include "util/sha256.h"

namespace dm::test {
namespace {

namespace fs = std::filesystem;

class SessionHostileHints : public SessionFixture {
 protected:
  void hashed_use(const std::string& skill) {
    state()
        .lock_db()
        ->prepare(
            "INSERT INTO session_skill_invocations (id, skill_id, project_path, provider, session_id, invoked_at, "
            "content_hash, transcript_path) VALUES (?1, ?1, '/p', 'claude', 's', '2026-01-01T00:00:00Z', 'feed', "
            "'/t')")
        .bind_all(skill)
        .execute();
  }
};

TEST_F(SessionHostileHints, EachLayoutIsHashedInsideAndMissingWhereItLeadsOut) {
  int n = 0;
  for (const HostileLayout& layout : hostile_layouts()) {
    SCOPED_TRACE(layout.name);
    const fs::path base = temp_.path() / "work" / std::to_string(n++);
    const fs::path project = base / "project";
    const fs::path outside = base / "outside";
    fs::create_directories(project);
    make_outside(outside);
    layout.make(project, outside);
    fill_probed_files(project, outside);
    const auto outside_before = tree_with_texts(outside);
    // A portfolio project's folder is one of the roots the hints may read below.
    ok("save_scanned_project", {{"name", "p"},
                                {"path", project.string()},
                                {"hasGit", false},
                                {"providersJson", "[]"},
                                {"totalArtifacts", 0},
                                {"healthScore", nullptr}});
    Json files = Json::object();
    for (const auto& rel : kProbedFiles) {
      const std::string skill = std::to_string(n) + ":" + rel;
      hashed_use(skill);
      files[skill] = (project / rel).string();
    }
    const Json hints = ok("get_session_drift_hints", {{"skillFiles", files}});
    for (const auto& rel : kProbedFiles) {
      SCOPED_TRACE(rel);
      Json hint;
      for (const auto& h : hints)
        if (h["file_path"] == (project / rel).string()) hint = h;
      ASSERT_FALSE(hint.is_null());
      if (expected_reach(project, rel) == Reach::Readable) {
        EXPECT_EQ(hint["kind"], "edited_since_last_run");
        EXPECT_EQ(hint["current_hash"], sha256_hex(read_text_file(project / rel)));
      } else {
        EXPECT_EQ(hint["kind"], "missing_since_last_run");
        EXPECT_EQ(hint["current_hash"], "");
      }
    }
    const std::string replies = dump_json(hints);
    EXPECT_EQ(replies.find(sha256_hex(canary_text())), std::string::npos);
    EXPECT_EQ(replies.find(sha256_hex(kOutsideCanary)), std::string::npos);
    EXPECT_EQ(tree_with_texts(outside), outside_before);
    EXPECT_TRUE(links_kept(layout, project));
  }
}

}  // namespace
}  // namespace dm::test
