// What "Copy diagnostics" adds about the installation: the operating system, the web engine,
// the data folder, the database's schema version and the last lines of the log file. Served to
// the page as "shell:diagnostics" (a read-only query of the application) by both hosts.
#pragma once
#include <string>

#include "app/app_handle.h"
#include "shell/bridge.h"

namespace dm::shell {

// How many lines of the log file the report carries.
inline constexpr std::size_t kDiagnosticLogLines = 40;

// {os, web_engine, data_folder, schema_version (null before set-up), log_file, log_lines}.
Json system_diagnostics(AppHandle& app, const std::string& web_engine);

// The operating system's name from os-release, with the kernel release and machine.
std::string operating_system_text();

void register_diagnostics(PlatformServices& services, AppHandle& app, std::string web_engine);

}  // namespace dm::shell
