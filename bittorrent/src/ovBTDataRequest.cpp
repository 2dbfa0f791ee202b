/*
 * Holds the index, offset and length of one block as a value that is set once. Init fills the
 * fields and then sets mInitialized; until that happens the getters and Equals answer
 * NS_ERROR_NOT_INITIALIZED. Create allocates and initialises in one step, so its callers get a
 * request that is ready to read.
 */
#include "bittorrent/src/ovBTDataRequest.h"

#include <new>

#include "nsCOMPtr.h"
#include "nsError.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

NS_IMPL_ISUPPORTS(ovBTDataRequest, ovIBTDataRequest)

nsresult ovBTDataRequest::Create(PRUint32 aIndex, PRUint32 aOffset, PRUint32 aLength,
                                 ovIBTDataRequest** aResult) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  nsRefPtr<ovBTDataRequest> request = new (std::nothrow) ovBTDataRequest();
  NS_ENSURE_TRUE(request, NS_ERROR_OUT_OF_MEMORY);
  // The result needs no check: Init fails only on a second call, and this object is new.
  request->Init(aIndex, aOffset, aLength);
  *aResult = request.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovBTDataRequest::GetIndex(PRUint32* aIndex) {
  NS_ENSURE_TRUE(aIndex, NS_ERROR_INVALID_ARG);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  *aIndex = mIndex;
  return NS_OK;
}

NS_IMETHODIMP ovBTDataRequest::GetOffset(PRUint32* aOffset) {
  NS_ENSURE_TRUE(aOffset, NS_ERROR_INVALID_ARG);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  *aOffset = mOffset;
  return NS_OK;
}

NS_IMETHODIMP ovBTDataRequest::GetLength(PRUint32* aLength) {
  NS_ENSURE_TRUE(aLength, NS_ERROR_INVALID_ARG);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  *aLength = mLength;
  return NS_OK;
}

NS_IMETHODIMP ovBTDataRequest::Init(PRUint32 aIndex, PRUint32 aOffset, PRUint32 aLength) {
  // A second Init is refused, so a request keeps its values once others hold it.
  if (mInitialized) return NS_ERROR_ALREADY_INITIALIZED;
  mIndex = aIndex;
  mOffset = aOffset;
  mLength = aLength;
  mInitialized = true;
  return NS_OK;
}

NS_IMETHODIMP ovBTDataRequest::Equals(ovIBTDataRequest* aDataRequest, PRBool* _retval) {
  NS_ENSURE_TRUE(aDataRequest, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  PRUint32 index = 0, offset = 0, length = 0;
  // The other request is read through its interface, so any implementation can be compared. If one
  // of its getters fails, that error is returned and _retval stays untouched.
  nsresult rv = aDataRequest->GetIndex(&index);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aDataRequest->GetOffset(&offset);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aDataRequest->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  *_retval = index == mIndex && offset == mOffset && length == mLength;
  return NS_OK;
}
