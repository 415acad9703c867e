// The platform test binary doubles as the child program of the Windows
// tests: started with QOR_PLATFORM_TEST_CHILD set, it does one small job
// before any test runs and exits. A child that parses its command line with
// the usual rules is what shows that arguments arrive exactly as given.
#ifndef QOR_PLATFORM_CHILD_WIN_TESTUTIL_H_
#define QOR_PLATFORM_CHILD_WIN_TESTUTIL_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qor::platform::testchild {

inline constexpr char kModeVar[] = "QOR_PLATFORM_TEST_CHILD";

// The jobs (values of kModeVar):
//   "args"   writes each argument as [arg] on standard output
//   "flood"  writes 300000 bytes on standard error, then 200000 on standard
//            output, then "done" on standard error
//   "stdin"  reads standard input to its end and writes "read <n>"
//   "env"    writes NAME=VALUE and a line feed for each variable whose name
//            begins with QOR_SPAWN_TEST_, sorted
//   "report" writes "<its pid> <value of QOR_TEST_VALUE>" to the file that
//            QOR_TEST_REPORT names, then exits
//   "wait"   sleeps 30 seconds
//   "hold"   starts this binary as a "wait" child that shares its standard
//            output and error, writes that child's pid to the file that
//            QOR_TEST_REPORT names, writes "held" on standard output, and
//            exits
//   "quiet"  closes its standard output and error, then sleeps 30 seconds
// The exit status is 0, or 7 for an unknown job.

// This binary's path, for starting it as the child.
std::string self();

// A running process whose parent is `pid`, or 0.
uint32_t child_of(uint32_t pid);

// The environment entry that selects `job`, for run_captured's env_set.
inline std::pair<std::string, std::string> job(const std::string& name) { return {kModeVar, name}; }

}  // namespace qor::platform::testchild

#endif  // QOR_PLATFORM_CHILD_WIN_TESTUTIL_H_
