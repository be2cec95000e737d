/*
 * Keeps the announcements in a multimap from file identity to hash, every call under one mutex, so
 * one file may stand announced with several hashes at once.
 */
#include "drift/announcements.h"

#include <utility>

namespace dm::drift {

void OwnWriteAnnouncements::announce(FileId file, std::string hash) {
  const std::lock_guard lock(mutex_);
  announced_.emplace(file, std::move(hash));
}

void OwnWriteAnnouncements::withdraw(FileId file, std::string_view hash) {
  const std::lock_guard lock(mutex_);
  auto [it, end] = announced_.equal_range(file);
  for (; it != end; ++it) {
    // Only the first matching entry goes, so an announcement made twice needs two withdrawals; an
    // unknown one changes nothing.
    if (it->second == hash) {
      announced_.erase(it);
      return;
    }
  }
}

bool OwnWriteAnnouncements::holds(FileId file, std::string_view hash) const {
  const std::lock_guard lock(mutex_);
  auto [it, end] = announced_.equal_range(file);
  for (; it != end; ++it)
    if (it->second == hash) return true;
  return false;
}

size_t OwnWriteAnnouncements::size() const {
  const std::lock_guard lock(mutex_);
  return announced_.size();
}

OwnWriteAnnouncements& own_write_announcements() {
  static auto* announcements = new OwnWriteAnnouncements;  // never destroyed: writes may run during exit
  return *announcements;
}

}  // namespace dm::drift
