#include "util/json_writer.h"

#include <array>
#include <cstring>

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

constexpr uint64_t kEachByte = 0x0101010101010101ULL;
constexpr uint64_t kTopBits = 0x8080808080808080ULL;

uint64_t load_word(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Whether any of the eight bytes is one the loop must look at: below 0x20, a quote, a backslash
// or above 0x7f. Each test is exact for the word as a whole (the per-byte positions are not).
bool has_special_byte(uint64_t word) {
  const auto has_zero_byte = [](uint64_t x) { return (x - kEachByte) & ~x & kTopBits; };
  const uint64_t below_space = (word - kEachByte * 0x20) & ~word & kTopBits;
  return (below_space | has_zero_byte(word ^ (kEachByte * '"')) | has_zero_byte(word ^ (kEachByte * '\\')) |
          (word & kTopBits)) != 0;
}

// Whether the last bytes of `s`, from `i` on (fewer than eight), may hold one the loop must look
// at. The last eight bytes are read as one word where the text has them (bytes before `i` may
// make the answer yes, never a wrong no); a shorter text is read byte by byte.
bool tail_has_special_byte(std::string_view s, size_t i) {
  if (s.size() >= 8) return has_special_byte(load_word(s.data() + s.size() - 8));
  uint64_t word = kEachByte * 'a';
  for (; i < s.size(); ++i) word = (word << 8) | static_cast<unsigned char>(s[i]);
  return has_special_byte(word);
}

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

void JsonWriter::plain_key(PlainName name) {
  before_value();
  out_.push_back('"');
  out_ += name.text();
  out_ += "\":";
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
  bool high = false;  // whether any byte is not ASCII
  size_t run = 0;     // start of the bytes not yet copied
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Plain ASCII (most of every listing) is passed over eight bytes at a time and copied in
    // one piece with the run it belongs to.
    while (i + 8 <= n && !has_special_byte(load_word(s.data() + i))) i += 8;
    if (n - i < 8 && !tail_has_special_byte(s, i)) break;
    const auto byte = static_cast<unsigned char>(s[i]);
    high |= byte >= 0x80;
    const std::string_view esc = kEscapes[byte];
    if (!esc.empty()) {
      out_.append(s.data() + run, i - run);
      out_ += esc;
      run = i + 1;
    }
    ++i;
  }
  out_.append(s.data() + run, n - run);
  return high;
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
