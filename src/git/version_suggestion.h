// The next semantic version for a set of commits: major for a breaking change, minor for a
// feature, patch otherwise.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "git/commit.h"

namespace dm::git {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Leading "v"s dropped; the numeric pieces between dots (digits with an optional leading "+",
// within 64 bits) taken in order; one to three of them fill major, minor, patch; none or more
// than three read as 0.1.0.
SemVer parse_version_loosely(std::string_view text);

// The bumped version as text. A part already at the 64-bit maximum still counts up (the text
// is decimal, so it never wraps to 0).
std::string bump_version(const SemVer& current, const std::vector<CommitNode>& commits);

std::string suggest_version(std::vector<CommitNode> commits, std::string currentVersion);

}  // namespace dm::git
