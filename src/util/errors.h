// The error types that become the texts commands return to the interface.
#pragma once
#include <stdexcept>
#include <string>

namespace dm {

// A command's own failure, carrying the exact text the interface shows.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(std::string text) : std::runtime_error(std::move(text)) {}
  const char* text() const noexcept { return what(); }
};

// The database layer's error. what() is the display text the interface receives.
class DbError : public std::runtime_error {
 public:
  enum class Kind { SqliteError, SerializationError, NotFound };

  static DbError sqlite(std::string message) { return DbError(Kind::SqliteError, std::move(message)); }
  static DbError serialization(std::string message) { return DbError(Kind::SerializationError, std::move(message)); }
  static DbError not_found() { return DbError(Kind::NotFound, ""); }

  Kind kind() const noexcept { return kind_; }
  // The cause without the display prefix (empty for NotFound).
  const std::string& cause() const noexcept { return cause_; }
  // The debugging form: the variant name with its payload in parentheses.
  std::string debug() const;

 private:
  DbError(Kind kind, std::string cause);
  Kind kind_;
  std::string cause_;
};

// A fatal start-up failure: the host prints what() and exits with a failure status.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dm
