#include "platform/random.h"

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

namespace qor::platform {
namespace {

TEST(Random, FillsLongAndShortBuffersWithFreshBytes) {
  // Past 256 bytes getrandom may return short reads; the loop must fill all.
  std::array<unsigned char, 4096> a{}, b{};
  ASSERT_TRUE(random_bytes(a.data(), a.size()).ok());
  ASSERT_TRUE(random_bytes(b.data(), b.size()).ok());
  EXPECT_NE(a, b);
  // The last bytes are written too: 64 zero bytes at the end would be 2^-512.
  EXPECT_NE(std::count(a.end() - 64, a.end(), 0), 64);
  EXPECT_TRUE(random_bytes(a.data(), 0).ok());
}

}  // namespace
}  // namespace qor::platform
