// One entry of a ZIP archive as the zip writer keeps it: the fields of its
// central directory header, its local header's offset, and the record
// forms it writes and reads. Little-endian throughout.
#ifndef OV_CORE_SRC_OVZIPHEADER_H_
#define OV_CORE_SRC_OVZIPHEADER_H_

#include <prtime.h>

#include <string>

#include "nsIZipEntry.h"

class nsIInputStream;

class ovZipHeader final : public nsIZipEntry {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIZIPENTRY

  ovZipHeader() = default;

  static constexpr PRUint32 kLocalSignature = 0x04034B50;
  static constexpr PRUint32 kCentralSignature = 0x02014B50;
  static constexpr PRUint32 kEndSignature = 0x06054B50;
  static constexpr PRUint32 kLocalFixedSize = 30;
  static constexpr PRUint32 kCentralFixedSize = 46;
  static constexpr PRUint32 kEndFixedSize = 22;

  // A new entry: times from aModTime (local time, not before 1980),
  // flag bit 11, empty comment.
  void Init(const std::string& aName, PRTime aModTime, PRUint32 aExternalAttributes, PRUint32 aOffset);
  static void DosTime(PRTime aModTime, PRUint16& aTime, PRUint16& aDate);

  PRUint32 LocalSize() const { return kLocalFixedSize + PRUint32(mName.size()); }
  PRUint32 CentralSize() const {
    return kCentralFixedSize + PRUint32(mName.size()) + PRUint32(mExtra.size()) + PRUint32(mComment.size());
  }
  void AppendLocal(std::string& aOut) const;
  void AppendCentral(std::string& aOut) const;
  // Reads one central header; NS_ERROR_FILE_CORRUPTED for a bad signature.
  nsresult ReadCentral(nsIInputStream* aStream);

  PRUint16 mVersionMadeBy = 20;
  PRUint16 mVersionNeeded = 20;
  PRUint16 mFlags = 0;
  PRUint16 mMethod = 0;
  PRUint16 mTime = 0;
  PRUint16 mDate = 0;
  PRUint32 mCRC32 = 0;
  PRUint32 mCompressedSize = 0;
  PRUint32 mUncompressedSize = 0;
  std::string mName;
  std::string mExtra;
  std::string mComment;
  PRUint16 mDiskStart = 0;
  PRUint16 mInternalAttributes = 0;
  PRUint32 mExternalAttributes = 0;
  PRUint32 mOffset = 0;
  bool mInitialized = false;

 private:
  ~ovZipHeader() = default;
};

// Little-endian fields and exact reads and writes, shared by the writer.
void OV_ZipPut16(std::string& aOut, PRUint16 aValue);
void OV_ZipPut32(std::string& aOut, PRUint32 aValue);
PRUint16 OV_ZipGet16(const unsigned char* aData);
PRUint32 OV_ZipGet32(const unsigned char* aData);
class nsIOutputStream;
// Reads exactly aCount bytes (a read of nothing is NS_ERROR_FAILURE).
nsresult OV_ZipReadExact(nsIInputStream* aStream, char* aBuf, PRUint32 aCount);
// Writes all bytes (a write that takes nothing is NS_ERROR_FAILURE).
nsresult OV_ZipWriteExact(nsIOutputStream* aStream, const char* aBuf, PRUint32 aCount);

#endif  // OV_CORE_SRC_OVZIPHEADER_H_
