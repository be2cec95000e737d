// Bytes the application is about to write into tracked files. A writer announces each file
// before it gets its tracked name (the file that will hold the bytes, by device and inode, and
// the bytes' hash), so whoever judges a tracked file (the watcher, a refresh, the look before a
// replacement) knows the application's own writes before it can see them: a file that is an
// announced file and holds the announced bytes is the application's own, never drift. Inode
// numbers are reused once a file is gone, so a match needs both. The writer withdraws its
// announcements once its rows took the bytes; an announcement lives in memory only, so a write
// cut short by a crash may show as drift after the restart.
#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "drift/file_ids.h"

namespace dm::drift {

class OwnWriteAnnouncements {
 public:
  void announce(FileId file, std::string hash);
  void withdraw(FileId file, std::string_view hash);
  // Whether the file holding `hash` is one the application announced with those bytes.
  bool holds(FileId file, std::string_view hash) const;
  // How many announcements are standing.
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_multimap<FileId, std::string, FileIdHash> announced_;
};

// The process's announcements: every writer and every judge of tracked files share them.
OwnWriteAnnouncements& own_write_announcements();

}  // namespace dm::drift
