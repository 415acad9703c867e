#include "platform/thread.h"

#include <pthread.h>

namespace qor::platform {

void set_current_thread_name(std::string_view name) {
  // pthread_setname_np refuses names past the limit instead of cutting them.
  const std::string cut(name.substr(0, kThreadNameMax));
  (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char buf[kThreadNameMax + 1] = {};
  if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace qor::platform
