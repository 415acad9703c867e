/*
 * Reads and writes the process environment with getenv, setenv, unsetenv and the environ array,
 * taking no lock of its own.
 */
#include "platform/env_os.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qor::platform::env_os {

std::optional<std::string> get(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The last argument, 1, makes setenv replace a value that is already set.
void set(const std::string& name, const std::string& value) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): env.cpp holds its one mutex around every call.
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset(const std::string& name) {
  ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): as in set()
}

std::vector<std::pair<std::string, std::string>> all() {
  std::vector<std::pair<std::string, std::string>> out;
  // A null environ gives an empty list rather than a crash.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // An entry without '=' is skipped; the name ends at the first '=', so "A=b=c" gives ("A",
    // "b=c").
    if (eq == nullptr) continue;
    out.emplace_back(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
  }
  return out;
}

}  // namespace qor::platform::env_os
