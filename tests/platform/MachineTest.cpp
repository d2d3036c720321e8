/*
 * Checks the machine queries against the running system: names, memory use, disk space and random
 * numbers. Real values differ from machine to machine, so the tests compare them with a second
 * source, with each other or with wide bounds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <set>
#include <vector>

#include "Machine.h"

namespace {

TEST(MachineTest, NamesComeFromTheSystem) {
  // Zeroed and passed one byte short, so the name is terminated even if gethostname cuts it off.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(platform::ComputerName(), host);
  EXPECT_FALSE(platform::UserName().empty());
}

TEST(MachineTest, WorkingSetGrowsWithTouchedMemory) {
  const uint64_t before = platform::WorkingSetBytes();
  EXPECT_GT(before, 0u);
  std::vector<char> block(64 << 20, 1);  // 64 MiB, all pages touched
  const uint64_t during = platform::WorkingSetBytes();
  // Half of the 64 MiB is enough, which leaves room for pages the system takes back meanwhile. The
  // message reads the block, so it can't be dropped as unused.
  EXPECT_GT(during, before + (32u << 20)) << static_cast<int>(block[block.size() / 2]);
  EXPECT_GE(platform::PeakWorkingSetBytes(), during - (1u << 20));
}

TEST(MachineTest, DiskSpaceOfExistingAndMissingPaths) {
  const auto root = platform::DiskSpaceOf("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_GT(root->total, 0u);
  EXPECT_LE(root->free, root->total);
  EXPECT_FALSE(platform::DiskSpaceOf("/no/such/folder/here").has_value());
}

TEST(MachineTest, RandomBytesDiffer) {
  std::array<unsigned char, 32> a{}, b{};
  ASSERT_TRUE(platform::SecureRandomBytes(a.data(), a.size()));
  ASSERT_TRUE(platform::SecureRandomBytes(b.data(), b.size()));
  // Two equal draws of 32 random bytes are too unlikely to matter, so equality means the buffers
  // weren't filled.
  EXPECT_NE(a, b);
  EXPECT_TRUE(platform::SecureRandomBytes(nullptr, 0));
}

TEST(MachineTest, BoundedRandomStaysInRangeAndReachesEveryValue) {
  // A bound of 0 has no value below it; the agreed answer is 0.
  EXPECT_EQ(platform::SecureRandomBelow(0), 0u);
  EXPECT_EQ(platform::SecureRandomBelow(1), 0u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t value = platform::SecureRandomBelow(7);
    ASSERT_LT(value, 7u);
    seen.insert(value);
  }
  // In 2000 draws, missing one of seven values by chance is practically impossible.
  EXPECT_EQ(seen.size(), 7u);
  // A bound just above half the range rejects almost half the draws; results stay below it.
  const uint32_t big = 0x80000001u;
  for (int i = 0; i < 200; ++i) ASSERT_LT(platform::SecureRandomBelow(big), big);
}

}  // namespace
