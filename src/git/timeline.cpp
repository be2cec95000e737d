#include "git/timeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "git/filter_checks.h"
#include "git/log_records.h"
#include "util/errors.h"
#include "util/git.h"
#include "util/path_guard.h"
#include "util/project_files.h"
#include "util/utf8.h"

namespace dm::git {
namespace fs = std::filesystem;
namespace {

// Options that keep git's output in the shape the readers expect whatever the repository's
// config says: messages re-encoded to UTF-8 where a commit names another encoding.
constexpr std::string_view kEncoding = "--encoding=UTF-8";

std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The operating system's own words for why git could not be started in the folder.
[[noreturn]] void fail_to_start(const std::string& cause) {
  throw CommandError(fmt::format("Failed to run git: {}", cause));
}

// Git is started with "-C folder"; a folder that cannot be entered is reported the way a
// failed start in it would be, instead of as git's own complaint.
void require_folder(const std::string& project_path) {
  refuse_nul_in_path(project_path);
  const PathKind kind = path_kind(project_path);
  if (kind == PathKind::NotFolder) fail_to_start(std::strerror(ENOTDIR));
  if (kind != PathKind::Folder) fail_to_start(std::strerror(ENOENT));
}

// Whether the project folder holds a ".git" entry of its own (a folder, or the file of a
// worktree or submodule), looked at through the door to project files: the folder is opened
// under the project-folder rule (its refusal is the failure), and a missing folder holds none.
bool has_git_entry(const AppState& state, const std::string& project_path) {
  try {
    const ProjectFolder folder =
        ProjectFolder::open_project(project_path, {state.env().home, state.app_data_dir}, false);
    const EntryKind kind = folder.entry_kind(".git");
    return kind != EntryKind::Missing && kind != EntryKind::LinkOutside;
  } catch (const ProjectFileError&) {
    return false;
  }
}

// Git reads the user's own settings (~/.gitconfig: safe.directory among them) from the home
// folder of the environment the app was started in.
ProcessResult run_in(const AppState& state, const std::string& project_path, const std::vector<std::string>& args) {
  ProcessResult result = run_git(project_path, args, {.home = state.env().home});
  if (!result.started) {
    // The runner says "cannot run git: <cause>"; the command's text carries the cause alone.
    const std::string prefix = "cannot run git: ";
    fail_to_start(result.error.starts_with(prefix) ? result.error.substr(prefix.size()) : result.error);
  }
  return result;
}

// For the two lists git's exit status is not examined, but a cut-off or timed-out run is never
// passed off as a complete list.
void refuse_partial(const ProcessResult& result) {
  if (result.timed_out || result.output_truncated)
    throw CommandError(fmt::format("Git command failed: {}", git_failure_text(result)));
}

std::vector<std::string> output_lines(const std::string& out) {
  std::vector<std::string> lines;
  const std::string text = lossy_utf8(out);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return lines;
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

// Git itself judges a date filter: its careful date reader (the one behind expiry dates in
// its settings) takes ISO dates with or without time and zone and its own forms ("2 weeks
// ago", "yesterday", "Jan 5 2024"), and refuses text it finds no date in, where "--after"
// would quietly read such text as "now". The value only ever reaches git as a setting's value.
void refuse_unreadable_date(const AppState& state, const std::string& project_path, const std::string& value) {
  constexpr std::string_view kKey = "dunmarrow.datefilter";
  const ProcessResult result =
      run_in(state, project_path,
             {"-c", fmt::format("{}={}", kKey, value), "config", "--type=expiry-date", "--get", std::string(kKey)});
  if (result.succeeded()) return;
  if (!result.timed_out && result.err.find("is not a valid timestamp") != std::string::npos)
    throw CommandError(fmt::format("Unreadable date filter: {}", value));
  throw CommandError(fmt::format("Git command failed: {}", git_failure_text(result)));
}

}  // namespace

std::vector<std::string> timeline_arguments(const std::optional<TimelineFilter>& filter,
                                            std::optional<uint64_t> limit) {
  const uint64_t effective = std::min(limit.value_or(kDefaultTimelineLimit), kMaxTimelineLimit);
  std::vector<std::string> args{"log", fmt::format("-{}", effective), std::string(kTimelineFormat), "--no-merges",
                                std::string(kEncoding)};
  if (!filter) {
    args.push_back("--");
    return args;
  }
  if (filter->date_from) {
    check_filter_value("date", *filter->date_from);
    args.push_back("--after=" + *filter->date_from);
  }
  if (filter->date_to) {
    check_filter_value("date", *filter->date_to);
    args.push_back("--before=" + *filter->date_to);
  }
  for (const auto& author : filter->authors.value_or(std::vector<std::string>{})) {
    check_filter_value("author", author);
    args.push_back("--author=" + author);
  }
  if (filter->search) {
    check_filter_value("search", *filter->search);
    args.push_back("--grep=" + *filter->search);
    // The longer literals are built in place: moving a temporary string into the list makes
    // GCC 12's optimiser warn about a copy from its inline buffer that can never happen.
    args.emplace_back("--regexp-ignore-case");
  }
  if (filter->branch) {
    check_branch_name(*filter->branch);
    args.emplace_back("--end-of-options");
    args.push_back(*filter->branch);
  }
  // Whatever came before is a revision, never a path.
  args.push_back("--");
  return args;
}

namespace {

// Runs the timeline's git log; its output is handed to `read` as valid UTF-8 (copied only
// when it holds bytes that must be replaced).
template <class Read>
void run_timeline(AppState& state, const std::string& projectPath, const std::optional<TimelineFilter>& filter,
                  std::optional<uint64_t> limit, Read&& read) {
  refuse_nul_in_path(projectPath);
  if (!has_git_entry(state, projectPath)) throw CommandError("Not a git repository");
  const auto args = timeline_arguments(filter, limit);
  if (filter) {
    for (const auto& date : {filter->date_from, filter->date_to})
      if (date) refuse_unreadable_date(state, projectPath, *date);
  }
  const ProcessResult result = run_in(state, projectPath, args);
  if (!result.succeeded()) {
    const std::string cause =
        result.exit_code != 0 && !result.timed_out && !result.output_truncated && !result.err.empty()
            ? trim_end(lossy_utf8(result.err))
            : git_failure_text(result);
    throw CommandError(fmt::format("Git command failed: {}", cause));
  }
  if (is_valid_utf8(result.out)) {
    read(std::string_view(result.out));
  } else {
    read(std::string_view(lossy_utf8(result.out)));
  }
}

}  // namespace

std::vector<CommitNode> git_timeline_records(AppState& state, std::string projectPath,
                                             std::optional<TimelineFilter> filter, std::optional<uint64_t> limit) {
  std::vector<CommitNode> nodes;
  run_timeline(state, projectPath, filter, limit, [&](std::string_view text) { nodes = parse_log_records(text); });
  if (filter && filter->commit_types && !filter->commit_types->empty()) {
    const auto& keep = *filter->commit_types;
    std::erase_if(
        nodes, [&](const CommitNode& n) { return std::find(keep.begin(), keep.end(), n.commit_type) == keep.end(); });
  }
  return nodes;
}

JsonText get_git_timeline(AppState& state, std::string projectPath, std::optional<TimelineFilter> filter,
                          std::optional<uint64_t> limit) {
  JsonWriter w;
  run_timeline(state, projectPath, filter, limit, [&](std::string_view text) {
    // A record's JSON is its text with the member names around it: about twice as long.
    w.reserve(text.size() * 2 + 256);
    static const std::vector<CommitType> kAll;
    write_log_records_json(text, filter && filter->commit_types ? *filter->commit_types : kAll, w);
  });
  return {w.take()};
}

std::vector<std::string> get_git_authors(AppState& state, std::string projectPath) {
  require_folder(projectPath);
  const ProcessResult result =
      run_in(state, projectPath, {"log", "--format=%an", "--no-merges", std::string(kEncoding)});
  refuse_partial(result);
  std::vector<std::string> names = output_lines(result.out);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> get_git_branches(AppState& state, std::string projectPath) {
  require_folder(projectPath);
  const ProcessResult result = run_in(state, projectPath, {"branch", "-a", "--format=%(refname:short)"});
  refuse_partial(result);
  std::vector<std::string> branches;
  for (const auto& line : output_lines(result.out)) {
    std::string name = trim(line);
    if (!name.empty()) branches.push_back(std::move(name));
  }
  return branches;
}

}  // namespace dm::git
