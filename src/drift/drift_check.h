// The drift check shared by the watcher and the refresh command: look at a tracked file
// without holding the database lock, then re-read its row under the lock and record what
// changed. An item has at most one open event; while it has one, nothing about it is written.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/locked.h"
#include "db/connection.h"
#include "drift/file_ids.h"
#include "drift/records.h"
#include "drift/tracked_files.h"
#include "projects/inventory.h"
#include "projects/records.h"

namespace dm::drift {

// What was found at a tracked path: nothing there (gone) or the file's snapshot.
struct DriftObservation {
  bool gone = false;
  projects::FileSnapshot snapshot;  // when not gone
  // The content had the hash the caller knew, so its text was not taken.
  bool text_skipped = false;
  FileId file;  // the file looked at, when not gone
};

// Looks at the file through the reader (below its project's folder, through the door); none
// when it is skipped: its project folder is refused or cannot be opened, or something is there
// that cannot be read as a regular file inside the project (a FIFO, a folder, a link that leads
// out, a /proc file, a permission error). Such a path is never reported as deleted. A missing
// entry, a missing folder on the way or a link to nothing counts as gone. With `known` (the
// item as read before), an unchanged file whose row already has its text (or never can) is
// hashed and nothing more. A skip puts its reason in words into `why`, when given.
std::optional<DriftObservation> observe_tracked_file(TrackedFileReader& reader, const TrackedPlace& place,
                                                     const projects::InventoryItem* known = nullptr,
                                                     std::string* why = nullptr);

// The same for one item, its project's folder read from the database (the caller does not hold
// the lock); none as well for a row whose rel_path is not a plain path below its project.
std::optional<DriftObservation> observe_tracked_item(Locked<db::Connection>& db, const ProjectFolderRule& rule,
                                                     const projects::InventoryItem& item);

// Records one observation for the item as it is stored now (the caller holds the lock and
// keeps the writes of one item together, in a transaction or savepoint). A file holding bytes
// the application announced for it is its own: the row takes them and no event is raised (while
// an event is open, only the row's hash follows them). Any other change raises a "deleted" or
// "modified" event, or, while one is open, makes that event capture what is there now; the
// row's hash follows the file. A missing text is filled in while no event is open (an open
// event's accepted text stays what it was, so its diff and "keep_current" keep meaning). A file
// whose deletion the user resolved raises nothing while it stays missing; once it is there
// again, that acceptance ends and the file is judged as any other. Answers the event written
// or changed, if any.
std::optional<DriftEvent> apply_drift_observation(db::Connection& c, const projects::InventoryItem& item,
                                                  const DriftObservation& observation);

// Checks each item: observes its file without the lock (each project's folder, judged by
// `rule`, opened once for the whole list), then takes the lock once for the whole list and, in
// one transaction, re-reads each row (never its stored text) and applies the observation when
// the row still exists, is still included and still names the same file. A failure for one item
// undoes that item's writes only, so the next change retries it. Answers the events written;
// with `unchecked`, also each item that was not judged (skipped, outside its project, changed
// meanwhile, or not recorded), with the reason.
std::vector<DriftEvent> check_inventory_items(Locked<db::Connection>& db, const ProjectFolderRule& rule,
                                              const std::vector<projects::InventoryItem>& items,
                                              std::vector<UncheckedFile>* unchecked = nullptr);

}  // namespace dm::drift
