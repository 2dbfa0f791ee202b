/*
 * Checks that parsing and printing an nsID agree: Parse takes upper or lower case, with both
 * braces or none, and ToString gives the braced lower-case form, which parses back to an equal
 * value.
 */
#include "nsID.h"

#include <gtest/gtest.h>

namespace {

TEST(nsIDTest, RoundTripsTheLoggingServiceId) {
  nsID id{};
  ASSERT_TRUE(id.Parse("{5BCC83AE-3D7C-4EAA-96CE-308549E5BAA4}"));
  EXPECT_EQ(id.m0, 0x5BCC83AEu);
  EXPECT_EQ(id.m1, 0x3D7Cu);
  EXPECT_EQ(id.m2, 0x4EAAu);
  // The bytes of m3 keep the order of the text: the group "96CE" starts with m3[0] = 0x96 and the
  // final pair "A4" is m3[7].
  EXPECT_EQ(id.m3[0], 0x96);
  EXPECT_EQ(id.m3[7], 0xA4);
  EXPECT_EQ(id.ToString(), "{5bcc83ae-3d7c-4eaa-96ce-308549e5baa4}");
  nsID again{};
  ASSERT_TRUE(again.Parse(id.ToString().c_str()));
  EXPECT_TRUE(again.Equals(id));
}

TEST(nsIDTest, ParseAcceptsOnlyTheCanonicalForms) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"5bcc83ae-3d7c-4eaa-96ce-308549e5baa4", true},
      {"{5bcc83ae-3d7c-4eaa-96ce-308549e5baa4}", true},
      {"{5bcc83ae-3d7c-4eaa-96ce-308549e5baa4", false},
      {"5bcc83ae-3d7c-4eaa-96ce-308549e5baa4}", false},
      {"{5bcc83ae-3d7c-4eaa-96ce308549e5baa4}", false},
      {"{5bcc83ae-3d7c-4eaa-96ce-308549e5baa}", false},
      {"{5bcc83ae-3d7c-4eaa-96ce-308549e5baa44}", false},
      {"{5bcc83ag-3d7c-4eaa-96ce-308549e5baa4}", false},
      {"", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    nsID id{};
    // A known value in the first field shows whether a rejected text was partly written to the id
    // before Parse failed.
    id.m0 = 42;
    EXPECT_EQ(id.Parse(c.text), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(id.m0, 42u) << "failed parse must leave the id alone: " << c.text;
    }
  }
  nsID id{};
  EXPECT_FALSE(id.Parse(nullptr));
}

}  // namespace
