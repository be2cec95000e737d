/*
 * Assembles the installation report served to the page: the OS name from os-release plus uname,
 * the web engine text, the data folder, the schema version read from the database, and the tail of
 * the log file. register_diagnostics binds system_diagnostics to "shell:diagnostics" under the
 * core app:default permission, and its handler replies before it returns.
 */
#include "shell/diagnostics.h"

#include <sys/utsname.h>

#include <fstream>

#include "util/log_file.h"
#include "util/strings.h"

namespace dm::shell {
namespace {

// PRETTY_NAME of os-release (quotes removed), or "" when neither file has one.
std::string os_release_name() {
  // The first file with a PRETTY_NAME line wins; a file that cannot be opened simply yields no
  // lines.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      // 12 is the length of "PRETTY_NAME=".
      std::string value = line.substr(12);
      // Quotes are stripped only when both ends carry the same quote character, e.g.
      // PRETTY_NAME="Example OS 1" gives Example OS 1, while a value with an unmatched quote is
      // returned as written.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return {};
}

}  // namespace

std::string operating_system_text() {
  std::string name = os_release_name();
  // The name is never empty: without os-release it starts as "Linux".
  if (name.empty()) name = "Linux";
  utsname uts{};
  // If uname fails, the name is returned without the kernel part.
  if (::uname(&uts) == 0) name += std::string(" (") + uts.sysname + " " + uts.release + ", " + uts.machine + ")";
  return name;
}

Json system_diagnostics(AppHandle& app, const std::string& web_engine) {
  Json out = Json::object();
  out["os"] = operating_system_text();
  out["web_engine"] = web_engine;
  const auto data = app.data_dir();
  out["data_folder"] = data ? Json(data->string()) : Json(nullptr);
  // Stays null when the application has no state yet.
  out["schema_version"] = nullptr;
  if (auto state = app.state()) {
    auto db = state->lock_db();
    // COALESCE yields 0 rather than null when schema_version has no rows.
    out["schema_version"] = db->query_int64("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  }
  const auto log_file = log::log_file_path(app.environment());
  out["log_file"] = log_file ? Json(log_file->string()) : Json(nullptr);
  Json lines = Json::array();
  // Without a log file path, log_lines stays an empty array.
  if (log_file)
    for (auto& line : log::last_log_lines(*log_file, kDiagnosticLogLines)) lines.push_back(std::move(line));
  out["log_lines"] = std::move(lines);
  return out;
}

void register_diagnostics(PlatformServices& services, AppHandle& app, std::string web_engine) {
  services.add("shell:diagnostics", "core", "app:default",
               [&app, web_engine = std::move(web_engine)](CommandContext&, ReplyFn reply) {
                 reply(Outcome::resolved(system_diagnostics(app, web_engine)));
               });
}

}  // namespace dm::shell
