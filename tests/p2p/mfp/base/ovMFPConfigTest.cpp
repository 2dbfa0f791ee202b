// The configuration's sixteen options: unset rules, any value stored,
// Clone copying every value.
#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "p2p/mfp/base/ovMFPConfig.h"

namespace {

using Getter = nsresult (ovIMFPConfig::*)(PRInt32*);
using Setter = nsresult (ovIMFPConfig::*)(PRInt32);

// Pointers to the getter and setter let one loop drive every option through the interface, with
// the name used for failure traces.
struct Option {
  const char* name;
  Getter get;
  Setter set;
  PRInt32 unset;  // -1: unset at 0 and below; 0: unset at exactly 0
};

// OV_MFPCONFIG_OPTIONS applies this to its options, so Port becomes {"Port",
// &ovIMFPConfig::GetPort, &ovIMFPConfig::SetPort, its unset rule}.
#define OV_TEST_OPTION(_name, _unset) {#_name, &ovIMFPConfig::Get##_name, &ovIMFPConfig::Set##_name, _unset},
const Option kOptions[] = {OV_MFPCONFIG_OPTIONS(OV_TEST_OPTION)};
#undef OV_TEST_OPTION

TEST(MFPConfig, SixteenOptionsWithTheirUnsetRules) {
  ASSERT_EQ(sizeof(kOptions) / sizeof(kOptions[0]), 16u);
  for (const Option& o : kOptions) {
    SCOPED_TRACE(o.name);
    nsCOMPtr<ovIMFPConfig> config = new ovMFPConfig();
    // The marker value shows that a getter answering "not available" leaves the out value
    // untouched.
    PRInt32 value = 12345;
    EXPECT_EQ((config.get()->*o.get)(&value), NS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(value, 12345);
    // A stored value with the answer expected under both rules: -5 counts as unset under rule -1
    // but is an ordinary value under rule 0.
    struct Case {
      PRInt32 stored;
      bool availableForMinusOne;
      bool availableForZero;
    } cases[] = {{0, false, false}, {-5, false, true}, {-1, false, true}, {1, true, true}, {400, true, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.stored);
      ASSERT_EQ((config.get()->*o.set)(c.stored), NS_OK);
      bool available = o.unset < 0 ? c.availableForMinusOne : c.availableForZero;
      value = 12345;
      nsresult rv = (config.get()->*o.get)(&value);
      if (available) {
        EXPECT_EQ(rv, NS_OK);
        EXPECT_EQ(value, c.stored);
      } else {
        EXPECT_EQ(rv, NS_ERROR_NOT_AVAILABLE);
      }
    }
  }
}

TEST(MFPConfig, NamedEdgeCases) {
  nsCOMPtr<ovIMFPConfig> config = new ovMFPConfig();
  PRInt32 value = 0;
  ASSERT_EQ(config->SetPort(0), NS_OK);
  EXPECT_EQ(config->GetPort(&value), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(config->SetHelloDelay(-5), NS_OK);
  ASSERT_EQ(config->GetHelloDelay(&value), NS_OK);
  EXPECT_EQ(value, -5);
  EXPECT_EQ(config->GetPollTimeout(nullptr), NS_ERROR_NULL_POINTER);
}

TEST(MFPConfig, CloneCopiesEveryValueAndStaysApart) {
  nsCOMPtr<ovIMFPConfig> config = new ovMFPConfig();
  PRInt32 n = 100;
  // The values run from 100 upwards in table order, so a Clone that mixed up two options would be
  // caught by the comparison below.
  for (const Option& o : kOptions) ASSERT_EQ((config.get()->*o.set)(n++), NS_OK);
  // One option left unset must stay unset in the clone.
  ASSERT_EQ(config->SetHighestPort(0), NS_OK);
  nsCOMPtr<ovIMFPConfig> clone;
  ASSERT_EQ(config->Clone(getter_AddRefs(clone)), NS_OK);
  ASSERT_TRUE(clone);
  ASSERT_NE(clone.get(), config.get());
  n = 100;
  for (const Option& o : kOptions) {
    SCOPED_TRACE(o.name);
    PRInt32 value = 0;
    nsresult rv = (clone.get()->*o.get)(&value);
    if (o.get == &ovIMFPConfig::GetHighestPort) {
      EXPECT_EQ(rv, NS_ERROR_NOT_AVAILABLE);
    } else {
      EXPECT_EQ(rv, NS_OK);
      EXPECT_EQ(value, n);
    }
    // Counts on for the unset option too, which keeps n in step with the table.
    ++n;
  }
  // Writing to the clone must not reach the original, whose Port still holds 106: it is the
  // seventh option, and 100 + 6 = 106.
  ASSERT_EQ(clone->SetPort(7), NS_OK);
  PRInt32 original = 0;
  ASSERT_EQ(config->GetPort(&original), NS_OK);
  EXPECT_EQ(original, 106);
  EXPECT_EQ(config->Clone(nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
