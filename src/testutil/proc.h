// A look at another process through /proc, for tests that check what a
// process became (its parent, group, session) or whether it has ended.
#ifndef QOR_TESTUTIL_PROC_H_
#define QOR_TESTUTIL_PROC_H_

#include <sys/types.h>

#include <cstdint>

namespace qor::testutil {

// Fields 3 to 6 of /proc/<pid>/stat, read past the command name (which may
// hold anything, ")" and line breaks included). State '?' and zeros when
// the process is gone.
struct ProcStat {
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
};

ProcStat proc_stat(uint64_t pid);

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_PROC_H_
