// An outcome's JSON text handed on where it lies: a reply of megabytes is written around the
// dispatcher's text instead of being copied into a new string first.
#pragma once
#include <string>
#include <string_view>

#include "app/command_table.h"

namespace dm {

// Calls `use` with the outcome's value as compact JSON text: the dispatcher's own text when
// there is one (not copied), else the value written now.
template <class Use>
decltype(auto) with_outcome_json(const Outcome& outcome, Use&& use) {
  if (!outcome.text.empty()) return use(std::string_view(outcome.text));
  const std::string dumped = dump_json(outcome.value);
  return use(std::string_view(dumped));
}

}  // namespace dm
