/*
 * Linux process helpers: proc_stat reads /proc/<pid>/stat, and kill_at_random_moment forks a child
 * that loops and kills it after a random delay.
 */
#include "testutil/proc.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <thread>

#include "platform/file.h"
#include "testutil/files.h"

namespace qor::testutil {

ProcStat proc_stat(uint64_t pid) {
  ProcStat st;
  IoResult<std::string> text =
      platform::read_file("/proc/" + std::to_string(pid) + "/stat", kMaxFileBytes);
  if (!text.ok()) return st;
  // The last ')' ends the command name even when the name itself holds ')'. The fields start two
  // characters later, after the space.
  const size_t close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return st;
  std::istringstream rest(text->substr(close + 2));
  ProcStat read;
  // st keeps its defaults unless all four fields parse.
  if (rest >> read.state >> read.ppid >> read.pgrp >> read.session) st = read;
  return st;
}

bool kill_at_random_moment(const std::function<void()>& step, std::mt19937& rng,
                           std::chrono::microseconds max_run) {
  std::uniform_int_distribution<int64_t> pick(0, max_run.count());
  const std::chrono::microseconds run(pick(rng));
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) step();
  }
  std::this_thread::sleep_for(run);
  (void)::kill(pid, SIGKILL);
  int status = 0;
  // The wait is retried when a signal interrupts it, so the child is always reaped and no zombie
  // is left.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace qor::testutil
