#include "drift/drift_check.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "drift/announcements.h"
#include "drift/drift_rows.h"
#include "projects/project_rows.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/utf8.h"

namespace dm::drift {

namespace fs = std::filesystem;

std::optional<DriftObservation> observe_tracked_file(TrackedFileReader& reader, const TrackedPlace& place,
                                                     const projects::InventoryItem* known, std::string* why) {
  OpenedTrackedFile opened = reader.open(place);
  if (opened.gone) return DriftObservation{true, {}, false, {}};
  if (opened.fd.get() < 0) {
    if (why) *why = std::move(opened.why);
    return std::nullopt;
  }
  // A row without a text (and not too large for one) wants it even when nothing changed.
  const bool text_kept = known && (known->content_text || known->content_too_large);
  auto snapshot = projects::snapshot_open_file(
      opened.fd.get(), place.rel, text_kept ? std::optional<std::string_view>(known->content_hash) : std::nullopt);
  if (!snapshot) {
    if (why) *why = fmt::format("{}: reading it failed", lossy_utf8(place.rel.native()));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(opened.fd.get(), &st) != 0) {
    if (why) *why = fmt::format("{}: reading it failed", lossy_utf8(place.rel.native()));
    return std::nullopt;
  }
  const bool skipped = text_kept && !snapshot->too_large && snapshot->hash == known->content_hash;
  return DriftObservation{false, std::move(*snapshot), skipped, FileId{st.st_dev, st.st_ino}};
}

std::optional<DriftObservation> observe_tracked_item(Locked<db::Connection>& db, const ProjectFolderRule& rule,
                                                     const projects::InventoryItem& item) {
  ProjectFolderPaths folders;
  {
    auto conn = db.lock();
    folders = project_folder_paths(*conn);
  }
  const auto place = tracked_place(item, folders);
  if (!place) return std::nullopt;
  TrackedFileReader reader(rule);
  return observe_tracked_file(reader, *place);
}

namespace {

// The open event takes what its file holds now: an outside change made after it was raised
// replaces the text it captured (a torn first look is corrected so). Answers the event as it is
// now, or none when it already holds that.
std::optional<DriftEvent> follow_open_event(db::Connection& c, DriftEvent open, const DriftObservation& observation) {
  const std::string_view kind = observation.gone ? "deleted" : "modified";
  std::optional<std::string> hash;
  if (!observation.gone) hash = observation.snapshot.hash;
  if (open.kind == kind && open.new_hash == hash) return std::nullopt;
  open.kind = kind;
  open.new_hash = std::move(hash);
  open.new_text = observation.gone ? std::nullopt : observation.snapshot.text;
  open.new_too_large = !observation.gone && observation.snapshot.too_large;
  update_open_drift_event(c, open);
  return open;
}

}  // namespace

std::optional<DriftEvent> apply_drift_observation(db::Connection& c, const projects::InventoryItem& item,
                                                  const DriftObservation& observation) {
  std::optional<DriftEvent> open = find_open_drift_event(c, item.id);
  if (observation.gone) {
    // A deletion the user resolved stays resolved while the file stays missing.
    if (item.missing_accepted) return std::nullopt;
    if (open) return follow_open_event(c, std::move(*open), observation);
    return insert_drift_event(c, {.inventory_item_id = item.id,
                                  .project_id = item.project_id,
                                  .rel_path = item.rel_path,
                                  .kind = "deleted",
                                  .prev_hash = item.content_hash});
  }
  // The file is back: its absence is no longer what was accepted, and its content is judged
  // like any change.
  if (item.missing_accepted) set_missing_accepted(c, item.id, false);
  const projects::FileSnapshot& snap = observation.snapshot;
  if (snap.hash != item.content_hash) {
    const auto size = static_cast<int64_t>(snap.size);
    if (own_write_announcements().holds(observation.file, snap.hash)) {
      // The application's own bytes: the row takes them, or, while an event waits for the user,
      // only follows them by its hash (the event keeps the outside text it captured).
      if (open) {
        update_inventory_hash(c, item.id, snap.hash, size);
      } else {
        projects::update_inventory_snapshot(c, item.id, snap.hash, size, snap.text, snap.too_large);
      }
      return std::nullopt;
    }
    update_inventory_hash(c, item.id, snap.hash, size);
    if (open) return follow_open_event(c, std::move(*open), observation);
    return insert_drift_event(c, {.inventory_item_id = item.id,
                                  .project_id = item.project_id,
                                  .rel_path = item.rel_path,
                                  .kind = "modified",
                                  .prev_hash = item.content_hash,
                                  .new_hash = snap.hash,
                                  .new_text = snap.text,
                                  .new_too_large = snap.too_large});
  }
  // Same content: fill in the text of rows stored before texts were kept. Not while an event is
  // open: the row's hash already follows the file then, and its text must stay the accepted one.
  if (!item.content_text && !item.content_too_large && snap.text && !open) {
    projects::update_inventory_snapshot(c, item.id, snap.hash, static_cast<int64_t>(snap.size), snap.text,
                                        snap.too_large);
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
    } catch (const DbError& e) {
      // The surrounding transaction's rollback undoes it then.
      log::warn(log::target::db, "rolling back one drift item failed: {}", e.what());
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

// Whether applying the observation to the row can write anything: an unchanged file whose row
// keeps its text (or is too large for one) writes nothing, and neither does a missing file whose
// absence is accepted; those need no savepoint.
bool may_write(const projects::InventoryItem& current, const DriftObservation& seen) {
  if (seen.gone) return !current.missing_accepted;
  if (current.missing_accepted || seen.snapshot.hash != current.content_hash) return true;
  return !current.content_text && !current.content_too_large && seen.snapshot.text;
}

}  // namespace

std::vector<DriftEvent> check_inventory_items(Locked<db::Connection>& db, const ProjectFolderRule& rule,
                                              const std::vector<projects::InventoryItem>& items,
                                              std::vector<UncheckedFile>* unchecked) {
  if (items.empty()) return {};
  ProjectFolderPaths folders;
  {
    auto conn = db.lock();
    folders = project_folder_paths(*conn);
  }
  const auto skip = [unchecked](const projects::InventoryItem& item, std::string reason) {
    if (unchecked) unchecked->push_back({item.rel_path, std::move(reason)});
  };
  TrackedFileReader reader(rule);
  std::vector<std::optional<DriftObservation>> seen;
  seen.reserve(items.size());
  for (const auto& item : items) {
    const auto place = tracked_place(item, folders);
    std::string why;
    seen.push_back(place ? observe_tracked_file(reader, *place, &item, unchecked ? &why : nullptr) : std::nullopt);
    if (!place)
      skip(item, "it lies outside the project folder, where drift is not checked");
    else if (!seen.back())
      skip(item, std::move(why));
  }

  std::vector<DriftEvent> written;
  auto conn = db.lock();
  // One transaction for the whole list: a checkout that changes a thousand files commits once.
  db::Transaction tx(*conn);
  for (size_t i = 0; i < items.size(); ++i) {
    if (!seen[i]) continue;
    try {
      const std::optional<projects::InventoryItem> row = find_tracked_item(*conn, items[i].id);
      if (!row) continue;  // the row vanished meanwhile: nothing to record
      const projects::InventoryItem& current = *row;
      if (!current.included || current.abs_path != items[i].abs_path) continue;
      // The row changed since it was read, and the text left out as unchanged may be wanted
      // now: the file is not read under the lock, so the next check of it records it.
      if (seen[i]->text_skipped && current.content_hash != items[i].content_hash) {
        skip(items[i], "its accepted version changed while it was checked");
        continue;
      }
      if (!may_write(current, *seen[i])) continue;
      ItemSavepoint item_writes(*conn);
      auto event = apply_drift_observation(*conn, current, *seen[i]);
      item_writes.release();
      if (event) written.push_back(std::move(*event));
    } catch (const DbError& e) {
      // A failed write: this item records nothing, and the next change retries.
      log::warn(log::target::db, "recording drift of {} failed: {}", items[i].rel_path, e.what());
      skip(items[i], fmt::format("recording what was found failed: {}", e.what()));
    }
  }
  tx.commit();
  return written;
}

}  // namespace dm::drift
