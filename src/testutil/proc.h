// A look at another process through /proc, for tests that check what a
// process became (its parent, group, session) or whether it has ended; and
// a process killed part way through its work, for crash tests.
// POSIX only (Linux's /proc, fork).
#ifndef QOR_TESTUTIL_PROC_H_
#define QOR_TESTUTIL_PROC_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>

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

// Forks a child that runs `step` again and again, kills it (SIGKILL) after a
// random time below `max_run` drawn from `rng`, and reaps it. The time picks
// the moment of the kill; it waits for nothing. The child also dies with
// the caller. False when the fork fails.
bool kill_at_random_moment(const std::function<void()>& step, std::mt19937& rng,
                           std::chrono::microseconds max_run);

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_PROC_H_
