// A project's history read through git: the classified timeline, its authors and its branches.
// Each call runs git once through the shared runner and keeps no state.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "git/commit.h"
#include "util/json_writer.h"

namespace dm::git {

inline constexpr uint64_t kDefaultTimelineLimit = 200;
inline constexpr uint64_t kMaxTimelineLimit = 5000;

// The arguments after "git" for a timeline request, filter values checked first (a refused
// value throws CommandError before anything runs).
std::vector<std::string> timeline_arguments(const std::optional<TimelineFilter>& filter, std::optional<uint64_t> limit);

// The timeline as records, and (the command) written straight to JSON text from git's output:
// the text is byte for byte dump_json of the records.
std::vector<CommitNode> git_timeline_records(AppState& state, std::string projectPath,
                                             std::optional<TimelineFilter> filter, std::optional<uint64_t> limit);
JsonText get_git_timeline(AppState& state, std::string projectPath, std::optional<TimelineFilter> filter,
                          std::optional<uint64_t> limit);
std::vector<std::string> get_git_authors(AppState& state, std::string projectPath);
std::vector<std::string> get_git_branches(AppState& state, std::string projectPath);

}  // namespace dm::git
