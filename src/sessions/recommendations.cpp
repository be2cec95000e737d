// Prompts a project repeats, grouped by cluster (or, unclustered, by normalised hash), offered
// as new skills with a name made from their first meaningful words.
#include <algorithm>
#include <map>

#include "db/connection.h"
#include "db/rows.h"
#include "sessions/queries.h"
#include "sessions/signatures.h"

namespace dm::sessions {
namespace {

// Compared after trimming and ASCII case folding, so "Please," and "THE" are both dropped.
constexpr std::string_view kStopWords[] = {"the", "and", "for", "with", "this", "that", "you", "can", "please"};

// ASCII only: accented letters and other non-ASCII bytes count as punctuation, and they are
// trimmed from the ends of a word.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Splits on Unicode white space, trims non-alphanumeric bytes from both ends and folds ASCII upper
// case, then drops words under three bytes and stop words. For example "Please fix the CI build!"
// gives ["fix", "build"]: "CI" becomes "ci", which is too short.
std::vector<std::string> title_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : split_words(text)) {
    size_t b = 0, e = piece.size();
    while (b < e && !is_ascii_alnum(piece[b])) ++b;
    while (e > b && !is_ascii_alnum(piece[e - 1])) --e;
    std::string word(piece.substr(b, e - b));
    for (char& c : word)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (word.size() < 3) continue;
    if (std::find(std::begin(kStopWords), std::end(kStopWords), word) != std::end(kStopWords)) continue;
    out.push_back(std::move(word));
  }
  return out;
}

std::string suggest_skill_name(std::string_view text) {
  const auto words = title_words(text);
  // A prompt with no qualifying word, such as "ok", still gets a usable name.
  if (words.empty()) return "repeated-workflow";
  std::string out;
  // Only the first five title words are used, so "Please fix the CI build!" gives "fix-build".
  for (size_t i = 0; i < words.size() && i < 5; ++i) {
    if (i) out.push_back('-');
    out += words[i];
  }
  return out;
}

std::vector<SessionSkillRecommendation> skill_recommendations(db::Connection& conn, const std::string& project_path,
                                                              std::optional<int64_t> min_occurrences) {
  // A requested minimum below 2 is raised to 2, so a single prompt is never a recommendation. With
  // no request the minimum is 3.
  const int64_t minimum = min_occurrences ? std::max<int64_t>(*min_occurrences, 2) : 3;
  // The statement below calls session_project_key, so the function must be on this connection
  // before prepare.
  install_project_key_function(conn);
  auto st = conn.prepare(
      "SELECT COALESCE(cluster_id, content_hash) AS cluster_key, provider, content, COUNT(*) AS occ, MAX(created_at) "
      "AS last_seen_at FROM "
      "session_user_prompts WHERE session_project_key(project_path) = ?1 GROUP BY cluster_key, provider, content");
  // The same key computed in C++, so paths that differ only in separators, underscores or case all
  // match.
  st.bind_all(project_match_key(project_path));
  std::vector<SessionSkillRecommendation> groups;
  std::map<std::string, size_t> by_key;
  db::for_each_readable_row(st, "skill recommendations", [&](const db::Statement& r) {
    std::string key = r.text(0);
    std::string provider = r.text(1);
    std::string content = r.text(2);
    const int64_t occ = r.int64(3);
    std::string last = r.text(4);
    // SQL groups by key, provider and content, so one cluster key can arrive in several rows.
    // by_key maps the key to its slot in groups, in the order keys first appear.
    auto [it, fresh] = by_key.emplace(key, groups.size());
    if (fresh) groups.push_back(SessionSkillRecommendation{content, 0, {}, last, ""});
    auto& g = groups[it->second];
    if (std::find(g.providers.begin(), g.providers.end(), provider) == g.providers.end())
      g.providers.push_back(provider);
    g.occurrences += occ;
    // Timestamps compare as strings. The newest row's content becomes the shown prompt, and on a
    // tie the earlier row's content stays.
    if (last > g.last_seen_at) {
      g.last_seen_at = last;
      g.prompt = content;
    }
  });
  std::vector<SessionSkillRecommendation> out;
  for (auto& g : groups) {
    if (g.occurrences < minimum) continue;
    g.suggested_name = suggest_skill_name(g.prompt);
    out.push_back(std::move(g));
  }
  // Most occurrences first, then the latest last_seen_at. The sort is stable, so full ties keep
  // their row order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.occurrences != b.occurrences) return a.occurrences > b.occurrences;
    return a.last_seen_at > b.last_seen_at;
  });
  if (out.size() > 12) out.resize(12);
  return out;
}

}  // namespace dm::sessions
