// Without a running component manager the logging service cannot be had.
#include <gtest/gtest.h>

#include <functional>

#include "ovLog.h"

namespace {

// This file starts no XPCOM, so each call has to report -1. That includes OV_LogIsRuntimeEnabled,
// which answers 0 when the service exists but the log is closed, so -1 tells the two states apart.
TEST(LogAPINoServiceTest, EveryFunctionFails) {
  // Only its address is used, as a non-null link target for the joint and split calls.
  int link = 0;
  struct Case {
    const char* name;
    std::function<PRInt32()> call;
  } cases[] = {
      {"OV_LogInit", [] { return PRInt32(OV_LogInit("/tmp", 1 << 20, 20)); }},
      {"OV_LogSetOutputSeverity", [] { return PRInt32(OV_LogSetOutputSeverity(1)); }},
      {"OV_LogSetFileLimit", [] { return PRInt32(OV_LogSetFileLimit(5)); }},
      {"OV_LogClose", [] { return PRInt32(OV_LogClose()); }},
      {"OV_LogScreen", [] { return PRInt32(OV_LogScreen(1, "m")); }},
      {"OV_LogScreenAll", [] { return PRInt32(OV_LogScreenAll(1)); }},
      {"OV_LogNameThread", [] { return PRInt32(OV_LogNameThread("t")); }},
      {"OV_LogMessage", [] { return PRInt32(OV_LogMessage(2, "m", __FILE__, __LINE__, nullptr, 3, "x")); }},
      {"OV_LogJoint", [&] { return PRInt32(OV_LogJoint("m", __FILE__, __LINE__, nullptr, &link, 3, "n")); }},
      {"OV_LogSplit", [&] { return PRInt32(OV_LogSplit("m", __FILE__, __LINE__, nullptr, &link, 3, "n")); }},
      {"OV_LogDisposeLink", [] { return PRInt32(OV_LogDisposeLink("m", __FILE__, __LINE__, nullptr, 3)); }},
      {"OV_LogIsRuntimeEnabled", [] { return OV_LogIsRuntimeEnabled("m", 3); }},
  };
  // PR_FAILURE is -1, so after the casts in the table one comparison covers the status results and
  // the integer answer alike.
  for (const Case& c : cases) EXPECT_EQ(c.call(), -1) << c.name;
}

}  // namespace
