/*
 * Checks the liveness probes against process ids: zero and out-of-range ids read as not alive, and
 * the test's own process reads as alive, also after it is nudged.
 */
#include "store/liveness.h"

#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace qor {
namespace {

TEST(Liveness, ProbesProcessIds) {
  EXPECT_FALSE(liveness::process_alive(0));
  EXPECT_TRUE(liveness::process_alive(static_cast<uint32_t>(platform::current_pid())));
  EXPECT_FALSE(liveness::process_alive(UINT32_MAX));
  // Ids past INT_MAX go straight to the 64-bit platform probe.
  EXPECT_FALSE(platform::process_alive(uint64_t{INT_MAX} + 1));
  EXPECT_FALSE(platform::process_alive(UINT64_MAX));
  liveness::nudge_process(static_cast<uint32_t>(platform::current_pid()));
  EXPECT_TRUE(liveness::process_alive(static_cast<uint32_t>(platform::current_pid())));
}

}  // namespace
}  // namespace qor
