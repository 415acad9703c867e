#include "platform/env.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace qor::platform {
namespace {
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  std::lock_guard<std::mutex> lock(env_mutex());
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(env_mutex());
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) {
  std::lock_guard<std::mutex> lock(env_mutex());
  ::unsetenv(name.c_str());
}

std::vector<std::pair<std::string, std::string>> env_vars() {
  std::lock_guard<std::mutex> lock(env_mutex());
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr) continue;
    out.emplace_back(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
  }
  return out;
}

}  // namespace qor::platform
