// Files the application itself writes (the editor's save, a fix, a deploy, a copy, a lift, a
// boilerplate) are not drift: a tracked file written here has its inventory row take the bytes
// the writer wrote in the same step, so the watcher and the refresh find nothing to report. What
// is on disk is never read for that: bytes that differ from the written ones (an outside edit
// that landed meanwhile) are judged by the watcher as any change is. An open drift event is the
// user's to resolve: no own write closes or changes it, except the event the write raised itself.
#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/locked.h"
#include "db/connection.h"
#include "projects/inventory.h"

namespace dm::drift {

// One file a writer wrote: the path as the writer named it and the snapshot of the bytes it
// wrote (hash, size and text, as a snapshot of a file holding them would take them).
struct OwnWrite {
  std::filesystem::path path;
  projects::FileSnapshot written;
};

// The own write of `bytes` to `path`.
OwnWrite own_write(std::filesystem::path path, std::string_view bytes);

// For each folder, whether an inventory row tracks a file in it or below it, however the row's
// path and the folder are spelled (both are resolved through links): a writer of many files
// keeps what it wrote for the drift rows only where this says yes. Answers yes for every folder
// when the rows cannot be read. Runs without the database lock.
std::vector<bool> inventory_tracks_below(Locked<db::Connection>& db, const std::vector<std::filesystem::path>& folders);

// Makes the written bytes the accepted content of every inventory row whose path leads to the
// same file as the written path: the row's folder is the written file's folder (the same device
// and inode, however either path is spelled) and the names are the same, or the row's name is a
// link in that folder to the written file. So a project tracked through a linked folder takes the
// writes made by its real path and the other way round.
// A row with an open drift event is left as it is, event and all, so the outside change it
// captured stays in view until the user resolves it. The one exception is an event this write
// raised itself (the watcher judged the file between the write and this call): detected at or
// after `written_since` (RFC 3339, taken before the write began) and holding exactly the
// written bytes, it is closed as "keep_current" and the row takes them; the running watcher then
// looks at the file again, since a change it saw while that event was open recorded nothing.
// Paths nobody tracks cost a lookup. Runs without the database lock; failures are logged,
// never thrown (the write itself is done).
void accept_own_writes(Locked<db::Connection>& db, const std::vector<OwnWrite>& writes, std::string_view written_since);

}  // namespace dm::drift
