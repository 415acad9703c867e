// The command line of a program that exits at once with status 0 and reads
// nothing: the shell program of the mock adapter and of tests that spawn a
// shell which never binds.
#ifndef QOR_PLATFORM_NOOP_H_
#define QOR_PLATFORM_NOOP_H_

#include <string_view>

namespace qor::platform {

#ifdef _WIN32
inline constexpr std::string_view kNoopCommand = "cmd /c exit 0";
#else
inline constexpr std::string_view kNoopCommand = "true";
#endif

}  // namespace qor::platform

#endif  // QOR_PLATFORM_NOOP_H_
