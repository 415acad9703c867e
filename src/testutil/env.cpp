/*
 * set and unset record a variable's value before its first change. The destructor walks those
 * records in reverse, setting each variable back or unsetting it.
 */
#include "testutil/env.h"

#include "platform/env.h"

namespace qor::testutil {

void ScopedEnv::save(const std::string& name) {
  for (const auto& s : saved_) {
    // A name seen again keeps the value recorded the first time.
    if (s.first == name) return;
  }
  saved_.emplace_back(name, platform::get_env(name));
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  save(name);
  platform::set_env(name, value);
}

void ScopedEnv::unset(const std::string& name) {
  save(name);
  platform::unset_env(name);
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      platform::set_env(it->first, *it->second);
    } else {
      platform::unset_env(it->first);
    }
  }
}

}  // namespace qor::testutil
