// The console's transfer texts: sizes in B, KB and MB padded to five
// characters, the speed only when known, the percent, and the time left
// in the largest whole unit.
#include <gtest/gtest.h>

#include "host/console/ovConsoleShare.h"

namespace {

TEST(ConsoleShareText, SizesTakeTheirUnitAtEachPowerOf1024) {
  struct Case {
    PRUint64 count;
    const char* text;
  } const cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "  1.0 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "  1.0 MB"},
      {1572864, "  1.5 MB"},
      {36175872, " 34.5 MB"},
      {5ull << 30, "5120.0 MB"},
      {(1ull << 32) + 1, "4096.0 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(ovConsoleSizeText(c.count), c.text);
  }
}

TEST(ConsoleShareText, ProgressTellsSpeedAndTimeLeftOnlyWhenKnown) {
  const PRUint64 mb = 1048576;
  struct Case {
    PRUint64 done, total;
    PRInt64 speed;
    PRInt32 left;
    const char* text;
  } const cases[] = {
      {0, 0, -1, -1, "0 B of 0 B (0%)"},
      {mb, 2 * mb, 0, -1, "  1.0 MB of   2.0 MB (50%)"},
      {mb, 3 * mb, -1, 5000, "  1.0 MB of   3.0 MB (33%), 5 secs left"},
      {36175872, 36175872, 11744051, -1, " 34.5 MB of  34.5 MB,  11.2 MB/sec (100%)"},
      {mb, 2 * mb, 1024, 999, "  1.0 MB of   2.0 MB,   1.0 KB/sec (50%), 0 sec left"},
      {mb, 2 * mb, 1024, 1999, "  1.0 MB of   2.0 MB,   1.0 KB/sec (50%), 1 sec left"},
      {mb, 2 * mb, 1024, 2000, "  1.0 MB of   2.0 MB,   1.0 KB/sec (50%), 2 secs left"},
      {mb, 2 * mb, 1024, 90 * 60000, "  1.0 MB of   2.0 MB,   1.0 KB/sec (50%), 1 hour left"},
      {mb, 2 * mb, 1024, 3 * 3600000, "  1.0 MB of   2.0 MB,   1.0 KB/sec (50%), 3 hours left"},
      {mb, 2 * mb, 1024, 86400000, "  1.0 MB of   2.0 MB,   1.0 KB/sec (50%), 1 day left"},
      {mb, 2 * mb, 1024, 3 * 86400000, "  1.0 MB of   2.0 MB,   1.0 KB/sec (50%), 3 days left"},
      {mb, 2 * mb, 1024, 61000, "  1.0 MB of   2.0 MB,   1.0 KB/sec (50%), 1 min left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ovConsoleProgressText(c.done, c.total, c.speed, c.left), c.text);
  }
}

}  // namespace
