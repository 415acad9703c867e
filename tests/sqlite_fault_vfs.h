// A SQLite file system over the default one whose writes and syncs ask the
// file layer's fault seam (platform/file_fault.h) first, so that a test can
// make the spool's own I/O fail as it makes the file layer's fail: kWrite
// fails a write, kFlush a sync. For tests only.
#ifndef QOR_TESTS_SQLITE_FAULT_VFS_H_
#define QOR_TESTS_SQLITE_FAULT_VFS_H_

namespace qor::e2e {

// Makes it the default for every later open in this process. Idempotent.
void install_sqlite_fault_vfs();

}  // namespace qor::e2e

#endif  // QOR_TESTS_SQLITE_FAULT_VFS_H_
