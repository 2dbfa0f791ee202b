/*
 * Lends callers the held bytes without a copy, so the pointer from GetData is good only while the
 * holder lives.
 */
#include "ovDIBHolder.h"

#include "nsDebug.h"

#define OV_LOG_MODULE "file"

NS_IMPL_ISUPPORTS(ovDIBHolder, ovIDIBHolder)

NS_IMETHODIMP ovDIBHolder::GetData(const PRUint8** aData, PRUint32* aSize) {
  NS_ENSURE_ARG_POINTER(aData);
  NS_ENSURE_ARG_POINTER(aSize);
  NS_ENSURE_TRUE(mBytes.size() <= PR_UINT32_MAX, NS_ERROR_FILE_TOO_BIG);
  *aData = mBytes.data();
  *aSize = PRUint32(mBytes.size());
  return NS_OK;
}
