#include "library/search.h"

#include "app/command_table.h"
#include "library/skill_rows.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace dm::library {
namespace {

// Letters and digits of any script (the Alphabetic property and the three number
// categories), and the underscore.
bool is_word_char(char32_t c) { return c == U'_' || is_unicode_alphanumeric(c); }

// The words FTS5 reads as operators when written bare (they are case-sensitive there).
bool is_operator_word(std::string_view word) {
  return word == "AND" || word == "OR" || word == "NOT" || word == "NEAR";
}

std::string prefix_term(std::string_view word) {
  // A quoted string followed by "*" is the same prefix query as the bare word; a word made only
  // of letters, digits and underscores holds no quote that would need doubling.
  if (is_operator_word(word)) return "\"" + std::string(word) + "\"*";
  return std::string(word) + "*";
}

}  // namespace

std::vector<std::string> build_fts_query(std::string_view text) {
  std::vector<std::string> terms;
  size_t word_begin = std::string_view::npos;
  size_t pos = 0;
  auto close_word = [&](size_t end) {
    if (word_begin != std::string_view::npos) terms.push_back(prefix_term(text.substr(word_begin, end - word_begin)));
    word_begin = std::string_view::npos;
  };
  while (pos < text.size()) {
    const size_t n = utf8_sequence_length(text, pos);
    if (n == 0) {  // a byte that is not valid UTF-8 separates like punctuation
      close_word(pos);
      ++pos;
      continue;
    }
    if (is_word_char(utf8_decode_at(text, pos, n))) {
      if (word_begin == std::string_view::npos) word_begin = pos;
    } else {
      close_word(pos);
    }
    pos += n;
  }
  close_word(text.size());
  return terms;
}

std::string fts_query_text(std::string_view text) {
  std::string out;
  for (const auto& term : build_fts_query(text)) {
    if (!out.empty()) out.push_back(' ');
    out += term;
  }
  return out;
}

JsonText search_skills(AppState& state, const std::string& query) {
  const std::string match = fts_query_text(query);
  auto db = state.lock_db();
  auto stmt = match.empty() ? prepare_skill_metas(*db) : prepare_skill_meta_search(*db, match);
  return skill_meta_rows_json(stmt, count_skills(*db));
}

void register_search_commands(CommandTable& table) {
  table.add("search_skills", CommandKind::Asynchronous, search_skills, {"query"});
}

}  // namespace dm::library
