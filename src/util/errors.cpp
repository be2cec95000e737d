/*
 * Builds DbError's display text for what() and its debug form from the kind and the cause.
 */
#include "util/errors.h"

#include <fmt/format.h>

namespace dm {
namespace {

std::string display(DbError::Kind kind, const std::string& cause) {
  switch (kind) {
    case DbError::Kind::SqliteError: return fmt::format("Database error: {}", cause);
    case DbError::Kind::SerializationError: return fmt::format("Serialization error: {}", cause);
    // The cause is empty for NotFound, so only the fixed text is shown.
    case DbError::Kind::NotFound: return "Not found";
  }
  // Reached only for a Kind value outside the named enumerators, which shows the cause alone.
  return cause;
}

}  // namespace

DbError::DbError(Kind kind, std::string cause)
    : std::runtime_error(display(kind, cause)), kind_(kind), cause_(std::move(cause)) {}

std::string DbError::debug() const {
  switch (kind_) {
    case Kind::SqliteError: return fmt::format("SqliteError({})", cause_);
    case Kind::SerializationError: return fmt::format("SerializationError({})", cause_);
    case Kind::NotFound: return "NotFound";
  }
  return cause_;
}

}  // namespace dm
