/*
 * Loads one URI and reports the end to one observer. Setup stores the request, Start opens it
 * through StartLoading, and both a finished stream and a failed start arrive in Complete, which
 * notifies the observer. State shared between threads is read and written under mLock, which is
 * released around the network service calls and the observer's callback. Afterwards the getters
 * serve the result, and the contents are copied into a storage stream when first requested.
 */
#include "core/src/ovFileLoader.h"

#include <cinttypes>

#include "core/src/ovLocks.h"
#include "nsIChannel.h"
#include "nsIIOService.h"
#include "nsIOutputStream.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mail"

namespace {
const PRUint32 kSegmentSize = 1024;
}

NS_IMPL_ISUPPORTS(ovFileLoader, ovIFileLoader, nsIStreamLoaderObserver)

nsresult ovFileLoader::Setup(const nsACString& aURI, nsIStreamLoaderObserver* aObserver) {
  NS_ENSURE_TRUE_LOGGED(aObserver, "observer", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  mURIText.Assign(aURI);
  mObserver = aObserver;
  mLoader = nullptr;
  mFileLength = 0;
  mFileData = nullptr;
  mResult = NS_ERROR_IN_PROGRESS;
  return NS_OK;
}

// Returns nothing: a start that fails is reported through the observer, before this method
// returns.
void ovFileLoader::Start() {
  nsresult rv = StartLoading();
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "ovFileLoader->StartLoading() failed with 0x%08x", rv);
    Complete(nullptr, rv, 0, nullptr);
  }
}

nsresult ovFileLoader::StartLoading() {
  nsCString uriText;
  {
    ovMutexLock lock(mLock);
    // Requires a Setup whose observer has not been notified yet and a load that has not begun.
    NS_ENSURE_TRUE(mObserver && !mLoader, NS_ERROR_UNEXPECTED);
    uriText = mURIText;
  }
  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIURI> uri;
  rv = io->NewURI(uriText, nullptr, nullptr, getter_AddRefs(uri));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mFileURI = uri;
  }
  nsCOMPtr<nsIChannel> channel;
  rv = io->NewChannelFromURI(uri, getter_AddRefs(channel));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStreamLoader> loader;
  // This object is the stream loader's observer, so the end of the load comes back through
  // OnStreamComplete.
  rv = NS_NewStreamLoader(getter_AddRefs(loader), channel, this, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // A completion that came before the loader was handed back kept it already.
  if (!mLoader) mLoader = loader;
  return NS_OK;
}

NS_IMETHODIMP ovFileLoader::OnStreamComplete(nsIStreamLoader* aLoader, nsISupports*, nsresult aStatus,
                                             PRUint32 aResultLength, const PRUint8* aResult) {
  return Complete(aLoader, aStatus, aResultLength, aResult);
}

nsresult ovFileLoader::Complete(nsIStreamLoader* aLoader, nsresult aStatus, PRUint32 aLength,
                                const PRUint8* aData) {
  nsCOMPtr<nsIStreamLoaderObserver> observer;
  nsCString uriText;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mObserver, NS_ERROR_UNEXPECTED);
    // Taking the observer out under the lock makes the notification happen once per Setup: a
    // second completion finds none and gets NS_ERROR_UNEXPECTED. It also drops this object's
    // reference to the observer.
    observer.swap(mObserver);
    uriText = mURIText;
    if (aLoader && !mLoader) mLoader = aLoader;
    mResult = aStatus;
    if (NS_SUCCEEDED(aStatus)) {
      mFileLength = aLength;
      // Only the pointer is stored, not the bytes; GetFileContents copies them.
      mFileData = aData;
    }
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "File %s loaded with result 0x%08x, notifying observer %08" PRIxPTR,
              uriText.get(), aStatus, reinterpret_cast<uintptr_t>(observer.get()));
  // Called without the lock, since the observer may use the getters, which take it. The loader
  // passes itself as the context, so that the observer can reach them.
  nsresult rv = observer->OnStreamComplete(aLoader, static_cast<ovIFileLoader*>(this), aStatus, aLength, aData);
  // A failing observer is only logged; the stream loader is told that the completion was handled.
  if (NS_FAILED(rv)) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "OnStreamComplete(..) failed with 0x%08x", rv);
  return NS_OK;
}

NS_IMETHODIMP ovFileLoader::GetFileURI(nsIURI** aFileURI) {
  NS_ENSURE_TRUE(aFileURI, NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  // The URI exists only once StartLoading has parsed the text, so an earlier call fails.
  NS_ENSURE_TRUE(mFileURI, NS_ERROR_UNEXPECTED);
  return mFileURI.CopyTo(aFileURI);
}

NS_IMETHODIMP ovFileLoader::GetFileContents(nsIStorageStream** aFileContents) {
  NS_ENSURE_TRUE(aFileContents, NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  // After Setup the result is NS_ERROR_IN_PROGRESS, itself a failure code, so a call before the
  // end of the load is turned away here as well.
  if (NS_FAILED(mResult)) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(mResult) failed, result is 0x%08x", mResult);
    return mResult;
  }
  // Built once and then shared: later calls return the same stream. With segments of 1024 bytes, a
  // file of 2500 bytes takes three of them.
  if (!mStorage) {
    nsCOMPtr<nsIStorageStream> storage;
    nsresult rv = NS_NewStorageStream(kSegmentSize, mFileLength, getter_AddRefs(storage));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIOutputStream> out;
    rv = storage->GetOutputStream(0, getter_AddRefs(out));
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 written = 0;
    // An empty file skips the write and still gets a stream, with zero bytes written matching its
    // length.
    if (mFileLength > 0) {
      rv = out->Write(reinterpret_cast<const char*>(mFileData), mFileLength, &written);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    NS_ENSURE_TRUE(written == mFileLength, NS_ERROR_UNEXPECTED);
    // Closed, so that readers see the whole and the writer is free again.
    rv = out->Close();
    NS_ENSURE_SUCCESS(rv, rv);
    // Kept only when complete, so a failure on the way is not remembered and the next call starts
    // over.
    mStorage = storage;
  }
  return mStorage.CopyTo(aFileContents);
}

NS_IMETHODIMP ovFileLoader::GetContext(nsISupports** aCtx) {
  NS_ENSURE_TRUE(aCtx, NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  return mContext.CopyTo(aCtx);
}

// Kept for callers of GetContext; Complete does not hand it to the observer.
NS_IMETHODIMP ovFileLoader::SetContext(nsISupports* aCtx) {
  ovMutexLock lock(mLock);
  mContext = aCtx;
  return NS_OK;
}

// The outcome of the load is delivered as a value, so the call itself succeeds even when the load
// failed.
NS_IMETHODIMP ovFileLoader::GetLoadingResult(nsresult* aLoadingResult) {
  NS_ENSURE_TRUE(aLoadingResult, NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  *aLoadingResult = mResult;
  return NS_OK;
}
