// The application identifier: the name of the per-user data folder and of the keyring items.
#pragma once
#include <string_view>

namespace dm {

inline constexpr std::string_view kAppIdentifier = "com.fenwoldry.vellomar";

}  // namespace dm
