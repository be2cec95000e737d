// The newest commit subjects of a repository read straight from its files: starting a git child
// costs several milliseconds of processor time, which a portfolio of a few hundred repositories
// pays once per repository. The reader follows the plain layout (a .git folder, loose and
// packed refs, loose objects and undeltified commits in version 2 packs) and steps aside for
// anything else, so its callers ask git then and the answer stays git's.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace dm {

// What `git -C worktree log -<count> --format=%s` prints (each subject followed by "\n", in
// git's default order: newest commit date first), or nullopt when the repository is one this
// reader does not follow: a .git file or link, another owner, shallow, grafted, replaced or
// borrowed objects, an extension, a re-encoded or deltified commit, an unborn or unresolved HEAD,
// a missing or damaged object. `home` is the home whose git settings git would read (a setting
// that changes the output sends the caller to git).
std::optional<std::string> read_recent_subjects(const std::filesystem::path& worktree, int count,
                                                const std::optional<std::filesystem::path>& home = std::nullopt);

}  // namespace dm
