#include "util/folder_listing.h"

#include <algorithm>

namespace dm {
namespace fs = std::filesystem;

std::vector<fs::directory_entry> sorted_entries(const fs::path& folder, std::error_code& ec) {
  std::vector<fs::directory_entry> out;
  ec.clear();
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  // Every path is the folder's joined with a name, so comparing whole paths orders the names.
  std::sort(out.begin(), out.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().native() < b.path().native();
  });
  return out;
}

}  // namespace dm
