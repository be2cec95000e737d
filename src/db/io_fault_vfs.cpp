/*
 * A pass-through SQLite file-system layer: it copies the default one, enlarges each file record so
 * the real file sits right after a small header, and opens the real file inside it. Every file
 * method forwards to the real file, except writes and syncs, which first consult the fault armed
 * in util/io_faults and may fail, or write only part of the bytes, as a full or failing disk
 * would. Installing it once makes it the default for connections opened afterwards.
 */
#include "db/io_fault_vfs.h"

#include <sqlite3.h>

#include <cerrno>
#include <mutex>

#include "util/io_faults.h"

namespace dm::db {
namespace {

// Set once, inside call_once, before any file is opened through this layer.
sqlite3_vfs* g_real = nullptr;

// Our file: the real one follows it in the same allocation.
struct FaultFile {
  // Must stay the first member: SQLite passes a sqlite3_file pointer that is cast back to
  // FaultFile.
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

// The fault a write meets, as an SQLite result; SQLITE_OK when it goes through.
int faulted_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  // A relaxed load keeps each write cheap when no fault is armed.
  if (!io_faults_detail::armed.load(std::memory_order_relaxed)) return SQLITE_OK;
  // `allowed` starts at the full amount; a smaller value afterwards marks a write that is cut
  // short.
  size_t allowed = static_cast<size_t>(amount);
  const int err = io_faults_detail::take_write_fault(allowed, allowed);
  // ENOSPC and EIO become the codes SQLite reads as a full disk and a write error.
  if (err == ENOSPC) return SQLITE_FULL;
  if (err == EIO) return SQLITE_IOERR_WRITE;
  if (allowed < static_cast<size_t>(amount)) {
    // A write cut short: part of the bytes land, then the disk is full.
    real_of(f)->pMethods->xWrite(real_of(f), data, static_cast<int>(allowed), offset);
    return SQLITE_FULL;
  }
  return SQLITE_OK;
}

int x_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
  return real_of(f)->pMethods->xRead(real_of(f), p, n, o);
}
int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
  // Only a write that meets no fault reaches the real file in full.
  if (const int rc = faulted_write(f, p, n, o); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xWrite(real_of(f), p, n, o);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int x_sync(sqlite3_file* f, int flags) {
  // Only the I/O-error fault fails a sync; other faults let it through.
  if (io_faults_detail::armed.load(std::memory_order_relaxed) && armed_io_fault() == IoFault::io_error)
    return SQLITE_IOERR_FSYNC;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int x_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int x_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int x_check_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** p) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, p);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int del) { return real_of(f)->pMethods->xShmUnmap(real_of(f), del); }
int x_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
  return real_of(f)->pMethods->xFetch(real_of(f), o, n, p);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real_of(f)->pMethods->xUnfetch(real_of(f), o, p); }

// Memory-mapped reads would bypass nothing we fault (writes still go through xWrite), but the
// real file's version decides which of these SQLite may call.
const sqlite3_io_methods kMethods = {
    3,          x_close,       x_read,           x_write,        x_truncate,    x_sync,   x_file_size,
    x_lock,     x_unlock,      x_check_reserved, x_file_control, x_sector_size, x_device, x_shm_map,
    x_shm_lock, x_shm_barrier, x_shm_unmap,      x_fetch,        x_unfetch,
};

int x_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* ours = reinterpret_cast<FaultFile*>(file);
  // SQLite sized this record by szOsFile, so the real file fits right after the header.
  ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
  // SQLite calls xClose only on a file whose pMethods is set, so a failed open leaves nothing to
  // close.
  ours->base.pMethods = nullptr;
  const int rc = g_real->xOpen(g_real, name, ours->real, flags, out_flags);
  // Methods are set only when the real file opened and has methods of its own to forward to.
  if (rc == SQLITE_OK && ours->real->pMethods) ours->base.pMethods = &kMethods;
  return rc;
}

// Registered by address, so it lives for the rest of the process.
sqlite3_vfs g_vfs;

}  // namespace

void install_sqlite_io_faults() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_real = sqlite3_vfs_find(nullptr);
    // The copy keeps every other entry of the default layer; only open is replaced.
    g_vfs = *g_real;
    g_vfs.zName = "dunmarrow-io-faults";
    // Tells SQLite how many bytes to allocate for each open file: the header plus the real file's
    // record.
    g_vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_real->szOsFile;
    g_vfs.xOpen = x_open;
    g_vfs.pNext = nullptr;
    // The 1 makes this layer the default for later opens that name no file-system layer.
    sqlite3_vfs_register(&g_vfs, 1);
  });
}

}  // namespace dm::db
