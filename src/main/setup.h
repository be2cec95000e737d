// The set-up hook: data directory, database and migrations, the shared state. Any host calls
// it once before serving the first command; a failure is a StartupError whose text is the
// fatal message, ": ", and the cause.
#pragma once
#include <filesystem>
#include <memory>

#include "app/app_handle.h"
#include "app/app_state.h"

namespace dm {

// Creates the folder, opens and migrates `vellomar.db` in it, and builds the state.
std::shared_ptr<AppState> open_app_state(const std::filesystem::path& app_data_dir,
                                         std::shared_ptr<const Environment> environment = nullptr);

// Opens the state and starts the background jobs. Throws StartupError.
void setup_app(AppHandle& app);

}  // namespace dm
