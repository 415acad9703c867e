/*
 * Windows forms: a named pipe cannot stop reading while it still writes, and no second user is
 * available, so these fail the test or decline.
 */
#include <gtest/gtest.h>

#include "testutil/socket.h"

namespace qor::testutil {

void stop_reading(platform::LocalStream&) {
  ADD_FAILURE() << "a named pipe cannot stop reading and go on writing";
}

std::optional<std::string> no_other_user() { return "Wine runs every program as its one user"; }

bool other_user_is_closed_unread(const std::string&, const std::string&) {
  ADD_FAILURE() << "no other user here";
  return false;
}

}  // namespace qor::testutil
