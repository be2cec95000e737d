// The records of a project's git history: a commit's conventional-commit class, one commit as
// the timeline lists it, and the timeline's filter.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace dm::git {

// Declaration order is the serialisation order of the variants, not the changelog's order.
enum class CommitType { Feat, Fix, Breaking, Chore, Docs, Refactor, Test, Style, Perf, Ci, Build, Other };

std::string_view commit_type_name(CommitType type);
std::optional<CommitType> parse_commit_type(std::string_view name);

void to_json(Json& j, CommitType type);
// Accepts exactly the twelve lower-case names; anything else fails with "unknown variant".
void from_json(const Json& j, CommitType& type);

struct CommitNode {
  std::string hash;
  std::string short_hash;
  std::string message;
  std::optional<std::string> body;
  std::string author_name;
  std::string author_email;
  std::string date;
  CommitType commit_type = CommitType::Other;
  std::optional<std::string> scope;
  bool is_breaking = false;
  std::optional<std::string> branch;
  std::vector<std::string> refs;
};

void to_json(Json& j, const CommitNode& c);
// The interface sends nodes back as they came; the optional texts may be null or absent.
void from_json(const Json& j, CommitNode& c);

struct TimelineFilter {
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::vector<std::string>> authors;
  std::optional<std::vector<CommitType>> commit_types;
  std::optional<std::string> search;
  std::optional<std::string> branch;
};

void from_json(const Json& j, TimelineFilter& f);

}  // namespace dm::git
