// Compact JSON text written straight into a string, for results too large to build as a JSON
// value first (listings of thousands of records). The text is byte for byte what dump_json gives
// for the same value: the same escapes, and invalid UTF-8 replaced the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dm {

// A member name made only of ASCII letters, digits and '_', checked as the program is compiled
// (a literal that holds anything else does not compile): it needs no escaping.
class PlainName {
 public:
  // Implicit, so a literal is passed where a name is asked for.
  template <size_t N>
  consteval PlainName(const char (&name)[N]) : name_(name, N - 1) {
    for (char c : name_) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
        throw "a plain member name holds only ASCII letters, digits and '_'";
    }
  }
  std::string_view text() const { return name_; }

 private:
  std::string_view name_;
};

class JsonWriter {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member name; the next value written is its value.
  void key(std::string_view name);
  // The same for a name known plain when compiled: copied without the escaping pass (records
  // of thousands of rows write one per member).
  void plain_key(PlainName name);

  void string(std::string_view value);
  void integer(int64_t value);
  void boolean(bool value);
  void null();
  // A value that is already compact JSON text, copied as it stands.
  void raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(size_t bytes) { out_.reserve(bytes); }

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void quoted(std::string_view value);
  // Appends `s` escaped; true when it holds bytes above 0x7f.
  bool escaped(std::string_view s);

  std::string out_;
  // Per open object or array: whether a value has been written into it yet.
  std::vector<bool> has_value_;
  bool after_key_ = false;
};

}  // namespace dm

namespace dm {

// A command result already written as compact JSON text; the dispatcher sends it as it stands.
struct JsonText {
  std::string text;
};

}  // namespace dm
