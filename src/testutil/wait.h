// Bounded waits for what another thread or process does. The bound keeps a
// failing test from hanging; it is never a timing check.
#ifndef QOR_TESTUTIL_WAIT_H_
#define QOR_TESTUTIL_WAIT_H_

#include <chrono>
#include <thread>

namespace qor::testutil {

// Tests `cond` every `every` until it holds or about `limit` has passed,
// then once more; whether it held.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit,
                std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  for (std::chrono::milliseconds waited{0}; waited < limit; waited += every) {
    if (cond()) return true;
    std::this_thread::sleep_for(every);
  }
  return cond();
}

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_WAIT_H_
