/*
 * Appends whatever is written to one string in memory, which GetData hands out as it is and
 * GetEscapedData as printable ASCII. Close and Flush change nothing, so writing and reading back
 * may go on after either.
 */
#include "core/src/ovStringOutputStream.h"

#include <cstdio>
#include <new>

#include "nsIInputStream.h"

#define OV_LOG_MODULE "stringoutputstream"

NS_IMPL_ISUPPORTS(ovStringOutputStream, ovIStringOutputStream, nsIOutputStream)

NS_IMETHODIMP ovStringOutputStream::Close() { return NS_OK; }

NS_IMETHODIMP ovStringOutputStream::Flush() { return NS_OK; }

NS_IMETHODIMP ovStringOutputStream::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  // Tested before the buffer pointer, so an empty write with a null buffer succeeds.
  if (aCount == 0) return NS_OK;
  NS_ENSURE_ARG_POINTER(aBuf);
  try {
    mData.Append(aBuf, aCount);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  *aResult = aCount;
  return NS_OK;
}

NS_IMETHODIMP ovStringOutputStream::WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG(aFromStream);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  // The bytes go through a buffer of their own, so a failed read leaves mData as it was. There is
  // one Read call, and a short read appends and reports just what came.
  nsCString buffer;
  try {
    buffer.SetLength(aCount);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  PRUint32 read = 0;
  nsresult rv = aFromStream->Read(buffer.BeginWriting(), aCount, &read);
  if (NS_FAILED(rv)) return rv;
  mData.Append(buffer.BeginReading(), read);
  *aResult = read;
  return NS_OK;
}

NS_IMETHODIMP ovStringOutputStream::WriteSegments(nsReadSegmentFun aReader, void* aClosure, PRUint32 aCount,
                                                  PRUint32* aResult) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovStringOutputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovStringOutputStream::GetData(nsACString& aData) {
  aData.Assign(mData);
  return NS_OK;
}

NS_IMETHODIMP ovStringOutputStream::SetData(const nsACString& aData) {
  mData.Assign(aData);
  return NS_OK;
}

NS_IMETHODIMP ovStringOutputStream::GetEscapedData(nsACString& aData) {
  nsCString escaped;
  escaped.SetCapacity(mData.Length());
  for (PRUint32 i = 0; i < mData.Length(); ++i) {
    unsigned char c = static_cast<unsigned char>(mData[i]);
    if (c >= 0x20 && c <= 0x7E) {
      escaped.Append(char(c));
    } else {
      // Room for the percent sign, two hex digits and the closing zero: a line feed becomes "%0A".
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", c);
      escaped.Append(hex);
    }
  }
  // Built aside and assigned at the end, in one step.
  aData.Assign(escaped);
  return NS_OK;
}
