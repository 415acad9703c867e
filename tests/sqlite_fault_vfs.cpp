/*
 * Wraps the default SQLite file system so that a test can make SQLite's writes and syncs fail on
 * demand. Every method forwards to the default file, except that writes and syncs first ask
 * platform::fault::take about this file's name and, when a fault is armed, fail without touching
 * the disk. The installer copies the default VFS, enlarges each file's slot and swaps in the
 * wrapping open. Each open lays a FaultFile at the front of the slot SQLite allocates and opens
 * the default file just behind it.
 */
#include "sqlite_fault_vfs.h"

#include <sqlite3.h>

#include <optional>

#include "platform/file_fault.h"

namespace qor::e2e {
namespace {

namespace fault = platform::fault;

// Ours first, the default file system's own file right after it.
struct FaultFile {
  // Must stay the first member: SQLite's sqlite3_file* is cast straight to FaultFile*.
  sqlite3_file base;
  const char* name;  // SQLite keeps it valid until the close
  // Points just past this struct. This only holds because szOsFile reserves sizeof(FaultFile) plus
  // the default file's size.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

// Set once by install_sqlite_fault_vfs; x_open calls the default file system through it.
sqlite3_vfs* g_real = nullptr;

FaultFile* of(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f); }
const sqlite3_io_methods& real_methods(sqlite3_file* f) { return *of(f)->real()->pMethods; }

// The armed fault of `call` on this file, or nothing.
std::optional<fault::Kind> injected(sqlite3_file* f, fault::Call call) {
  // A file opened without a name is asked about under an empty name.
  return fault::take(call, of(f)->name ? of(f)->name : "");
}

int x_close(sqlite3_file* f) { return real_methods(f).xClose(of(f)->real()); }
int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
  return real_methods(f).xRead(of(f)->real(), p, n, at);
}
int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  if (std::optional<fault::Kind> k = injected(f, fault::Call::kWrite)) {
    // kNoSpace and kQuota become SQLITE_FULL, and every other kind becomes a write I/O error; the
    // data is not written.
    const bool full = *k == fault::Kind::kNoSpace || *k == fault::Kind::kQuota;
    return full ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  }
  return real_methods(f).xWrite(of(f)->real(), p, n, at);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real_methods(f).xTruncate(of(f)->real(), size);
}
int x_sync(sqlite3_file* f, int flags) {
  // An armed flush fault skips the real sync.
  if (injected(f, fault::Call::kFlush)) return SQLITE_IOERR_FSYNC;
  return real_methods(f).xSync(of(f)->real(), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real_methods(f).xFileSize(of(f)->real(), size);
}
int x_lock(sqlite3_file* f, int l) { return real_methods(f).xLock(of(f)->real(), l); }
int x_unlock(sqlite3_file* f, int l) { return real_methods(f).xUnlock(of(f)->real(), l); }
int x_check_reserved(sqlite3_file* f, int* out) {
  return real_methods(f).xCheckReservedLock(of(f)->real(), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real_methods(f).xFileControl(of(f)->real(), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_methods(f).xSectorSize(of(f)->real()); }
int x_device(sqlite3_file* f) { return real_methods(f).xDeviceCharacteristics(of(f)->real()); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_methods(f).xShmMap(of(f)->real(), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_methods(f).xShmLock(of(f)->real(), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_methods(f).xShmBarrier(of(f)->real()); }
int x_shm_unmap(sqlite3_file* f, int remove) {
  return real_methods(f).xShmUnmap(of(f)->real(), remove);
}
int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real_methods(f).xFetch(of(f)->real(), at, n, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return real_methods(f).xUnfetch(of(f)->real(), at, p);
}

// Version 3 of the table includes the shared-memory and fetch methods, and all of them forward.
const sqlite3_io_methods kMethods = {
    3,           x_close,   x_read,     x_write,          x_truncate,     x_sync,
    x_file_size, x_lock,    x_unlock,   x_check_reserved, x_file_control, x_sector_size,
    x_device,    x_shm_map, x_shm_lock, x_shm_barrier,    x_shm_unmap,    x_fetch,
    x_unfetch,
};

int x_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  FaultFile* ff = of(f);
  ff->base.pMethods = nullptr;
  ff->name = name;
  const int rc = g_real->xOpen(g_real, name, ff->real(), flags, out_flags);
  // A file the default one could not open is not closed either.
  if (rc == SQLITE_OK && ff->real()->pMethods != nullptr) ff->base.pMethods = &kMethods;
  return rc;
}

}  // namespace

void install_sqlite_fault_vfs() {
  static sqlite3_vfs vfs;
  // The static initializer runs the setup only once, so later calls do nothing.
  static const bool installed = [] {
    g_real = sqlite3_vfs_find(nullptr);
    vfs = *g_real;
    vfs.zName = "qor-fault";
    vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_real->szOsFile;
    vfs.xOpen = x_open;
    // The 1 makes this VFS the default for later opens that name none.
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
  }();
  (void)installed;
}

}  // namespace qor::e2e
