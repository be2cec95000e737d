/*
 * Turns selected timeline commits into a changelog and renders it. build_changelog keeps the
 * commits whose full hash is listed and puts each into the bucket of its class's heading, keeping
 * input order. It emits only the non-empty buckets, in kGroups order. render_changelog then writes
 * that Changelog as Markdown, GitHub release text, an escaped HTML page or indented JSON. The JSON
 * converters carry a Changelog to the interface and back for export, so the member names written
 * and read must stay the same.
 */
#include "git/changelog.h"

#include <fmt/format.h>

#include <array>
#include <unordered_set>
#include <utility>

#include "app/command_table.h"
#include "util/errors.h"
#include "util/time.h"

namespace dm::git {
namespace {

// The changelog's group order and headings.
constexpr std::array<std::pair<CommitType, std::string_view>, 12> kGroups{{
    {CommitType::Breaking, "Breaking Changes"},
    {CommitType::Feat, "Features"},
    {CommitType::Fix, "Bug Fixes"},
    {CommitType::Perf, "Performance"},
    {CommitType::Refactor, "Refactoring"},
    {CommitType::Docs, "Documentation"},
    {CommitType::Test, "Tests"},
    {CommitType::Chore, "Chores"},
    {CommitType::Style, "Styling"},
    {CommitType::Ci, "CI/CD"},
    {CommitType::Build, "Build"},
    {CommitType::Other, "Other Changes"},
}};

constexpr std::array<std::pair<ChangelogFormat, std::string_view>, 4> kFormats{{
    {ChangelogFormat::Markdown, "markdown"},
    {ChangelogFormat::Html, "html"},
    {ChangelogFormat::GithubRelease, "github_release"},
    {ChangelogFormat::InAppTimeline, "in_app_timeline"},
}};

// A fmt format string: the doubled braces of the style sheet print as single ones. Its three
// placeholders take, in order, the escaped version for the title, the version again for the
// heading, and the escaped date.
constexpr std::string_view kHtmlHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"UTF-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
    "<title>Changelog {}</title>\n"
    "<style>\n"
    "body {{ font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif; max-width: 700px; margin: 40px "
    "auto; padding: 0 20px; color: #333; }}\n"
    "h1 {{ color: #4F46E5; border-bottom: 2px solid #4F46E5; padding-bottom: 8px; }}\n"
    "h2 {{ color: #6366F1; margin-top: 24px; }}\n"
    "ul {{ padding-left: 20px; }}\n"
    "li {{ margin: 6px 0; line-height: 1.5; }}\n"
    ".hash {{ color: #6B7280; font-family: monospace; font-size: 0.875em; }}\n"
    ".scope {{ font-weight: 600; }}\n"
    ".date {{ color: #9CA3AF; font-style: italic; }}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<h1>{}</h1>\n"
    "<p class=\"date\">{}</p>\n";

// Replaces the five characters that are special in HTML text and quoted attributes; every other
// byte, non-ASCII included, is copied unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes one level-two heading per group, one bullet per entry, then a blank line. An entry with
// scope "ui", message "add dark mode" and hash "a1b2c3d" becomes "- **ui**: add dark mode
// (a1b2c3d)". No text is escaped for Markdown.
std::string markdown_groups(const Changelog& c) {
  std::string out;
  for (const auto& group : c.groups) {
    out += fmt::format("## {}\n\n", group.label);
    for (const auto& e : group.entries) {
      const std::string prefix = e.scope ? fmt::format("**{}**: ", *e.scope) : std::string();
      out += fmt::format("- {}{} ({})\n", prefix, e.message, e.commit_hash);
    }
    out += "\n";
  }
  return out;
}

std::string render_html(const Changelog& c) {
  const std::string version = html_escape(c.version);
  // fmt::runtime skips compile-time checking, so the placeholders of kHtmlHead and these three
  // arguments must be kept in step by hand.
  std::string out = fmt::format(fmt::runtime(kHtmlHead), version, version, html_escape(c.date));
  for (const auto& group : c.groups) {
    out += fmt::format("<h2>{}</h2>\n<ul>\n", html_escape(group.label));
    for (const auto& e : group.entries) {
      const std::string prefix =
          e.scope ? fmt::format("<span class=\"scope\">{}:</span> ", html_escape(*e.scope)) : std::string();
      out += fmt::format("<li>{}{} <span class=\"hash\">({})</span></li>\n", prefix, html_escape(e.message),
                         html_escape(e.commit_hash));
    }
    out += "</ul>\n";
  }
  out += "</body>\n</html>";
  return out;
}

// The first ten characters of an RFC 3339 timestamp are its date, as YYYY-MM-DD.
std::string today_utc() { return format_rfc3339(UtcTime::now()).substr(0, 10); }

}  // namespace

std::string_view changelog_label(CommitType type) {
  for (const auto& [t, label] : kGroups)
    if (t == type) return label;
  return "Other Changes";
}

// An absent scope is written as null; from_json reads a null or a missing scope back as absent.
void to_json(Json& j, const ChangelogEntry& e) {
  j = Json::object();
  j["commit_hash"] = e.commit_hash;
  j["message"] = e.message;
  j["commit_type"] = e.commit_type;
  j["scope"] = optional_json(e.scope);
  j["author"] = e.author;
  j["date"] = e.date;
}

void to_json(Json& j, const ChangelogGroup& g) {
  j = Json::object();
  j["commit_type"] = g.commit_type;
  j["label"] = g.label;
  j["entries"] = g.entries;
}

void to_json(Json& j, const Changelog& c) {
  j = Json::object();
  j["version"] = c.version;
  j["date"] = c.date;
  j["groups"] = c.groups;
}

void from_json(const Json& j, ChangelogEntry& e) {
  args::require_object(j, "ChangelogEntry");
  args::read_member(j, "commit_hash", e.commit_hash);
  args::read_member(j, "message", e.message);
  e.commit_type = args::required_member(j, "commit_type").get<CommitType>();
  const auto scope = j.find("scope");
  if (scope == j.end() || scope->is_null()) {
    e.scope.reset();
  } else {
    e.scope = args::decode<std::string>(*scope);
  }
  args::read_member(j, "author", e.author);
  args::read_member(j, "date", e.date);
}

void from_json(const Json& j, ChangelogGroup& g) {
  args::require_object(j, "ChangelogGroup");
  g.commit_type = args::required_member(j, "commit_type").get<CommitType>();
  args::read_member(j, "label", g.label);
  g.entries = args::required_member(j, "entries").get<std::vector<ChangelogEntry>>();
}

void from_json(const Json& j, Changelog& c) {
  args::require_object(j, "Changelog");
  args::read_member(j, "version", c.version);
  args::read_member(j, "date", c.date);
  c.groups = args::required_member(j, "groups").get<std::vector<ChangelogGroup>>();
}

void to_json(Json& j, ChangelogFormat f) {
  for (const auto& [format, name] : kFormats)
    if (format == f) j = std::string(name);
}

// Only the four exact names of kFormats pass; a non-string or any other text throws a JSON
// type_error with id 302.
void from_json(const Json& j, ChangelogFormat& f) {
  if (!j.is_string()) throw Json::type_error::create(302, args::mismatch_text(j, "enum ChangelogFormat"), &j);
  const auto& text = j.get_ref<const std::string&>();
  for (const auto& [format, name] : kFormats) {
    if (name == text) {
      f = format;
      return;
    }
  }
  throw Json::type_error::create(
      302,
      fmt::format("unknown variant `{}`, expected one of `markdown`, `html`, `github_release`, `in_app_timeline`",
                  text),
      &j);
}

Changelog build_changelog(const std::vector<CommitNode>& commits, const std::vector<std::string>& hashes,
                          std::string version, std::string date) {
  // The set holds views into `hashes`, which outlives it. Duplicate hashes collapse, and a hash
  // matching no commit is ignored.
  const std::unordered_set<std::string_view> wanted(hashes.begin(), hashes.end());
  std::array<std::vector<ChangelogEntry>, kGroups.size()> buckets;
  bool any = false;
  for (const auto& commit : commits) {
    if (!wanted.contains(commit.hash)) continue;
    any = true;
    // Starts at the last slot, Other Changes, and moves to the slot whose class matches: a Perf
    // commit lands in slot 3, "Performance".
    size_t slot = kGroups.size() - 1;
    for (size_t i = 0; i < kGroups.size(); ++i)
      if (kGroups[i].first == commit.commit_type) slot = i;
    // The entry keeps the short hash; the full hash served only to select.
    buckets[slot].push_back(ChangelogEntry{commit.short_hash, commit.message, commit.commit_type, commit.scope,
                                           commit.author_name, commit.date});
  }
  // An empty hash list fails here too, since nothing can match.
  if (!any) throw CommandError("No commits selected");
  Changelog out{std::move(version), std::move(date), {}};
  // Commits of only Fix and Docs give two groups, Bug Fixes then Documentation, whatever order the
  // commits came in.
  for (size_t i = 0; i < kGroups.size(); ++i) {
    if (buckets[i].empty()) continue;
    out.groups.push_back(ChangelogGroup{kGroups[i].first, std::string(kGroups[i].second), std::move(buckets[i])});
  }
  return out;
}

std::string render_changelog(const Changelog& c, ChangelogFormat format) {
  switch (format) {
    case ChangelogFormat::Markdown: return fmt::format("# {}\n\n*{}*\n\n", c.version, c.date) + markdown_groups(c);
    case ChangelogFormat::GithubRelease: return markdown_groups(c);
    case ChangelogFormat::Html: return render_html(c);
    // Uses a two-space indent and leaves non-ASCII as is; invalid UTF-8 is replaced instead of
    // making dump throw.
    case ChangelogFormat::InAppTimeline: return Json(c).dump(2, ' ', false, Json::error_handler_t::replace);
  }
  return {};
}

Changelog generate_changelog(std::vector<CommitNode> commits, std::vector<std::string> commitHashes,
                             std::string version) {
  return build_changelog(commits, commitHashes, std::move(version), today_utc());
}

std::string export_changelog(Changelog changelog, ChangelogFormat format) {
  return render_changelog(changelog, format);
}

}  // namespace dm::git
