// A small YAML document reader over libyaml's event API (no recursion): the first document
// of a text as a tree of scalars, sequences and mappings, with core-schema typing of scalars.
#pragma once
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dm::yaml {

struct Node {
  enum class Kind { Scalar, Sequence, Mapping };
  Kind kind = Kind::Scalar;
  std::string value;                               // scalars
  bool plain = true;                               // written without quotes or block style
  std::string tag;                                 // explicit tag, if any
  std::vector<std::shared_ptr<const Node>> items;  // sequences
  std::vector<std::pair<std::shared_ptr<const Node>, std::shared_ptr<const Node>>> entries;  // mappings

  // A scalar that the core schema reads as a string (quoted, tagged !!str, or a plain
  // word that is not null, a boolean or a number).
  bool is_string() const;
  // The value of a mapping entry whose key is the string `key`; null when absent.
  const Node* get(std::string_view key) const;
};

// A plain scalar that the core schema types as null, boolean, integer or float.
bool plain_scalar_is_typed(std::string_view text);

// A plain scalar that a YAML 1.1 reader (the kind most assistants and scripts use) types as
// something other than a string: booleans such as yes, No, on, OFF, y; sexagesimal, binary,
// octal and underscored numbers such as 1:20, 0b101, 0777, 1_000; dates and timestamps such
// as 2024-01-01; the merge key "<<" and the value key "="; and any text holding a tab, which
// such readers split or refuse. Writers quote these so that every reader gets the same string.
bool plain_scalar_is_typed_in_yaml11(std::string_view text);

class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first document's root, or nothing when the text holds no document.
// Throws ParseError "{problem} at byte {index} line {line} column {column}" (from 1).
std::optional<std::shared_ptr<const Node>> parse_first_document(std::string_view text);

}  // namespace dm::yaml
