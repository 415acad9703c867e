// Environment changes for the life of one object. Not shared between
// threads; the environment itself is the process's (platform/env.h).
#ifndef QOR_TESTUTIL_ENV_H_
#define QOR_TESTUTIL_ENV_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::testutil {

// Every variable set or unset through it gets its first value back when the
// object goes (set again, or unset when it had none).
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void save(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_ENV_H_
