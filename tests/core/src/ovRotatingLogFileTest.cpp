/*
 * Runs rotating log files in scratch directories and compares the names and bytes left on disk
 * with what is expected. Empty files placed beforehand steer which number Open picks and which
 * files it deletes. After that, Write adds text, possibly held in a buffer, and a separate Rotate
 * call moves on to the next file once the size limit is passed. Because rotation happens between
 * writes, a line is never split over two files. A small derived class supplies the header that
 * each new file begins with.
 */
#include "core/src/ovRotatingLogFile.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "LogTestSupport.h"

using ovtest::LogDir;
using ovtest::LogName;
using ovtest::LogNames;

namespace {

// A file layer with a one-line header, as a service would derive it.
class TestLogFile final : public ovRotatingLogFile {
 public:
  // The extension is fixed to "log"; passing false makes each write go straight to the file.
  explicit TestLogFile(bool aMayBuffer = true) : ovRotatingLogFile("log", aMayBuffer) {}

 protected:
  // The base class calls this for each new file, after the byte order mark. The header takes the
  // ordinary Write path and its result is handed back.
  PRInt32 WriteHeader() override { return Write("HEADER\n\n"); }
};

// The UTF-8 byte order mark, which stands before the header in each file.
const std::string kBom = "\xEF\xBB\xBF";

// A name matches only with the exact lowercase prefix, eight decimal digits and the asked
// extension with nothing after it. Signs matter because a number parser would accept "-0000007" as
// eight characters.
TEST(ovRotatingLogFileTest, FileNamesAreRecognisedStrictly) {
  struct Case {
    const char* name;
    const char* extension;
    bool matches;
    PRUint32 number;
  } cases[] = {
      {"ovelandi-00000007.log", "log", true, 7},
      {"ovelandi-99999999.log", "log", true, 99999999},
      {"ovelandi-00000000.prof", "prof", true, 0},
      {"ovelandi-00000007.prof", "log", false, 0},
      {"ovelandi-00000007.log", "prof", false, 0},
      {"ovelandi-0000007.log", "log", false, 0},     // seven digits
      {"ovelandi-000000007.log", "log", false, 0},   // nine digits
      {"ovelandi-0000007a.log", "log", false, 0},    // a digit short, then a letter
      {"ovelandi--0000007.log", "log", false, 0},    // a sign
      {"ovelandi-+0000007.log", "log", false, 0},
      {"ovelandi-00000007.logx", "log", false, 0},
      {"ovelandi-00000007.log.bak", "log", false, 0},
      {"ovelandi-00000007.", "log", false, 0},
      {"ovelandi-00000007", "log", false, 0},
      {"Ovelandi-00000007.log", "log", false, 0},
      {"xovelandi-00000007.log", "log", false, 0},
      {"", "log", false, 0},
  };
  for (const Case& c : cases) {
    // A value that no row expects, so a match that leaves the number unset is noticed. Nothing is
    // asked of the number when the name does not match.
    PRUint32 number = 12345;
    EXPECT_EQ(ovRotatingLogFile::ParseFileName(c.name, c.extension, &number), c.matches) << c.name;
    if (c.matches) {
      EXPECT_EQ(number, c.number) << c.name;
    }
  }
  EXPECT_EQ(ovRotatingLogFile::FileName(42, "prof"), "ovelandi-00000042.prof");
}

// The limit includes the file Open creates: with 1 to 9 present and a limit of 2, file 10 is made
// and 9 is the one older file kept. In the row "wrapped, limit 3", 99999999 is present, so the
// newest file is 2, the last before the gap. The new one is 3, and by age 99999998 and 99999999
// come first and are deleted.
TEST(ovRotatingLogFileTest, OpenNumbersAfterExistingFilesAndKeepsTheLimit) {
  struct Case {
    const char* what;
    std::vector<std::string> existing;
    PRUint32 limit;
    std::vector<std::string> after;
  } cases[] = {
      {"empty directory", {}, 20, LogNames({1})},
      {"gap in the numbers", LogNames({7, 9}), 20, LogNames({7, 9, 10})},
      {"limit 2 over nine files", LogNames({1, 2, 3, 4, 5, 6, 7, 8, 9}), 2, LogNames({9, 10})},
      {"limit 1 keeps only the new file", LogNames({3, 4}), 1, LogNames({5})},
      {"limit 0 is taken as the default", LogNames({1, 2, 3, 4, 5}), 0, LogNames({1, 2, 3, 4, 5, 6})},
      {"limit exactly reached", LogNames({1, 2}), 3, LogNames({1, 2, 3})},
      {"a file numbered 0 counts too", LogNames({0}), 1, LogNames({1})},
      {"limit 2 with files 0 and 1", LogNames({0, 1}), 2, LogNames({1, 2})},
      // Eight digits end at 99999999: the count wraps to 1, and the newest
      // file is the one before the gap, not the highest number.
      {"last number present", LogNames({99999998, 99999999}), 20, LogNames({1, 99999998, 99999999})},
      {"wrapped already", LogNames({2, 3, 99999998, 99999999}), 20, LogNames({2, 3, 4, 99999998, 99999999})},
      {"wrapped, limit 3", LogNames({1, 2, 99999998, 99999999}), 3, LogNames({1, 2, 3})},
      {"wrapped, limit 4", LogNames({1, 99999997, 99999998, 99999999}), 4, LogNames({1, 2, 99999998, 99999999})},
      // Without the last number nothing has wrapped: the highest is newest.
      {"far apart, not wrapped", LogNames({1, 60000000}), 20, LogNames({60000000, 60000001})},
  };
  for (const Case& c : cases) {
    // A fresh directory for each row, so no files carry over from the row before.
    LogDir dir;
    for (const std::string& name : c.existing) dir.Touch(name);
    TestLogFile file;
    // The size limit of 1 << 20 is far above what is written, so the names show the work of Open
    // alone.
    ASSERT_EQ(file.Open(dir.Path().c_str(), 1 << 20, c.limit, false), 0) << c.what;
    EXPECT_EQ(dir.Names(), c.after) << c.what;
  }
}

TEST(ovRotatingLogFileTest, ForeignNamesAreNeitherCountedNorDeleted) {
  LogDir dir;
  // Each name misses the pattern in one way: another extension, too few or too many digits, a
  // letter among them, or a suffix.
  const std::vector<std::string> foreign = {"ovelandi-00000050.prof", "ovelandi-123.log", "ovelandi-0000000a.log",
                                            "ovelandi-00000060.log.bak", "ovelandi-000000070.log", "notes.log"};
  for (const std::string& name : foreign) dir.Touch(name);
  dir.Touch(LogName(2));
  TestLogFile file;
  // With a limit of 1 each older log file has to go, so whatever else survives was not taken for
  // one.
  ASSERT_EQ(file.Open(dir.Path().c_str(), 1 << 20, 1, false), 0);
  // Only ovelandi-00000002.log counted (so the new file is 3) and deleted.
  std::vector<std::string> expected = foreign;
  expected.push_back(LogName(3));
  // The expected names are put in sorted order to compare with the directory listing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Names(), expected);
}

TEST(ovRotatingLogFileTest, NewFileStartsWithMarkAndHeader) {
  LogDir dir;
  TestLogFile file;
  ASSERT_EQ(file.Open(dir.Path().c_str(), 1 << 20, 20, true), 0);
  ASSERT_EQ(file.Write("line\n"), 0);
  // Close writes out what is still buffered, so the file can be read in full afterwards.
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(dir.Read(LogName(1)), kBom + "HEADER\n\nline\n");
  EXPECT_EQ(file.Close(), -1) << "closing twice";
}

// Compares the file on disk after each step with what should have left the buffer by then. Text
// must reach the file in the order it was written, whether it waited or not.
TEST(ovRotatingLogFileTest, BufferedWritesWaitForFlushAndKeepTheirOrder) {
  LogDir dir;
  TestLogFile file;
  ASSERT_EQ(file.Open(dir.Path().c_str(), 1 << 20, 20, false), 0);
  const std::string header = kBom + "HEADER\n\n";
  ASSERT_EQ(dir.Read(LogName(1)), header) << "the header is written at once";
  ASSERT_EQ(file.Write("small\n"), 0);
  EXPECT_TRUE(file.HasPending());
  EXPECT_EQ(dir.Read(LogName(1)), header);
  // A text that does not fit pushes out what waits, then goes through.
  std::string big(ovRotatingLogFile::kBufferSize, 'b');
  ASSERT_EQ(file.Write(big.c_str()), 0);
  EXPECT_FALSE(file.HasPending());
  EXPECT_EQ(dir.Read(LogName(1)), header + "small\n" + big);
  // Filling the buffer writes it before the text that overflows it.
  std::string half(ovRotatingLogFile::kBufferSize / 2 + 1, 'h');
  ASSERT_EQ(file.Write(half.c_str()), 0);
  ASSERT_EQ(file.Write("x\n"), 0);
  ASSERT_EQ(file.Write(half.c_str()), 0);
  // The second half is missing here because it now waits in the buffer itself; Close brings it out
  // below.
  EXPECT_EQ(dir.Read(LogName(1)), header + "small\n" + big + half + "x\n");
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(dir.Read(LogName(1)), header + "small\n" + big + half + "x\n" + half);
}

TEST(ovRotatingLogFileTest, UnbufferedWritesGoThroughAtOnce) {
  LogDir dir;
  TestLogFile file(false);
  ASSERT_EQ(file.Open(dir.Path().c_str(), 1 << 20, 20, false), 0);
  ASSERT_EQ(file.Write("now\n"), 0);
  EXPECT_FALSE(file.HasPending());
  EXPECT_EQ(dir.Read(LogName(1)), kBom + "HEADER\n\nnow\n");
}

// A failed Open leaves the object closed but usable: a later Write reports success and discards
// its text.
TEST(ovRotatingLogFileTest, OpenFailsForAMissingDirectory) {
  LogDir dir;
  TestLogFile file;
  EXPECT_EQ(file.Open((dir.Path() + "/missing").c_str(), 1 << 20, 20, false), -1);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Write("dropped\n"), 0) << "writes without a file are dropped";
}

TEST(ovRotatingLogFileTest, RotationMarksBothFilesAndKeepsCrossingLineWhole) {
  LogDir dir;
  TestLogFile file;
  const std::string header = kBom + "HEADER\n\n";
  // The limit falls inside the second line.
  const PRUint32 limit = PRUint32(header.size()) + 15;
  ASSERT_EQ(file.Open(dir.Path().c_str(), limit, 20, false), 0);
  ASSERT_EQ(file.Write("first line\n"), 0);
  // Below the limit Rotate does nothing and still returns 0, so it can be called after every
  // write.
  ASSERT_EQ(file.Rotate(), 0);
  EXPECT_EQ(dir.Names(), LogNames({1})) << "below the limit nothing rotates";
  ASSERT_EQ(file.Write("second, crossing line\n"), 0);
  ASSERT_EQ(file.Rotate(), 0);
  ASSERT_EQ(file.Write("third line\n"), 0);
  ASSERT_EQ(file.Close(), 0);

  EXPECT_EQ(dir.Names(), LogNames({1, 2}));
  // The closing mark follows the crossing line after an empty line. In the next file the header
  // comes first and then the mark that points back.
  EXPECT_EQ(dir.Read(LogName(1)),
            header + "first line\nsecond, crossing line\n\n>>>>>> continues in ovelandi-00000002.log\n");
  EXPECT_EQ(dir.Read(LogName(2)), header + "<<<<<< continues from ovelandi-00000001.log\n\nthird line\n");
}

TEST(ovRotatingLogFileTest, RotationDeletesTheOldestBeyondTheLimit) {
  LogDir dir;
  TestLogFile file;
  // With a size limit of 1 byte a single short line is enough to make each Rotate start a new
  // file. Six rotations lead from file 1 to file 7, of which the limit of 3 leaves 5, 6 and 7.
  ASSERT_EQ(file.Open(dir.Path().c_str(), 1, 3, false), 0);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(file.Write("x\n"), 0);
    ASSERT_EQ(file.Rotate(), 0);
  }
  EXPECT_EQ(file.CurrentNumber(), 7u);
  EXPECT_EQ(dir.Names(), LogNames({5, 6, 7}));
}

// Past the last eight-digit number the files go on from 1: each rotation
// still deletes the oldest, the marks name the real neighbours, and a new
// Open after the wrap continues after the newest file.
TEST(ovRotatingLogFileTest, RotationWrapsAfterTheLastNumberAndStillDeletes) {
  LogDir dir;
  dir.Touch(LogName(99999997));
  {
    // Its own scope ends this object before another one opens the same directory.
    TestLogFile file;
    ASSERT_EQ(file.Open(dir.Path().c_str(), 1, 3, false), 0);
    EXPECT_EQ(file.CurrentNumber(), 99999998u);
    // The three rotations go from 99999998 to 99999999, then to 1 and 2.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(file.Write("x\n"), 0);
      ASSERT_EQ(file.Rotate(), 0);
    }
    EXPECT_EQ(file.CurrentNumber(), 2u);
    EXPECT_EQ(dir.Names(), LogNames({1, 2, 99999999}));
    ASSERT_EQ(file.Close(), 0);
  }
  // Searched for and not compared whole, because the file also holds its header, a line and the
  // mark of its other neighbour.
  EXPECT_NE(dir.Read(LogName(99999999)).find(">>>>>> continues in ovelandi-00000001.log\n"), std::string::npos);
  EXPECT_NE(dir.Read(LogName(1)).find("<<<<<< continues from ovelandi-99999999.log\n"), std::string::npos);
  TestLogFile again;
  // Files 1, 2 and 99999999 are present, so the newest is 2 and the new file is 3. The limit of 3
  // then removes 99999999, the oldest by age although the highest by number.
  ASSERT_EQ(again.Open(dir.Path().c_str(), 1, 3, false), 0);
  EXPECT_EQ(again.CurrentNumber(), 3u);
  EXPECT_EQ(dir.Names(), LogNames({1, 2, 3}));
  again.SetFileLimit(1);
  EXPECT_EQ(dir.Names(), LogNames({3}));
}

TEST(ovRotatingLogFileTest, LoweredLimitDeletesAtOnceAndLaterRotationsFollowIt) {
  LogDir dir;
  for (unsigned n = 1; n <= 5; ++n) dir.Touch(LogName(n));
  TestLogFile file;
  ASSERT_EQ(file.Open(dir.Path().c_str(), 1, 20, false), 0);
  ASSERT_EQ(dir.Names(), LogNames({1, 2, 3, 4, 5, 6}));
  // Takes effect without waiting for a rotation: files 1 to 4 go at once.
  file.SetFileLimit(2);
  EXPECT_EQ(dir.Names(), LogNames({5, 6}));
  // Each rotation removes the oldest file still there, not a number gone.
  ASSERT_EQ(file.Write("x\n"), 0);
  ASSERT_EQ(file.Rotate(), 0);
  EXPECT_EQ(dir.Names(), LogNames({6, 7}));
  ASSERT_EQ(file.Write("x\n"), 0);
  ASSERT_EQ(file.Rotate(), 0);
  EXPECT_EQ(dir.Names(), LogNames({7, 8}));
}

TEST(ovRotatingLogFileTest, LimitBelowOneNeverDeletesTheOpenFile) {
  LogDir dir;
  for (unsigned n = 1; n <= 3; ++n) dir.Touch(LogName(n));
  TestLogFile file;
  ASSERT_EQ(file.Open(dir.Path().c_str(), 1, 20, false), 0);
  // Zero stands for the default limit, as it does in Open, so the four files present all stay.
  file.SetFileLimit(0);
  EXPECT_EQ(file.FileLimit(), ovRotatingLogFile::kDefaultFileLimit);
  EXPECT_EQ(dir.Names(), LogNames({1, 2, 3, 4}));
  // The lowest real limit leaves just the open file, which has to stay writable.
  file.SetFileLimit(1);
  EXPECT_EQ(dir.Names(), LogNames({4}));
  ASSERT_EQ(file.Write("still written\n"), 0);
  ASSERT_EQ(file.Rotate(), 0);
  EXPECT_EQ(dir.Names(), LogNames({5}));
  // Pushes out anything still buffered, so that the mark can be read from the disk.
  ASSERT_EQ(file.Flush(), 0);
  EXPECT_NE(dir.Read(LogName(5)).find("continues from ovelandi-00000004.log"), std::string::npos);
}

TEST(ovRotatingLogFileTest, FullDiskDeletesOldFilesOldestFirstThenFails) {
  LogDir dir;
  for (unsigned n = 1; n <= 3; ++n) dir.Touch(LogName(n));
  TestLogFile file;
  ASSERT_EQ(file.Open(dir.Path().c_str(), 1, 20, false), 0);
  // The next file is a device that is always full.
  ASSERT_EQ(symlink("/dev/full", dir.File(LogName(5)).c_str()), 0);
  ASSERT_EQ(file.Write("crosses the limit\n"), 0);
  // Starting file 5 fails for want of room, so older files are deleted to make some. Once none is
  // left, Rotate gives up with -1. The link itself remains as the one name.
  EXPECT_EQ(file.Rotate(), -1);
  EXPECT_EQ(dir.Names(), LogNames({5})) << "every older file was given up for room";
}

}  // namespace
