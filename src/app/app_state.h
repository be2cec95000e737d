// What every command shares: the data directory, the one database connection behind its
// mutex, and the drift watcher's slot behind a second mutex (taken before the database one).
#pragma once
#include <filesystem>
#include <memory>

#include "app/locked.h"
#include "db/connection.h"
#include "util/environment.h"

namespace dm {

// Owned by the drift watcher; dropping it stops the watching.
class DriftWatcherHandle {
 public:
  virtual ~DriftWatcherHandle() = default;
};

struct AppState {
  std::filesystem::path app_data_dir;
  std::shared_ptr<const Environment> environment;
  std::shared_ptr<Locked<db::Connection>> db;
  std::shared_ptr<Locked<std::unique_ptr<DriftWatcherHandle>>> drift_watcher;

  AppState(std::filesystem::path dir, db::Connection connection,
           std::shared_ptr<const Environment> env = std::make_shared<const Environment>(Environment::from_process()))
      : app_data_dir(std::move(dir)),
        environment(std::move(env)),
        db(std::make_shared<Locked<db::Connection>>(std::move(connection), Locked<db::Connection>::Mark::database)),
        drift_watcher(std::make_shared<Locked<std::unique_ptr<DriftWatcherHandle>>>(nullptr)) {}

  Locked<db::Connection>::Guard lock_db() { return db->lock(); }
  // For work that must not hold the database lock (files, network, git): checked builds stop
  // when the calling thread holds it.
  void assert_unlocked(const char* what) const { db->assert_not_held(what); }
  const Environment& env() const { return *environment; }
};

}  // namespace dm
