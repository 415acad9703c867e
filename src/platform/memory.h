// The process's heap: large blocks handed back to the system once freed, so
// that a server's resident memory follows what it holds rather than the
// most it ever held.
//
// POSIX (glibc): blocks from 256 KiB on are mapped on their own and unmapped
// when freed. By default glibc raises that threshold (up to 32 MiB) each
// time such a block is freed and then serves large blocks from per-thread
// arenas, which keep what is freed: with many connection threads the
// resident memory grows to many times what is held at once. Windows: the
// heap already maps blocks this large on their own; nothing to do.
//
// Call once, early; any thread.
#ifndef QOR_PLATFORM_MEMORY_H_
#define QOR_PLATFORM_MEMORY_H_

namespace qor::platform {

void release_large_blocks_when_freed();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_MEMORY_H_
