// The operating system's side of platform/env.h: plain reads and writes of
// the process environment, without any lock. env.cpp calls them under the
// one environment mutex; nothing else may call them.
#ifndef QOR_PLATFORM_ENV_OS_H_
#define QOR_PLATFORM_ENV_OS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::platform::env_os {

std::optional<std::string> get(const std::string& name);
void set(const std::string& name, const std::string& value);
void unset(const std::string& name);
std::vector<std::pair<std::string, std::string>> all();

}  // namespace qor::platform::env_os

#endif  // QOR_PLATFORM_ENV_OS_H_
