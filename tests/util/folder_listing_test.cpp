/*
 * Checks sorted_entries, which lists a folder's entries ordered by the raw bytes of their names
 * and reports failure through an error_code rather than an exception. The first test plants files
 * and a subfolder and compares the names; the second gives a missing path and a regular file, each
 * of which must list nothing with ec set.
 */
#include "util/folder_listing.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_env.h"

namespace dm {
namespace {

namespace fs = std::filesystem;

TEST(FolderListing, EntriesComeInByteOrderOfTheirNames) {
  test::TempDir dir;
  // Upper case sorts before lower case, a dot before letters, and UTF-8 after ASCII.
  for (const char* name : {"b.md", "B.md", ".hidden", "a", "\xC3\xA9t\xC3\xA9", "a.md"}) {
    std::ofstream(dir.path() / name) << "x";
  }
  fs::create_directory(dir.path() / "sub");
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : sorted_entries(dir.path(), ec)) names.push_back(entry.path().filename().native());
  EXPECT_FALSE(ec);
  const std::vector<std::string> expected = {".hidden", "B.md", "a", "a.md", "b.md", "sub", "\xC3\xA9t\xC3\xA9"};
  EXPECT_EQ(names, expected);
}

TEST(FolderListing, AFolderThatCannotBeOpenedListsNothing) {
  test::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  for (const fs::path& p : {dir.path() / "missing", dir.path() / "file"}) {
    std::error_code ec;
    EXPECT_TRUE(sorted_entries(p, ec).empty()) << p;
    EXPECT_TRUE(ec) << p;
  }
}

}  // namespace
}  // namespace dm
