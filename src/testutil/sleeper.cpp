/*
 * Returns the sleeper's path, which is compiled in through QOR_TEST_SLEEPER.
 */
#include "testutil/sleeper.h"

namespace qor::testutil {

std::string sleeper_program() { return QOR_TEST_SLEEPER; }

}  // namespace qor::testutil
