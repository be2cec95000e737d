// The application icon in the sizes the window offers its window manager (32, 128 and 256
// pixels, PNG), compiled in from icons/ so the window shows it wherever it runs from.
#pragma once
#include <cstddef>
#include <span>

namespace dm::shell {

struct EmbeddedIcon {
  int size;  // pixels per side
  const unsigned char* png;
  std::size_t length;
};

std::span<const EmbeddedIcon> window_icons();

}  // namespace dm::shell
