// Small text tools the health checks and audits share: Unicode lower-casing, counting
// non-white-space characters, splitting into lines, slugs and the Conventional Commits test.
// Hand matchers only: subjects and files can be one very long line.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dm::health {

// Full Unicode lower-casing (root locale, as ICU does it); invalid UTF-8 is replaced first.
std::string lower_unicode(std::string_view text);

// Characters (code points) that are not Unicode white space; an invalid byte counts as one.
size_t count_non_whitespace(std::string_view text);

// The lines of a text: split at "\n", a trailing "\r" dropped from each, no empty last line
// after a final line break.
std::vector<std::string_view> text_lines(std::string_view text);

// ASCII letters lower-cased, ASCII letters and digits kept, every other byte "-", runs of
// "-" collapsed and "-" trimmed from both ends.
std::string slugify(std::string_view text);

// A subject the health check counts as a Conventional Commit:
// ^(feat|fix|chore|docs|refactor|test|style|perf|ci|build)(\(.+\))?:
bool is_conventional_subject(std::string_view line);

// The readiness score's wider form, which also takes "merge" and a breaking-change "!":
// ^(feat|fix|chore|docs|refactor|test|style|perf|ci|build|merge)(\(.+\))?(!)?:
bool is_conventional_subject_or_merge(std::string_view line);

// The last name of a folder path, ignoring trailing separators and "." components; none for
// the file-system root or a path that ends in "..".
std::optional<std::string> folder_name(const std::filesystem::path& folder);

}  // namespace dm::health
