// Conventional-commit classification of a commit subject.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "git/commit.h"

namespace dm::git {

struct Classification {
  CommitType type = CommitType::Other;
  std::optional<std::string> scope;
  bool is_breaking = false;
};

// A subject of the form "type(scope)!: description" takes its type, scope and "!" from the
// header (case-sensitive; "breaking" is breaking by itself). Any other subject is classed by
// keywords in its lower-cased text; it is breaking when that text mentions "breaking".
Classification classify_subject(std::string_view subject);

}  // namespace dm::git
