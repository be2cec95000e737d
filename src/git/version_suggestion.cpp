/*
 * Turns a loosely written current version and a list of classified commits into the next version
 * text. parse_version_loosely reads up to three dot-separated numbers through read_part,
 * bump_version chooses which part to raise from the commits, and suggest_version chains the two.
 */
#include "git/version_suggestion.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace dm::git {
namespace {

// Accepts only ASCII digits after one optional '+', so "3-beta" or an empty piece give nothing.
// The test before each step refuses any value that would pass UINT64_MAX instead of letting it
// wrap.
std::optional<uint64_t> read_part(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// One more than `n` in decimal, without the 64-bit wrap at the maximum.
std::string plus_one(uint64_t n) {
  if (n != UINT64_MAX) return std::to_string(n + 1);
  return "18446744073709551616";
}

}  // namespace

SemVer parse_version_loosely(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<uint64_t> numbers;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    // With no further dot the piece runs to the end. For "1..2" the empty middle piece is dropped,
    // so it reads as 1.2.0.
    const auto piece = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (auto n = read_part(piece)) numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Pieces that are not numbers are skipped rather than kept as zero, so "1.x.3" gives 1.3.0.
  switch (numbers.size()) {
    case 1: return SemVer{numbers[0], 0, 0};
    case 2: return SemVer{numbers[0], numbers[1], 0};
    case 3: return SemVer{numbers[0], numbers[1], numbers[2]};
    default: return SemVer{0, 1, 0};
  }
}

std::string bump_version(const SemVer& v, const std::vector<CommitNode>& commits) {
  const bool breaking = std::any_of(commits.begin(), commits.end(), [](const CommitNode& c) {
    return c.is_breaking || c.commit_type == CommitType::Breaking;
  });
  const bool feature = std::any_of(commits.begin(), commits.end(),
                                   [](const CommitNode& c) { return c.commit_type == CommitType::Feat; });
  // Breaking wins over feature, and lower parts reset to 0 only under a raised part. For example,
  // 1.4.2 with a feat commit gives 1.5.0.
  if (breaking) return fmt::format("{}.0.0", plus_one(v.major));
  if (feature) return fmt::format("{}.{}.0", v.major, plus_one(v.minor));
  return fmt::format("{}.{}.{}", v.major, v.minor, plus_one(v.patch));
}

std::string suggest_version(std::vector<CommitNode> commits, std::string currentVersion) {
  return bump_version(parse_version_loosely(currentVersion), commits);
}

}  // namespace dm::git
