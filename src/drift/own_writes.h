// Files the application itself writes (the editor's save, a fix, a deploy) are not drift: a
// tracked file written here has its inventory row take the new content in the same step, so
// the watcher and the refresh find nothing to report.
#pragma once
#include <filesystem>
#include <vector>

#include "app/locked.h"
#include "db/connection.h"

namespace dm::drift {

// Makes the content now at each path the accepted content of every inventory row tracking it
// (by the path as given and as resolved): hash, size and text as a snapshot takes them. An
// open drift event of such a row is closed as "keep_current": the file holds what the
// application wrote, which is what the row now accepts. Paths nobody tracks cost one lookup.
// Runs without the database lock; failures are logged, never thrown (the write itself is done).
void accept_own_writes(Locked<db::Connection>& db, const std::vector<std::filesystem::path>& paths);

}  // namespace dm::drift
