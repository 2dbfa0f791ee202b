/*
 * Runs the file streams against real files and checks open flags, permissions, positions, copying,
 * line reading and the results of calls after a failure or a close. Each test works in its own
 * TempDir, declared before the streams so that the directory is removed after they are gone.
 * Written bytes are read back from disk with ReadFile, not through the stream that wrote them. For
 * errors that show up only at close, a FullDevice is mounted over the temporary directory.
 */
#include <sys/stat.h>

#include <string>

#include "FullDevice.h"
#include "IoTestSupport.h"
#include "nsIBufferedOutputStream.h"
#include "nsIStringInputStream.h"
#include "nsComponentManagerUtils.h"
#include "nsIFileInputStream.h"
#include "nsIFileOutputStream.h"
#include "nsILineInputStream.h"
#include "nsISeekableStream.h"

namespace {

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A failed
// stat gives mode_t(-1), which equals none of the expected modes.
mode_t ModeOf(const std::string& aPath) {
  struct stat st;
  return stat(aPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

TEST(FileOutputStream, OpenFlags) {
  struct Case {
    const char* name;
    bool exists;  // the file holds "abcdef" before
    // -1 asks for the stream's defaults. "XYcdef" in the last column shows that the file was not
    // truncated: two bytes replaced the first two of six.
    PRInt32 flags;
    nsresult init;
    std::string after;  // the file after writing "XY" (when Init succeeded)
  } cases[] = {
      {"write-only|create keeps the rest", true, PR_WRONLY | PR_CREATE_FILE, NS_OK, "XYcdef"},
      {"write-only|create on a new file", false, PR_WRONLY | PR_CREATE_FILE, NS_OK, "XY"},
      {"truncate empties", true, PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE, NS_OK, "XY"},
      {"defaults truncate", true, -1, NS_OK, "XY"},
      {"append goes to the end", true, PR_WRONLY | PR_CREATE_FILE | PR_APPEND, NS_OK, "abcdefXY"},
      {"read-write|create keeps the rest", true, PR_RDWR | PR_CREATE_FILE, NS_OK, "XYcdef"},
      {"sync writes through", true, PR_WRONLY | PR_SYNC, NS_OK, "XYcdef"},
      {"exclusive on an existing file", true, PR_WRONLY | PR_CREATE_FILE | PR_EXCL, NS_ERROR_FILE_ALREADY_EXISTS,
       "abcdef"},
      {"exclusive on a new file", false, PR_WRONLY | PR_CREATE_FILE | PR_EXCL, NS_OK, "XY"},
      {"no create on a missing file", false, PR_WRONLY, NS_ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so that no case finds the file of an earlier one.
    iotest::TempDir dir;
    std::string path = dir / "f.bin";
    if (c.exists) iotest::WriteFile(path, "abcdef");
    nsCOMPtr<nsIFileOutputStream> out = do_CreateInstance(NS_LOCALFILEOUTPUTSTREAM_CONTRACTID);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Init(iotest::LocalFile(path), c.flags, 0644, 0), c.init) << c.name;
    if (NS_SUCCEEDED(c.init)) {
      PRUint32 n = 0;
      EXPECT_EQ(out->Write("XY", 2, &n), NS_OK) << c.name;
      EXPECT_EQ(n, 2u);
      EXPECT_EQ(out->Close(), NS_OK);
    }
    // Checked after a failed Init too: a refused exclusive open must leave "abcdef" alone.
    // ReadFile returns an empty string for a missing file, which is what the last case expects.
    EXPECT_EQ(iotest::ReadFile(path), c.after) << c.name;
  }
}

TEST(FileOutputStream, ReadOnlyStreamRefusesWrites) {
  iotest::TempDir dir;
  std::string path = dir / "ro";
  iotest::WriteFile(path, "keep");
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(NS_NewLocalFileOutputStream(getter_AddRefs(out), iotest::LocalFile(path), PR_RDONLY), NS_OK);
  PRUint32 n = 0;
  // Opening for reading succeeds, so the refusal has to come from Write itself.
  EXPECT_TRUE(NS_FAILED(out->Write("XY", 2, &n)));
  EXPECT_EQ(iotest::ReadFile(path), "keep");
}

TEST(FileOutputStream, PermissionsOfNewFiles) {
  iotest::TempDir dir;
  // The mask belongs to the whole process, so it is pinned for the expected modes and put back at
  // the end.
  mode_t mask = umask(022);
  // perm is what the caller passes and mode what the umask leaves of it: 0666 & ~022 is 0644,
  // while 0600 and 0640 hold no bit that 022 clears. -1 asks for the default.
  struct Case {
    PRInt32 perm;
    mode_t mode;
  } cases[] = {{0600, 0600}, {0640, 0640}, {-1, 0644}, {0666, 0644}};
  int i = 0;
  for (const Case& c : cases) {
    std::string path = dir / ("p" + std::to_string(i++));
    nsCOMPtr<nsIOutputStream> out;
    ASSERT_EQ(NS_NewLocalFileOutputStream(getter_AddRefs(out), iotest::LocalFile(path), -1, c.perm), NS_OK);
    out->Close();
    EXPECT_EQ(ModeOf(path), c.mode) << std::oct << c.perm;
  }
  umask(mask);
}

TEST(FileOutputStream, SeekAndSetEOF) {
  iotest::TempDir dir;
  std::string path = dir / "seek";
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(NS_NewLocalFileOutputStream(getter_AddRefs(out), iotest::LocalFile(path)), NS_OK);
  PRUint32 n;
  ASSERT_EQ(out->Write("0123456789", 10, &n), NS_OK);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(out);
  ASSERT_TRUE(seekable);
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 2), NS_OK);
  // Replaces "23" and leaves the position at 4, which is where SetEOF then cuts the file.
  ASSERT_EQ(out->Write("ab", 2, &n), NS_OK);
  PRInt64 pos = 0;
  EXPECT_EQ(seekable->Tell(&pos), NS_OK);
  EXPECT_EQ(pos, 4);
  ASSERT_EQ(seekable->SetEOF(), NS_OK);
  EXPECT_EQ(iotest::ReadFile(path), "01ab");
  // The end is at 4, so this moves to 6. Writing "!" there makes the file 7 bytes long, with bytes
  // 4 and 5 reading as zero.
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_END, 2), NS_OK);  // past the end: a hole
  ASSERT_EQ(out->Write("!", 1, &n), NS_OK);
  // The length is given because a string built from the bare literal would stop at the first zero
  // byte.
  EXPECT_EQ(iotest::ReadFile(path), std::string("01ab\0\0!", 7));
  EXPECT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, -1), NS_ERROR_INVALID_ARG);
  out->Close();
  EXPECT_EQ(out->Write("x", 1, &n), NS_BASE_STREAM_CLOSED);
}

TEST(FileOutputStream, WriteFromCopiesASource) {
  iotest::TempDir dir;
  std::string path = dir / "copy";
  std::string data(20000, 'q');
  // One odd byte inside the copied part shows up a chunk that is misplaced or repeated, which
  // equal bytes would hide.
  data[12345] = 'Q';
  nsCOMPtr<nsIInputStream> source;
  ASSERT_EQ(NS_NewCStringInputStream(getter_AddRefs(source), nsCString(data)), NS_OK);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(NS_NewLocalFileOutputStream(getter_AddRefs(out), iotest::LocalFile(path)), NS_OK);
  PRUint32 n = 0;
  // The source holds 20000 bytes, so the copy has to stop at the count asked for and not at the
  // source's end.
  EXPECT_EQ(out->WriteFrom(source, 15000, &n), NS_OK);
  EXPECT_EQ(n, 15000u);
  out->Close();
  EXPECT_EQ(iotest::ReadFile(path), data.substr(0, 15000));
}

// A device that reports its write errors only at close: Close says so,
// directly and through a buffered stream, instead of NS_OK.
TEST(FileOutputStream, CloseReportsADelayedWriteError) {
  iotest::TempDir dir;
  // Declared after dir, so it is destroyed first and unmounts before TempDir removes the
  // directory.
  iotest::FullDevice device(dir.Path());
  if (!device.Mounted()) {
    GTEST_SKIP() << "no device that fails at close: " << device.Why();
  }
  struct Case {
    const char* name;
    bool buffered;
  } cases[] = {{"file stream", false}, {"buffered over a file stream", true}};
  for (const Case& c : cases) {
    std::string path = dir / (std::string(c.buffered ? "buffered" : "plain") + ".bin");
    nsCOMPtr<nsIOutputStream> file;
    ASSERT_EQ(NS_NewLocalFileOutputStream(getter_AddRefs(file), iotest::LocalFile(path)), NS_OK) << c.name;
    nsCOMPtr<nsIOutputStream> out = file;
    if (c.buffered) {
      // The 7 bytes fit the 4096-byte block, so the file stream first sees them during Close,
      // which must write them out and still pass on the error of the close below.
      ASSERT_EQ(NS_NewBufferedOutputStream(getter_AddRefs(out), file, 4096), NS_OK);
    }
    PRUint32 n = 0;
    // Succeeds in both cases: the device acknowledges every write, and the buffered stream has not
    // even reached it yet.
    EXPECT_EQ(out->Write("payload", 7, &n), NS_OK) << c.name;
    EXPECT_EQ(n, 7u);
    // close() sends FUSE_FLUSH, the device answers ENOSPC, and the stream has to turn that into
    // its own error code.
    EXPECT_EQ(out->Close(), NS_ERROR_FILE_NO_DEVICE_SPACE) << c.name;
    EXPECT_EQ(out->Write("x", 1, &n), NS_BASE_STREAM_CLOSED) << c.name << ": closed all the same";
  }
}

TEST(FileInputStream, OpenFailures) {
  iotest::TempDir dir;
  mkdir((dir / "sub").c_str(), 0755);
  struct Case {
    std::string path;
    PRInt32 behavior;
    nsresult init;
    nsresult read;  // of the first Read
  } cases[] = {
      {dir / "missing", 0, NS_ERROR_FILE_NOT_FOUND, NS_ERROR_NOT_INITIALIZED},
      {dir / "sub", 0, NS_ERROR_FILE_IS_DIRECTORY, NS_ERROR_NOT_INITIALIZED},
      // Deferred: the failure comes with the first use.
      {dir / "missing", nsIFileInputStream::DEFER_OPEN, NS_OK, NS_ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsIFileInputStream> in = do_CreateInstance(NS_LOCALFILEINPUTSTREAM_CONTRACTID);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->Init(iotest::LocalFile(c.path), -1, -1, c.behavior), c.init) << c.path;
    char buf[4];
    PRUint32 n = 0;
    // After a failed Init there is no open file, so Read reports an uninitialized stream and does
    // not repeat the open error. With DEFER_OPEN, Init leaves the file unopened and this Read
    // makes the attempt, so the open error appears here.
    EXPECT_EQ(in->Read(buf, 4, &n), c.read) << c.path;
  }
}

TEST(FileInputStream, ReadSeekAndAvailable) {
  iotest::TempDir dir;
  std::string path = dir / "in";
  iotest::WriteFile(path, "hello file stream");
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(NS_NewLocalFileInputStream(getter_AddRefs(in), iotest::LocalFile(path), PR_RDONLY, 0400, 0), NS_OK);
  PRUint32 avail = 0;
  EXPECT_EQ(in->Available(&avail), NS_OK);
  EXPECT_EQ(avail, 17u);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(in);
  ASSERT_TRUE(seekable);
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 6), NS_OK);
  // From offset 6 there are 11 bytes, read as 3 + 3 + 3 + 2 before a read of 0 ends the loop.
  EXPECT_EQ(iotest::ReadAll(in, 3), "file stream");
  EXPECT_EQ(in->Available(&avail), NS_OK);
  EXPECT_EQ(avail, 0u);
  // 17 - 6 = 11, the start of "stream". Having reached the end does not stop a seek back, as the
  // file is still open.
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_END, -6), NS_OK);
  EXPECT_EQ(iotest::ReadAll(in), "stream");
  EXPECT_EQ(seekable->SetEOF(), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(iotest::ReadFile(path), "hello file stream");
  ASSERT_EQ(in->Close(), NS_OK);
  char c;
  PRUint32 n;
  EXPECT_EQ(in->Read(&c, 1, &n), NS_BASE_STREAM_CLOSED);
}

TEST(FileInputStream, BehaviorFlags) {
  iotest::TempDir dir;
  std::string path = dir / "b";
  iotest::WriteFile(path, "abc");
  char buf[8];
  PRUint32 n = 0;

  // Closed at the end: later reads give the end, not an error; a rewind
  // reopens it.
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(NS_NewLocalFileInputStream(getter_AddRefs(in), iotest::LocalFile(path), -1, -1,
                                       nsIFileInputStream::CLOSE_ON_EOF | nsIFileInputStream::REOPEN_ON_REWIND),
            NS_OK);
  // ReadAll goes on until a read returns 0 bytes, so the stream has met the end, and closed its
  // file, by the time this returns.
  EXPECT_EQ(iotest::ReadAll(in), "abc");
  EXPECT_EQ(in->Read(buf, 8, &n), NS_OK);
  EXPECT_EQ(n, 0u);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(in);
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 0), NS_OK);
  EXPECT_EQ(iotest::ReadAll(in), "abc");

  nsCOMPtr<nsIInputStream> doomed;
  ASSERT_EQ(NS_NewLocalFileInputStream(getter_AddRefs(doomed), iotest::LocalFile(path), -1, -1,
                                       nsIFileInputStream::DELETE_ON_CLOSE),
            NS_OK);
  EXPECT_EQ(iotest::ReadAll(doomed), "abc");
  // Reaching the end is not enough to delete the file; that waits for Close.
  EXPECT_TRUE(std::filesystem::exists(path));
  ASSERT_EQ(doomed->Close(), NS_OK);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileInputStream, ReadsLines) {
  iotest::TempDir dir;
  std::string path = dir / "mimetypes.txt";
  // Covers both line endings and a last line that has none.
  iotest::WriteFile(path, "jpg image/jpeg\r\npng image/png\ntxt text/plain");
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(NS_NewLocalFileInputStream(getter_AddRefs(in), iotest::LocalFile(path), PR_RDONLY, 0664, 0), NS_OK);
  nsCOMPtr<nsILineInputStream> lines = do_QueryInterface(in);
  ASSERT_TRUE(lines);
  std::vector<std::string> got;
  nsCString line;
  PRBool more = PR_TRUE;
  // The flag is true when a line was delivered, also for the last one without a newline, and false
  // once nothing is left. So line is kept only while more is true, and copied, because the next
  // call reuses it.
  while (more && NS_SUCCEEDED(lines->ReadLine(line, &more)))
    if (more) got.push_back(line.get());
  EXPECT_EQ(got, (std::vector<std::string>{"jpg image/jpeg", "png image/png", "txt text/plain"}));
}

}  // namespace
