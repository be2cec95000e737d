/*
 * Checks the path guard, which lets files be read and written only inside allowed folders.
 * safe_join keeps a relative path inside a base folder, and resolve_guarded_path accepts an
 * absolute path only under an allowed root. The roots are registered project folders from the
 * database, the data folder and the home's assistant folders, and the project-folder rule
 * (project_root_refusal) judges which of them may count. The GuardTree and GuardedPaths fixtures
 * build temporary trees whose links lead outside, then compare either the returned path or the
 * exact PathGuardError text. The helpers refusal and guard fold both outcomes into one string so a
 * single expectation covers each case.
 */
#include "util/path_guard.h"
#include "app/guarded_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "support/test_env.h"
#include "util/atomic_write.h"
#include "util/files.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::tree;

// Sets or clears an environment variable for one scope.
class EnvOverride {
 public:
  // The old value is saved before anything is changed, so the destructor can put it back. A null
  // value unsets the variable for the scope.
  EnvOverride(const char* name, const char* value) : name_(name) {
    // The value is copied into a string at once, because the buffer that getenv returns may be
    // overwritten by the setenv on the next line.
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if it had none on entry.
  ~EnvOverride() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the caller's string must outlive this object; the test passes a
  // literal.
  const char* name_;
  // Empty means the variable was unset when the scope began.
  std::optional<std::string> old_;
};

// Runs f and returns the text of a PathGuardError it throws, or the "(no refusal)" sentinel if it
// returns normally. Any other exception still reaches the test.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const PathGuardError& e) {
    return e.what();
  }
  return "(no refusal)";
}

// A plain path (relative, every component a name) is its own normal form; anything else is
// not plain and goes through the normalisation.
TEST(PathGuard, NormalizeRelativePathDropsDotsAndRefusesParents) {
  // out is nullopt where normalize_relative_path refuses. plain is the expected answer of
  // is_plain_relative_path. For example, "./a/b/" is not plain but normalises to "a/b", while
  // "a/../b" is refused even though it would stay inside.
  const struct {
    std::string in;
    std::optional<const char*> out;
    bool plain;
  } cases[] = {
      {"a/b", "a/b", true},
      {".claude/skills/x.y/SKILL.md", ".claude/skills/x.y/SKILL.md", true},
      {"a", "a", true},
      {"...", "...", true},
      {"a/./b", "a/b", false},
      {"./a/b/", "a/b", false},
      {"a/b/", "a/b", false},
      {"a//b", "a/b", false},
      {"", "", false},
      {".", "", false},
      {"/etc/x", "/etc/x", false},
      {"../x", std::nullopt, false},
      {"a/../b", std::nullopt, false},
      {"a/..", std::nullopt, false},
      {std::string("a\0b", 3), std::nullopt, false},  // refused before it is ever normalised
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(is_plain_relative_path(c.in), c.plain);
    // A path with a NUL is only checked for plainness here, since the guard refuses it before
    // normalising.
    if (c.in.find('\0') != std::string::npos) continue;  // refused by refuse_nul_in_path first
    const auto got = normalize_relative_path(c.in);
    // ASSERT stops this case before the optional is dereferenced on a mismatch.
    ASSERT_EQ(got.has_value(), c.out.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.out);
      // A plain path must come back byte for byte, e.g. "a" gives "a".
      if (c.plain) {
        EXPECT_EQ(got->string(), c.in);
      }
    }
  }
}

// A project folder with a way out through links, and a place outside it that must stay
// empty whatever is asked.
class GuardTree : public ::testing::Test {
 protected:
  // root_ is canonical so that expected texts, which print resolved paths, match even when the
  // temporary folder itself sits behind a link.
  void SetUp() override {
    root_ = fs::canonical(temp_.path());
    base_ = root_ / "proj";
    outside_ = root_ / "outside";
    fs::create_directories(base_ / "inner");
    fs::create_directories(outside_);
    // Three links: out_link leads outside, dangling leads to a path under root_/nowhere that never
    // exists, and in_link stays inside base_.
    fs::create_symlink(outside_, base_ / "out_link");                 // folder link leading out
    fs::create_symlink(root_ / "nowhere" / "x", base_ / "dangling");  // leads to nothing yet
    fs::create_symlink(base_ / "inner", base_ / "in_link");           // stays inside
    test::write_file(outside_ / "secret.txt", "secret");
  }

  // Declared before the paths so the folder exists for the fixture's whole life.
  TempDir temp_;
  fs::path root_, base_, outside_;
};

// Each case either joins and really writes "ok" there, or must refuse with exact text. Afterwards
// outside_ must be unchanged.
TEST_F(GuardTree, SafeJoinKeepsEveryWriteInsideTheBase) {
  const struct {
    std::string rel;
    // On a refusal, the text is compared in full, including the resolved path that escaped.
    std::string refusal;  // empty: the join succeeds and the write lands at base/joined
    std::string joined;
  } cases[] = {
      {"a/./b.md", "", "a/b.md"},
      {"inner/x.md", "", "inner/x.md"},
      {"in_link/new/x.md", "", "in_link/new/x.md"},
      {"../x.md", "path traversal rejected: ../x.md", ""},
      {"inner/../../outside/x.md", "path traversal rejected: inner/../../outside/x.md", ""},
      {"/etc/x", "absolute path rejected in safe_join: /etc/x", ""},
      {"out_link/x.md", fmt::format("resolved path escapes base: {} not under {}", outside_.string(), base_.string()),
       ""},
      // The parent does not exist yet: its deepest existing ancestor is what counts.
      {"out_link/new/deeper/x.md",
       fmt::format("resolved path escapes base: {}/new/deeper not under {}", outside_.string(), base_.string()), ""},
      {"dangling/x.md",
       fmt::format("resolved path escapes base: {}/dangling not under {}", base_.string(), base_.string()), ""},
      {std::string("inner/a") + '\0' + "/../../../outside/x.md",
       "path contains a NUL byte: inner/a\\0/../../../outside/x.md", ""},
  };
  // Snapshot of outside_, taken to prove that no refused case wrote there.
  const auto outside_before = tree(outside_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    if (c.refusal.empty()) {
      // The returned path stays lexical. "in_link/new/x.md" comes back as base_/in_link/new/x.md,
      // and the write lands in inner/new/x.md, as the tree check below shows.
      const fs::path joined = safe_join(base_, c.rel);
      EXPECT_EQ(joined, base_ / c.joined);
      atomic_write(joined, "ok");
      EXPECT_EQ(read_regular_file(base_ / c.joined), "ok");
    } else {
      // The write sits inside the lambda, so a join that failed to refuse would show up both as
      // "(no refusal)" and as a changed outside_ tree.
      EXPECT_EQ(refusal([&] { atomic_write(safe_join(base_, c.rel), "escaped"); }), c.refusal);
    }
  }
  EXPECT_EQ(tree(outside_), outside_before);
  // The dangling link was never followed to make its target's folders.
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  // tree lists links as entries without descending through them. This is why in_link's file
  // appears as inner/new/x.md.
  EXPECT_EQ(tree(base_), (std::vector<std::string>{"a", "a/b.md", "dangling", "in_link", "inner", "inner/new",
                                                   "inner/new/x.md", "inner/x.md", "out_link"}));
}

// With no base folder to resolve against, the result is a plain join, but ".." is still refused
// from the text alone.
TEST_F(GuardTree, SafeJoinUnderAMissingBaseSkipsTheContainmentCheck) {
  EXPECT_EQ(safe_join(root_ / "not-yet", "sub/x.md"), root_ / "not-yet" / "sub" / "x.md");
  EXPECT_EQ(refusal([&] { safe_join(root_ / "not-yet", "../x.md"); }), "path traversal rejected: ../x.md");
}

// The deepest existing ancestor is resolved through links, and the missing rest is appended. For
// example, in_link/new/file.md becomes inner/new/file.md. The result is nullopt where ".." follows
// a missing folder, where a dangling link lies on the way, or where the path holds a NUL.
TEST_F(GuardTree, CanonicalizeLenientResolvesTheDeepestExistingAncestor) {
  const struct {
    fs::path in;
    std::optional<fs::path> out;
  } cases[] = {
      {base_ / "inner", base_ / "inner"},
      {base_ / "inner" / "new" / "file.md", base_ / "inner" / "new" / "file.md"},
      {base_ / "in_link" / "new" / "file.md", base_ / "inner" / "new" / "file.md"},
      {base_ / "out_link" / "new.md", outside_ / "new.md"},
      {base_ / "inner" / ".." / "inner" / "./x", base_ / "inner" / "x"},
      {base_ / "missing" / ".." / "x", std::nullopt},  // ".." below a folder that is not there
      {base_ / "dangling" / "x", std::nullopt},        // where the link leads is unknown
      {base_ / "dangling", std::nullopt},
      {fs::path(std::string("/tmp/a\0b", 8)), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.string());
    EXPECT_EQ(canonicalize_lenient(c.in), c.out);
  }
}

// Containment is by whole components: "/a/bc" is not under "/a/b", and the trailing slash of
// "/srv/p/" does not matter. ".." is not folded here, so "/a/b/../../etc" is refused. A relative
// path is never inside, and an empty root list contains nothing.
TEST(PathGuard, RootsContainPathsComponentByComponent) {
  const std::vector<fs::path> roots = {"/a/b", "/srv/p/"};
  const struct {
    const char* path;
    bool inside;
  } cases[] = {
      {"/a/b", true}, {"/a/b/c/d.md", true},     {"/srv/p/x", true}, {"/a/bc", false},
      {"/a", false},  {"/a/b/../../etc", false}, {"a/b/c", false},   {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(any_root_contains(c.path, roots), c.inside) << c.path;
  EXPECT_FALSE(any_root_contains("/a/b/c", {}));
}

// The data folder comes first, then the given folders in order, then the home's assistant folders
// in their own order, which is not the order they were made. Dropped are "/" in every spelling
// ("//", "/tmp/..", a link to it), relative and empty entries, and missing folders. in_link is
// kept as its target, inner.
TEST_F(GuardTree, AllowedRootsKeepOrderAndDropWhatCannotBeARoot) {
  const fs::path home = root_ / "home";
  for (const char* f : {".aider", ".claude", ".gemini"}) fs::create_directories(home / f);
  // This folder resolves to the root, so it must not become a root.
  fs::create_symlink("/", home / ".cursor");  // an assistant folder that is the whole disk
  fs::create_directories(root_ / "data");
  fs::create_directories(root_ / "other");
  fs::create_symlink("/", root_ / "link-to-root");

  const auto roots =
      allowed_roots(root_ / "data",
                    {base_.string(), "/", "//", "/tmp/..", (root_ / "link-to-root").string(), ".", "relative/dir", "",
                     (root_ / "gone").string(), (base_ / "in_link").string(), (root_ / "other").string()},
                    home);
  EXPECT_EQ(roots, (std::vector<fs::path>{root_ / "data", base_, base_ / "inner", root_ / "other", home / ".claude",
                                          home / ".gemini", home / ".aider"}));
}

// HOME unset, empty, "." or relative all count as no home. Then no assistant folder is a root,
// even though the working folder holds a .claude that a relative lookup would find.
TEST(PathGuard, HomeFoldersAreUnknownWithoutAnAbsoluteHome) {
  TempDir tmp;
  const fs::path cwd = fs::current_path();
  // Run from a folder that holds assistant folders, so a relative lookup would find them.
  fs::create_directories(tmp.path() / ".claude");
  // The working folder is moved into tmp so that a relative home would resolve to real folders; it
  // is set back after the loop.
  fs::current_path(tmp.path());
  for (const char* value : {static_cast<const char*>(nullptr), "", ".", "home"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    // A new override in each pass, so HOME is restored before the next value is tried.
    EnvOverride env("HOME", value);
    const auto home = Environment::from_process().home;
    EXPECT_EQ(home, std::nullopt);
    EXPECT_TRUE(allowed_roots(std::nullopt, {}, home).empty());
    EXPECT_FALSE(any_root_contains(tmp.path() / ".claude" / "x", allowed_roots(std::nullopt, {}, home)));
  }
  fs::current_path(cwd);
}

// Every expected stem fits this behaviour. Characters outside the kept set become '-', runs of '-'
// shrink to one, and '-' and '.' are trimmed at both ends. Case, '_' and inner dots stay. If
// nothing is left, "unnamed" is returned. For example, "x.-!y" goes to "x.--y" and then to "x.-y".
TEST(PathGuard, SanitizeFileStem) {
  const struct {
    const char* name;
    const char* stem;
  } cases[] = {
      {"My Skill!", "My-Skill"},
      {"a  b", "a-b"},
      {"\xC3\xA9t\xC3\xA9", "t"},
      {"caf\xC3\xA9 bar", "caf-bar"},
      {".hidden", "hidden"},
      {"...", "unnamed"},
      {"", "unnamed"},
      {"--", "unnamed"},
      {"v1.2_final", "v1.2_final"},
      {"a/../b", "a-..-b"},
      {"x.-!y", "x.-y"},
      {"Keep CASE", "Keep-CASE"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_stem(c.name), c.stem) << c.name;
}

// The guard as the commands use it: real projects in the database, a throwaway home.
class GuardedPaths : public test::AppFixture {
 protected:
  // The base fixture's SetUp must run first, since it provides state(), home_ and host_. One
  // project row and one portfolio row are registered, and project_/escape is a link leading
  // outside.
  void SetUp() override {
    AppFixture::SetUp();
    root_ = fs::canonical(temp_.path());
    project_ = root_ / "work" / "proj";
    portfolio_ = root_ / "work" / "portfolio";
    outside_ = root_ / "outside";
    for (const auto& d : {project_ / "src", portfolio_, outside_, home_ / ".claude" / "skills", home_ / ".ssh"}) {
      fs::create_directories(d);
    }
    test::write_file(outside_ / "secret.txt", "secret");
    fs::create_symlink(outside_, project_ / "escape");
    // fs::canonical needs the folder to exist, so home_ is resolved only after the loop above has
    // made its subfolders.
    home_ = fs::canonical(home_);
    add_project("p1", project_.string(), "2026-01-01T00:00:00+00:00");
    add_portfolio("v1", portfolio_.string());
  }

  // Takes the database lock for the insert; the id is also used as the project name.
  void add_project(const std::string& id, const std::string& path, const std::string& created) {
    auto db = state().lock_db();
    db->prepare("INSERT INTO projects (id, name, path, platform, created_at) VALUES (?1, ?2, ?3, 'claude', ?4)")
        .bind_all(id, id, path, created)
        .execute();
  }
  // ?1 fills both id and name, and ?3 fills both timestamps.
  void add_portfolio(const std::string& id, const std::string& path) {
    auto db = state().lock_db();
    db->prepare("INSERT INTO v2_projects (id, name, path, last_scanned, created_at) VALUES (?1, ?1, ?2, ?3, ?3)")
        .bind_all(id, path, "2026-01-01T00:00:00+00:00")
        .execute();
  }

  // Returns the resolved path text, or "refused: " plus the error text, so every case compares one
  // string.
  std::string guard(std::string_view text) {
    try {
      return resolve_guarded_path(state(), host_, text).string();
    } catch (const PathGuardError& e) {
      return std::string("refused: ") + e.what();
    }
  }

  // Canonical paths under the fixture's temporary folder, set in SetUp.
  fs::path root_, project_, portfolio_, outside_;
};

// Both registries are listed: the projects rows with the later-created "/newer" ahead of p1, then
// the portfolio path.
TEST_F(GuardedPaths, RegisteredProjectPathsListBothRegistries) {
  add_project("p2", "/newer", "2026-02-01T00:00:00+00:00");
  EXPECT_EQ(registered_project_paths(state()),
            (std::vector<std::string>{"/newer", project_.string(), portfolio_.string()}));
}

TEST_F(GuardedPaths, ResolveAcceptsOnlyPathsUnderAllowedRoots) {
  const auto data = fs::canonical(data_dir());
  // When a path is refused, the message ends with the resolved path, not the text given. This is
  // why the escape link and the ".." case both report outside_/secret.txt.
  const std::string outside_text = "Refused to access a path outside any registered project or AI config directory: ";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {(project_ / "src").string(), (project_ / "src").string()},
      {(project_ / "src" / "new" / "rule.md").string(), (project_ / "src" / "new" / "rule.md").string()},
      {(project_ / "src" / ".." / "README.md").string(), (project_ / "README.md").string()},
      {(portfolio_ / "AGENTS.md").string(), (portfolio_ / "AGENTS.md").string()},
      {(home_ / ".claude" / "skills" / "x" / "SKILL.md").string(),
       (home_ / ".claude" / "skills" / "x" / "SKILL.md").string()},
      {(data / "library" / "a.skill.md").string(), (data / "library" / "a.skill.md").string()},
      {(home_ / ".ssh" / "id_rsa").string(), "refused: " + outside_text + (home_ / ".ssh" / "id_rsa").string()},
      {(project_ / "escape" / "secret.txt").string(), "refused: " + outside_text + (outside_ / "secret.txt").string()},
      {(project_ / ".." / ".." / "outside" / "secret.txt").string(),
       "refused: " + outside_text + (outside_ / "secret.txt").string()},
      {(root_ / "work" / "projector").string(), "refused: " + outside_text + (root_ / "work" / "projector").string()},
      {"/etc/passwd", "refused: " + outside_text + "/etc/passwd"},
      {(project_ / "missing" / ".." / "x").string(),
       "refused: cannot resolve path: " + (project_ / "missing" / ".." / "x").string()},
      {"", "refused: cannot resolve path: "},
      {(project_ / "src").string() + "/a" + '\0' + "/../../../../outside/secret.txt",
       "refused: path contains a NUL byte: " + (project_ / "src").string() + "/a\\0/../../../../outside/secret.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(guard(c.in), c.out) << c.in;
}

// Rows whose path is "/", "//", ".", relative or empty add no root. This holds even when the
// working folder makes "outside" and "." name real folders.
TEST_F(GuardedPaths, RootOrRelativeProjectPathsNeverWidenTheGuard) {
  add_project("root", "/", "2026-03-01T00:00:00+00:00");
  add_project("slashes", "//", "2026-03-02T00:00:00+00:00");
  add_project("dot", ".", "2026-03-03T00:00:00+00:00");
  add_portfolio("rel", "outside");
  add_portfolio("empty", "");
  const fs::path cwd = fs::current_path();
  // The guard calls run while root_ is the working folder, and the folder is restored before the
  // expectations.
  fs::current_path(root_);  // "outside" and "." would name real folders from here
  const auto secret = guard((outside_ / "secret.txt").string());
  const auto passwd = guard("/etc/passwd");
  fs::current_path(cwd);
  EXPECT_EQ(secret, "refused: Refused to access a path outside any registered project or AI config directory: " +
                        (outside_ / "secret.txt").string());
  EXPECT_EQ(passwd,
            "refused: Refused to access a path outside any registered project or AI config directory: /etc/passwd");
  // With neither home nor data folder given, these texts are still refused as project folders.
  for (const char* text : {"/", "//", ".", "outside", ""})
    EXPECT_FALSE(can_widen_guard(text, std::nullopt, std::nullopt)) << text;
  EXPECT_TRUE(can_widen_guard(project_.string(), std::nullopt, std::nullopt));
}

// A project folder counts only while it exists, and this is checked on each call: once it is
// removed, the same path is refused.
TEST_F(GuardedPaths, AProjectWhoseFolderIsGoneNoLongerCounts) {
  const fs::path gone = root_ / "work" / "gone";
  fs::create_directories(gone);
  add_project("gone", gone.string(), "2026-03-01T00:00:00+00:00");
  EXPECT_EQ(guard((gone / "x.md").string()), (gone / "x.md").string());
  fs::remove(gone);
  EXPECT_EQ(guard((gone / "x.md").string()),
            "refused: Refused to access a path outside any registered project or AI config directory: " +
                (gone / "x.md").string());
}

// The environment is copied and its home cleared, and then the assistant folder under home_ is no
// longer a root.
TEST_F(GuardedPaths, AnEmptyHomeDropsTheAssistantFolders) {
  const auto inside = (home_ / ".claude" / "skills" / "x.md").string();
  EXPECT_EQ(guard(inside), inside);
  Environment no_home = environment();
  no_home.home.reset();
  use_environment(std::move(no_home));
  EXPECT_EQ(guard(inside),
            "refused: Refused to access a path outside any registered project or AI config directory: " + inside);
}

// The database with its -wal and -shm files, and config.json, are refused only directly in the
// data folder. This is judged after folding ".." and following links. The refusal message prints
// the target as given, e.g. project_/innocent.md.
TEST_F(GuardedPaths, TheApplicationsOwnFilesAreNeverArtifactTargets) {
  const auto data = fs::canonical(data_dir());
  // A harmless-looking name in a project that links to the database.
  fs::create_symlink(data / "vellomar.db", project_ / "innocent.md");
  const struct {
    fs::path target;
    bool refused;
  } cases[] = {
      {data / "vellomar.db", true},
      {data / "vellomar.db-wal", true},
      {data / "vellomar.db-shm", true},
      {data / "config.json", true},
      {data / "library" / ".." / "config.json", true},
      {project_ / "innocent.md", true},  // a link to the database resolves to it
      {data / "library" / "config.json", false},
      {data / "library" / "a.skill.md", false},
      {project_ / "config.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    EXPECT_EQ(is_app_owned_file(c.target, data_dir()), c.refused);
    const auto text = refusal([&] { refuse_app_owned_file(c.target, host_); });
    EXPECT_EQ(text, c.refused ? "Refused to write an application file: " + c.target.string() : "(no refusal)");
  }
}

// The one rule for a folder that may be a project, judged on the path as written and where
// its links lead. Only refusals are checked: nothing here writes anywhere.
TEST_F(GuardedPaths, SystemHomeAndDataFoldersAreNeverProjects) {
  // project_root_refusal returns the reason text or nullopt, and can_widen_guard must be true
  // exactly when there is no reason. Links are followed, so etc-link is a system folder and
  // home-link is the home. A path that does not exist yet is judged by where it would be. root_
  // and its parent are refused as folders above home_. Some folders under /var, /srv and /opt are
  // accepted, though /var, /srv and /opt themselves are not.
  const auto data = fs::canonical(data_dir());
  fs::create_directory_symlink("/etc", root_ / "work" / "etc-link");
  fs::create_directory_symlink(home_, root_ / "work" / "home-link");
  const std::string system = "it is a system folder";
  const std::string home = "it is the home folder or a folder above it";
  const std::string in_data = "it is the application's data folder, a folder inside it or above it";
  const std::string root = "it must be an absolute path other than the root folder";
  const std::string keys = "it holds the home's keys or programs run at login";
  const struct {
    std::string path;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"/etc", system},
      {"/etc/", system},
      {"/etc/ssh", system},
      {"/etc/nowhere/new", system},
      {"/usr", system},
      {"/bin", system},
      {"/sbin", system},
      {"/lib", system},
      {"/lib64", system},
      {"/boot", system},
      {"/boot/grub", system},
      {"/dev", system},
      {"/dev/shm", system},
      {"/proc", system},
      {"/proc/self", system},
      {"/sys/kernel", system},
      {"/run", system},
      {"/var", system},
      {"/srv", system},
      {"/opt", system},
      {"/usr/../etc", system},
      {(root_ / "work" / "etc-link").string(), system},
      {(root_ / "work" / "etc-link" / "x").string(), system},
      {"/", root},
      {home_.string(), home},
      {home_.string() + "/", home},
      {root_.string(), home},
      {root_.parent_path().string(), home},
      {(root_ / "work" / "home-link").string(), home},
      {data.string(), in_data},
      {(data / "library").string(), in_data},
      {(data / "new" / "folder").string(), in_data},
      {data.parent_path().string(), in_data},
      {"/usr/local", system},
      {"/usr/local/src/app", system},
      {"/bin/tools", system},
      {"/var/spool/cron", system},
      {"/var/lib/app-not-made", system},
      {"/var/cache/x", system},
      {"/var/log/app", system},
      {"/root", system},
      {"/root/code/app", system},
      {(home_ / ".ssh").string(), keys},
      {(home_ / ".ssh" / "new").string(), keys},
      {(home_ / ".gnupg").string(), keys},
      {(home_ / ".config" / "autostart").string(), keys},
      {(home_ / ".config" / "systemd" / "user").string(), keys},
      {(home_ / ".local" / "bin").string(), keys},
      {(root_ / "work" / "home-link" / ".ssh").string(), keys},
      {(home_ / ".config" / "app").string(), ""},
      {(home_ / ".local" / "share" / "app").string(), ""},
      {"/var/tmp/dunmarrow-not-made", ""},
      {"/var/www/site-not-made", ""},
      {"/srv/site-not-made", ""},
      {"/opt/tool-not-made", ""},
      {(home_ / "code" / "app").string(), ""},
      {project_.string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(project_root_refusal(c.path, home_, data_dir()).value_or(""), c.reason);
    EXPECT_EQ(can_widen_guard(c.path, home_, data_dir()), c.reason.empty());
  }
  // The administrator's home is only a system folder for users who live elsewhere.
  const fs::path admin_home = "/root";
  EXPECT_EQ(project_root_refusal("/root/code/app-not-made", admin_home, data_dir()), std::nullopt);
  EXPECT_EQ(project_root_refusal("/root", admin_home, data_dir()).value_or(""), home);
  EXPECT_EQ(project_root_refusal("/root/.ssh", admin_home, data_dir()).value_or(""), keys);
}

// Rows stored before the rule (or written around it) open nothing, and each is reported once.
TEST_F(GuardedPaths, StoredRowsThatBreakTheRuleAreSkippedAndLoggedOnce) {
  // Warnings are captured so the number of log lines can be counted after repeated lookups.
  const test::LogCapture log("warn");
  add_project("etc", "/etc", "2026-03-01T00:00:00+00:00");
  add_project("home", home_.string(), "2026-03-02T00:00:00+00:00");
  add_portfolio("above", root_.string());
  const std::string outside_text =
      "refused: Refused to access a path outside any registered project or AI config directory: ";
  // Three rounds, so a warning repeated on every lookup would be counted more than once.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(guard("/etc/passwd"), outside_text + "/etc/passwd");
    EXPECT_EQ(guard((home_ / ".ssh" / "id_rsa").string()), outside_text + (home_ / ".ssh" / "id_rsa").string());
    EXPECT_EQ(guard((outside_ / "secret.txt").string()), outside_text + (outside_ / "secret.txt").string());
  }
  // The rows that keep to the rule still count.
  EXPECT_EQ(guard((project_ / "src" / "a.md").string()), (project_ / "src" / "a.md").string());
  // Each rejected row must be reported exactly once over all rounds.
  for (const std::string& path : {home_.string(), root_.string()}) {
    size_t n = 0;
    for (const auto& line : log.lines())
      if (line.find("project folder " + path + " is not used by the path guard") != std::string::npos) ++n;
    EXPECT_EQ(n, 1u) << path;
  }
}

// The home's assistant folders are judged by the project-folder rule before they become roots:
// one that is a link to a system folder, to the home itself or to its keys, or that is no folder,
// is dropped, with one line in the log however often the guard is asked.
TEST_F(GuardedPaths, HomeAssistantFoldersThatBreakTheRuleAreDroppedAndLoggedOnce) {
  // Each assistant folder is made into a link, or into a file, that breaks the rule. Each probe
  // through it must be refused, and each folder logged once.
  const test::LogCapture log("warn");
  const struct {
    const char* folder;
    fs::path target;  // what the folder is made a link to; empty: it is made a file
    fs::path probe;   // a path through it that must be refused
    std::string why;
  } refused[] = {
      {".cursor", "/etc", "passwd", "it is a system folder"},
      {".codex", home_, ".bashrc", "it is the home folder or a folder above it"},
      {".gemini", home_ / ".ssh", "id_rsa", "it holds the home's keys or programs run at login"},
      {".aider", {}, "x", "it exists and is not a folder"},
  };
  // An empty target means the folder is made a plain file, not a link.
  for (const auto& r : refused) {
    if (r.target.empty()) {
      write_plain(home_ / r.folder, "a file");
    } else {
      fs::create_directory_symlink(r.target, home_ / r.folder);
    }
  }
  const std::string outside_text =
      "refused: Refused to access a path outside any registered project or AI config directory: ";
  for (int round = 0; round < 3; ++round) {
    for (const auto& r : refused) {
      const fs::path through = home_ / r.folder / r.probe;
      // The refusal prints the resolved path where it can be resolved, and otherwise the path as
      // given.
      const auto resolved = canonicalize_lenient(through).value_or(through);
      EXPECT_EQ(guard(through.string()), outside_text + resolved.string()) << r.folder;
    }
    // The folder that keeps to the rule is still a root.
    EXPECT_EQ(guard((home_ / ".claude" / "skills" / "s.md").string()),
              (home_ / ".claude" / "skills" / "s.md").string());
  }
  for (const auto& r : refused) {
    // The expected log line names the folder and gives the reason from its case.
    const std::string line =
        "assistant folder " + (home_ / r.folder).string() + " is not used by the path guard: " + r.why;
    size_t n = 0;
    for (const auto& l : log.lines())
      if (l.find(line) != std::string::npos) ++n;
    EXPECT_EQ(n, 1u) << line;
  }
}

// A ".git" match needs a whole component named exactly ".git", so ".gitignore", "my.git" and
// ".github" do not count. A path names a folder when it ends in '/' or in a "." component, or is
// "." itself. A name that merely ends or starts with a dot does not.
TEST(PathGuardNames, GitFoldersAndFolderShapedPaths) {
  for (const char* p : {"/p/.git/config", "/p/.git", ".git/hooks/pre-commit", "/p/sub/.git/x"})
    EXPECT_TRUE(is_inside_git_folder(p)) << p;
  for (const char* p : {"/p/.gitignore", "/p/my.git/x", "/p/.github/x", "/p/git/x"})
    EXPECT_FALSE(is_inside_git_folder(p)) << p;
  for (const char* p : {"/p/CLAUDE.md/", "/p/CLAUDE.md/.", ".", "/p/"}) EXPECT_TRUE(names_a_folder(p)) << p;
  for (const char* p : {"/p/CLAUDE.md", "/p/a.", "/p/.env"}) EXPECT_FALSE(names_a_folder(p)) << p;
}

// A batch's cache keeps only what resolved: a folder that did not exist when first asked about
// is resolved afresh once made, so a link planted in it is still caught.
TEST(PathGuardCache, FoldersMadeDuringABatchAreResolvedAfresh) {
  // The cache object is alive for the whole test, so every call below runs while it exists.
  TempDir dir;
  const fs::path base = dir.path() / "project";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(base);
  fs::create_directories(outside);
  const CanonicalPathCache cache;
  // rules does not exist yet at this first join, so nothing about it resolved to cache.
  EXPECT_EQ(safe_join(base, "rules/a.md"), base / "rules/a.md");
  fs::create_directory_symlink(outside, base / "rules");
  // rules is now a link leading outside. The second join must see it and refuse, not reuse the
  // first answer.
  EXPECT_THROW(safe_join(base, "rules/b.md"), PathGuardError);
  // The lenient resolve also follows the new link to outside.
  EXPECT_EQ(*canonicalize_lenient(base / "rules" / "c.md"), fs::canonical(outside) / "c.md");
}

}  // namespace
}  // namespace dm
