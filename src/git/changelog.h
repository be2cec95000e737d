// Changelogs made from selected timeline commits, grouped by conventional-commit class, and
// their export as Markdown, HTML, a GitHub release text or JSON.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/commit.h"
#include "util/json.h"

namespace dm::git {

struct ChangelogEntry {
  std::string commit_hash;
  std::string message;
  CommitType commit_type = CommitType::Other;
  std::optional<std::string> scope;
  std::string author;
  std::string date;
};

struct ChangelogGroup {
  CommitType commit_type = CommitType::Other;
  std::string label;
  std::vector<ChangelogEntry> entries;
};

struct Changelog {
  std::string version;
  std::string date;
  std::vector<ChangelogGroup> groups;
};

enum class ChangelogFormat { Markdown, Html, GithubRelease, InAppTimeline };

void to_json(Json& j, const ChangelogEntry& e);
void to_json(Json& j, const ChangelogGroup& g);
void to_json(Json& j, const Changelog& c);
void from_json(const Json& j, ChangelogEntry& e);
void from_json(const Json& j, ChangelogGroup& g);
void from_json(const Json& j, Changelog& c);
void to_json(Json& j, ChangelogFormat f);
void from_json(const Json& j, ChangelogFormat& f);

// The heading of a class in a changelog ("Breaking Changes", "Features", ...).
std::string_view changelog_label(CommitType type);

// Selects the commits whose full hash is listed, in the order of `commits`, and groups them.
// Throws "No commits selected" when none is. `date` is the changelog's date text.
Changelog build_changelog(const std::vector<CommitNode>& commits, const std::vector<std::string>& hashes,
                          std::string version, std::string date);
std::string render_changelog(const Changelog& changelog, ChangelogFormat format);

// The commands: the changelog is dated today in UTC.
Changelog generate_changelog(std::vector<CommitNode> commits, std::vector<std::string> commitHashes,
                             std::string version);
std::string export_changelog(Changelog changelog, ChangelogFormat format);

}  // namespace dm::git
