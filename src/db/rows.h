// Row loops that outlive a bad row: one row whose columns cannot be read is skipped, not the
// whole listing lost.
#pragma once
#include <string_view>

#include "db/connection.h"
#include "util/log.h"

namespace dm::db {

// Calls `read_row(stmt)` for every row `stmt` steps to. A row whose columns cannot be read (a
// DbError out of `read_row`) is skipped and the rest still read; the first such row is logged
// once per run of the query, named by `query`. A failing step is not a row and still throws.
template <class ReadRow>
void for_each_readable_row(Statement& stmt, std::string_view query, ReadRow&& read_row) {
  bool logged = false;
  while (stmt.step()) {
    try {
      read_row(stmt);
    } catch (const DbError& unreadable) {
      if (!logged) {
        log::warn(log::target::db, "{}: skipped a row that could not be read ({}); later ones are skipped unlogged",
                  query, unreadable.what());
      }
      logged = true;
    }
  }
}

}  // namespace dm::db
