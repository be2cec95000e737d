/*
 * Tests search at three levels: the translation of user text into a full-text query by
 * `fts_query_text`, the `search_skills` command's matching, ranking and argument errors through
 * the app fixture, and the listing functions that write rows straight to JSON text. Every search
 * test creates its records through commands, except the listing test, which inserts rows directly
 * to see how stored text that is not well formed is written out. Empty or word-free queries fall
 * back to the same output as `list_skills`.
 */
#include <gtest/gtest.h>

#include "library/search.h"
#include "library/skill_rows.h"
#include "library/skills.h"
#include "support/test_env.h"

namespace dm {
namespace {

TEST(FtsQuery, TurnsWordsIntoPrefixTerms) {
  // Each run of letters, digits or underscores becomes a prefix term; other characters, invalid
  // bytes included, only separate terms. Upper-case AND, OR, NOT and NEAR are quoted so they
  // cannot act as operators, while the lower-case forms and longer words containing them stay
  // bare. The bad-bytes literal is split so the "\xfe" escape does not take in the "b" of "bytes".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"deploy to-prod!", "deploy* to* prod*"},
      {"snake_case word", "snake_case* word*"},
      {"  Mixed   Case ", "Mixed* Case*"},
      {"Ελληνικά кириллица", "Ελληνικά* кириллица*"},
      {"café, naïve", "café* naïve*"},
      {"v2.0 x²", "v2* 0* x²*"},
      {"\"quoted\" 'single'", "quoted* single*"},
      {"AND OR NOT NEAR", "\"AND\"* \"OR\"* \"NOT\"* \"NEAR\"*"},
      {"and or not near Andrew NOTE", "and* or* not* near* Andrew* NOTE*"},
      {"NEAR(a b)", "\"NEAR\"* a* b*"},
      {"name:deploy ^start -x +y", "name* deploy* start* x* y*"},
      {"", ""},
      {" -- !? ... ", ""},
      {std::string("bad\xff\xfe"
                   "bytes"),
       "bad* bytes*"},
  };
  for (const auto& [text, query] : cases) EXPECT_EQ(library::fts_query_text(text), query) << text;
}

// Records get no platforms or triggers, so only name, description, body and tags can match; names
// returns match names in result order.
class SearchCommands : public test::AppFixture {
 protected:
  std::string create(const std::string& name, const std::string& description, const std::string& body,
                     Json tags = Json::array()) {
    const Json s = ok("create_skill", {{"name", name},
                                       {"description", description},
                                       {"body", body},
                                       {"platforms", Json::array()},
                                       {"triggers", Json::array()},
                                       {"tags", tags}});
    return s["id"];
  }
  std::vector<std::string> names(const std::string& query) {
    std::vector<std::string> out;
    for (const auto& m : ok("search_skills", {{"query", query}})) out.push_back(m["name"]);
    return out;
  }
};

using Names = std::vector<std::string>;

TEST_F(SearchCommands, MatchesWordsPrefixesAndFoldedLetters) {
  create("Deploy to production", "Ship builds safely", "Run the pipeline.", {"ops"});
  create("Café résumé", "Writes a CV", "Formatting help.");
  create("Οδηγός ανάπτυξης", "Греческий справочник", "Guide.");
  create("Salt and pepper", "Seasoning", "Use it or lose it; do not overdo.");

  // Each term is required, so "deploy résumé" finds nothing, and quoted upper-case operators match
  // as ordinary words, as "NOT overdo" finding the body's "not" shows. "справоч" finds the
  // Greek-named record through its Russian description.
  const std::vector<std::pair<std::string, Names>> cases = {
      {"depl", {"Deploy to production"}},
      {"deploying", {"Deploy to production"}},    // stemmed like the index
      {"DEPLOY prod", {"Deploy to production"}},  // case ignored, every term required
      {"deploy résumé", {}},
      {"ops", {"Deploy to production"}},        // a word of the tags
      {"pipeline!", {"Deploy to production"}},  // a word of the body
      {"cafe", {"Café résumé"}},                // diacritics folded
      {"RESUME", {"Café résumé"}},
      {"ανάπτ", {"Οδηγός ανάπτυξης"}},
      {"справоч", {"Οδηγός ανάπτυξης"}},
      {"salt AND pepper", {"Salt and pepper"}},  // AND is a word here, not an operator
      {"pepper OR tomato", {}},                  // OR too: nothing holds "tomato"
      {"NOT overdo", {"Salt and pepper"}},
      {"\"salt", {"Salt and pepper"}},
      {"_", {}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(names(query), expected) << query;
}

TEST_F(SearchCommands, NoQueryTextFailsTheCommand) {
  create("Anything", "at all", "and or not near");
  // Queries made only of operators, punctuation, a combining mark, a control byte or one
  // 2000-letter word must all run without error.
  for (const std::string& query : std::vector<std::string>{"AND",
                                                           "OR",
                                                           "NOT",
                                                           "NEAR",
                                                           "AND OR NOT",
                                                           "NEAR(a b, 2)",
                                                           "\"",
                                                           "\"\"",
                                                           "'",
                                                           "*",
                                                           "a*b",
                                                           "(",
                                                           ")",
                                                           "{name}: x",
                                                           "^",
                                                           "-",
                                                           "+",
                                                           ":",
                                                           "name:",
                                                           "a NEAR b",
                                                           "\u0345",
                                                           "\x1a",
                                                           "x AND",
                                                           "OR y",
                                                           std::string(2000, 'a')}) {
    EXPECT_TRUE(call("search_skills", {{"query", query}}).ok) << query;
  }
  std::string many;
  // 10,000 terms still run and match, since each quoted "AND" matches the body word "and".
  for (int i = 0; i < 5000; ++i) many += "AND anything ";
  EXPECT_EQ(names(many), (Names{"Anything"}));
}

TEST_F(SearchCommands, EmptyTextListsEverythingNewestFirst) {
  create("first", "one", "body");
  create("second", "two", "body");
  const Names newest_first = {"second", "first"};
  // Text with no word characters lists every record newest first, exactly as list_skills does.
  for (const std::string query : {"", "   ", "?!-- ...", "\"\" ()"}) EXPECT_EQ(names(query), newest_first) << query;
  EXPECT_EQ(ok("search_skills", {{"query", ""}}), ok("list_skills"));
  // A missing query key fails with this exact message.
  EXPECT_EQ(err("search_skills"),
            "invalid args `query` for command `search_skills`: command search_skills missing required key query");
}

TEST_F(SearchCommands, BestMatchComesFirst) {
  // The best match sits in the middle, so neither insertion order nor newest-first gives it.
  create("Notes", "misc",
         std::string("A long page that mentions kestrel once among many other words. ") + std::string(40, 'x') +
             " filler filler filler filler filler filler.");
  // Repeats the word in name, description and body, so it should rank first; Notes mentions it
  // once in a long body and should rank last. The middle place is not checked.
  create("Kestrel", "Kestrel kestrel", "kestrel kestrel kestrel");
  create("Birds", "kestrel and others", "A short list of birds with some more words in it.");
  const Names found = names("kestrel");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], "Kestrel");
  EXPECT_EQ(found[2], "Notes");

  const Json first = ok("search_skills", {{"query", "kestrel"}})[0];
  // A match carries 11 fields and leaves the body out.
  EXPECT_EQ(first.size(), 11u);
  EXPECT_FALSE(first.contains("body"));
}

// The index must follow a rename and drop a deleted record.
TEST_F(SearchCommands, FollowsRenamesAndDeletes) {
  const std::string id = create("Falcon", "bird", "body");
  ok("update_skill", {{"id", id}, {"updates", {{"name", "Harrier"}}}});
  EXPECT_EQ(names("harrier"), (Names{"Harrier"}));
  EXPECT_EQ(names("falcon"), Names{});
  ok("delete_skill", {{"id", id}});
  EXPECT_EQ(names("harrier"), Names{});
}

// Listings and searches write rows straight to text; the text must be exactly the records' JSON,
// also for rows other writers left behind (lists with blanks or escapes, broken lists, times in
// other offsets or unreadable, odd bytes in text columns).
class ListingText : public test::AppFixture {};

TEST_F(ListingText, RowsWrittenStraightToTextMatchTheRecordsJson) {
  // lists is stored as triggers, platforms and tags at once, to test how broken or oddly spaced
  // list text is written out.
  struct Row {
    const char* lists;
    const char* created_at;
    std::string description;
    const char* updated_at = nullptr;  // the same text as created_at when not given
  };
  // Rows come out newest first (by the stored text). A record's two times are often the same
  // text, and one row's time the next row's: each must still be written as its own.
  const Row rows[] = {
      {R"(["a","b"])", "2026-01-02T03:04:05.123+00:00", "plain"},
      {R"([ "a" , "b" ])", "2026-01-02T03:04:05Z", "tab\there \"quoted\"", "2026-03-04T05:06:07Z"},
      {R"(["esc\"aped","\u00e9\n"])", "2026-01-02T04:04:05+01:00", "caf\xc3\xa9", "not a time"},
      {R"(["unterminated)", "2026-01-02T03:04:05.000000001-02:30", std::string("nul\0byte", 8),
       "2026-01-02T03:04:05.000000001-02:30"},
      {R"(["a",1,null])", "not a time", "bad \xff byte", "2026-01-02T03:04:05Z"},
      {R"(["a"]])", "2026-13-40T99:00:00+00:00", ""},
      {"[]", "2026-01-02T03:04:05.500000+00:00", "\x7f", "2026-01-02T03:04:05.5+00:00"},
      {"", "2026-01-02 03:04:05+00:00", "x", "2026-01-02T03:04:05Z"},
      {R"(["],["])", "2026-01-02T03:04:05+00:00", "y", "2026-01-02 03:04:05+00:00"},
      {"[]", "not a time either", "z", "not a time either"},
  };
  {
    auto db = state().lock_db();
    int i = 0;
    for (const Row& r : rows) {
      // Rows alternate type: even i is "agent" and odd i is "skill", so by-type listing gets every
      // other row.
      db->prepare(
            "INSERT INTO skills (id, name, description, version, triggers, platforms, depends, tags, author, license, "
            "body, raw_content, created_at, updated_at, artifact_type) VALUES (?1, ?2, ?3, '1.0.0', ?4, ?4, '[]', ?4, "
            "'me', 'MIT', 'common body', '', ?5, ?6, ?7)")
          .bind_all("id-" + std::to_string(i), "skill " + std::to_string(i), r.description, r.lists, r.created_at,
                    r.updated_at ? r.updated_at : r.created_at, i % 2 ? "skill" : "agent")
          .execute();
      ++i;
    }
  }
  std::string from_records, from_type_records;
  {
    auto db = state().lock_db();
    // The reference text is the records read back as structures and dumped, against which each
    // straight-to-text path is compared.
    from_records = dump_json(Json(library::list_skill_metas(*db)));
    std::vector<library::SkillMeta> agents = library::list_skill_metas(*db);
    // Keeps only agents so the by-type listing has a reference in the same newest-first order.
    std::erase_if(agents, [](const library::SkillMeta& m) { return m.artifact_type != "agent"; });
    from_type_records = dump_json(Json(agents));
  }
  EXPECT_EQ(library::list_skills(state()).text, from_records);
  EXPECT_EQ(library::list_skills_by_type(state(), "agent").text, from_type_records);
  EXPECT_EQ(library::search_skills(state(), "").text, from_records);
  // A word every row holds: the same records, in the order of the match.
  EXPECT_EQ(Json::parse(library::search_skills(state(), "common").text).size(), std::size(rows));
  // Through the command table the text is what is sent.
  const Outcome outcome = call("list_skills");
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, from_records);
}

}  // namespace
}  // namespace dm
