// The I/O fault seam of util/io_faults.h for SQLite: once installed, connections opened from
// then on write through a file-system layer that fails as the armed fault says (a full disk,
// an I/O error, a write cut short), so the database writers' failure paths can be tested.
#pragma once

namespace dm::db {

// For tests: makes the faulting layer SQLite's default for connections opened afterwards.
// With no fault armed it only passes each call on.
void install_sqlite_io_faults();

}  // namespace dm::db
