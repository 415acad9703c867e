/*
 * Fills a ProcStatus from the Threads and VmRSS lines of /proc/self/status and from the
 * allocator's own count of bytes in use.
 */
#include "proc_status.h"

#include <malloc.h>

#include <fstream>
#include <sstream>
#include <string>

// The sanitizers' allocators keep their own count; glibc's mallinfo2 does
// not see them.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace qor::load {

ProcStatus proc_status() {
  ProcStatus st;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "Threads:") fields >> st.threads;
    if (key == "VmRSS:") fields >> st.rss_kib;
  }
  // The weak declaration leaves the function's address null when no sanitizer runtime is linked,
  // so glibc's mallinfo2 count is used instead.
  const size_t heap = __sanitizer_get_current_allocated_bytes
                          ? __sanitizer_get_current_allocated_bytes()
                          : mallinfo2().uordblks;
  st.heap_kib = static_cast<int64_t>(heap / 1024);
  return st;
}

}  // namespace qor::load
