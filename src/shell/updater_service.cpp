/*
 * Runs the updater's check, download and install one at a time under a mutex, and offers them to
 * the page as commands that run on the worker pool. It remembers the last offer and the verified
 * bytes of its build between calls. So a download or install that follows a check reuses that
 * offer, and an install reuses bytes that were already downloaded and verified.
 */
#include "shell/updater_service.h"

#include <asio/post.hpp>

namespace dm::shell {

UpdaterConfig UpdaterService::config_from(const AppContext& context) {
  UpdaterConfig config;
  config.endpoint = context.updater.endpoint();
  config.pubkey = context.updater.pubkey;
  config.current_version = context.identity.version;
  config.target = std::string(current_target());
  return config;
}

std::optional<UpdateOffer> UpdaterService::check() {
  std::lock_guard lock(mutex_);
  auto offer = check_for_update(config_);
  // Verified bytes survive only when the new offer has the same url and signature as the stored
  // one. A "no update" answer, no earlier offer, or any difference drops them, so install writes
  // only the offer's own build.
  if (!offer || !offer_ || offer_->url != offer->url || offer_->signature != offer->signature) verified_.reset();
  offer_ = offer;
  return offer;
}

void UpdaterService::download() {
  std::lock_guard lock(mutex_);
  if (!offer_) {
    offer_ = check_for_update(config_);
    if (!offer_) throw UpdaterError("no update is available");
  }
  if (!verified_) verified_ = download_update(config_, *offer_);
}

void UpdaterService::install() {
  if (install_target_.empty()) throw UpdaterError("installing updates is not available here");
  // Called before this method takes the lock, because download locks the same non-recursive mutex.
  // Another operation may run in between, so verified_ is checked again below.
  download();
  std::lock_guard lock(mutex_);
  if (!verified_) throw UpdaterError("no update is available");
  install_update(*verified_, install_target_);
  verified_.reset();
  offer_.reset();
}

void UpdaterService::register_with(PlatformServices& services, AppHandle& app) {
  // Replies come from a worker thread, and any exception from the work becomes a rejected outcome
  // carrying its message.
  auto on_workers = [&app](std::function<Outcome()> work, ReplyFn reply) {
    asio::post(app.runtime().workers(), [work = std::move(work), reply = std::move(reply)] {
      try {
        reply(work());
      } catch (const std::exception& e) {
        reply(Outcome::rejected(e.what()));
      }
    });
  };
  services.add("shell:updater_check", "updater", "check", [this, on_workers](CommandContext&, ReplyFn reply) {
    on_workers(
        [this] {
          auto offer = check();
          return Outcome::resolved(offer ? offer->to_json() : Json(nullptr));
        },
        std::move(reply));
  });
  services.add("shell:updater_download", "updater", "download", [this, on_workers](CommandContext&, ReplyFn reply) {
    on_workers(
        [this] {
          download();
          return Outcome::resolved(nullptr);
        },
        std::move(reply));
  });
  // With no install target, the install command is not registered at all.
  if (install_target_.empty()) return;
  services.add("shell:updater_install", "updater", "download_and_install",
               [this, on_workers](CommandContext&, ReplyFn reply) {
                 on_workers(
                     [this] {
                       install();
                       return Outcome::resolved(nullptr);
                     },
                     std::move(reply));
               });
}

}  // namespace dm::shell
