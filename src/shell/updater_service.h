// The updater as a platform service of the page: "shell:updater_check" (the offer, or null when
// this build is current), "shell:updater_download" (fetch and verify the offered build, keep it)
// and "shell:updater_install" (install the verified build over the running executable,
// downloading it first when that has not happened yet). The page restarts the application
// afterwards with "shell:restart". Network and file work runs on the worker pool.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/bridge.h"
#include "shell/updater.h"

namespace dm::shell {

class UpdaterService {
 public:
  // `install_target` is the executable to replace (empty: installing is not offered).
  UpdaterService(UpdaterConfig config, std::filesystem::path install_target)
      : config_(std::move(config)), install_target_(std::move(install_target)) {}

  // The configuration of the built-in settings for the running build.
  static UpdaterConfig config_from(const AppContext& context);

  void register_with(PlatformServices& services, AppHandle& app);

  // The three operations, synchronous (the registered handlers run them on the worker pool).
  std::optional<UpdateOffer> check();
  void download();
  void install();

 private:
  UpdaterConfig config_;
  std::filesystem::path install_target_;
  std::mutex mutex_;  // one operation at a time; guards the fields below
  std::optional<UpdateOffer> offer_;
  std::optional<std::string> verified_;  // the offer's build, signature checked
};

}  // namespace dm::shell
