/*
 * Classifies a commit subject in two steps. match_header tries the conventional-commit header with
 * each word of kHeaderWords. Only when that fails does classify_subject lower-case the text and
 * try keyword rules in a fixed order.
 */
#include "git/classify.h"

#include <array>
#include <utility>

namespace dm::git {
namespace {

// The header words, in the order the header pattern tries them (none is a prefix of another).
constexpr std::array<std::pair<std::string_view, CommitType>, 11> kHeaderWords{{
    {"feat", CommitType::Feat},
    {"fix", CommitType::Fix},
    {"chore", CommitType::Chore},
    {"docs", CommitType::Docs},
    {"refactor", CommitType::Refactor},
    {"test", CommitType::Test},
    {"style", CommitType::Style},
    {"perf", CommitType::Perf},
    {"ci", CommitType::Ci},
    {"build", CommitType::Build},
    {"breaking", CommitType::Breaking},
}};

// Matches `^(word)(?:\(([^)]+)\))?(!)?:\s*(.+)`. The description only has to hold one
// character other than a line feed, because `\s*` may give back everything but line feeds.
std::optional<Classification> match_header(std::string_view s) {
  // No word is a prefix of another, so at most one can start the subject. A failed match after a
  // prefix hit therefore returns at once: "feature: x" starts with "feat", then fails on "u".
  for (const auto& [word, type] : kHeaderWords) {
    if (!s.starts_with(word)) continue;
    size_t at = word.size();
    Classification out{type, std::nullopt, type == CommitType::Breaking};
    if (at < s.size() && s[at] == '(') {
      const size_t close = s.find(')', at + 1);
      // An unclosed or empty scope fails the header, so "fix(): x" falls back to keywords and gets
      // no scope.
      if (close == std::string_view::npos || close == at + 1) return std::nullopt;
      out.scope = std::string(s.substr(at + 1, close - at - 1));
      at = close + 1;
    }
    if (at < s.size() && s[at] == '!') {
      out.is_breaking = true;
      ++at;
    }
    if (at >= s.size() || s[at] != ':') return std::nullopt;
    // Any character but a line feed counts as a description: "fix: " matches with a space,
    // "fix:\n" does not.
    if (s.substr(at + 1).find_first_not_of('\n') == std::string_view::npos) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

CommitType keyword_type(const std::string& s) {
  auto has = [&](std::string_view word) { return s.find(word) != std::string::npos; };
  auto starts = [&](std::string_view word) { return s.starts_with(word); };
  // The first fitting rule wins, and words match inside other words: "add tests" is Feat, "debug
  // output" is Fix.
  if (starts("add") || has("new feature") || has("implement")) return CommitType::Feat;
  if (starts("fix") || has("bug") || has("patch")) return CommitType::Fix;
  if (has("refactor") || has("restructure")) return CommitType::Refactor;
  if (has("doc") || has("readme")) return CommitType::Docs;
  if (has("test")) return CommitType::Test;
  if (has("style") || has("format") || has("lint")) return CommitType::Style;
  if (has("perf") || has("optim")) return CommitType::Perf;
  if (starts("chore") || has("update dep") || has("bump")) return CommitType::Chore;
  return CommitType::Other;
}

}  // namespace

// "Feat: x" misses the case-sensitive header and, once lower-cased, matches no keyword, so it is
// Other.
Classification classify_subject(std::string_view subject) {
  if (auto header = match_header(subject)) return *header;
  const std::string lower = ascii_lower(subject);
  return Classification{keyword_type(lower), std::nullopt, lower.find("breaking") != std::string::npos};
}

}  // namespace dm::git
