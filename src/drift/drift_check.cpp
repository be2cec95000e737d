#include "drift/drift_check.h"

#include <sys/stat.h>

#include <cerrno>

#include "drift/drift_rows.h"
#include "projects/project_rows.h"
#include "util/errors.h"

namespace dm {

namespace fs = std::filesystem;

std::optional<DriftObservation> observe_tracked_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Only a missing entry (or a missing folder on the way) means gone; anything else,
    // such as a permission error, says nothing about the file.
    if (errno == ENOENT || errno == ENOTDIR) return DriftObservation{true, {}};
    return std::nullopt;
  }
  auto snapshot = file_snapshot(path);
  if (!snapshot) return std::nullopt;
  return DriftObservation{false, std::move(*snapshot)};
}

std::optional<DriftEvent> apply_drift_observation(db::Connection& c, const InventoryItem& item,
                                                  const DriftObservation& observation) {
  if (observation.gone) {
    if (db::has_open_drift_event(c, item.id)) return std::nullopt;
    return db::insert_drift_event(c, item.id, item.project_id, item.rel_path, "deleted", item.content_hash,
                                  std::nullopt, std::nullopt, false);
  }
  const FileSnapshot& snap = observation.snapshot;
  if (snap.hash != item.content_hash) {
    if (db::has_open_drift_event(c, item.id)) return std::nullopt;
    auto event = db::insert_drift_event(c, item.id, item.project_id, item.rel_path, "modified", item.content_hash,
                                        snap.hash, snap.text, snap.too_large);
    db::update_inventory_hash(c, item.id, snap.hash, static_cast<int64_t>(snap.size));
    return event;
  }
  // Same content: fill in the text of rows stored before texts were kept. Not while an event is
  // open: the row's hash already follows the file then, and its text must stay the accepted one.
  if (!item.content_text && !item.content_too_large && snap.text && !db::has_open_drift_event(c, item.id)) {
    db::update_inventory_snapshot(c, item.id, snap.hash, static_cast<int64_t>(snap.size), snap.text, snap.too_large);
  }
  return std::nullopt;
}

namespace {

// One item's writes inside the surrounding transaction: kept together, or undone together.
class ItemSavepoint {
 public:
  explicit ItemSavepoint(db::Connection& c) : c_(c) { c_.execute_batch("SAVEPOINT drift_item"); }
  ~ItemSavepoint() {
    try {
      if (!released_) c_.execute_batch("ROLLBACK TO drift_item; RELEASE drift_item");
    } catch (const DbError&) {
      // The surrounding transaction's rollback undoes it then.
    }
  }
  void release() {
    c_.execute_batch("RELEASE drift_item");
    released_ = true;
  }

 private:
  db::Connection& c_;
  bool released_ = false;
};

}  // namespace

std::vector<DriftEvent> check_inventory_items(Locked<db::Connection>& db, const std::vector<InventoryItem>& items) {
  std::vector<std::optional<DriftObservation>> seen;
  seen.reserve(items.size());
  for (const auto& item : items) seen.push_back(observe_tracked_file(fs::path(item.abs_path)));

  std::vector<DriftEvent> written;
  auto conn = db.lock();
  // One transaction for the whole list: a checkout that changes a thousand files commits once.
  db::Transaction tx(*conn);
  for (size_t i = 0; i < items.size(); ++i) {
    if (!seen[i]) continue;
    try {
      ItemSavepoint item_writes(*conn);
      const InventoryItem current = db::get_inventory_item(*conn, items[i].id);
      if (!current.included || current.abs_path != items[i].abs_path) continue;
      auto event = apply_drift_observation(*conn, current, *seen[i]);
      item_writes.release();
      if (event) written.push_back(std::move(*event));
    } catch (const DbError&) {
      // The row vanished or a write failed: this item records nothing, and the next change retries.
    }
  }
  tx.commit();
  return written;
}

}  // namespace dm
