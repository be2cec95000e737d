// The schema: a version table and thirteen named migrations, each applied once, in order,
// in its own transaction; then the full-text index is repaired when it lags behind skills.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace dm::db {

struct Migration {
  std::string_view name;
  std::function<void(Connection&)> step;
  int32_t version;
};

const std::vector<Migration>& migrations();

// Brings the schema up to date; throws DbError on the first failure.
void run_migrations(Connection& connection);

// One-integer queries that read a failure as 0.
int32_t column_count_or_zero(Connection& connection, std::string_view sql);
int64_t count_or_zero(Connection& connection, std::string_view sql);

}  // namespace dm::db
