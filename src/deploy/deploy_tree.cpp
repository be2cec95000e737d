#include "deploy/deploy_tree.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "context/merge_blocks.h"
#include "deploy/compiler.h"
#include "util/atomic_write.h"
#include "util/cpu.h"
#include "util/files.h"
#include "util/io_faults.h"
#include "util/path_guard.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace dm::deploy {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_dir(const fs::path& dir, const std::string& cause) {
  throw DeployFileError(DeployStep::CreateDir,
                        fmt::format("create_dir_all failed for {}: {}", display_path(dir), cause), cause,
                        display_path(dir));
}

[[noreturn]] void fail_read(const fs::path& target, const std::string& cause) {
  throw DeployFileError(DeployStep::Read, fmt::format("read failed for {}: {}", display_path(target), cause), cause,
                        display_path(target));
}

// A file written whole whose file system then failed to sync: its bytes may never reach the disk.
DeployFileError sync_failure(const fs::path& target, const std::string& cause) {
  return DeployFileError(DeployStep::Write, fmt::format("sync failed for {}: {}", display_path(target), cause), cause,
                         display_path(target));
}

[[noreturn]] void fail_write(const fs::path& target, const std::string& cause) {
  throw DeployFileError(DeployStep::Write, fmt::format("write failed for {}: {}", display_path(target), cause), cause,
                        display_path(target));
}

// A folder on the way to the file could not be opened or made: the door's words say which and why.
[[noreturn]] void fail_folder(const TreeFile& file, const ProjectFileError& e) {
  if (e.fault() == ProjectFileFault::LinkOutside) {
    throw DeployFileError(DeployStep::LinkOutside, e.what(), e.what(), display_path(file.target));
  }
  fail_dir(fs::path(file.target).parent_path(), e.what());
}

// What stands under a file's name in its folder, as the door sees it.
enum class Found { Missing, Plain, Other };

// Opens the file for reading through the door: a regular file, or a link inside the project to
// one. A missing name is Missing; a FIFO, a device or a folder is Other (a per-target file is
// then replaced, a shared file cannot be merged into); a link leading out fails the file.
Found open_existing(const DeployTree& tree, int dir, const TreeFile& file, UniqueFd& fd, FileFacts& facts,
                    std::string& why_other) {
  try {
    fd = tree.folder()->open_file_in(dir, file.folder, file.name, &facts);
    return Found::Plain;
  } catch (const ProjectFileError& e) {
    switch (e.fault()) {
      case ProjectFileFault::Missing: return Found::Missing;
      case ProjectFileFault::LinkOutside:
        throw DeployFileError(DeployStep::LinkOutside, e.what(), e.what(), display_path(file.target));
      case ProjectFileFault::NotRegular:
      case ProjectFileFault::IsFolder: why_other = "not a regular file"; return Found::Other;
      default: fail_read(file.target, e.what());
    }
  }
}

// Whether the open regular file holds exactly `bytes`: equal size, then equal content. One read
// asks for one byte more, so a file that grew meanwhile does not compare equal, and a read that
// comes back with the file's size is its end (no second read to see the end). A read cut short
// only makes the file compare unequal, and an equal file is then written again.
bool holds_exactly(int fd, const FileFacts& facts, std::string_view bytes, std::string& buffer) {
  if (facts.size != bytes.size()) return false;
  buffer.resize(bytes.size() + 1);
  ssize_t n = 0;
  do {
    n = ::read(fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  return static_cast<size_t>(n) == bytes.size() && std::string_view(buffer.data(), bytes.size()) == bytes;
}

// The folders a run made, shared by its writers: nothing from before the run lies in them, and
// each file of a run has its own name, so no writer needs to look for a file in one before
// creating it.
class MadeFolders {
 public:
  void add(const std::string& key) {
    const std::lock_guard lock(mutex_);
    made_.insert(key);
  }
  bool contains(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    return made_.contains(key);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> made_;
};

// The open folders of one writer. Folders that lead to others stay open for the run; of the
// folders that hold files only the last one stays open, so a run over thousands of skill
// folders keeps a handful of descriptors.
class FolderCache {
 public:
  explicit FolderCache(MadeFolders& made) : made_(made) {}
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;
  ~FolderCache() {
    for (auto& [key, entry] : inner_) ::close(entry.fd);
    if (leaf_.fd >= 0) ::close(leaf_.fd);
  }

  struct Entry {
    int fd = -1;
    bool fresh = false;  // made by this run, so nothing from before it is in it
  };

  // The open folder of `file`, made when missing. Throws DeployFileError or CommandError.
  Entry open(const TreeFile& file) {
    const DeployTree& tree = *file.tree;
    if (tree.refusal()) throw CommandError(*tree.refusal());
    if (tree.failure()) fail_dir(file.tree->dir() / file.root, *tree.failure());
    if (file.folder.empty()) return {tree.fd(), false};
    std::string key = key_of(tree, file.folder);
    if (leaf_.fd >= 0 && leaf_key_ == key) return leaf_;
    if (auto it = inner_.find(key); it != inner_.end()) return it->second;
    Entry entry = walk(file);
    if (leaf_.fd >= 0) ::close(leaf_.fd);
    leaf_ = entry;
    leaf_key_ = std::move(key);
    return leaf_;
  }

 private:
  static std::string key_of(const DeployTree& tree, std::string_view folder) {
    return fmt::format("{}\n{}", static_cast<const void*>(&tree), folder);
  }

  // Opens the file's folder one name at a time from the tree through the door: a link on the way
  // is followed only while what it opens lies inside the project.
  Entry walk(const TreeFile& file) {
    const DeployTree& tree = *file.tree;
    const std::string_view folder = file.folder;
    int current = tree.fd();
    bool fresh = false;
    size_t start = 0;
    while (start <= folder.size()) {
      size_t end = folder.find('/', start);
      if (end == std::string_view::npos) end = folder.size();
      const bool last = end == folder.size();
      const std::string key = key_of(tree, folder.substr(0, end));
      const std::string name(folder.substr(start, end - start));
      // The folders above this one, as messages name them.
      const std::string_view parent = start == 0 ? std::string_view() : folder.substr(0, start - 1);
      start = end + 1;
      if (!last) {
        if (auto it = inner_.find(key); it != inner_.end()) {
          current = it->second.fd;
          fresh = it->second.fresh;
          continue;
        }
      }
      bool made = false;
      int fd = -1;
      try {
        fd = tree.folder()->open_child_folder(current, parent, name, true, &made).release();
      } catch (const ProjectFileError& e) {
        fail_folder(file, e);
      }
      if (made) made_.add(key);
      fresh = made || made_.contains(key);
      if (last) return {fd, fresh};
      inner_.emplace(key, Entry{fd, fresh});
      current = fd;
    }
    return {tree.fd(), false};
  }

  MadeFolders& made_;
  std::unordered_map<std::string, Entry> inner_;
  Entry leaf_;
  std::string leaf_key_;
};

// Fails the file with the door's refusal of a write: a link leading out, or anything else.
[[noreturn]] void fail_write_through(const TreeFile& file, const ProjectFileError& e) {
  if (e.fault() == ProjectFileFault::LinkOutside) {
    throw DeployFileError(DeployStep::LinkOutside, e.what(), e.what(), display_path(file.target));
  }
  // The system's refusal of the write itself (a full disk) is said as the system says it; the
  // target is named already.
  fail_write(file.target, e.fault() == ProjectFileFault::System ? os_error_text(e.error()) : e.what());
}

// The text of a shared file that already exists, read whole from the open file.
std::string read_shared(const TreeFile& file, int fd) {
  FileRead read = read_open_file_whole(fd);
  if (read.error == EFBIG) fail_read(file.target, fmt::format("{} is {}", display_path(file.target), read.error_text));
  if (!read.ok()) fail_read(file.target, read.error_text);
  if (!is_valid_utf8(*read.bytes)) fail_read(file.target, "stream did not contain valid UTF-8");
  return std::move(*read.bytes);
}

// Builds the file's text from its pieces and writes it when it differs from what is there.
void write_one(TreeFile& file, FolderCache& folders, std::string& buffer, const ReplaceLook* look) {
  const FolderCache::Entry folder = folders.open(file);
  UniqueFd existing_fd;
  FileFacts facts;
  std::string why_other;
  Found found = Found::Missing;
  if (!folder.fresh) found = open_existing(*file.tree, folder.fd, file, existing_fd, facts, why_other);

  std::string_view whole;  // the text of a per-target file, as compiled
  std::optional<std::string> shared;
  bool loaded = false;
  bool from_disk = false;  // `shared` is the file's text as read here
  std::vector<MarkerMerge> merges;
  // The texts compiled here, alive until the file is written (the merges refer to them).
  std::vector<std::string> compiled;
  compiled.reserve(file.pieces.size());
  for (const TreePiece& listed : file.pieces) {
    TreePiece piece = listed;
    if (piece.skill) piece.content = compiled.emplace_back(compiled_text(*piece.skill, piece.platform));
    if (!piece.merge) {
      whole = piece.content;
      shared.reset();
      loaded = true;
      from_disk = false;
      merges.clear();
      continue;
    }
    if (!loaded) {
      loaded = true;
      if (found == Found::Plain) {
        shared = read_shared(file, existing_fd.get());
        from_disk = true;
      } else if (found == Found::Other) {
        fail_read(file.target, why_other);
      }
    }
    merges.push_back({piece.platform, piece.skill_id, piece.content});
  }

  std::string merged;
  std::string_view contents = whole;
  if (!merges.empty()) {
    if (!whole.empty() && !shared) shared = std::string(whole);
    merged = merge_marker_blocks(shared, merges);
    contents = merged;
  }
  bool same = false;
  if (found == Found::Plain) {
    same = from_disk ? (shared && *shared == contents) : holds_exactly(existing_fd.get(), facts, contents, buffer);
  }
  existing_fd.reset();
  if (same) {
    file.unchanged_mtime = facts.mtime;
    return;
  }
  try {
    // Synced once per file system when the run ends, not file by file.
    WriteOptions options;
    options.sync = false;
    options.look = look;
    file.landed = file.tree->folder()->write_in(folder.fd, file.folder, file.name, contents, options);
  } catch (const ProjectFileError& e) {
    fail_write_through(file, e);
  }
  if (file.keep_written) file.written.assign(contents);
  file.changed = true;
}

}  // namespace

DeployTree::DeployTree(fs::path dir, const ProjectFolderRule* rule) : dir_(std::move(dir)) {
  try {
    if (rule) {
      folder_.emplace(ProjectFolder::open_project(dir_.native(), *rule, true));
    } else {
      std::error_code ec;
      const fs::path absolute = fs::absolute(dir_, ec);
      const auto resolved = ec ? std::nullopt : canonicalize_lenient(absolute);
      if (!resolved) {
        failure_ = fmt::format("{} is a link that leads nowhere", display_path(dir_));
        return;
      }
      folder_.emplace(ProjectFolder::open_resolved(*resolved, true, dir_));
    }
    canonical_ = folder_->real();
  } catch (const ProjectFileError& e) {
    failure_ = e.what();
  } catch (const CommandError& e) {
    refusal_ = e.what();
  }
}

DeployTree::DeployTree(fs::path dir, ProjectFolder folder)
    : dir_(std::move(dir)), canonical_(folder.real()), folder_(std::move(folder)) {}

void check_deploy_rel(std::string_view root, const fs::path& rel) {
  for (const fs::path& part : {fs::path(root) / rel, rel}) {
    refuse_nul_in_path(part.native());
    const auto normalized = normalize_relative_path(part);
    if (!normalized) throw PathGuardError(fmt::format("path traversal rejected: {}", display_path(part)));
    if (!normalized->empty() && normalized->native().front() == '/') {
      throw PathGuardError(fmt::format("absolute path rejected in safe_join: {}", display_path(part)));
    }
  }
}

void place_tree_file(TreeFile& file) {
  const fs::path whole = normalize_relative_path(fs::path(file.root) / file.rel).value_or(fs::path());
  file.folder = whole.parent_path().native();
  file.name = whole.filename().native();
}

unsigned tree_writer_threads(size_t files) {
  constexpr size_t kFilesPerWriter = 64;
  const unsigned cores = usable_cores();
  return static_cast<unsigned>(std::clamp<size_t>(files / kFilesPerWriter, 1, std::min(4u, cores)));
}

void write_tree_files(std::vector<TreeFile>& files, unsigned threads, const ReplaceLook* look) {
  // Writers take runs of neighbouring files (a project's files lie together), so each one
  // opens a folder once for the files it holds.
  constexpr size_t kRun = 32;
  std::atomic<size_t> next{0};
  MadeFolders made;
  auto writer = [&] {
    FolderCache folders(made);
    std::string buffer;
    for (size_t from = next.fetch_add(kRun); from < files.size(); from = next.fetch_add(kRun)) {
      const size_t to = std::min(files.size(), from + kRun);
      for (size_t i = from; i < to; ++i) {
        try {
          write_one(files[i], folders, buffer, look);
        } catch (...) {
          files[i].error = std::current_exception();
        }
      }
    }
  };
  threads = std::max(1u, threads);
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(writer);
  writer();
  for (auto& t : pool) t.join();

  // The renames made to last, with one sync per file system that was written to, before the
  // run is logged as deployed. Nothing is synced when nothing changed. A failed sync (a
  // write-back error) fails every file changed on that file system: none is known to be on disk.
  std::vector<std::pair<dev_t, int>> synced;  // each file system and the errno of its sync (0: done)
  for (TreeFile& file : files) {
    if (!file.changed) continue;
    struct stat st {};
    if (::fstat(file.tree->fd(), &st) != 0) continue;
    auto it = std::find_if(synced.begin(), synced.end(), [&](const auto& s) { return s.first == st.st_dev; });
    if (it == synced.end()) {
      synced.emplace_back(st.st_dev, io_syncfs(file.tree->fd()) == 0 ? 0 : errno);
      it = synced.end() - 1;
    }
    if (it->second != 0) file.error = std::make_exception_ptr(sync_failure(file.target, os_error_text(it->second)));
  }
}

}  // namespace dm::deploy
