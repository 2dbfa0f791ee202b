// Offsets at the ends of the 64-bit range, on every seekable stream: they
// are refused as invalid and leave the position where it was.
#include <cstdint>
#include <functional>
#include <string>

#include "IoTestSupport.h"
#include "nsIBufferedInputStream.h"
#include "nsIBufferedOutputStream.h"
#include "nsIFileInputStream.h"
#include "nsIFileOutputStream.h"
#include "nsIOutputStream.h"
#include "nsISeekableStream.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"

namespace {

const std::string kData = "0123456789";

// Carries a stream as plain nsISupports, so one maker signature serves input and output streams
// alike; the test asks it for nsISeekableStream and, for inputs, nsIInputStream. A null keep means
// there is no other object to hold.
struct Stream {
  Stream(nsISupports* aStream, nsISupports* aKeep) : stream(aStream), keep(aKeep) {}
  nsCOMPtr<nsISupports> stream;
  nsCOMPtr<nsISupports> keep;  // what it reads from or writes to
};

Stream StringStream() {
  nsCOMPtr<nsIInputStream> in;
  EXPECT_EQ(NS_NewCStringInputStream(getter_AddRefs(in), nsDependentCString(kData.c_str())), NS_OK);
  return Stream(in.get(), nullptr);
}

// Segments of 4 bytes split the ten digits into 4, 4 and 2, so the position the test seeks to and
// reads from lies past the first segment end.
Stream StorageStream() {
  nsCOMPtr<nsIStorageStream> storage;
  EXPECT_EQ(NS_NewStorageStream(4, PR_UINT32_MAX, getter_AddRefs(storage)), NS_OK);
  nsCOMPtr<nsIOutputStream> out;
  EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  PRUint32 n = 0;
  EXPECT_EQ(out->Write(kData.data(), PRUint32(kData.size()), &n), NS_OK);
  nsCOMPtr<nsIInputStream> in;
  EXPECT_EQ(storage->NewInputStream(0, getter_AddRefs(in)), NS_OK);
  return Stream(in.get(), storage.get());
}

// The buffer of 4 is smaller than the ten bytes below it, so the position of the buffered stream
// and that of its source can differ while the offsets are tried.
Stream BufferedOverString() {
  Stream source = StringStream();
  nsCOMPtr<nsIInputStream> sourceIn = do_QueryInterface(source.stream);
  nsCOMPtr<nsIInputStream> in;
  EXPECT_EQ(NS_NewBufferedInputStream(getter_AddRefs(in), sourceIn, 4), NS_OK);
  return Stream(in.get(), sourceIn.get());
}

// Made on first use and deliberately not deleted, so the directory object outlives every stream
// the cases make in it.
iotest::TempDir& Dir() {
  static iotest::TempDir* dir = new iotest::TempDir();
  return *dir;
}

Stream FileInput() {
  std::string path = Dir() / "input";
  iotest::WriteFile(path, kData);
  nsCOMPtr<nsIInputStream> in;
  EXPECT_EQ(NS_NewLocalFileInputStream(getter_AddRefs(in), iotest::LocalFile(path)), NS_OK);
  return Stream(in.get(), nullptr);
}

// The ten bytes fit in the 64-byte buffer, so the position has to count bytes that need not have
// reached the file yet. PR_TRUNCATE gives each case an empty file to start from.
Stream BufferedOverFile() {
  std::string path = Dir() / "output";
  nsCOMPtr<nsIOutputStream> file;
  EXPECT_EQ(NS_NewLocalFileOutputStream(getter_AddRefs(file), iotest::LocalFile(path),
                                        PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE),
            NS_OK);
  nsCOMPtr<nsIOutputStream> out;
  EXPECT_EQ(NS_NewBufferedOutputStream(getter_AddRefs(out), file, 64), NS_OK);
  PRUint32 n = 0;
  EXPECT_EQ(out->Write(kData.data(), PRUint32(kData.size()), &n), NS_OK);
  return Stream(out.get(), file.get());
}

TEST(SeekBounds, ExtremeOffsetsAreRefused) {
  struct Maker {
    const char* name;
    std::function<Stream()> make;
    bool input;
  } makers[] = {
      {"string", StringStream, true},       {"storage", StorageStream, true},
      {"buffered input", BufferedOverString, true}, {"file input", FileInput, true},
      {"buffered output", BufferedOverFile, false},
  };
  // The large offsets are chosen so that the sum with the base overflows: at position 5, CUR with
  // INT64_MAX would be INT64_MAX + 5, and END with INT64_MAX - 5 on ten bytes is also INT64_MAX +
  // 5. The INT64_MIN offsets give negative targets instead.
  struct Case {
    PRInt32 whence;
    PRInt64 offset;
  } cases[] = {
      {nsISeekableStream::NS_SEEK_SET, INT64_MIN}, {nsISeekableStream::NS_SEEK_SET, -1},
      {nsISeekableStream::NS_SEEK_CUR, INT64_MAX}, {nsISeekableStream::NS_SEEK_CUR, INT64_MIN},
      {nsISeekableStream::NS_SEEK_END, INT64_MAX}, {nsISeekableStream::NS_SEEK_END, INT64_MIN},
      {nsISeekableStream::NS_SEEK_END, INT64_MAX - 5},
  };
  for (const Maker& m : makers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m.name) + " whence " + std::to_string(c.whence) + " offset " +
                   std::to_string(c.offset));
      // A fresh stream for each pair of maker and offset, so a seek that wrongly moved one stream
      // cannot affect the next case.
      Stream s = m.make();
      nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(s.stream);
      ASSERT_TRUE(seekable);
      // Inputs are read to the end, moved back to 3 and read for 2 bytes, which puts them at 5.
      // The output skips this and stays at 10, after the bytes its maker wrote.
      if (m.input) {
        nsCOMPtr<nsIInputStream> in = do_QueryInterface(s.stream);
        EXPECT_EQ(iotest::ReadAll(in, 3).size(), kData.size());
        ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 3), NS_OK);
        char buf[2];
        PRUint32 n = 0;
        ASSERT_EQ(in->Read(buf, 2, &n), NS_OK);  // buffered streams now hold some
      }
      // Both start at the same value, so the Tell calls are asserted; otherwise two failed calls
      // would compare as equal.
      PRInt64 before = -1, after = -1;
      ASSERT_EQ(seekable->Tell(&before), NS_OK);
      EXPECT_EQ(seekable->Seek(c.whence, c.offset), NS_ERROR_INVALID_ARG);
      ASSERT_EQ(seekable->Tell(&after), NS_OK);
      EXPECT_EQ(after, before);
    }
  }
}

}  // namespace
