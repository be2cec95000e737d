// The library folder in the application's data folder: its path, and saving a record there as a
// skill file. Nothing here reaches a project's files.
#pragma once
#include <filesystem>
#include <string>

#include "app/app_handle.h"
#include "app/app_state.h"

namespace dm::library {

// "<data dir>/library"; nothing is created.
std::filesystem::path library_dir(const AppHandle& app);

std::string get_library_path(const AppHandle& app);
std::string save_skill_to_disk(AppState& state, const AppHandle& app, const std::string& id);

}  // namespace dm::library
