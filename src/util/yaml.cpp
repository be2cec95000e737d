/*
 * Reads the first YAML document of a text into a Node tree and decides which plain scalars a
 * reader would not take as strings. parse_first_document pulls libyaml events one at a time and
 * keeps open collections on an explicit stack. It hands every finished node to attach, which
 * appends to the innermost sequence or pairs keys with values in the innermost mapping; anchors
 * map names to finished nodes so aliases share them. plain_scalar_is_typed applies core-schema
 * rules, while plain_scalar_is_typed_in_yaml11 uses the Cursor helpers for YAML 1.1 integers,
 * floats and dates.
 */
#include "util/yaml.h"

#include <fmt/format.h>
#include <yaml.h>

#include <map>

namespace dm::yaml {
namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

// An empty remainder gives false, so a bare sign or "0x" alone is not all digits.
bool all_of(std::string_view s, size_t from, bool (*pred)(char)) {
  if (from >= s.size()) return false;
  for (size_t i = from; i < s.size(); ++i)
    if (!pred(s[i])) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Optional sign, digits with an optional fraction (at least one digit in all), then an optional
// exponent with an optional sign: "1.", ".5" and "2e10" pass, "." and "1e" fail, and plain
// integers pass as well.
bool is_float(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::string_view rest = s.substr(i);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") return true;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    return all_of(s, i, is_digit);
  }
  return i == s.size();
}

// YAML 1.1 numbers, read with a cursor. Each returns whether the whole text is of its form.
struct Cursor {
  std::string_view s;
  // The read position; take leaves it unchanged when the character does not match.
  size_t i = 0;
  bool done() const { return i == s.size(); }
  bool take(char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  }
  size_t take_while(bool (*pred)(char)) {
    const size_t from = i;
    while (i < s.size() && pred(s[i])) ++i;
    return i - from;
  }
};

bool is_digit_or_underscore(char c) { return is_digit(c) || c == '_'; }
bool is_binary_or_underscore(char c) { return c == '0' || c == '1' || c == '_'; }
bool is_octal_or_underscore(char c) { return is_octal(c) || c == '_'; }
bool is_hex_or_underscore(char c) { return is_hex(c) || c == '_'; }

// ":" followed by a base-60 digit pair ([0-5]?[0-9]), one or more times.
bool take_sexagesimal_parts(Cursor& c) {
  size_t parts = 0;
  while (c.take(':')) {
    const size_t digits = c.take_while(is_digit);
    if (digits == 0 || digits > 2) return false;
    // Two digits must start with 0-5, so ":59" passes and ":60" fails; a single digit may be any
    // 0-9.
    if (digits == 2 && c.s[c.i - 2] > '5') return false;
    ++parts;
  }
  return parts > 0;
}

bool take_exponent(Cursor& c) {
  // No exponent is accepted, but a YAML 1.1 exponent needs its sign: "1.0e+5" passes and "1.0e5"
  // does not.
  if (!c.take('e') && !c.take('E')) return true;
  if (!c.take('+') && !c.take('-')) return false;
  return c.take_while(is_digit) > 0;
}

bool is_yaml11_int(std::string_view s) {
  Cursor c{s};
  // At most one sign is taken, so "+-1" reaches the digit test at '-' and fails.
  if (!c.take('+')) c.take('-');
  // A leading 0 is zero itself, binary after 0b, hex after 0x, or else octal: "0777" and "0_7"
  // count, "08" does not.
  if (c.take('0')) {
    if (c.done()) return true;
    if (c.take('b')) return c.take_while(is_binary_or_underscore) > 0 && c.done();
    if (c.take('x')) return c.take_while(is_hex_or_underscore) > 0 && c.done();
    return c.take_while(is_octal_or_underscore) > 0 && c.done();
  }
  if (c.i >= s.size() || s[c.i] < '1' || s[c.i] > '9') return false;
  c.take_while(is_digit_or_underscore);
  if (c.done()) return true;
  // The decimal digits stopped on something else; only a sexagesimal tail such as ":20" in
  // "190:20" can still make an integer.
  Cursor sexagesimal = c;
  return take_sexagesimal_parts(sexagesimal) && sexagesimal.done();
}

bool is_yaml11_float(std::string_view s) {
  Cursor c{s};
  if (!c.take('+')) c.take('-');
  const std::string_view rest = s.substr(c.i);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") return true;
  // Compares the whole text, so a signed ".nan" is not matched here and later fails the digit
  // test.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  if (c.take('.')) return c.take_while(is_digit_or_underscore) > 0 && take_exponent(c) && c.done();
  if (c.i >= s.size() || !is_digit(s[c.i])) return false;
  c.take_while(is_digit_or_underscore);
  // Digits alone are an integer, not a float.
  if (c.done()) return false;  // an integer
  if (s[c.i] == ':') {
    if (!take_sexagesimal_parts(c)) return false;
    // A sexagesimal float needs a point after its parts, with any fraction digits: "190:20:30.15"
    // and "1:20." pass, "1:20" does not.
    return c.take('.') && (c.take_while(is_digit_or_underscore), c.done());
  }
  // Otherwise a point must follow the digits; the fraction may be empty, as in "1.", before an
  // optional exponent.
  if (!c.take('.')) return false;
  c.take_while(is_digit_or_underscore);
  return take_exponent(c) && c.done();
}

// A date (yyyy-m-d) at the start of the text: YAML 1.1 timestamps begin so.
bool starts_with_date(std::string_view s) {
  Cursor c{s};
  if (c.take_while(is_digit) != 4 || !c.take('-')) return false;
  const size_t month = c.take_while(is_digit);
  if (month == 0 || month > 2 || !c.take('-')) return false;
  const size_t day = c.take_while(is_digit);
  // Only the start is checked, so "2024-01-01T10:00" and "2024-1-1 x" both count; the year must
  // have exactly four digits.
  return day > 0 && day <= 2;
}

std::string error_text(const yaml_parser_t& parser) {
  const char* problem = parser.problem ? parser.problem : "unknown YAML error";
  const auto& mark = parser.problem_mark;
  // libyaml counts lines and columns from 0; they are shown from 1, and the byte index as it is.
  return fmt::format("{} at byte {} line {} column {}", problem, mark.index, mark.line + 1, mark.column + 1);
}

struct Parser {
  yaml_parser_t parser;
  // libyaml reads `text` in place, so the text must outlive the Parser.
  explicit Parser(std::string_view text) {
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() { yaml_parser_delete(&parser); }

  // The next event; the caller deletes it.
  yaml_event_t next() {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) throw ParseError(error_text(parser));
    return event;
  }
};

struct EventGuard {
  yaml_event_t& event;
  // Frees the event's strings when the loop iteration ends, also when the unknown-anchor error is
  // thrown.
  ~EventGuard() { yaml_event_delete(&event); }
};

// libyaml gives null for an absent tag or anchor; it becomes the empty string, which callers read
// as none.
std::string c_str(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

}  // namespace

bool plain_scalar_is_typed(std::string_view text) {
  // The empty text is null in the core schema, so an empty plain scalar is typed.
  static constexpr std::string_view kWords[] = {"",     "~",     "null",  "Null",  "NULL", "true", "True",
                                                "TRUE", "false", "False", "FALSE", ".nan", ".NaN", ".NAN"};
  for (auto word : kWords)
    if (text == word) return true;
  // Only the lowercase prefixes 0x and 0o count, and all_of requires at least one digit after
  // them.
  if (text.size() > 2 && text[0] == '0' && text[1] == 'x' && all_of(text, 2, is_hex)) return true;
  if (text.size() > 2 && text[0] == '0' && text[1] == 'o' && all_of(text, 2, is_octal)) return true;
  const size_t sign = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // Signed or unsigned decimal integers; a lone sign fails all_of here and is refused by is_float
  // too.
  if (all_of(text, sign, is_digit)) return true;
  return is_float(text);
}

bool plain_scalar_is_typed_in_yaml11(std::string_view text) {
  static constexpr std::string_view kWords[] = {
      "y",   "Y",    "yes",  "Yes",  "YES",   "n",     "N",     "no", "No", "NO", "on",   "On",   "ON",   "off", "Off",
      "OFF", "true", "True", "TRUE", "false", "False", "FALSE", "=",  "<<", "~",  "null", "Null", "NULL", ""};
  for (auto word : kWords)
    if (text == word) return true;
  if (text.find('\t') != std::string_view::npos) return true;
  return is_yaml11_int(text) || is_yaml11_float(text) || starts_with_date(text);
}

bool Node::is_string() const {
  if (kind != Kind::Scalar) return false;
  // An explicit tag decides alone: only the str tag, in full or as the !!str shorthand, makes a
  // string, even for a quoted value.
  if (!tag.empty()) return tag == kStrTag || tag == "!!str";
  // Untagged quoted or block scalars are strings; a plain one only when the core schema leaves it
  // untyped, so an unquoted 123 or true is not.
  return !plain || !plain_scalar_is_typed(value);
}

const Node* Node::get(std::string_view key) const {
  if (kind != Kind::Mapping) return nullptr;
  // Searches in document order, so with duplicate keys the first wins; a key that is not a string,
  // such as an unquoted 1, never matches.
  for (const auto& [k, v] : entries) {
    if (k->is_string() && k->value == key) return v.get();
  }
  return nullptr;
}

std::optional<std::shared_ptr<const Node>> parse_first_document(std::string_view text) {
  Parser p(text);
  // A later anchor of the same name replaces the earlier one, so an alias takes the most recent
  // definition.
  std::map<std::string, std::shared_ptr<const Node>> anchors;
  // Open collections, innermost last; a mapping keeps its pending key.
  struct Open {
    std::shared_ptr<Node> node;
    std::string anchor;
    std::shared_ptr<const Node> pending_key;
  };
  std::vector<Open> stack;
  std::shared_ptr<const Node> root;
  bool in_document = false;

  // A top-level node becomes root. Inside a sequence it is appended; inside a mapping it
  // alternates between key and value, and the key waits in pending_key until its value arrives.
  auto attach = [&](std::shared_ptr<const Node> node) {
    if (stack.empty()) {
      root = std::move(node);
      return;
    }
    Open& top = stack.back();
    if (top.node->kind == Node::Kind::Sequence) {
      top.node->items.push_back(std::move(node));
    } else if (!top.pending_key) {
      top.pending_key = std::move(node);
    } else {
      top.node->entries.emplace_back(std::move(top.pending_key), std::move(node));
      top.pending_key.reset();
    }
  };

  while (true) {
    yaml_event_t event = p.next();
    EventGuard guard{event};
    switch (event.type) {
      // A stream that ends before any document ends yields nothing.
      case YAML_STREAM_END_EVENT: return std::nullopt;
      case YAML_DOCUMENT_START_EVENT: in_document = true; break;
      case YAML_DOCUMENT_END_EVENT:
        // Returns at the first document's end, so later documents are never parsed and their
        // errors never raised.
        if (in_document) return root;
        break;
      case YAML_ALIAS_EVENT: {
        auto it = anchors.find(c_str(event.data.alias.anchor));
        // Collection anchors are recorded only when the collection closes, so an alias to an
        // anchor on a collection still open is reported as unknown.
        if (it == anchors.end())
          throw ParseError(fmt::format("unknown anchor at byte {} line {} column {}", event.start_mark.index,
                                       event.start_mark.line + 1, event.start_mark.column + 1));
        // The alias shares the anchored node instead of copying it, so one node can sit at several
        // places in the tree.
        attach(it->second);
        break;
      }
      case YAML_SCALAR_EVENT: {
        auto node = std::make_shared<Node>();
        node->value.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        node->plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        node->tag = c_str(event.data.scalar.tag);
        // A scalar is complete at once, so its anchor is recorded now.
        if (event.data.scalar.anchor) anchors[c_str(event.data.scalar.anchor)] = node;
        attach(node);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        auto node = std::make_shared<Node>();
        const bool seq = event.type == YAML_SEQUENCE_START_EVENT;
        node->kind = seq ? Node::Kind::Sequence : Node::Kind::Mapping;
        node->tag = c_str(seq ? event.data.sequence_start.tag : event.data.mapping_start.tag);
        // The collection's anchor waits in Open until its end event, when the node is finished.
        stack.push_back({node, c_str(seq ? event.data.sequence_start.anchor : event.data.mapping_start.anchor), {}});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // An end event only follows a matching start, so the back of the stack is the collection
        // being closed.
        Open done = std::move(stack.back());
        stack.pop_back();
        if (!done.anchor.empty()) anchors[done.anchor] = done.node;
        attach(done.node);
        break;
      }
      // Stream start and any other events add nothing to the tree.
      default: break;
    }
  }
}

}  // namespace dm::yaml
