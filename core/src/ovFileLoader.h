// One load of the file loader service (ovIFileLoaderService.h). Load may be
// called on any thread while starting, reading and completing happen on
// the target queue's thread, so the loader's state is kept under one lock;
// the observer is always called with it released.
#ifndef OV_CORE_SRC_OVFILELOADER_H_
#define OV_CORE_SRC_OVFILELOADER_H_


#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIStorageStream.h"
#include "nsIStreamLoader.h"
#include "nsIStreamLoaderObserver.h"
#include "nsIURI.h"
#include "nsString.h"
#include "ovIFileLoader.h"

class ovFileLoader final : public ovIFileLoader, public nsIStreamLoaderObserver {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILELOADER
  NS_DECL_NSISTREAMLOADEROBSERVER

  ovFileLoader() = default;

  // Takes the URI text and the observer that hears the one completion.
  nsresult Setup(const nsACString& aURI, nsIStreamLoaderObserver* aObserver);
  // Run by the start event on the target queue's thread: starts the read,
  // or completes the load with the failure that prevented it.
  void Start();

 private:
  ~ovFileLoader() = default;

  nsresult StartLoading();
  nsresult Complete(nsIStreamLoader* aLoader, nsresult aStatus, PRUint32 aLength, const PRUint8* aData);

  ovMutex mLock;
  nsCString mURIText OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIURI> mFileURI OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIStreamLoaderObserver> mObserver OV_GUARDED_BY(mLock);
  // Owns the loaded bytes: kept as long as the loader lives.
  nsCOMPtr<nsIStreamLoader> mLoader OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mContext OV_GUARDED_BY(mLock);
  PRUint32 mFileLength OV_GUARDED_BY(mLock) = 0;
  const PRUint8* mFileData OV_GUARDED_BY(mLock) = nullptr;
  nsCOMPtr<nsIStorageStream> mStorage OV_GUARDED_BY(mLock);
  nsresult mResult OV_GUARDED_BY(mLock) = NS_ERROR_NOT_INITIALIZED;
};

#endif  // OV_CORE_SRC_OVFILELOADER_H_
