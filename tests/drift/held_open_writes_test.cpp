// The application's writers leave a tracked file that another program keeps open for writing
// as it is, say so for that file, and go on with the rest; the file's row keeps its text.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "drift/drift_fixture.h"
#include "support/writing_holder.h"
#include "util/path_guard.h"
#include "util/writer_lease.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;

class HeldOpenWrites : public test::DriftFixture {
 protected:
  void TearDown() override {
    set_writer_lease_seam({});
    test::DriftFixture::TearDown();
  }
  std::string held_text(const std::string& rel) const {
    return fmt::format("{} is open for writing in another program; left unwritten", display_path(web_ / rel));
  }
};

TEST_F(HeldOpenWrites, AnEditorSaveLeavesTheFileUnwrittenAndSaysSo) {
  const std::string before = read_file(web_ / "CLAUDE.md");
  test::WritingHolder holder(web_ / "CLAUDE.md");
  ASSERT_TRUE(holder.holding());
  set_writer_lease_seam([](int) {}, 0ms);
  const std::string file = (web_ / "CLAUDE.md").string();
  EXPECT_EQ(err("write_artifact_content", {{"filePath", file}, {"content", "# Web saved\n"}}),
            fmt::format("Failed to write {}: {}", file, held_text("CLAUDE.md")));
  EXPECT_EQ(read_file(web_ / "CLAUDE.md"), before);
  EXPECT_EQ(item("CLAUDE.md")["content_text"], before);
}

TEST_F(HeldOpenWrites, ALiftLeavesTheHeldFileUnwrittenAndWritesTheRest) {
  const std::string gemini = read_file(web_ / "GEMINI.md");
  test::WritingHolder holder(web_ / "GEMINI.md");
  ASSERT_TRUE(holder.holding());
  set_writer_lease_seam([](int) {}, 0ms);
  const Json lifted = ok("apply_lift", {{"items", Json::array({{{"rel_path", "GEMINI.md"}, {"content", "# G\n"}},
                                                               {{"rel_path", "CLAUDE.md"}, {"content", "# C\n"}}})},
                                        {"destProjectPath", web_.string()}});
  EXPECT_EQ(lifted["failed"], Json::array({{{"rel_path", "GEMINI.md"},
                                            {"error", fmt::format("Failed to write: {}", held_text("GEMINI.md"))}}}));
  EXPECT_EQ(lifted["copied"], Json::array({display_path(web_ / "CLAUDE.md")}));
  EXPECT_EQ(read_file(web_ / "GEMINI.md"), gemini);
  EXPECT_EQ(read_file(web_ / "CLAUDE.md"), "# C\n");
  EXPECT_EQ(item("GEMINI.md")["content_text"], gemini);
  EXPECT_EQ(item("CLAUDE.md")["content_text"], "# C\n");
}

// The other program closes the file as soon as the save first finds it open: the save goes ahead.
TEST_F(HeldOpenWrites, ASaveGoesAheadOnceTheOtherProgramClosesTheFile) {
  test::WritingHolder holder(web_ / "CLAUDE.md");
  ASSERT_TRUE(holder.holding());
  int refusals = 0;
  set_writer_lease_seam(
      [&](int n) {
        refusals = n;
        holder.close_now();
      },
      kWriterWait);
  ok("write_artifact_content", {{"filePath", (web_ / "CLAUDE.md").string()}, {"content", "# Web saved\n"}});
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(read_file(web_ / "CLAUDE.md"), "# Web saved\n");
  EXPECT_EQ(item("CLAUDE.md")["content_text"], "# Web saved\n");
}

}  // namespace
}  // namespace dm
