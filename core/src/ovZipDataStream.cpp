/*
 * Carries one entry's data from the caller to the archive stream. Write adds the plain bytes to
 * the CRC, then either writes them straight out or feeds them to the converter, whose output comes
 * back through OnDataAvailable of the same object. A set mStream means the entry is open; Close,
 * Fail and Abort clear it, and each tells the writer how the entry ended. The header is shared
 * with the writer, which reads the final sizes and CRC from it.
 */
#include "ovZipDataStream.h"

#include <memory>
#include <new>

#include "nsIStringInputStream.h"
#include "ovCRC32.h"
#include "ovZipWriter.h"

#define OV_LOG_MODULE "zipwriter"

NS_IMPL_ISUPPORTS(ovZipDataStream, nsIOutputStream, nsIStreamListener, nsIRequestObserver)

ovZipDataStream::~ovZipDataStream() {
  if (mStream) Close();
}

nsresult ovZipDataStream::Init(ovZipWriter* aWriter, nsIOutputStream* aStream, ovZipHeader* aHeader,
                               PRInt32 aCompression) {
  mWriter = aWriter;
  mStream = aStream;
  mHeader = aHeader;
  // The running CRC starts with all bits set and Close inverts it, as CRC-32 requires; an entry
  // without data thus ends with CRC 0.
  mHeader->mCRC32 = 0xFFFFFFFFu;
  if (aCompression < 1) {
    mHeader->mMethod = 0;
    return NS_OK;
  }
  mHeader->mMethod = 8;
  mConverter = new (std::nothrow) ovDeflateConverter();
  NS_ENSURE_TRUE(mConverter, NS_ERROR_OUT_OF_MEMORY);
  mConverter->SetLevel(aCompression);
  nsresult rv = mConverter->AsyncConvertData("uncompressed", "deflate", this, nullptr);
  if (NS_FAILED(rv)) {
    // Clearing the members leaves the object closed, so its destructor does not try to complete an
    // entry that never began.
    mConverter = nullptr;
    mStream = nullptr;
    mWriter = nullptr;
  }
  return rv;
}

// May run inside the converter's own call: the converter is dropped by
// whoever called it, once it has returned.
nsresult ovZipDataStream::Fail(nsresult aResult) {
  mStream = nullptr;
  // The local reference keeps the writer alive through EntryFailed after the member has been
  // cleared.
  nsRefPtr<ovZipWriter> writer = mWriter;
  mWriter = nullptr;
  if (writer) writer->EntryFailed();
  return aResult;
}

void ovZipDataStream::Abort() {
  if (mStream) Fail(NS_OK);
  // No converter call is on the stack here, so it can be dropped at once.
  mConverter = nullptr;
}

NS_IMETHODIMP ovZipDataStream::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE(mStream, NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(aBuf || aCount == 0, NS_ERROR_INVALID_ARG);
  // Summed in 64 bits because the size field has 32: 0xFFFFFFF0 plus 0x20 would otherwise wrap to
  // 0x10 and pass.
  if (PRUint64(mHeader->mUncompressedSize) + aCount > PR_UINT32_MAX) return Fail(NS_ERROR_FILE_TOO_BIG);
  mHeader->mCRC32 = OV_CRC32Update(mHeader->mCRC32, aBuf, aCount);
  nsresult rv;
  if (!mConverter) {
    rv = mWriter->CheckEntryRoom(mHeader, PRUint64(mHeader->mCompressedSize) + aCount);
    if (NS_FAILED(rv)) return Fail(rv);
    rv = OV_ZipWriteExact(mStream, aBuf, aCount);
    if (NS_FAILED(rv)) return Fail(rv);
    mHeader->mCompressedSize += aCount;
  } else {
    nsCOMPtr<nsIInputStream> data;
    // NS_ASSIGNMENT_DEPEND makes the stream refer to aBuf itself, so it is valid for the duration
    // of this call.
    rv = NS_NewByteInputStream(getter_AddRefs(data), aBuf, PRInt32(aCount), NS_ASSIGNMENT_DEPEND);
    if (NS_FAILED(rv)) return Fail(rv);
    rv = mConverter->OnDataAvailable(nullptr, nullptr, data, mHeader->mUncompressedSize, aCount);
    if (NS_FAILED(rv)) {
      // If the failure arose in OnDataAvailable, Fail has already run there and cleared mStream;
      // the writer must not be told twice.
      if (mStream) Fail(rv);
      mConverter = nullptr;
      return rv;
    }
  }
  mHeader->mUncompressedSize += aCount;
  *aResult = aCount;
  return NS_OK;
}

NS_IMETHODIMP ovZipDataStream::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream, PRUint32,
                                               PRUint32 aCount) {
  NS_ENSURE_TRUE(mStream, NS_ERROR_FAILURE);
  // Compressed size is counted here, on the converter's output, while Write counts the plain size.
  // Room is checked before the block reaches the archive.
  nsresult rv = mWriter->CheckEntryRoom(mHeader, PRUint64(mHeader->mCompressedSize) + aCount);
  if (NS_FAILED(rv)) return Fail(rv);
  std::unique_ptr<char[]> block(new (std::nothrow) char[aCount ? aCount : 1]);
  if (!block) return Fail(NS_ERROR_OUT_OF_MEMORY);
  rv = OV_ZipReadExact(aStream, block.get(), aCount);
  if (NS_FAILED(rv)) return Fail(rv);
  rv = OV_ZipWriteExact(mStream, block.get(), aCount);
  if (NS_FAILED(rv)) return Fail(rv);
  mHeader->mCompressedSize += aCount;
  return NS_OK;
}

NS_IMETHODIMP ovZipDataStream::Close() {
  NS_ENSURE_TRUE(mStream, NS_ERROR_NOT_INITIALIZED);
  if (mConverter) {
    // Ending the conversion can still deliver output through OnDataAvailable, so mStream and
    // mWriter stay set until it has returned.
    nsresult rv = mConverter->OnStopRequest(nullptr, nullptr, NS_OK);
    mConverter = nullptr;
    if (NS_FAILED(rv)) return mStream ? Fail(rv) : rv;
  }
  mHeader->mCRC32 = ~mHeader->mCRC32;
  mStream = nullptr;
  nsRefPtr<ovZipWriter> writer = mWriter;
  mWriter = nullptr;
  return writer->EntryCompleted(mHeader);
}

NS_IMETHODIMP ovZipDataStream::Flush() {
  NS_ENSURE_TRUE(mStream, NS_ERROR_FAILURE);
  return mStream->Flush();
}

NS_IMETHODIMP ovZipDataStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_TRUE(mStream, NS_ERROR_FAILURE);
  return mStream->IsNonBlocking(aResult);
}

NS_IMETHODIMP ovZipDataStream::WriteFrom(nsIInputStream*, PRUint32, PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovZipDataStream::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovZipDataStream::OnStartRequest(nsIRequest*, nsISupports*) { return NS_OK; }

NS_IMETHODIMP ovZipDataStream::OnStopRequest(nsIRequest*, nsISupports*, nsresult) { return NS_OK; }
