// Fatal: a broken invariant with a fixed text. It ends the calling thread's
// work (a connection, the scenario), never the process: every thread we
// start catches it at its top.
#ifndef QOR_COMMON_FATAL_H_
#define QOR_COMMON_FATAL_H_

#include <stdexcept>
#include <string>

namespace qor {

class Fatal : public std::runtime_error {
 public:
  explicit Fatal(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace qor

#endif  // QOR_COMMON_FATAL_H_
