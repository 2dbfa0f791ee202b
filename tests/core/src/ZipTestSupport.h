// Shared by the zip writer tests: making archives with the writer, reading
// their records back, and the Debian programs that must accept them.
#ifndef OV_TESTS_CORE_SRC_ZIPTESTSUPPORT_H_
#define OV_TESTS_CORE_SRC_ZIPTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/ovZipWriter.h"
#include "nsCOMPtr.h"

namespace ziptest {

// A fixed modification time (2024-05-06 07:08:10 GMT), for equal bytes.
PRTime FixedTime();

nsCOMPtr<ovIZipWriter> OpenArchive(const std::string& aPath, PRInt32 aFlags);
// Adds a stored or deflated entry through its data stream.
void AddBytes(ovIZipWriter* aWriter, const std::string& aName, const std::string& aBytes, PRInt32 aCompression = 0);

PRUint16 Get16(const std::string& aBytes, size_t aAt);
PRUint32 Get32(const std::string& aBytes, size_t aAt);

// unzip -t, zip -T, 7z t and python3 -m zipfile -t all accept the archive.
void ExpectPeersAccept(const std::string& aPath);
// What "unzip -p" extracts of one entry.
std::string Extracted(const std::string& aArchive, const std::string& aEntry);

}  // namespace ziptest

#endif  // OV_TESTS_CORE_SRC_ZIPTESTSUPPORT_H_
