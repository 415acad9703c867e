/*
 * Runs each env_os call under one shared mutex, so reads, writes and the full listing never
 * overlap; every call asks the operating system afresh.
 */
#include "platform/env.h"

#include <mutex>

#include "platform/env_os.h"

namespace qor::platform {
namespace {

// A function-local static is built on first use, so a call made during static initialization still
// finds a constructed mutex.
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  std::lock_guard<std::mutex> lock(env_mutex());
  return env_os::get(name);
}

void set_env(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(env_mutex());
  env_os::set(name, value);
}

void unset_env(const std::string& name) {
  std::lock_guard<std::mutex> lock(env_mutex());
  env_os::unset(name);
}

std::vector<std::pair<std::string, std::string>> env_vars() {
  std::lock_guard<std::mutex> lock(env_mutex());
  return env_os::all();
}

}  // namespace qor::platform
