// Files the application itself writes (the editor's save, a fix, a deploy, a copy, a lift, a
// boilerplate) are not drift: a tracked file written here has its inventory row take the new
// content in the same step, so the watcher and the refresh find nothing to report. An open
// drift event is the user's to resolve: no own write closes or changes it.
#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/locked.h"
#include "db/connection.h"

namespace dm::drift {

// Makes the content now at each path the accepted content of every inventory row tracking it
// (by the path as given and as resolved): hash, size and text as a snapshot takes them.
// A row with an open drift event is left as it is, event and all, so the outside change it
// captured stays in view until the user resolves it. The one exception is an event this write
// raised itself (the watcher judged the file between the write and this call): detected at or
// after `written_since` (RFC 3339, taken before the write began) and holding exactly the bytes
// now on disk, it is closed as "keep_current" and the row takes the content.
// Paths nobody tracks cost one lookup. Runs without the database lock; failures are logged,
// never thrown (the write itself is done).
void accept_own_writes(Locked<db::Connection>& db, const std::vector<std::filesystem::path>& paths,
                       std::string_view written_since);

}  // namespace dm::drift
