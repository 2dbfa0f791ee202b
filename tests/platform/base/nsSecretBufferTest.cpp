#include "nsSecretBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

// What can be seen from outside: moves take the block, clear and truncation
// wipe it. Wiping before free is the destructor's job and is the same call.
TEST(SecretBuffer, MoveLeavesNothingBehind) {
  nsSecretBuffer a("hunter2", 7);
  const char* block = a.Data();
  nsSecretBuffer b(std::move(a));
  EXPECT_EQ(nullptr, a.Data());
  EXPECT_EQ(0u, a.Length());
  EXPECT_EQ(block, b.Data());  // taken, not copied: no second copy exists
  EXPECT_TRUE(b.Equals("hunter2", 7));

  nsSecretBuffer c("other", 5);
  c = std::move(b);
  EXPECT_TRUE(c.Equals("hunter2", 7));
  EXPECT_EQ(nullptr, b.Data());
}

TEST(SecretBuffer, ClearWipesTheWholeCapacity) {
  nsSecretBuffer s;
  s.Reserve(64);
  memset(s.Data(), 'x', 64);
  s.SetLength(64);
  s.SetLength(10);  // the cut-off tail is wiped at once
  for (size_t i = 10; i < 64; ++i) ASSERT_EQ('\0', s.Data()[i]) << i;
  s.Clear();
  EXPECT_EQ(0u, s.Length());
  for (size_t i = 0; i <= 64; ++i) ASSERT_EQ('\0', s.Data()[i]) << i;
}

TEST(SecretBuffer, AppendKeepsTerminatorAndGrowsWithoutLoss) {
  nsSecretBuffer s;
  EXPECT_STREQ("", s.CString());
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    char c = char('a' + i % 26);
    s.Append(c);
    expected.push_back(c);
  }
  EXPECT_EQ(expected.size(), s.Length());
  EXPECT_STREQ(expected.c_str(), s.CString());
  EXPECT_FALSE(s.Equals(expected.data(), expected.size() - 1));
}

}  // namespace
