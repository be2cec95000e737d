#include "util/json_writer.h"

#include <array>

#include "util/json.h"
#include "util/utf8.h"

namespace dm {
namespace {

// The escape each byte below 0x20 and the two specials get; empty means the byte is written as is.
constexpr std::array<std::string_view, 256> escape_table() {
  std::array<std::string_view, 256> t{};
  constexpr std::string_view kControl[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (size_t i = 0; i < 32; ++i) t[i] = kControl[i];
  t['"'] = "\\\"";
  t['\\'] = "\\\\";
  return t;
}

constexpr auto kEscapes = escape_table();

}  // namespace

void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  has_value_.push_back(false);
}

void JsonWriter::close(char bracket) {
  out_.push_back(bracket);
  has_value_.pop_back();
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_value_.empty()) return;
  if (has_value_.back()) out_.push_back(',');
  has_value_.back() = true;
}

void JsonWriter::key(std::string_view name) {
  before_value();
  quoted(name);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::string(std::string_view value) {
  before_value();
  quoted(value);
}

void JsonWriter::quoted(std::string_view value) {
  // One pass copies and escapes; text with bytes above 0x7f is checked for UTF-8 after, and
  // invalid text is written again by the JSON library, so the replacement is exactly dump_json's.
  const size_t start = out_.size();
  out_.push_back('"');
  if (escaped(value) && !is_valid_utf8(value)) {
    out_.resize(start);
    out_ += dump_json(Json(std::string(value)));
    return;
  }
  out_.push_back('"');
}

bool JsonWriter::escaped(std::string_view s) {
  unsigned char high = 0;  // the OR of every byte: its top bit says whether any is not ASCII
  size_t run = 0;          // start of the bytes not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    high |= byte;
    const std::string_view esc = kEscapes[byte];
    if (esc.empty()) continue;
    out_.append(s.data() + run, i - run);
    out_ += esc;
    run = i + 1;
  }
  out_.append(s.data() + run, s.size() - run);
  return (high & 0x80) != 0;
}

void JsonWriter::integer(int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
}

}  // namespace dm
