// The format's limits: an archive just below 4 GiB (sparse) and one of
// 65535 entries refuse to grow and keep what they hold.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "StreamsTestSupport.h"
#include "ZipTestSupport.h"
#include "nsIOutputStream.h"
#include "nsIZipEntry.h"

using streamstest::LocalFile;
using streamstest::Quoted;
using streamstest::RunCommand;
using streamstest::ScratchDir;
using streamstest::WriteFile;
using ziptest::OpenArchive;

namespace {

// Builds archives that sit right at a 32-bit size or a 16-bit entry count, opens them with the
// writer and checks which calls are refused. The little-endian helpers feed a hand-made archive
// whose data is a hole, and a digest of its two ends stands in for comparing the whole file. The
// second test fills an archive through the writer itself, then lets unzip and Python judge it. In
// both, the refusals are followed by a Close, and the file is examined after it.
void Put16(std::string& aOut, PRUint32 aValue) {
  aOut += char(aValue & 0xFF);
  aOut += char((aValue >> 8) & 0xFF);
}
// Low half first, so 0x04034B50 comes out as the bytes 50 4B 03 04, the "PK" signature as it
// stands in a file.
void Put32(std::string& aOut, PRUint32 aValue) {
  Put16(aOut, aValue & 0xFFFF);
  Put16(aOut, aValue >> 16);
}

// One stored entry of zeros whose data runs up to aCentralOffset, with the
// zeros left as a hole in the file.
void MakeSparseArchive(const std::string& aPath, PRUint32 aCentralOffset) {
  const std::string name = "big";
  // 30 is the fixed part of a local header. With 0xFFFFFF00 and the three-letter name the data is
  // 4294967007 bytes long and ends exactly where the central header begins.
  PRUint32 size = aCentralOffset - 30 - PRUint32(name.size());
  std::string zeros(1 << 20, '\0');
  uLong crc = crc32(0, nullptr, 0);
  // The headers need the true CRC of the zeros, taken here in 1 MiB pieces: 4095 full ones and a
  // last one of 1048287 bytes. Capping n at what is left keeps the unsigned counter from wrapping.
  for (PRUint32 left = size; left > 0;) {
    uInt n = uInt(std::min<PRUint32>(left, PRUint32(zeros.size())));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), n);
    left -= n;
  }
  std::string local, central, end;
  Put32(local, 0x04034B50);
  Put16(local, 20), Put16(local, 0), Put16(local, 0), Put16(local, 0), Put16(local, 0x21);
  Put32(local, PRUint32(crc)), Put32(local, size), Put32(local, size);
  Put16(local, PRUint32(name.size())), Put16(local, 0);
  local += name;
  Put32(central, 0x02014B50);
  Put16(central, 20), Put16(central, 20), Put16(central, 0), Put16(central, 0), Put16(central, 0), Put16(central, 0x21);
  Put32(central, PRUint32(crc)), Put32(central, size), Put32(central, size);
  Put16(central, PRUint32(name.size())), Put16(central, 0), Put16(central, 0), Put16(central, 0), Put16(central, 0);
  Put32(central, 0), Put32(central, 0);
  central += name;
  Put32(end, 0x06054B50);
  Put16(end, 0), Put16(end, 0), Put16(end, 1), Put16(end, 1);
  Put32(end, PRUint32(central.size())), Put32(end, aCentralOffset), Put16(end, 0);
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out.write(local.data(), std::streamsize(local.size()));
  // Seeking past the end before writing leaves the gap unwritten. It reads back as zeros, which is
  // the data the CRC was computed for.
  out.seekp(std::streamoff(aCentralOffset));
  out.write(central.data(), std::streamsize(central.size()));
  out.write(end.data(), std::streamsize(end.size()));
}

// The bytes that are not the hole: start and tail, and the size.
std::string Shape(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary | std::ios::ate);
  std::streamoff size = in.tellg();
  std::string head(64, '\0'), tail(4096, '\0');
  in.seekg(0);
  in.read(head.data(), 64);
  in.seekg(size - 4096);
  in.read(tail.data(), 4096);
  return std::to_string(size) + head + tail;
}

TEST(ZipWriterLimits, AnArchiveJustBelow4GiBRefusesToGrow) {
  ScratchDir dir;
  std::string path = dir / "sparse.zip";
  MakeSparseArchive(path, 0xFFFFFF00u);
  WriteFile(dir / "small", std::string(200, 's'));
  std::string before = Shape(path);
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, PR_RDWR);
    nsCOMPtr<nsIZipEntry> entry;
    EXPECT_EQ(zip->AddFileEntry(nsCString("small"), LocalFile(dir / "small"), 0, getter_AddRefs(entry)),
              NS_ERROR_FILE_TOO_BIG);
    // 200 equal bytes would deflate to very few, yet level 9 is refused like level 0.
    EXPECT_EQ(zip->AddFileEntry(nsCString("small"), LocalFile(dir / "small"), 9, getter_AddRefs(entry)),
              NS_ERROR_FILE_TOO_BIG);
    EXPECT_EQ(zip->SetComment(nsCString(std::string(300, 'c'))), NS_ERROR_FILE_TOO_BIG);
    PRBool has = PR_FALSE;
    zip->ContainsEntry(nsCString("big"), &has);
    EXPECT_TRUE(has);
    ASSERT_EQ(zip->Close(), NS_OK);
  }
  EXPECT_EQ(Shape(path), before);
  // Streamed data is refused when it runs out of room: the entry is lost,
  // the archive keeps what it had.
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, PR_RDWR);
    nsCOMPtr<nsIOutputStream> out;
    // Opening still fits: a local header of 38 bytes, central headers of 49 and 54 and the end
    // record of 22 make 163, within the 255 left above 0xFFFFFF00. The 200 bytes of data raise
    // that to 363, so the refusal comes from Write.
    ASSERT_EQ(zip->OpenEntryStream(nsCString("streamed"), ziptest::FixedTime(), 0, getter_AddRefs(out)), NS_OK);
    std::string data(200, 'd');
    PRUint32 n = 0;
    EXPECT_EQ(out->Write(data.data(), PRUint32(data.size()), &n), NS_ERROR_FILE_TOO_BIG);
    EXPECT_EQ(zip->Close(), NS_ERROR_NOT_INITIALIZED);  // closed by the failure
  }
  EXPECT_EQ(Shape(path), before);
}

TEST(ZipWriterLimits, The65536thEntryIsRefused) {
  ScratchDir dir;
  std::string path = dir / "many.zip";
  {
    nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE);
    char name[16];
    nsCOMPtr<nsIZipEntry> entry;
    for (int k = 0; k < 65535; ++k) {
      snprintf(name, sizeof name, "d%05d", k);
      ASSERT_EQ(zip->AddDirectoryEntry(nsCString(name), ziptest::FixedTime(), getter_AddRefs(entry)), NS_OK) << k;
    }
    EXPECT_EQ(zip->AddDirectoryEntry(nsCString("one-more"), ziptest::FixedTime(), getter_AddRefs(entry)),
              NS_ERROR_FILE_TOO_BIG);
    nsCOMPtr<nsIOutputStream> out;
    // With the count full a stream is refused at opening, before it has any data, and the writer
    // stays open for the Close below.
    EXPECT_EQ(zip->OpenEntryStream(nsCString("one-more"), ziptest::FixedTime(), 0, getter_AddRefs(out)),
              NS_ERROR_FILE_TOO_BIG);
    ASSERT_EQ(zip->Close(), NS_OK);
  }
  std::string output;
  EXPECT_EQ(RunCommand("unzip -tq " + Quoted(path), &output), 0) << output;
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import zipfile,sys;print(len(zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
                           Quoted(path),
                       &output),
            0);
  EXPECT_EQ(output, "65535\n");
  // Reopened, it still refuses, and deleting one makes room.
  nsCOMPtr<ovIZipWriter> zip = OpenArchive(path, PR_RDWR);
  nsCOMPtr<nsIZipEntry> entry;
  EXPECT_EQ(zip->AddDirectoryEntry(nsCString("one-more"), ziptest::FixedTime(), getter_AddRefs(entry)),
            NS_ERROR_FILE_TOO_BIG);
  // Directories are stored with a trailing slash, so the entry added as "d00007" is deleted under
  // "d00007/".
  ASSERT_EQ(zip->DeleteEntry(nsCString("d00007/")), NS_OK);
  EXPECT_EQ(zip->AddDirectoryEntry(nsCString("one-more"), ziptest::FixedTime(), getter_AddRefs(entry)), NS_OK);
  ASSERT_EQ(zip->Close(), NS_OK);
  EXPECT_EQ(RunCommand("unzip -tq " + Quoted(path), &output), 0) << output;
}

}  // namespace
