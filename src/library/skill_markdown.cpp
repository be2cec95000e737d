/*
 * Converts between skill records and skill files, which are Markdown text under a YAML frontmatter
 * block. For writing, render_skill_markdown passes every scalar and list item through
 * yaml_quote_skill_value. That function uses scan_value to decide whether a bare value would read
 * back differently. If so, it escapes backslash, quote, newline and tab, and runs escape_rare only
 * when the scan saw a rarer character. For reading, read_skill_file goes through the folder,
 * parse_skill_bytes refuses non-UTF-8, and parse_skill_text splits off the frontmatter, parses its
 * first YAML document and fills a Skill. Missing or non-string scalars get fixed defaults.
 */
#include "library/skill_markdown.h"

#include <fmt/format.h>

#include "util/errors.h"
#include "util/files.h"
#include "util/frontmatter.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace dm::library {
namespace {

// A value whose first character is one of these is always quoted; for example "- x" bare would
// read as a sequence item.
constexpr std::string_view kAlwaysQuoteFirst = "-[]{},&*!|>@`";
// Further first characters that YAML reads as indicators or directives.
constexpr std::string_view kIndicatorFirst = "%?";

// Characters YAML treats as line breaks or does not allow unescaped.
bool needs_escape(char32_t c) {
  // Tab is handled by the plain \t replacement in yaml_quote_skill_value, so on its own it never
  // sets has_escapable.
  if (c == '\t') return false;
  if (c < 0x20 || c == 0x7F) return true;
  // C1 controls, which include U+0085 (NEL); escape_rare writes that one as \N.
  if (c >= 0x80 && c <= 0x9F) return true;
  return c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

// must_quote means the value cannot be written bare. has_escapable means it holds a character
// needs_escape flags, so escape_rare must also run; it implies must_quote.
struct Scan {
  bool must_quote = false;
  bool has_escapable = false;
};

Scan scan_value(std::string_view value) {
  Scan scan;
  // A bare empty scalar reads as null, so the empty string is written as "".
  if (value.empty()) {
    scan.must_quote = true;
    return scan;
  }
  // Any occurrence of these characters quotes the value, not only the positions where YAML would
  // misread them.
  if (value.find_first_of(":#\"'\n") != std::string_view::npos) scan.must_quote = true;
  if (kAlwaysQuoteFirst.find(value.front()) != std::string_view::npos) scan.must_quote = true;
  if (kIndicatorFirst.find(value.front()) != std::string_view::npos) scan.must_quote = true;
  for (size_t pos = 0; pos < value.size();) {
    const size_t n = utf8_sequence_length(value, pos);
    // A byte that starts no valid UTF-8 sequence is stepped over one byte at a time; it neither
    // forces quoting nor gets escaped.
    if (n == 0) {
      ++pos;
      continue;
    }
    const char32_t c = utf8_decode_at(value, pos, n);
    if (needs_escape(c)) scan.must_quote = scan.has_escapable = true;
    // A plain scalar loses leading and trailing whitespace, so " a" or "a " must be quoted to keep
    // it.
    if ((pos == 0 || pos + n == value.size()) && is_unicode_whitespace(c)) scan.must_quote = true;
    pos += n;
  }
  // Plain words YAML would type as null, a boolean or a number, in YAML 1.2 or in the YAML 1.1
  // that most readers of these files still speak.
  if (yaml::plain_scalar_is_typed(value) || yaml::plain_scalar_is_typed_in_yaml11(value)) scan.must_quote = true;
  return scan;
}

std::string escape_rare(std::string_view value) {
  std::string out;
  for (size_t pos = 0; pos < value.size();) {
    const size_t n = utf8_sequence_length(value, pos);
    const char32_t c = n ? utf8_decode_at(value, pos, n) : 0xFFFD;
    if (n && c != '\n' && needs_escape(c)) {
      switch (c) {
        case '\r': out += "\\r"; break;
        case 0x85: out += "\\N"; break;
        case 0x2028: out += "\\L"; break;
        case 0x2029: out += "\\P"; break;
        default:
          out += c <= 0xFF ? fmt::format("\\x{:02X}", static_cast<unsigned>(c))
                           : fmt::format("\\u{:04X}", static_cast<unsigned>(c));
      }
    } else {
      // Ordinary characters, and single invalid bytes, are copied unchanged.
      out.append(value.substr(pos, n ? n : 1));
    }
    pos += n ? n : 1;
  }
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so replacing "\" with "\\" never rescans its own
  // output.
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// Returns the fallback when there is no document, the key is missing, or its node is not a string
// (for example a sequence).
std::string scalar_or(const yaml::Node* doc, std::string_view key, std::string_view fallback) {
  const yaml::Node* node = doc ? doc->get(key) : nullptr;
  return node && node->is_string() ? node->value : std::string(fallback);
}

}  // namespace

std::string yaml_quote_skill_value(std::string_view value) {
  const Scan scan = scan_value(value);
  if (!scan.must_quote) return std::string(value);
  // Backslashes are doubled first, so the backslashes added by the quote, newline and tab
  // replacements are not doubled again.
  std::string text = replace_all(std::string(value), "\\", "\\\\");
  text = replace_all(std::move(text), "\"", "\\\"");
  text = replace_all(std::move(text), "\n", "\\n");
  text = replace_all(std::move(text), "\t", "\\t");
  if (scan.has_escapable) text = escape_rare(text);
  return "\"" + text + "\"";
}

std::string format_yaml_list_lines(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += '\n';
    out += "  - ";
    out += yaml_quote_skill_value(items[i]);
  }
  return out;
}

std::string render_skill_markdown(std::string_view name, std::string_view description, std::string_view version,
                                  const std::vector<std::string>& triggers, const std::vector<std::string>& platforms,
                                  const std::vector<std::string>& tags, std::string_view author,
                                  std::string_view license, std::string_view body) {
  // An empty list leaves its key followed by an empty line, which reads back as null.
  // yaml_string_list turns that into an empty list, so the round trip holds. The body is appended
  // unquoted after the closing "---".
  return fmt::format(
      "---\nname: {}\ndescription: {}\nversion: {}\ntriggers:\n{}\nplatforms:\n{}\ntags:\n{}\nauthor: {}\nlicense: "
      "{}\n---\n{}",
      yaml_quote_skill_value(name), yaml_quote_skill_value(description), yaml_quote_skill_value(version),
      format_yaml_list_lines(triggers), format_yaml_list_lines(platforms), format_yaml_list_lines(tags),
      yaml_quote_skill_value(author), yaml_quote_skill_value(license), body);
}

std::vector<std::string> yaml_string_list(const yaml::Node& document, std::string_view key) {
  std::vector<std::string> out;
  const yaml::Node* node = document.get(key);
  if (!node || node->kind != yaml::Node::Kind::Sequence) return out;
  for (const auto& item : node->items) {
    if (item->is_string()) out.push_back(item->value);
  }
  return out;
}

Skill parse_skill_text(std::string_view text, const std::string& file_path) {
  const auto pieces = frontmatter_splitn(text);
  // Fewer than three pieces means there is no frontmatter block. pieces[1] is the YAML and
  // pieces[2] the body.
  if (pieces.size() < 3) throw CommandError("Invalid skill file format: missing frontmatter");

  std::optional<std::shared_ptr<const yaml::Node>> document;
  try {
    document = yaml::parse_first_document(pieces[1]);
  } catch (const yaml::ParseError& e) {
    // The parser's message becomes the command error text as it stands.
    throw CommandError(e.what());
  }
  if (!document) throw CommandError("Invalid YAML frontmatter");
  const yaml::Node& doc = **document;

  Skill skill;
  skill.file_path = file_path;
  skill.id = uuid_v5_url(file_path);
  skill.name = scalar_or(&doc, "name", "Unnamed Skill");
  skill.description = scalar_or(&doc, "description", "No description");
  skill.version = scalar_or(&doc, "version", "0.0.1");
  skill.author = scalar_or(&doc, "author", "Unknown");
  skill.license = scalar_or(&doc, "license", "MIT");
  // source_url stays unset unless the key holds a string.
  if (const yaml::Node* url = doc.get("source_url"); url && url->is_string()) skill.source_url = url->value;
  skill.triggers = yaml_string_list(doc, "triggers");
  skill.platforms = yaml_string_list(doc, "platforms");
  skill.tags = yaml_string_list(doc, "tags");
  skill.depends = yaml_string_list(doc, "depends");
  // Only the body is trimmed; raw_content keeps the whole text as read.
  skill.body = std::string(trim_unicode(pieces[2]));
  skill.raw_content = std::string(text);
  skill.artifact_type = "skill";
  // Both times are set to the moment of parsing, not to anything taken from the file.
  skill.created_at = skill.updated_at = UtcTime::now();
  return skill;
}

Skill parse_skill_bytes(std::string_view bytes, const std::string& file_path) {
  if (!is_valid_utf8(bytes)) throw CommandError("stream did not contain valid UTF-8");
  return parse_skill_text(bytes, file_path);
}

Skill read_skill_file(const ProjectFolder& folder, const std::filesystem::path& rel, const std::string& file_path) {
  const FileRead read = folder.try_read(rel);
  if (!read.ok()) throw CommandError(read.error_text);
  return parse_skill_bytes(*read.bytes, file_path);
}

}  // namespace dm::library
