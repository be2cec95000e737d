/*
 * Turns a library skill into the text and relative path that one supported assistant expects.
 * compile_skill maps the platform name to a Target, then text_of picks that assistant's writer and
 * rel_path_of picks where the file goes; an unknown platform throws CompileError before anything
 * is built. Claude gets a full YAML frontmatter block, Cursor and Windsurf get rule frontmatter
 * whose description is quoted only when needed, and the other four share compile_sectioned with a
 * per-assistant Sectioned layout. The YAML helpers outside the anonymous namespace have external
 * linkage.
 */
#include "deploy/compiler.h"

#include <fmt/format.h>

#include "library/skill_markdown.h"
#include "util/assistant_layouts.h"
#include "util/frontmatter.h"
#include "util/path_guard.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace dm::deploy {
namespace {

// The separator goes only between items, so {"a","b"} with ", " gives "a, b" and an empty list
// gives "".
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// One Markdown bullet per item, each on its own line; an empty list appends nothing.
void append_bullets(std::string& out, const std::vector<std::string>& items) {
  for (const auto& item : items) out += fmt::format("- {}\n", item);
}

// Checked byte by byte, so any non-ASCII byte fails; an empty text passes.
bool in_rule_description_set(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Code points a YAML double-quoted scalar must carry as escapes: everything outside YAML's
// printable set, and the characters YAML would read as line breaks or a byte-order mark.
bool needs_yaml_escape(char32_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  if (c >= 0x80 && c <= 0x9F) return true;
  return c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

// Always double-quoted: backslash, quote, tab, carriage return, line feed and NUL in their
// short forms, other characters that cannot stand in YAML as hexadecimal escapes.
std::string yaml_double_quoted(std::string_view value) {
  std::string out = "\"";
  for (size_t pos = 0; pos < value.size();) {
    // A length of 0 marks a byte that starts no valid sequence; advancing by one byte then keeps
    // the loop from stalling.
    const size_t n = utf8_sequence_length(value, pos);
    if (n == 0) {  // an invalid byte: shown as the replacement character
      out += "\xEF\xBF\xBD";
      ++pos;
      continue;
    }
    // The switch cases run first, so tab, carriage return, line feed and NUL get their short forms
    // even though needs_yaml_escape would also flag them.
    const char32_t c = utf8_decode_at(value, pos, n);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (!needs_yaml_escape(c)) {
          // Printable characters keep their original bytes, so "é" stays as its two UTF-8 bytes.
          out.append(value.substr(pos, n));
        } else if (c <= 0xFF) {
          // Control characters up to U+00FF take two hex digits, e.g. U+0007 becomes \x07 and
          // U+0085 becomes \x85.
          out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
        } else {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        }
    }
    pos += n;
  }
  out += '"';
  return out;
}

// Every field is written even when empty, and empty lists come out as "key: []", so the
// frontmatter always has the same keys in the same order.
std::string compile_claude(const library::Skill& s) {
  std::string fm = "---\n";
  fm += fmt::format("name: {}\n", yaml_quote_scalar(s.name));
  fm += fmt::format("description: {}\n", yaml_quote_scalar(s.description));
  fm += fmt::format("version: {}\n", yaml_quote_scalar(s.version));
  write_yaml_list(fm, "triggers", s.triggers);
  write_yaml_list(fm, "platforms", s.platforms);
  write_yaml_list(fm, "depends", s.depends);
  write_yaml_list(fm, "tags", s.tags);
  fm += fmt::format("author: {}\n", yaml_quote_scalar(s.author));
  fm += fmt::format("license: {}\n", yaml_quote_scalar(s.license));
  fm += "---";
  // fm ends on the closing marker with no newline, so the format leaves exactly one blank line
  // before the body.
  return fmt::format("{}\n\n{}", fm, s.body);
}

// The metadata comment block appears only when there are triggers or tags; version and author are
// written only inside it, so a skill with a version but no triggers or tags gets neither.
std::string compile_cursor(const library::Skill& s) {
  const std::string fm = fmt::format("---\ndescription: {}\nglobs: \nalwaysApply: false\n---",
                                     rule_frontmatter_description(s.description));
  std::string content = fmt::format("{}\n\n{}", fm, s.body);
  if (!s.triggers.empty() || !s.tags.empty()) {
    content += "\n\n<!-- Dunmarrow metadata\n";
    if (!s.triggers.empty()) content += fmt::format("triggers: {}\n", join(s.triggers, ", "));
    if (!s.tags.empty()) content += fmt::format("tags: {}\n", join(s.tags, ", "));
    if (!s.version.empty()) content += fmt::format("version: {}\n", s.version);
    if (!s.author.empty()) content += fmt::format("author: {}\n", s.author);
    content += "-->\n";
  }
  return content;
}

// Name and description are repeated as a heading and paragraph after the frontmatter; the footer
// separator comes only with a version, so an author without a version gets just its "Author:" line
// after the body.
std::string compile_windsurf(const library::Skill& s) {
  std::string content = "---\n";
  content += "trigger: model_decision\n";
  content += fmt::format("description: {}\n", rule_frontmatter_description(s.description));
  content += "globs: []\n";
  content += "---\n\n";
  content += fmt::format("# {}\n\n", s.name);
  content += fmt::format("{}\n\n", s.description);
  if (!s.triggers.empty()) {
    content += "## Triggers\n\n";
    append_bullets(content, s.triggers);
    content += "\n";
  }
  if (!s.tags.empty()) {
    content += "## Tags\n\n";
    append_bullets(content, s.tags);
    content += "\n";
  }
  content += "## Rules\n\n";
  content += s.body;
  if (!s.version.empty()) content += fmt::format("\n\n---\n\nVersion: {}\n", s.version);
  if (!s.author.empty()) content += fmt::format("Author: {}\n", s.author);
  return content;
}

// Each heading carries its own trailing blank line; tag_heading also starts with blank lines
// because it follows the body directly.
struct Sectioned {
  std::string_view title;
  std::string_view trigger_heading;
  std::string_view body_heading;
  std::string_view tag_heading;
  std::string_view file_name;
};

// Order is title, name, description, triggers, body, tags, footer; unlike the other writers the
// footer is always written, even for an empty version, author or license.
std::string compile_sectioned(const library::Skill& s, const Sectioned& layout) {
  std::string content(layout.title);
  content += fmt::format("## {}\n\n", s.name);
  content += fmt::format("{}\n\n", s.description);
  if (!s.triggers.empty()) {
    content += layout.trigger_heading;
    append_bullets(content, s.triggers);
    content += "\n";
  }
  content += layout.body_heading;
  content += s.body;
  if (!s.tags.empty()) {
    content += layout.tag_heading;
    append_bullets(content, s.tags);
  }
  content += fmt::format("\n\n---\n\nVersion: {}\n", s.version);
  content += fmt::format("Author: {}\n", s.author);
  content += fmt::format("License: {}\n", s.license);
  return content;
}

// Each writes the assistant's instruction file, under its deployment folder.
constexpr Sectioned kCopilot{.title = "# GitHub Copilot Instructions\n\n",
                             .trigger_heading = "## When to Use\n\n",
                             .body_heading = "## Instructions\n\n",
                             .tag_heading = "\n\n## Related Tags\n\n",
                             .file_name = file_name_of(layout_of("copilot").instruction_file)};
// file_name is worked out at compile time from layout_of's instruction_file, so it follows that
// layout table.
constexpr Sectioned kCodex{.title = "# Codex Project Instructions\n\n",
                           .trigger_heading = "## When to Use\n\n",
                           .body_heading = "## Instructions\n\n",
                           .tag_heading = "\n\n## Tags\n\n",
                           .file_name = file_name_of(layout_of("codex").instruction_file)};
constexpr Sectioned kGemini{.title = "# Gemini Project Context\n\n",
                            .trigger_heading = "## Apply When\n\n",
                            .body_heading = "## Instructions\n\n",
                            .tag_heading = "\n\n## Tags\n\n",
                            .file_name = file_name_of(layout_of("gemini").instruction_file)};
constexpr Sectioned kOpenCode{.title = "# OpenCode Project Rules\n\n",
                              .trigger_heading = "## When to Use\n\n",
                              .body_heading = "## Rules\n\n",
                              .tag_heading = "\n\n## Tags\n\n",
                              .file_name = file_name_of(layout_of("opencode").instruction_file)};

}  // namespace

// Delegates to the library's skill quoting, so both quote a given value alike.
std::string yaml_quote_scalar(std::string_view value) { return library::yaml_quote_skill_value(value); }

// An empty list becomes the flow form "key: []"; otherwise a block sequence, e.g. "tags" with
// {"a","b"} gives "tags:\n  - a\n  - b\n" when quoting leaves the items bare.
void write_yaml_list(std::string& frontmatter, std::string_view key, const std::vector<std::string>& items) {
  if (items.empty()) {
    frontmatter += fmt::format("{}: []\n", key);
    return;
  }
  std::string lines;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) lines += '\n';
    lines += fmt::format("  - {}", yaml_quote_scalar(items[i]));
  }
  frontmatter += fmt::format("{}:\n{}\n", key, lines);
}

// "Use for tests" stays bare; "Fix #1" fails the set because of "#" and is written double-quoted.
std::string rule_frontmatter_description(std::string_view description) {
  // Bare only when the text is in the plain set and YAML reads it back unchanged (a bare
  // "a: b" or "true" would not), so the frontmatter is always valid YAML.
  if (in_rule_description_set(description) && library::yaml_quote_skill_value(description) == description) {
    return std::string(description);
  }
  return yaml_double_quoted(description);
}

// Sanitized, then ASCII lower-cased; the Claude folder uses sanitize_file_stem alone and so keeps
// the name's case.
std::string compiled_file_stem(std::string_view name) { return ascii_lower(sanitize_file_stem(name)); }

namespace {

enum class Target { Claude, Cursor, Windsurf, Copilot, Codex, Gemini, OpenCode };

// The platform ids are ASCII and contain no "k", so ASCII lower-casing finds exactly what
// full Unicode lower-casing would (the only other code points that lower-case to ASCII
// letters are the Kelvin sign, to "k", and dotted capital I, to "i" plus a combining dot).
Target target_of(std::string_view platform) {
  const std::string p = ascii_lower(platform);
  if (p == "claude") return Target::Claude;
  if (p == "cursor") return Target::Cursor;
  if (p == "windsurf") return Target::Windsurf;
  if (p == "copilot") return Target::Copilot;
  if (p == "codex") return Target::Codex;
  if (p == "gemini") return Target::Gemini;
  if (p == "opencode") return Target::OpenCode;
  // The message carries the platform as given, not the lower-cased form.
  throw CompileError(fmt::format("Unsupported platform: {}", platform));
}

std::string rel_path_of(const library::Skill& s, Target t) {
  switch (t) {
    // Claude gets one folder per skill holding SKILL.md, so several skills can sit side by side.
    case Target::Claude: return fmt::format("{}/SKILL.md", sanitize_file_stem(s.name));
    case Target::Cursor: return fmt::format("{}.mdc", compiled_file_stem(s.name));
    case Target::Windsurf: return fmt::format("{}.md", compiled_file_stem(s.name));
    // These four ignore the skill name: every skill compiled for one of them gets the same file
    // name.
    case Target::Copilot: return std::string(kCopilot.file_name);
    case Target::Codex: return std::string(kCodex.file_name);
    case Target::Gemini: return std::string(kGemini.file_name);
    case Target::OpenCode: return std::string(kOpenCode.file_name);
  }
  // Reached only if t holds a value outside the enumerators.
  return {};
}

std::string text_of(const library::Skill& s, Target t) {
  switch (t) {
    case Target::Claude: return compile_claude(s);
    case Target::Cursor: return compile_cursor(s);
    case Target::Windsurf: return compile_windsurf(s);
    case Target::Copilot: return compile_sectioned(s, kCopilot);
    case Target::Codex: return compile_sectioned(s, kCodex);
    case Target::Gemini: return compile_sectioned(s, kGemini);
    case Target::OpenCode: return compile_sectioned(s, kOpenCode);
  }
  return {};
}

}  // namespace

CompiledArtifact compile_skill(const library::Skill& skill, std::string_view platform) {
  const Target t = target_of(platform);
  CompiledArtifact out;
  out.content = text_of(skill, t);
  out.rel_path = rel_path_of(skill, t);
  // For Claude rel_path includes the folder while file_name is just "SKILL.md"; for the others
  // rel_path is already a bare file name.
  out.file_name = t == Target::Claude ? "SKILL.md" : out.rel_path;
  return out;
}

// Goes through target_of, so an unsupported platform throws CompileError here too.
std::string compiled_rel_path(const library::Skill& skill, std::string_view platform) {
  return rel_path_of(skill, target_of(platform));
}

// Same platform check as compiled_rel_path; the text matches compile_skill's content for that
// platform.
std::string compiled_text(const library::Skill& skill, std::string_view platform) {
  return text_of(skill, target_of(platform));
}

}  // namespace dm::deploy
