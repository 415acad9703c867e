// A program that stays up for a while: qor-test-sleeper, built with the
// tests, on every platform.
#ifndef QOR_TESTUTIL_SLEEPER_H_
#define QOR_TESTUTIL_SLEEPER_H_

#include <string>

namespace qor::testutil {

// The path of qor-test-sleeper; its one argument is the number of seconds
// it stays up (300 without one).
std::string sleeper_program();

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_SLEEPER_H_
