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

// The conversions size their result once: the UTF-8 block is exactly as
// large as the text (nothing was grown, so no old block held a copy).
TEST(SecretBuffer, ConversionsRoundTripInOneBlock) {
  struct Case {
    const char* name;
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {"ascii", u"hunter2", "hunter2"},
      {"latin and cjk", u"K\u00f6nig-\u4e2d", "K\xc3\xb6nig-\xe4\xb8\xad"},
      {"surrogate pair", u"a\U0001F511b", "a\xf0\x9f\x94\x91" "b"},
      {"lone surrogate", std::u16string(u"x") + char16_t(0xD800) + u"y", "x\xef\xbf\xbdy"},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) {
    nsSecretBuffer utf8("old contents that are longer", 28);
    NS_CopyUTF16toSecretUTF8(c.wide.data(), c.wide.size(), utf8);
    EXPECT_EQ(utf8.View(), c.utf8) << c.name;
    nsSecretBuffer fresh;
    NS_CopyUTF16toSecretUTF8(c.wide.data(), c.wide.size(), fresh);
    EXPECT_EQ(fresh.Capacity(), c.utf8.size()) << c.name;

    char16_t* back = NS_SecretToNewUTF16(utf8);
    ASSERT_NE(back, nullptr) << c.name;
    std::u16string expected = c.wide;
    for (char16_t& unit : expected)
      if (unit == 0xD800) unit = 0xFFFD;
    EXPECT_EQ(std::u16string(back), expected) << c.name;
    NS_FreeSecretUTF16(back);
    EXPECT_EQ(back, nullptr);
  }
  nsSecretBuffer malformed("a\xff\xc3", 3);
  char16_t* wide = NS_SecretToNewUTF16(malformed);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"a\uFFFD\uFFFD");
  NS_FreeSecretUTF16(wide);
  NS_FreeSecretUTF16(wide);  // null again: nothing to do
}

}  // namespace
