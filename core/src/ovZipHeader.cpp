/*
 * Holds the fields of one ZIP entry and converts them to and from the archive's records. The small
 * put and get helpers fix the byte order, and the exact read and write loops hide short transfers;
 * the zip writer uses both for its own records. Headers are filled in one of two ways: Init for a
 * new entry, after which the data stream supplies method, sizes and CRC, or ReadCentral for an
 * entry of an existing archive.
 */
#include "ovZipHeader.h"

#include <cstring>

#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsMemory.h"

#define OV_LOG_MODULE "zipwriter"

NS_IMPL_ISUPPORTS(ovZipHeader, nsIZipEntry)

void OV_ZipPut16(std::string& aOut, PRUint16 aValue) {
  aOut += char(aValue & 0xFF);
  aOut += char(aValue >> 8);
}

// Low half first: 0x04034B50 is appended as the bytes 50 4B 03 04.
void OV_ZipPut32(std::string& aOut, PRUint32 aValue) {
  OV_ZipPut16(aOut, PRUint16(aValue & 0xFFFF));
  OV_ZipPut16(aOut, PRUint16(aValue >> 16));
}

PRUint16 OV_ZipGet16(const unsigned char* aData) { return PRUint16(aData[0] | (aData[1] << 8)); }

PRUint32 OV_ZipGet32(const unsigned char* aData) {
  // The upper half is widened before the shift; as a promoted int, a value of 0x8000 or more would
  // overflow the sign bit.
  return PRUint32(OV_ZipGet16(aData)) | (PRUint32(OV_ZipGet16(aData + 2)) << 16);
}

nsresult OV_ZipReadExact(nsIInputStream* aStream, char* aBuf, PRUint32 aCount) {
  while (aCount > 0) {
    PRUint32 read = 0;
    nsresult rv = aStream->Read(aBuf, aCount, &read);
    if (NS_FAILED(rv)) return rv;
    // End of data before aCount bytes would otherwise loop forever.
    if (read == 0) return NS_ERROR_FAILURE;
    aBuf += read;
    aCount -= read;
  }
  return NS_OK;
}

nsresult OV_ZipWriteExact(nsIOutputStream* aStream, const char* aBuf, PRUint32 aCount) {
  while (aCount > 0) {
    PRUint32 written = 0;
    nsresult rv = aStream->Write(aBuf, aCount, &written);
    if (NS_FAILED(rv)) return rv;
    if (written == 0) return NS_ERROR_FAILURE;
    aBuf += written;
    aCount -= written;
  }
  return NS_OK;
}

// Packs local time into the two 16-bit DOS fields, clamping years outside 1980 to 2107. For
// 2024-03-05 13:45:30 the time is 13 * 2048 + 45 * 32 + 15 = 28079 and the date 44 * 512 + 3 * 32
// + 5 = 22629. Seconds are halved, so odd ones round down; tm_month counts from 0, hence the + 1.
void ovZipHeader::DosTime(PRTime aModTime, PRUint16& aTime, PRUint16& aDate) {
  PRExplodedTime t;
  PR_ExplodeTime(aModTime, PR_LocalTimeParameters, &t);
  // The format counts years from 1980 in seven bits.
  if (t.tm_year < 1980) {
    aTime = 0;
    aDate = (1 << 5) | 1;
    return;
  }
  if (t.tm_year > 2107) {
    aTime = PRUint16((23 << 11) | (59 << 5) | 29);
    aDate = PRUint16((127 << 9) | (12 << 5) | 31);
    return;
  }
  aTime = PRUint16(t.tm_hour * 2048 + t.tm_min * 32 + t.tm_sec / 2);
  aDate = PRUint16((t.tm_year - 1980) * 512 + (t.tm_month + 1) * 32 + t.tm_mday);
}

void ovZipHeader::Init(const std::string& aName, PRTime aModTime, PRUint32 aExternalAttributes, PRUint32 aOffset) {
  DosTime(aModTime, mTime, mDate);
  mExternalAttributes = aExternalAttributes;
  mOffset = aOffset;
  mName = aName;
  mComment.clear();
  // In ZIP, flag bit 11 declares the name and comment to be UTF-8.
  mFlags |= 0x0800;
  mInitialized = true;
}

// The length depends on the name alone (35 bytes for "a.txt"), which lets the writer put out a
// provisional header and later overwrite it in place with the final CRC and sizes.
void ovZipHeader::AppendLocal(std::string& aOut) const {
  OV_ZipPut32(aOut, kLocalSignature);
  OV_ZipPut16(aOut, mVersionNeeded);
  OV_ZipPut16(aOut, mFlags);
  OV_ZipPut16(aOut, mMethod);
  OV_ZipPut16(aOut, mTime);
  OV_ZipPut16(aOut, mDate);
  OV_ZipPut32(aOut, mCRC32);
  OV_ZipPut32(aOut, mCompressedSize);
  OV_ZipPut32(aOut, mUncompressedSize);
  OV_ZipPut16(aOut, PRUint16(mName.size()));
  OV_ZipPut16(aOut, 0);
  aOut += mName;
}

// The field order must match the offsets in ReadCentral, and the length must equal CentralSize,
// from which the writer computes the directory's size. The 16-bit length casts rely on the
// writer's limit of 65535 bytes for names and comments.
void ovZipHeader::AppendCentral(std::string& aOut) const {
  OV_ZipPut32(aOut, kCentralSignature);
  OV_ZipPut16(aOut, mVersionMadeBy);
  OV_ZipPut16(aOut, mVersionNeeded);
  OV_ZipPut16(aOut, mFlags);
  OV_ZipPut16(aOut, mMethod);
  OV_ZipPut16(aOut, mTime);
  OV_ZipPut16(aOut, mDate);
  OV_ZipPut32(aOut, mCRC32);
  OV_ZipPut32(aOut, mCompressedSize);
  OV_ZipPut32(aOut, mUncompressedSize);
  OV_ZipPut16(aOut, PRUint16(mName.size()));
  OV_ZipPut16(aOut, PRUint16(mExtra.size()));
  OV_ZipPut16(aOut, PRUint16(mComment.size()));
  OV_ZipPut16(aOut, mDiskStart);
  OV_ZipPut16(aOut, mInternalAttributes);
  OV_ZipPut32(aOut, mExternalAttributes);
  OV_ZipPut32(aOut, mOffset);
  aOut += mName;
  aOut += mExtra;
  aOut += mComment;
}

// Consumes exactly one record, leaving the stream at the next, so the writer can call it in a row.
// After a failure the fields may be partly filled and the header should be discarded.
nsresult ovZipHeader::ReadCentral(nsIInputStream* aStream) {
  unsigned char b[kCentralFixedSize];
  nsresult rv = OV_ZipReadExact(aStream, reinterpret_cast<char*>(b), kCentralFixedSize);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(OV_ZipGet32(b) == kCentralSignature, NS_ERROR_FILE_CORRUPTED);
  mVersionMadeBy = OV_ZipGet16(b + 4);
  mVersionNeeded = OV_ZipGet16(b + 6);
  mFlags = OV_ZipGet16(b + 8);
  mMethod = OV_ZipGet16(b + 10);
  mTime = OV_ZipGet16(b + 12);
  mDate = OV_ZipGet16(b + 14);
  mCRC32 = OV_ZipGet32(b + 16);
  mCompressedSize = OV_ZipGet32(b + 20);
  mUncompressedSize = OV_ZipGet32(b + 24);
  PRUint16 nameLength = OV_ZipGet16(b + 28);
  PRUint16 extraLength = OV_ZipGet16(b + 30);
  PRUint16 commentLength = OV_ZipGet16(b + 32);
  mDiskStart = OV_ZipGet16(b + 34);
  mInternalAttributes = OV_ZipGet16(b + 36);
  mExternalAttributes = OV_ZipGet32(b + 38);
  mOffset = OV_ZipGet32(b + 42);
  mName.assign(nameLength, '\0');
  mExtra.assign(extraLength, '\0');
  mComment.assign(commentLength, '\0');
  // The three variable parts follow the fixed 46 bytes in this order.
  for (std::string* field : {&mName, &mExtra, &mComment}) {
    if (field->empty()) continue;
    rv = OV_ZipReadExact(aStream, field->data(), PRUint32(field->size()));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mInitialized = true;
  return NS_OK;
}

NS_IMETHODIMP ovZipHeader::GetName(char** aName) {
  NS_ENSURE_TRUE(aName, NS_ERROR_NULL_POINTER);
  // The extra byte is for the terminator. The caller owns the copy and frees it with
  // nsMemory::Free.
  auto* copy = static_cast<char*>(nsMemory::Alloc(mName.size() + 1));
  NS_ENSURE_TRUE(copy, NS_ERROR_OUT_OF_MEMORY);
  memcpy(copy, mName.data(), mName.size());
  copy[mName.size()] = 0;
  *aName = copy;
  return NS_OK;
}

NS_IMETHODIMP ovZipHeader::GetCompression(PRUint16* aCompression) {
  NS_ENSURE_TRUE(aCompression, NS_ERROR_NULL_POINTER);
  *aCompression = mMethod;
  return NS_OK;
}

// The size stored in the archive; GetRealSize gives the size of the unpacked data.
NS_IMETHODIMP ovZipHeader::GetSize(PRUint32* aSize) {
  NS_ENSURE_TRUE(aSize, NS_ERROR_NULL_POINTER);
  *aSize = mCompressedSize;
  return NS_OK;
}

NS_IMETHODIMP ovZipHeader::GetRealSize(PRUint32* aRealSize) {
  NS_ENSURE_TRUE(aRealSize, NS_ERROR_NULL_POINTER);
  *aRealSize = mUncompressedSize;
  return NS_OK;
}

NS_IMETHODIMP ovZipHeader::GetCRC32(PRUint32* aCRC32) {
  NS_ENSURE_TRUE(aCRC32, NS_ERROR_NULL_POINTER);
  *aCRC32 = mCRC32;
  return NS_OK;
}
