// Skill files and their frontmatter: reading any text either gives a record or a clear error,
// and a record written back out reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "library/skill_markdown.h"
#include "util/errors.h"
#include "util/frontmatter.h"
#include "util/yaml.h"

namespace {

void check_split(std::string_view text) {
  const auto pieces = dm::frontmatter_splitn(text);
  FUZZ_CHECK(pieces.size() == 1 || pieces.size() == 3);
  if (pieces.size() == 1) {
    FUZZ_CHECK(pieces[0] == text);
    return;
  }
  FUZZ_CHECK(pieces[0].empty());
  // The pieces lie in order inside the text: block after the opening line, rest at the end.
  FUZZ_CHECK(pieces[1].data() >= text.data() + 3);
  FUZZ_CHECK(pieces[2].data() + pieces[2].size() == text.data() + text.size());
  FUZZ_CHECK(pieces[1].data() + pieces[1].size() <= pieces[2].data());
}

void check_round_trip(std::string_view text) {
  dm::library::Skill first;
  try {
    first = dm::library::parse_skill_text(text, "fuzz/SKILL.md");
  } catch (const dm::CommandError&) {
    return;
  }
  const std::string written =
      dm::library::render_skill_markdown(first.name, first.description, first.version, first.triggers, first.platforms,
                                         first.tags, first.author, first.license, first.body);
  const dm::library::Skill second = dm::library::parse_skill_text(written, "fuzz/SKILL.md");
  FUZZ_CHECK(second.name == first.name);
  FUZZ_CHECK(second.description == first.description);
  FUZZ_CHECK(second.version == first.version);
  FUZZ_CHECK(second.triggers == first.triggers);
  FUZZ_CHECK(second.platforms == first.platforms);
  FUZZ_CHECK(second.tags == first.tags);
  FUZZ_CHECK(second.author == first.author);
  FUZZ_CHECK(second.license == first.license);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_split(text);
  (void)dm::strip_frontmatter(text);
  try {
    (void)dm::yaml::parse_first_document(text);
  } catch (const dm::yaml::ParseError&) {
  }
  check_round_trip(text);
  return 0;
}
