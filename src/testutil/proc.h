// A look at another process through /proc, for tests that check what a
// process became (its parent, group, session) or whether it has ended.
// POSIX only (Linux's /proc).
#ifndef QOR_TESTUTIL_PROC_H_
#define QOR_TESTUTIL_PROC_H_

#include <cstdint>

namespace qor::testutil {

// Fields 3 to 6 of /proc/<pid>/stat, read past the command name (which may
// hold anything, ")" and line breaks included). State '?' and zeros when
// the process is gone.
struct ProcStat {
  char state = '?';
  int32_t ppid = 0;
  int32_t pgrp = 0;
  int32_t session = 0;
};

ProcStat proc_stat(uint64_t pid);

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_PROC_H_
