/*
 * Wraps a platform storage stream and adds a text label to it. The constructor creates the inner
 * stream, and the nsIStorageStream methods forward to it unchanged, so positions, limits and error
 * codes are those of the inner stream. The label is kept apart and is not part of the stored
 * bytes.
 */
#include "core/src/ovBinaryStorage.h"

#include "nsIInputStream.h"
#include "nsIOutputStream.h"

#define OV_LOG_MODULE "binarystorage"

NS_IMPL_ISUPPORTS(ovBinaryStorage, ovIBinaryStorage, nsIStorageStream)

ovBinaryStorage::ovBinaryStorage() {
  // The result is not returned from here: if creation fails, mStorage stays null and each
  // forwarding method answers NS_ERROR_NULL_POINTER.
  NS_NewStorageStream(OV_BINARY_STORAGE_SEGMENT_SIZE, OV_BINARY_STORAGE_MAX_SIZE, getter_AddRefs(mStorage));
}

NS_IMETHODIMP ovBinaryStorage::Init(PRUint32 aSegmentSize, PRUint32 aMaxSize, nsIMemory* aSegmentAllocator) {
  NS_ENSURE_TRUE(mStorage, NS_ERROR_NULL_POINTER);
  return mStorage->Init(aSegmentSize, aMaxSize, aSegmentAllocator);
}

NS_IMETHODIMP ovBinaryStorage::GetOutputStream(PRInt32 aStartPosition, nsIOutputStream** aResult) {
  NS_ENSURE_TRUE(mStorage, NS_ERROR_NULL_POINTER);
  return mStorage->GetOutputStream(aStartPosition, aResult);
}

NS_IMETHODIMP ovBinaryStorage::NewInputStream(PRInt32 aStartPosition, nsIInputStream** aResult) {
  NS_ENSURE_TRUE(mStorage, NS_ERROR_NULL_POINTER);
  return mStorage->NewInputStream(aStartPosition, aResult);
}

NS_IMETHODIMP ovBinaryStorage::GetLength(PRUint32* aLength) {
  NS_ENSURE_TRUE(mStorage, NS_ERROR_NULL_POINTER);
  return mStorage->GetLength(aLength);
}

NS_IMETHODIMP ovBinaryStorage::SetLength(PRUint32 aLength) {
  NS_ENSURE_TRUE(mStorage, NS_ERROR_NULL_POINTER);
  return mStorage->SetLength(aLength);
}

NS_IMETHODIMP ovBinaryStorage::GetWriteInProgress(PRBool* aWriteInProgress) {
  NS_ENSURE_TRUE(mStorage, NS_ERROR_NULL_POINTER);
  return mStorage->GetWriteInProgress(aWriteInProgress);
}

// Needs no mStorage test, since the label works even without an inner stream.
NS_IMETHODIMP ovBinaryStorage::GetLabel(nsACString& aLabel) {
  aLabel.Assign(mLabel);
  return NS_OK;
}

NS_IMETHODIMP ovBinaryStorage::SetLabel(const nsACString& aLabel) {
  mLabel.Assign(aLabel);
  return NS_OK;
}
