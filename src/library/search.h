// Full-text search over the library through the skills_fts index.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "library/records.h"
#include "util/json_writer.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::library {

// The query terms of a user's text: every run of Unicode letters, digits and underscores
// becomes a prefix term ("deploy*"); everything else separates. Letter case is kept. The
// query language's operator words (AND, OR, NOT, NEAR) are quoted so they are searched as
// plain words. No text yields a term the query parser rejects.
std::vector<std::string> build_fts_query(std::string_view text);

// The terms joined by single blanks (empty when the text holds no letter, digit or underscore).
std::string fts_query_text(std::string_view text);

// Records matching every term in any of name, description, tags and body, best match first;
// every record, newest first, when the text holds no term.
JsonText search_skills(AppState& state, const std::string& query);

void register_search_commands(CommandTable& table);

}  // namespace dm::library
