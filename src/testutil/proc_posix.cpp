#include "testutil/proc.h"

#include <sstream>
#include <string>

#include "platform/file.h"

namespace qor::testutil {

ProcStat proc_stat(uint64_t pid) {
  ProcStat st;
  IoResult<std::string> text = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text.ok()) return st;
  const size_t close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return st;
  std::istringstream rest(text->substr(close + 2));
  ProcStat read;
  if (rest >> read.state >> read.ppid >> read.pgrp >> read.session) st = read;
  return st;
}

}  // namespace qor::testutil
