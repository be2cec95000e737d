/*
 * Checks the lint library at two levels: the pure functions `count_words`, `count_trigger_users`
 * and `lint_subject` on hand-built `LintSubject` values, and the `lint_all` and `lint_skill`
 * commands through the app fixture. Trigger counts must be gathered into a `TriggerUsers` for
 * every record before `lint_subject` is asked about any one of them. The command tests also write
 * a body straight into the database to show that linting copes with sizes and bytes the normal
 * update path would not produce.
 */
#include "library/lint.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace dm {
namespace {

// Joins n copies of "w" with sep, so words(3) is "w w w" and words(0) is empty; used to land
// exactly on and just past the 5000-word limit.
std::string words(size_t n, std::string_view sep = " ") {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += sep;
    out += "w";
  }
  return out;
}

// Words are runs of anything but Unicode white space, so zero-width space, invalid bytes and a
// truncated UTF-8 sequence all stay inside a word.
TEST(LintWords, CountsRunsBetweenUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    size_t expected;
  };
  const Case cases[] = {
      {"", 0},
      {"   \t\n ", 0},
      {"one", 1},
      {"  one  two\tthree\r\nfour\v\ffive  ", 5},
      {"a\u00A0b\u3000c\u2028d", 4},  // no-break, ideographic space, line separator
      {"a\u200Bb", 1},                // zero-width space is not white space
      {"caf\xC3\xA9 na\xEF\xBF\xBDve", 2},
      {"bad\xFF\xFE bytes", 2},  // invalid UTF-8 is part of a word
      {"\xE2\x80", 1},           // a cut-off sequence too
  };
  for (const auto& c : cases) EXPECT_EQ(library::count_words(c.text), c.expected) << c.text;
}

TEST(LintRules, FireInRuleOrderWithTheirTexts) {
  // Three records use "deploy" and two use "ship" (one of them lists it twice); "Ship" differs in case.
  library::LintSubject shared{"c", "x", words(5000), "0.0.2", {"deploy", "ship", "Ship"}, {"cursor"}};
  library::TriggerUsers users;
  // "ship" is listed twice here, yet the check below reports only one other user, so a record
  // counts once per trigger. After these three calls "deploy" has three users and "ship" two.
  library::count_trigger_users(users, {"deploy", "ship", "ship"});
  library::count_trigger_users(users, {"deploy"});
  library::count_trigger_users(users, shared.triggers);

  library::LintSubject clean{"a", "Deploys the app", "short body", "1.2.0", {"release"}, {"claude"}};
  // "release" is counted only for clean itself, so it is not a shared trigger.
  library::count_trigger_users(users, clean.triggers);
  EXPECT_TRUE(library::lint_subject(clean, users).empty());

  // Breaks all five subject rules at once; results come back in this fixed rule order, not sorted
  // by level.
  library::LintSubject worst{"b", "No description", words(5001), "1.0.0", {}, {}};
  auto results = library::lint_subject(worst, users);
  ASSERT_EQ(results.size(), 5u);
  const std::pair<std::string, std::string> expected[] = {
      {"missing-triggers", "Skill has no triggers defined"},
      {"missing-description", "Skill has no description"},
      {"too-long", "Skill body is 5001 words (exceeds 5000)"},
      {"default-version", "Skill is using default version number"},
      {"missing-platforms", "Skill has no target platforms specified"},
  };
  // Only too-long and default-version are "info"; every other finding here is a "warning".
  const std::string levels[] = {"warning", "warning", "info", "info", "warning"};
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].rule, expected[i].first);
    EXPECT_EQ(results[i].message, expected[i].second);
    EXPECT_EQ(results[i].level, levels[i]);
    EXPECT_FALSE(results[i].line.has_value());
  }

  // words(5000) sits at the limit without passing it, and "0.0.2" is not a default version, so
  // only the two shared triggers fire; "Ship" differs in case and has shared as its only user.
  results = library::lint_subject(shared, users);
  ASSERT_EQ(results.size(), 2u);  // 5000 words is not too long; "Ship" is another trigger
  EXPECT_EQ(results[0].message, "Trigger 'deploy' is used by 2 other skill(s)");
  EXPECT_EQ(results[1].message, "Trigger 'ship' is used by 1 other skill(s)");
  EXPECT_EQ(results[1].level, "warning");

  // Both of these versions count as default, each giving exactly one finding, since "solo" has no
  // other users and the rest is valid.
  for (std::string_view version : {"0.0.1", "1.0.0"}) {
    library::LintSubject s{"d", "x", "", std::string(version), {"solo"}, {"claude"}};
    ASSERT_EQ(library::lint_subject(s, users).size(), 1u) << version;
  }
  // Only an exact text match is a default version: a patch bump, a shorter form, a "v" prefix or a
  // leading space all pass.
  for (std::string_view version : {"1.0.1", "1.0", "v1.0.0", " 1.0.0"}) {
    library::LintSubject s{"d", "x", "", std::string(version), {"solo"}, {"claude"}};
    EXPECT_TRUE(library::lint_subject(s, users).empty()) << version;
  }
  for (std::string_view description : {"", "No description"}) {
    library::LintSubject s{"e", std::string(description), "", "2.0.0", {"solo"}, {"claude"}};
    EXPECT_EQ(library::lint_subject(s, users).at(0).rule, "missing-description") << description;
  }
  // The placeholder description is matched case-sensitively.
  library::LintSubject almost{"f", "no description", "", "2.0.0", {"solo"}, {"claude"}};
  EXPECT_TRUE(library::lint_subject(almost, users).empty());
}

// create returns the new id and defaults to one platform and a real description, so a created
// record differs from a clean one only in its version.
class LintCommands : public test::AppFixture {
 protected:
  std::string create(const std::string& name, Json triggers, Json platforms = {"claude"},
                     const std::string& description = "Does a thing") {
    return ok("create_skill", {{"name", name},
                               {"description", description},
                               {"body", "# Body\n\nSteps."},
                               {"platforms", platforms},
                               {"triggers", triggers},
                               {"tags", Json::array()}})["id"];
  }
  // Newly created records carry a default version (c below reports default-version), so this moves
  // a record off it.
  void set_version(const std::string& id, const std::string& version) {
    ok("update_skill", {{"id", id}, {"updates", {{"version", version}}}});
  }
};

TEST_F(LintCommands, LintAllLeavesCleanRecordsOutAndCountsSharedTriggers) {
  // Records without findings are left out, so an empty library and an all-clean library both give
  // an empty object.
  EXPECT_EQ(ok("lint_all"), Json::object());

  const auto a = create("a", {"review"});
  const auto b = create("b", {"lint", "format"});
  set_version(a, "1.0.1");
  set_version(b, "1.0.1");
  EXPECT_EQ(ok("lint_all"), Json::object()) << "no trigger is shared yet";

  // c shares "review" with a and "lint" with b, and also has no platforms and the placeholder
  // description.
  const auto c = create("c", {"review", "lint"}, Json::array(), "No description");
  const Json all = ok("lint_all");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[a].size(), 1u);
  EXPECT_EQ(all[a][0]["message"], "Trigger 'review' is used by 1 other skill(s)");
  EXPECT_EQ(all[b][0]["message"], "Trigger 'lint' is used by 1 other skill(s)");
  std::vector<std::string> keys;
  for (auto& [k, v] : all[a][0].items()) keys.push_back(k);
  // Each finding serializes with these keys in this order, and "line" is present as null rather
  // than left out.
  EXPECT_EQ(keys, (std::vector<std::string>{"level", "rule", "message", "line"}));
  EXPECT_TRUE(all[a][0]["line"].is_null());

  std::vector<std::string> rules;
  for (const auto& r : all[c]) rules.push_back(r["rule"]);
  EXPECT_EQ(rules, (std::vector<std::string>{"missing-description", "duplicate-trigger", "duplicate-trigger",
                                             "default-version", "missing-platforms"}));
  // lint_skill returns the same array that lint_all keys under that id.
  EXPECT_EQ(ok("lint_skill", {{"id", c}}), all[c]);
}

TEST_F(LintCommands, LintSkillOfAnUnknownIdIsNotFound) {
  EXPECT_EQ(err("lint_skill", {{"id", "no-such-id"}}), "Not found");
  EXPECT_NE(err("lint_skill", Json::object()).find("id"), std::string::npos);
}

TEST_F(LintCommands, LargeAndMalformedBodiesStillLint) {
  const auto id = create("big", {"big"});
  set_version(id, "3.0.0");
  {
    // A 5 MB body and invalid UTF-8, stored directly as an import could leave them.
    std::string body = "start \xFF\xFE ";
    // One "start", one word of invalid bytes and 999,998 "word"s give 1,000,000 words in about 5
    // MB.
    for (int i = 0; i < 999'998; ++i) body += "word ";
    auto db = state().lock_db();
    // The enclosing braces end db before the command runs.
    db->prepare("UPDATE skills SET body = ?1 WHERE id = ?2").bind_all(body, id).execute();
  }
  const Json results = ok("lint_skill", {{"id", id}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["rule"], "too-long");
  EXPECT_EQ(results[0]["message"], "Skill body is 1000000 words (exceeds 5000)");
}

}  // namespace
}  // namespace dm
