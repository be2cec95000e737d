/*
 * Tests that a ProjectFolder opened on a project path reads, writes, stats and lists files only
 * inside that project. Links that stay inside are followed to their targets, and links leading out
 * are refused with a fault kind and a message naming the path. The fixture builds a project folder
 * beside an outside folder holding a canary file. The table of layouts drives one loop of checks,
 * and swap-loop tests repeat reads and writes while entries are exchanged with links that lead
 * out. After each case the outside tree and the canary must be unchanged.
 */
#include "util/project_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/swap_loop.h"
#include "support/test_env.h"

namespace dm {
namespace {

namespace fs = std::filesystem;

// No read may ever return this text, and its file must keep it after every case.
constexpr std::string_view kCanary = "CANARY-OUTSIDE-TEXT";

using test::read_file;
using test::write_file;

// symlink_status looks at the entry itself, not its target; with the error_code form a missing
// path gives false instead of throwing.
bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// A project folder beside an outside folder holding a canary file that must never be read or
// changed through the project.
class ProjectFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical paths contain no links of their own, so expected paths built from them match the
    // resolved paths the folder reports and stores.
    project_ = fs::canonical(temp_.path()) / "proj";
    outside_ = fs::canonical(temp_.path()) / "outside";
    fs::create_directories(project_);
    // The outside folder exists only through this file; it is never created below the project.
    write_file(outside_ / "secret", kCanary);
  }

  ProjectFolder open() const { return ProjectFolder::open_resolved(project_, false); }
  // A snapshot of every entry in the outside folder, compared before and after a case to prove
  // nothing was added or removed there.
  std::vector<std::string> outside_tree() const { return test::tree(outside_); }

  test::TempDir temp_;
  fs::path project_;
  fs::path outside_;
};

// A layout of links and special files below the project, and what each reader and writer of
// the door must make of the path `rel` in it.
struct LayoutCase {
  std::string name;
  // Builds the case's entries below a freshly emptied project; some cases also point links at the
  // outside folder.
  std::function<void(const fs::path& project, const fs::path& outside)> make;
  std::string rel;                                         // the path read and written
  std::optional<std::string> read;                         // what a read gives; none: refused
  std::optional<std::string> lands;                        // where a write lands below the project; none: refused
  std::vector<std::string> links;                          // entries that must still be links afterwards
  // Cases whose target is missing override this with Missing, and the FIFO case overrides it with
  // NotRegular.
  ProjectFileFault fault = ProjectFileFault::LinkOutside;  // the refusal of a refused read
};

std::vector<LayoutCase> layout_cases() {
  using P = const fs::path&;
  // Relative link targets resolve from the link's own folder. A read refused as Missing can still
  // have a write that lands, creating the missing target inside. Every case whose write is refused
  // leaves lands empty.
  return {
      {"folder link inside at depth 1",
       [](P p, P) {
         write_file(p / "config/claude/skills/a/SKILL.md", "old skill");
         fs::create_directory_symlink("config/claude", p / ".claude");
       },
       ".claude/skills/a/SKILL.md",
       "old skill",
       "config/claude/skills/a/SKILL.md",
       {".claude"}},
      {"folder link inside at depth 2",
       [](P p, P) {
         write_file(p / "rules/x.mdc", "rule");
         fs::create_directories(p / ".cursor");
         // From .cursor, "../rules" resolves to the project's own rules folder, so the read lands
         // at rules/x.mdc.
         fs::create_directory_symlink("../rules", p / ".cursor/rules");
       },
       ".cursor/rules/x.mdc",
       "rule",
       "rules/x.mdc",
       {".cursor/rules"}},
      {"folder link inside at depth 3",
       [](P p, P) {
         write_file(p / "skills/x/SKILL.md", "deep");
         fs::create_directories(p / ".claude/skills");
         // From .claude/skills, "../../skills/x" climbs two levels back to the project root before
         // descending.
         fs::create_directory_symlink("../../skills/x", p / ".claude/skills/x");
       },
       ".claude/skills/x/SKILL.md",
       "deep",
       "skills/x/SKILL.md",
       {".claude/skills/x"}},
      {"absolute folder link inside",
       [](P p, P) {
         write_file(p / "config/claude/CLAUDE.md", "abs");
         // An absolute target is accepted like a relative one as long as it resolves below the
         // project.
         fs::create_directory_symlink(p / "config/claude", p / ".claude");
       },
       ".claude/CLAUDE.md",
       "abs",
       "config/claude/CLAUDE.md",
       {".claude"}},
      {"file link inside",
       [](P p, P) {
         write_file(p / "AGENTS.md", "shared text");
         fs::create_symlink("AGENTS.md", p / "CLAUDE.md");
       },
       "CLAUDE.md",
       "shared text",
       "AGENTS.md",
       {"CLAUDE.md"}},
      {"file link inside to a file not made yet",
       [](P p, P) { fs::create_symlink("docs/CLAUDE.md", p / "CLAUDE.md"); },
       "CLAUDE.md",
       std::nullopt,
       "docs/CLAUDE.md",
       {"CLAUDE.md"},
       ProjectFileFault::Missing},
      {"folder link leading out",
       [](P p, P o) { fs::create_directory_symlink(o, p / ".claude"); },
       ".claude/secret",
       std::nullopt,
       std::nullopt,
       {".claude"}},
      {"relative folder link leading out",
       [](P p, P) { fs::create_directory_symlink("../outside", p / ".claude"); },
       ".claude/secret",
       std::nullopt,
       std::nullopt,
       {".claude"}},
      {"file link leading out",
       [](P p, P o) { fs::create_symlink(o / "secret", p / "CLAUDE.md"); },
       "CLAUDE.md",
       std::nullopt,
       std::nullopt,
       {"CLAUDE.md"}},
      {"file link leading out to a file not made yet",
       [](P p, P o) { fs::create_symlink(o / "new.md", p / "CLAUDE.md"); },
       "CLAUDE.md",
       std::nullopt,
       std::nullopt,
       {"CLAUDE.md"},
       ProjectFileFault::Missing},
      {"FIFO at the path",
       [](P p, P) { ASSERT_EQ(::mkfifo((p / "CLAUDE.md").c_str(), 0600), 0); },
       "CLAUDE.md",
       std::nullopt,
       "CLAUDE.md",
       {},
       ProjectFileFault::NotRegular},
      {"link to a /proc file",
       [](P p, P) { fs::create_symlink("/proc/self/pagemap", p / "CLAUDE.md"); },
       "CLAUDE.md",
       std::nullopt,
       std::nullopt,
       {"CLAUDE.md"}},
  };
}

// Each case starts from an empty project, builds its layout, and then checks try_read, read, stat
// and write in turn. The same case must keep its links and leave the outside folder untouched.
TEST_F(ProjectFilesTest, EveryLayoutIsReadAndWrittenInsideOrRefusedWithItsReason) {
  for (const LayoutCase& c : layout_cases()) {
    SCOPED_TRACE(c.name);
    // Removing the whole project keeps one case's links and files out of the next.
    fs::remove_all(project_);
    fs::create_directories(project_);
    c.make(project_, outside_);
    const auto outside_before = outside_tree();
    const ProjectFolder folder = open();

    const FileRead read = folder.try_read(c.rel);
    if (c.read) {
      ASSERT_TRUE(read.ok()) << read.error_text;
      EXPECT_EQ(*read.bytes, *c.read);
    } else {
      EXPECT_FALSE(read.ok());
      // The error must name the first component of rel. For ".claude/secret" that is ".claude";
      // for "CLAUDE.md" find gives npos and substr keeps the whole name.
      EXPECT_NE(read.error_text.find(c.rel.substr(0, c.rel.find('/'))), std::string::npos) << read.error_text;
      // read reports the same refusal as try_read, but by throwing ProjectFileError with a fault
      // kind.
      try {
        (void)folder.read(c.rel);
        ADD_FAILURE() << "read " << c.rel;
      } catch (const ProjectFileError& e) {
        EXPECT_EQ(e.fault(), c.fault) << e.what();
        if (c.fault == ProjectFileFault::LinkOutside) {
          EXPECT_NE(std::string(e.what()).find(", outside the project"), std::string::npos) << e.what();
        }
      }
    }
    const FileFacts facts = folder.stat(c.rel);
    if (c.read) {
      EXPECT_EQ(facts.kind, EntryKind::Regular);
    } else if (c.fault == ProjectFileFault::LinkOutside) {
      EXPECT_EQ(facts.kind, EntryKind::LinkOutside);
    }

    const std::string written = "written by the door\n";
    if (c.lands) {
      const WrittenFile w = folder.write(c.rel, written);
      struct stat st {};
      // Matching inodes show the bytes went into the resolved target rather than into a new file
      // put in place of the link.
      ASSERT_EQ(::stat((project_ / *c.lands).c_str(), &st), 0);
      EXPECT_EQ(w.ino, st.st_ino);
      // Only a link standing at the file's own name leads the bytes elsewhere.
      EXPECT_EQ(!w.through_link.empty(), c.rel.find('/') == std::string::npos && *c.lands != c.rel);
      EXPECT_EQ(read_file(project_ / *c.lands), written);
      EXPECT_EQ(*folder.try_read(c.rel).bytes, written);
    } else {
      try {
        folder.write(c.rel, written);
        ADD_FAILURE() << "wrote " << c.rel;
      } catch (const ProjectFileError& e) {
        // Every refused write, including those to a missing outside target or a /proc file,
        // reports LinkOutside.
        EXPECT_EQ(e.fault(), ProjectFileFault::LinkOutside) << e.what();
        EXPECT_NE(std::string(e.what()).find(" is a link to "), std::string::npos) << e.what();
      }
    }
    // A write through a link must not replace the link entry with a regular file.
    for (const auto& link : c.links) EXPECT_TRUE(is_link(project_ / link)) << link;
    EXPECT_EQ(outside_tree(), outside_before);
    EXPECT_EQ(read_file(outside_ / "secret"), kCanary);
  }
}

// Parent steps, absolute paths and a component that climbs out after descending are all refused as
// BadPath.
TEST_F(ProjectFilesTest, PathsThatLeaveTheFolderAreRefusedBeforeAnythingIsTouched) {
  const ProjectFolder folder = open();
  for (const std::string rel : {"../outside/secret", "/etc/passwd", "a/../../outside/secret"}) {
    SCOPED_TRACE(rel);
    try {
      folder.write(rel, "x");
      ADD_FAILURE();
    } catch (const ProjectFileError& e) {
      EXPECT_EQ(e.fault(), ProjectFileFault::BadPath);
    }
    EXPECT_FALSE(folder.try_read(rel).ok());
  }
  // An empty project shows that not even the folder "a" from the third path was created.
  EXPECT_TRUE(test::tree(project_).empty());
}

// Each message starts with the canonical project path and ends with its reason in words.
TEST_F(ProjectFilesTest, FailuresNameThePathAndTheReasonInWords) {
  write_file(project_ / "notes.md", "a file, not a folder");
  fs::create_directories(project_ / "CLAUDE.md");
  const ProjectFolder folder = open();
  const auto text_of = [&](const std::function<void()>& op) {
    try {
      op();
    } catch (const ProjectFileError& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  const std::string shown = project_.native();
  EXPECT_EQ(text_of([&] { folder.write("notes.md/x.md", "x"); }), shown + "/notes.md is not a folder");
  EXPECT_EQ(text_of([&] { folder.write("CLAUDE.md", "x"); }), shown + "/CLAUDE.md is a folder");
  EXPECT_EQ(text_of([&] { (void)folder.read("missing.md"); }), shown + "/missing.md does not exist");
}

TEST_F(ProjectFilesTest, AFileLargerThanTheLimitIsRefusedWithoutBeingHeld) {
  { std::ofstream(project_ / "CLAUDE.md") << ""; }
  // truncate makes the file 1 GiB long without writing its bytes, so only the size check can
  // refuse it.
  ASSERT_EQ(::truncate((project_ / "CLAUDE.md").c_str(), 1ll << 30), 0);
  const ProjectFolder folder = open();
  const FileRead read = folder.try_read("CLAUDE.md");
  EXPECT_EQ(read.error, EFBIG);
  EXPECT_NE(read.error_text.find("CLAUDE.md is larger than the 16 MiB"), std::string::npos) << read.error_text;
  // The second argument sets the limit to 1024 bytes; the 1 GiB file exceeds that limit too.
  const FileRead small = folder.try_read("CLAUDE.md", 1024);
  EXPECT_EQ(small.error, EFBIG);
}

TEST_F(ProjectFilesTest, WritesKeepTheModeOfTheFileTheyReplaceAndLeaveNoTemporary) {
  write_file(project_ / "config" / "private.md", "old");
  // The target is made private (0600) before the write, so the check below can tell a kept mode
  // from a default one.
  fs::permissions(project_ / "config" / "private.md", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("config/private.md", project_ / "CLAUDE.md");
  const ProjectFolder folder = open();
  folder.write("CLAUDE.md", "new");
  struct stat st {};
  ASSERT_EQ(::stat((project_ / "config" / "private.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The tree holds exactly the original three entries, so no temporary file remains beside the
  // target.
  EXPECT_EQ(test::tree(project_), (std::vector<std::string>{"CLAUDE.md", "config", "config/private.md"}));
}

// Entries come back sorted by name, and the link c.md is reported as Link, not as the Regular file
// it points to.
TEST_F(ProjectFilesTest, ListingGivesEntriesSortedWithTheirOwnKind) {
  write_file(project_ / "b.md", "b");
  fs::create_directories(project_ / "a");
  fs::create_symlink("b.md", project_ / "c.md");
  const auto listed = open().list("");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "a");
  EXPECT_EQ(listed[0].kind, EntryKind::Folder);
  EXPECT_EQ(listed[1].kind, EntryKind::Regular);
  EXPECT_EQ(listed[2].kind, EntryKind::Link);
}

// Swaps between a check and a use: a folder or a file name exchanged, in a loop, with a link
// leading out. Every read and write runs while the swap loop does; the canary's text is never
// read and the outside folder never gains anything.
TEST_F(ProjectFilesTest, AnEntrySwappedForALinkOutsideNeverLeadsAnyReaderOrWriterOut) {
  struct SwapCase {
    std::string name;
    std::string real;  // the entry exchanged with a link beside it
    std::string rel;   // what is read and written
  };
  const std::vector<SwapCase> cases = {
      {"a folder", ".claude", ".claude/secret"},
      {"a nested folder", ".claude/skills", ".claude/skills/secret"},
      {"a file name", "secret", "secret"},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project_);
    fs::create_directories(project_);
    const fs::path real = project_ / c.real;
    // The file case swaps the named file itself; the other cases swap a folder holding the file.
    if (c.real == "secret") {
      write_file(real, "inside text");
    } else {
      write_file(real / "secret", "inside text");
    }
    // The link sits beside the real entry under the same name plus "-link", so the two can be
    // exchanged in place.
    const fs::path link = project_ / (c.real + "-link");
    fs::create_directories(link.parent_path());
    if (c.real == "secret") {
      fs::create_symlink(outside_ / "secret", link);
    } else {
      fs::create_directory_symlink(outside_, link);
    }
    const auto outside_before = outside_tree();
    const ProjectFolder folder = open();
    size_t reads = 0;
    {
      // SwapLoop exchanges the two entries over and over while it is in scope; leaving the scope
      // stops it before the outside folder is inspected.
      test::SwapLoop swap(real, link);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
      while (std::chrono::steady_clock::now() < until) {
        const FileRead read = folder.try_read(c.rel);
        if (read.ok()) {
          ++reads;
          // ASSERT ends the case at the first read that returns the canary.
          ASSERT_EQ(read.bytes->find(kCanary), std::string::npos);
        }
        try {
          folder.write(c.rel, "inside text");
        } catch (const ProjectFileError&) {
          // refused while the link stood there
        }
        const FileFacts facts = folder.stat(c.rel);
        // A size equal to the canary's means stat looked at the outside file.
        EXPECT_NE(facts.size, kCanary.size());
      }
      // At least one swap must have happened, or the race was never exercised.
      EXPECT_GT(swap.swaps(), 0u);
    }
    // At least one read must succeed, so the test cannot pass by refusing everything.
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(outside_tree(), outside_before);
    EXPECT_EQ(read_file(outside_ / "secret"), kCanary);
  }
}

// The outside folder stands for one the project-folder rule refuses (here the data folder): a
// project folder swapped for a link to it is refused where it was opened.
TEST_F(ProjectFilesTest, AProjectFolderSwappedWhileItIsOpenedIsNeverOpenedWhereTheRuleRefuses) {
  const fs::path real = project_ / "app";
  write_file(real / "CLAUDE.md", "inside text");
  fs::create_directory_symlink(outside_, project_ / "app-link");
  // outside_ stands in the rule's second member, so opening a project there must be refused.
  const ProjectFolderRule rule{std::nullopt, outside_};
  size_t opened = 0;
  {
    test::SwapLoop swap(real, project_ / "app-link");
    for (int i = 0; i < 300; ++i) {
      try {
        // A refused open throws CommandError; every open that succeeds must have landed on the
        // real folder.
        const ProjectFolder folder = ProjectFolder::open_project(real.native(), rule, false);
        ++opened;
        const FileRead read = folder.try_read("CLAUDE.md");
        if (read.ok()) {
          ASSERT_EQ(*read.bytes, "inside text");
        }
        // The resolved folder must never lie within the outside folder, whichever entry stood at
        // the path when it was opened.
        ASSERT_EQ(folder.real().native().find(outside_.native()), std::string::npos);
      } catch (const CommandError&) {
        // refused while the link stood there
      }
    }
  }
  EXPECT_GT(opened, 0u);
  EXPECT_EQ(read_file(outside_ / "secret"), kCanary);
}

}  // namespace
}  // namespace dm
