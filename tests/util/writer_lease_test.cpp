// A write through the door to project files never replaces a file that another program still
// has open for writing: it waits for the program to close it and, when it does not, leaves the
// file as it is and says so.
#include "util/writer_lease.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_env.h"
#include "support/writing_holder.h"
#include "util/path_guard.h"
#include "util/project_files.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

class WritesWaitForWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = fs::canonical(temp_.path()) / "proj";
    write_file(project_ / "AGENTS.md", "# before\n");
  }
  void TearDown() override { set_writer_lease_seam({}); }

  ProjectFolder open() const { return ProjectFolder::open_resolved(project_, false); }

  test::TempDir temp_;
  fs::path project_;
};

// Held open the whole wait (cut to nothing here: the outcome does not depend on its length), the
// file keeps its bytes and no temporary stays behind, whether it is named or reached through a link.
TEST_F(WritesWaitForWriters, AFileKeptOpenForWritingIsLeftUnwrittenAndSaysSo) {
  fs::create_symlink("AGENTS.md", project_ / "CLAUDE.md");
  for (const std::string rel : {"AGENTS.md", "CLAUDE.md"}) {
    SCOPED_TRACE(rel);
    test::WritingHolder holder(project_ / "AGENTS.md");
    ASSERT_TRUE(holder.holding());
    int refusals = 0;
    set_writer_lease_seam([&](int n) { refusals = n; }, 0ms);
    try {
      open().write(rel, "# after\n");
      ADD_FAILURE() << "the write replaced a file open for writing";
    } catch (const ProjectFileError& e) {
      EXPECT_EQ(e.fault(), ProjectFileFault::HeldOpen);
      EXPECT_EQ(std::string(e.what()), fmt::format("{} is open for writing in another program; left unwritten",
                                                   display_path(project_ / "AGENTS.md")));
    }
    EXPECT_GE(refusals, 1);
    EXPECT_EQ(read_file(project_ / "AGENTS.md"), "# before\n");
    EXPECT_EQ(test::tree(project_), (std::vector<std::string>{"AGENTS.md", "CLAUDE.md"}));
  }
}

// The writer closes the file when the write first finds it open: the write then goes ahead
// within the usual wait.
TEST_F(WritesWaitForWriters, TheWriteGoesAheadOnceTheWriterClosesTheFile) {
  test::WritingHolder holder(project_ / "AGENTS.md");
  ASSERT_TRUE(holder.holding());
  int refusals = 0;
  set_writer_lease_seam(
      [&](int n) {
        refusals = n;
        holder.close_now();
      },
      kWriterWait);
  open().write("AGENTS.md", "# after\n");
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(read_file(project_ / "AGENTS.md"), "# after\n");
}

// Only a writer holds a write back: a reader, a new file and a write told not to wait go ahead
// without a single refusal.
TEST_F(WritesWaitForWriters, NothingButAnOpenWriterHoldsAWriteBack) {
  int refusals = 0;
  set_writer_lease_seam([&](int n) { refusals = n; }, 0ms);

  const UniqueFd reader(::open((project_ / "AGENTS.md").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(reader.get(), 0);
  open().write("AGENTS.md", "# read meanwhile\n");
  EXPECT_EQ(read_file(project_ / "AGENTS.md"), "# read meanwhile\n");

  open().write("docs/NEW.md", "# new\n");
  EXPECT_EQ(read_file(project_ / "docs" / "NEW.md"), "# new\n");

  test::WritingHolder holder(project_ / "AGENTS.md");
  ASSERT_TRUE(holder.holding());
  WriteOptions unwaited;
  unwaited.wait_for_writers = false;
  open().write("AGENTS.md", "# not waited for\n", unwaited);
  EXPECT_EQ(read_file(project_ / "AGENTS.md"), "# not waited for\n");
  EXPECT_EQ(refusals, 0);
}

}  // namespace
}  // namespace dm
