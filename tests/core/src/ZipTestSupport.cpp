/*
 * Builds zip archives through ovIZipWriter and judges the resulting file from outside, by its raw
 * record bytes and by the unzip, zip, 7z and python3 programs. OpenArchive gives the writer that
 * AddBytes fills entry by entry, and the commands then read the file by its path. The helpers
 * report trouble as gtest failures, not as return values.
 */
#include "ZipTestSupport.h"

#include <prtime.h>

#include "StreamsTestSupport.h"
#include "nsIOutputStream.h"

using streamstest::LocalFile;
using streamstest::Quoted;
using streamstest::RunCommand;

namespace ziptest {

PRTime FixedTime() {
  PRExplodedTime t{};
  t.tm_year = 2024;
  // Months count from zero here, so 4 is May.
  t.tm_month = 4;
  t.tm_mday = 6;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 10;
  return PR_ImplodeTime(&t);  // GMT; written as local time
}

nsCOMPtr<ovIZipWriter> OpenArchive(const std::string& aPath, PRInt32 aFlags) {
  nsCOMPtr<ovIZipWriter> writer = new ovZipWriter();
  EXPECT_EQ(writer->Open(LocalFile(aPath), aFlags), NS_OK) << aPath;
  return writer;
}

void AddBytes(ovIZipWriter* aWriter, const std::string& aName, const std::string& aBytes, PRInt32 aCompression) {
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(aWriter->OpenEntryStream(nsCString(aName), FixedTime(), aCompression, getter_AddRefs(out)), NS_OK);
  // Steps of 5000 make several writes: 12000 bytes go out as 5000, 5000 and 2000, and empty input
  // writes nothing.
  for (size_t at = 0; at < aBytes.size(); at += 5000) {
    PRUint32 n = 0;
    size_t chunk = std::min<size_t>(5000, aBytes.size() - at);
    ASSERT_EQ(out->Write(aBytes.data() + at, PRUint32(chunk), &n), NS_OK);
    ASSERT_EQ(n, chunk);
  }
  ASSERT_EQ(out->Close(), NS_OK);
}

PRUint16 Get16(const std::string& aBytes, size_t aAt) {
  // The casts stop a byte such as 0x92 from sign-extending; 0x34 0x92 reads as 0x9234.
  return PRUint16(static_cast<unsigned char>(aBytes[aAt]) | (static_cast<unsigned char>(aBytes[aAt + 1]) << 8));
}

PRUint32 Get32(const std::string& aBytes, size_t aAt) {
  return PRUint32(Get16(aBytes, aAt)) | (PRUint32(Get16(aBytes, aAt + 2)) << 16);
}

void ExpectPeersAccept(const std::string& aPath) {
  const std::string checks[] = {
      "unzip -t " + Quoted(aPath),
      "zip -T " + Quoted(aPath),
      "7z t " + Quoted(aPath),
      "/usr/bin/python3 -m zipfile -t " + Quoted(aPath),
  };
  for (const std::string& check : checks) {
    std::string output;
    EXPECT_EQ(RunCommand(check, &output), 0) << check << "\n" << output;
  }
}

std::string Extracted(const std::string& aArchive, const std::string& aEntry) {
  std::string output;
  EXPECT_EQ(RunCommand("unzip -p " + Quoted(aArchive) + " " + Quoted(aEntry) + " 2>/dev/null", &output), 0);
  return output;
}

}  // namespace ziptest
