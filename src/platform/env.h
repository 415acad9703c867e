// Process environment access. Every read and write of the environment goes
// through here, under one mutex, and nothing is cached: a change (QOR_HOME
// set by the scenario) is seen by the next call. On Windows the process
// environment is the one of GetEnvironmentVariableW and
// SetEnvironmentVariableW, which child processes inherit; names and values
// travel as WTF-8 (common/utf16.h): a value that is not valid Unicode reads
// as ill-formed UTF-8 and is written back unchanged.
#ifndef QOR_PLATFORM_ENV_H_
#define QOR_PLATFORM_ENV_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::platform {

// The raw bytes of a variable's value, or nothing when it is unset. Windows
// finds names without regard to case.
std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// Every variable as (name, value), in the order of the process environment
// (on Windows with the per-drive folder entries such as "=C:").
std::vector<std::pair<std::string, std::string>> env_vars();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_ENV_H_
