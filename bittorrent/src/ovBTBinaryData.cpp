/*
 * Holds one run of bytes in a block of its own and converts it to and from hexadecimal text, raw
 * copies and storage streams, and to escaped text. One of the Init methods fills mData and
 * mDataLen, and the interface methods then read them. A null mData marks an object without a
 * value, while an empty value has a block and a length of 0. EqualsHexString compares text; the
 * other comparisons check that the lengths match and then compare bytes. What the interface
 * methods hand out is a copy, so a caller cannot change the value through it.
 */
#include "bittorrent/src/ovBTBinaryData.h"

#include <prmem.h>

#include <cstring>

#include "nsCOMPtr.h"
#include "nsEscape.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsMemory.h"
#include "ovBTErrors.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

const char kUpperDigits[] = "0123456789ABCDEF";

// Answers -1 for a character that is no hexadecimal digit, so callers must test the sign before
// they combine digits. 'c' gives 12, as 'C' does.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The sum is taken in 64 bits because it can wrap in 32: a start of 0xFFFFFFFF with a length of 2
// would come out as 1 and seem to fit. An empty range that starts right at the end fits.
bool RangeFits(PRUint32 aStart, PRUint32 aLength, PRUint32 aSize) {
  return PRUint64(aStart) + PRUint64(aLength) <= PRUint64(aSize);
}

// Reads exactly aLength bytes of a blocking stream in one call, as the
// storage stream gives them.
nsresult ReadExactly(nsIInputStream* aStream, PRUint8* aBuffer, PRUint32 aLength) {
  if (aLength == 0) return NS_OK;
  PRUint32 read = 0;
  nsresult rv = aStream->Read(reinterpret_cast<char*>(aBuffer), aLength, &read);
  NS_ENSURE_SUCCESS(rv, rv);
  // A short read counts as a failure, since the rest of the buffer would hold unset bytes.
  NS_ENSURE_TRUE(read == aLength, NS_ERROR_UNEXPECTED);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovBTBinaryData, ovIBTBinaryData)

ovBTBinaryData::~ovBTBinaryData() {
  if (mData) PR_Free(mData);
}

// The caller's pointer is written only after the bytes are in. On an earlier failure nsRefPtr
// releases the new object.
nsresult ovBTBinaryData::Create(const PRUint8* aData, PRUint32 aLength, ovIBTBinaryData** aResult) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  nsRefPtr<ovBTBinaryData> value = new (std::nothrow) ovBTBinaryData();
  NS_ENSURE_TRUE(value, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = value->InitWithData(aData, aLength);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = value.forget().take();
  return NS_OK;
}

// An empty value still holds a one-byte block, so that "set" and "empty"
// are told apart by mData alone.
nsresult ovBTBinaryData::Allocate(PRUint32 aLength) {
  // The length is stored after the block is known to exist, so a failed allocation leaves a null
  // mData with a length of 0.
  mData = static_cast<PRUint8*>(PR_Malloc(aLength ? aLength : 1));
  NS_ENSURE_TRUE(mData, NS_ERROR_OUT_OF_MEMORY);
  mDataLen = aLength;
  return NS_OK;
}

nsresult ovBTBinaryData::InitWithData(const PRUint8* aData, PRUint32 aLength) {
  NS_ENSURE_TRUE(!mData, OV_ERROR_BT_BAD_DATA);
  // Required even for a length of 0, which is why GetSubData passes the address of a dummy byte
  // when it has no block.
  NS_ENSURE_TRUE(aData, NS_ERROR_INVALID_ARG);
  nsresult rv = Allocate(aLength);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aLength) memcpy(mData, aData, aLength);
  return NS_OK;
}

nsresult ovBTBinaryData::InitWithStorageStream(nsIStorageStream* aBinary) {
  NS_ENSURE_TRUE(aBinary, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(!mData, OV_ERROR_BT_BAD_DATA);
  nsCOMPtr<nsIInputStream> input;
  nsresult rv = aBinary->NewInputStream(0, getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 available = 0;
  rv = input->Available(&available);
  NS_ENSURE_SUCCESS(rv, rv);
  // The bytes go to a local block first. mData is set only once the read has succeeded, so a
  // failure has just this block to free.
  PRUint8* data = static_cast<PRUint8*>(PR_Malloc(available ? available : 1));
  NS_ENSURE_TRUE(data, NS_ERROR_OUT_OF_MEMORY);
  rv = ReadExactly(input, data, available);
  if (NS_FAILED(rv)) {
    PR_Free(data);
    return rv;
  }
  mData = data;
  mDataLen = available;
  return NS_OK;
}

nsresult ovBTBinaryData::InitWithHexString(const nsACString& aHex) {
  NS_ENSURE_TRUE(!mData, OV_ERROR_BT_BAD_DATA);
  PRUint32 n = aHex.Length();
  if (n % 2) return NS_ERROR_INVALID_ARG;
  const char* text = aHex.BeginReading();
  // n is even here, so any non-empty text gives at least one byte; empty text becomes an empty
  // value with a one-byte block.
  PRUint8* data = static_cast<PRUint8*>(PR_Malloc(n ? n / 2 : 1));
  NS_ENSURE_TRUE(data, NS_ERROR_OUT_OF_MEMORY);
  for (PRUint32 i = 0; i < n / 2; ++i) {
    int high = DigitValue(text[2 * i]);
    int low = DigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      PR_Free(data);
      return NS_ERROR_INVALID_ARG;
    }
    // "7f" gives 7 * 16 + 15 = 127.
    data[i] = PRUint8(high * 16 + low);
  }
  mData = data;
  mDataLen = n / 2;
  return NS_OK;
}

void ovBTBinaryData::AppendHex(nsACString& aOut) const {
  PRUint32 start = aOut.Length();
  // Grows the string once and takes the write pointer afterwards, because growing may move the
  // buffer. Text already in aOut stays in front; a byte of 0xAB adds "AB".
  aOut.SetLength(start + 2 * mDataLen);
  char* out = aOut.BeginWriting() + start;
  for (PRUint32 i = 0; i < mDataLen; ++i) {
    *out++ = kUpperDigits[mData[i] >> 4];
    *out++ = kUpperDigits[mData[i] & 15];
  }
}

// Succeeds without a value too and then answers 0, so the size does not tell an empty value from a
// missing one.
NS_IMETHODIMP ovBTBinaryData::GetSize(PRUint32* aDataSize) {
  NS_ENSURE_TRUE(aDataSize, NS_ERROR_INVALID_ARG);
  *aDataSize = mDataLen;
  return NS_OK;
}

NS_IMETHODIMP ovBTBinaryData::GetHexString(nsACString& aHex) {
  NS_ENSURE_TRUE(mData, OV_ERROR_BT_BAD_DATA);
  aHex.Truncate();
  AppendHex(aHex);
  return NS_OK;
}

NS_IMETHODIMP ovBTBinaryData::GetEscapedString(nsACString& aEscaped) {
  NS_ENSURE_TRUE(mData, OV_ERROR_BT_BAD_DATA);
  aEscaped.Truncate();
  for (PRUint32 i = 0; i < mDataLen; ++i) {
    // nsEscape works on zero-terminated text: a zero byte is written apart.
    if (mData[i] == 0) {
      aEscaped.Append("%00");
      continue;
    }
    // Each byte is escaped as a one-character string. nsEscape allocates its result, which has to
    // be freed on every turn.
    char one[2] = {char(mData[i]), 0};
    char* escaped = nsEscape(one, url_XAlphas);
    NS_ENSURE_TRUE(escaped, NS_ERROR_OUT_OF_MEMORY);
    aEscaped.Append(escaped);
    nsMemory::Free(escaped);
  }
  return NS_OK;
}

NS_IMETHODIMP ovBTBinaryData::GetRawData(PRUint8** aRawData, PRUint32* aRawDataLen) {
  NS_ENSURE_TRUE(aRawData && aRawDataLen, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mData, NS_ERROR_NOT_INITIALIZED);
  // The caller owns this copy and frees it with PR_Free, as Equals does. An empty value still
  // gives a non-null pointer.
  PRUint8* copy = static_cast<PRUint8*>(PR_Malloc(mDataLen ? mDataLen : 1));
  NS_ENSURE_TRUE(copy, NS_ERROR_OUT_OF_MEMORY);
  if (mDataLen) memcpy(copy, mData, mDataLen);
  *aRawData = copy;
  *aRawDataLen = mDataLen;
  return NS_OK;
}

NS_IMETHODIMP ovBTBinaryData::CopyData(PRUint32 aStart, PRUint32 aLength, PRUint8* aBuffer) {
  NS_ENSURE_TRUE(aBuffer, NS_ERROR_INVALID_ARG);
  // Without a value mDataLen is 0, so just the range 0, 0 passes, and the copy below is then
  // skipped.
  NS_ENSURE_TRUE(RangeFits(aStart, aLength, mDataLen), NS_ERROR_NOT_AVAILABLE);
  if (aLength) memcpy(aBuffer, mData + aStart, aLength);
  return NS_OK;
}

NS_IMETHODIMP ovBTBinaryData::GetSubData(PRUint32 aStart, PRUint32 aLength, ovIBTBinaryData** aSubData) {
  NS_ENSURE_TRUE(aSubData, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(RangeFits(aStart, aLength, mDataLen), NS_ERROR_NOT_AVAILABLE);
  nsRefPtr<ovBTBinaryData> sub = new (std::nothrow) ovBTBinaryData();
  NS_ENSURE_TRUE(sub, NS_ERROR_OUT_OF_MEMORY);
  // An uninitialised value has no bytes to point at; an empty range of it
  // is still an empty value.
  static const PRUint8 kNothing = 0;
  // If mData is null, the range check has already forced both aStart and aLength to 0, so the
  // dummy byte is not read.
  nsresult rv = sub->InitWithData(mData ? mData + aStart : &kNothing, aLength);
  NS_ENSURE_SUCCESS(rv, rv);
  *aSubData = sub.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovBTBinaryData::GetStorageStream(nsIStorageStream** aStorage) {
  NS_ENSURE_TRUE(aStorage, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIStorageStream> storage;
  nsresult rv = NS_NewStorageStream(256, PR_UINT32_MAX, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> output;
  rv = storage->GetOutputStream(0, getter_AddRefs(output));
  NS_ENSURE_SUCCESS(rv, rv);
  // A missing value and an empty one both give an empty stream, without an error.
  if (mDataLen) {
    PRUint32 written = 0;
    rv = output->Write(reinterpret_cast<const char*>(mData), mDataLen, &written);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(written == mDataLen, NS_ERROR_FAILURE);
  }
  // A storage stream allows one open output stream at a time, so the writer is closed before the
  // stream is handed over.
  rv = output->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  *aStorage = storage.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovBTBinaryData::Equals(ovIBTBinaryData* aOther, PRBool* _retval) {
  NS_ENSURE_TRUE(aOther && _retval, NS_ERROR_INVALID_ARG);
  PRUint8* other = nullptr;
  PRUint32 otherLength = 0;
  // Going through the interface lets the other side be of any class, at the cost of a copy that is
  // freed below. Without a value of its own, this object compares as equal to an empty one.
  nsresult rv = aOther->GetRawData(&other, &otherLength);
  NS_ENSURE_SUCCESS(rv, rv);
  *_retval = otherLength == mDataLen && (mDataLen == 0 || memcmp(other, mData, mDataLen) == 0);
  PR_Free(other);
  return NS_OK;
}

NS_IMETHODIMP ovBTBinaryData::EqualsHexString(const nsACString& aHex, PRBool* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  // No bytes have no hexadecimal form, not even the empty one.
  NS_ENSURE_TRUE(mData, OV_ERROR_BT_BAD_DATA);
  // The text is built with capital digits and compared exactly: for the byte 0xAB, "AB" is equal
  // and "ab" is not.
  nsCString own;
  AppendHex(own);
  *_retval = own.Equals(aHex);
  return NS_OK;
}

NS_IMETHODIMP ovBTBinaryData::EqualsRawData(const PRUint8* aRawData, PRUint32 aLength, PRBool* _retval) {
  // The pointer must be non-null even for a length of 0. The length test below comes first, so
  // memcmp cannot run past the end of mData.
  NS_ENSURE_TRUE(aRawData && _retval, NS_ERROR_INVALID_ARG);
  *_retval = aLength == mDataLen && (aLength == 0 || memcmp(aRawData, mData, aLength) == 0);
  return NS_OK;
}

NS_IMETHODIMP ovBTBinaryData::EqualsStorageStream(nsIStorageStream* aOther, PRBool* _retval) {
  NS_ENSURE_TRUE(aOther && _retval, NS_ERROR_INVALID_ARG);
  PRUint32 length = 0;
  nsresult rv = aOther->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  // Different lengths settle the answer before anything is opened or allocated.
  if (length != mDataLen) {
    *_retval = PR_FALSE;
    return NS_OK;
  }
  nsCOMPtr<nsIInputStream> input;
  rv = aOther->NewInputStream(0, getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 available = 0;
  rv = input->Available(&available);
  NS_ENSURE_SUCCESS(rv, rv);
  // The amount the opened stream offers is checked again, because it sets how many bytes of mData
  // are compared.
  if (available != mDataLen) {
    *_retval = PR_FALSE;
    return NS_OK;
  }
  PRUint8* bytes = static_cast<PRUint8*>(PR_Malloc(available ? available : 1));
  NS_ENSURE_TRUE(bytes, NS_ERROR_OUT_OF_MEMORY);
  rv = ReadExactly(input, bytes, available);
  // When the read fails, the answer is left unwritten and the error is returned after the block is
  // freed.
  if (NS_SUCCEEDED(rv)) *_retval = available == 0 || memcmp(bytes, mData, available) == 0;
  PR_Free(bytes);
  return rv;
}
