// A channel over one resource's cached data, complete or still downloading,
// `@ovelandi/protocol/local-cache-channel;1`. AsyncOpen delivers the data
// from its start in blocks of 131072 bytes, each once all of it is
// validated in the cache's validity map, and waits for the download to
// fill the next one. Every step, listener call and the stop run on the
// thread that called Init (its event queue must run); Cancel, Suspend,
// Resume and the map's change reports may come from any thread.
#ifndef OV_PROTOCOL_SRC_OVLOCALCACHECHANNEL_H_
#define OV_PROTOCOL_SRC_OVLOCALCACHECHANNEL_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIChannel.h"
#include "nsIEventQueue.h"
#include "nsIInterfaceRequestor.h"
#include "nsILoadGroup.h"
#include "nsIStreamListener.h"
#include "nsIURI.h"
#include "ovIDataValidity.h"
#include "ovIDataValidityListener.h"
#include "ovIFileCache.h"
#include "ovILocalCacheChannel.h"

class ovLocalCacheChannel final : public nsIChannel, public ovILocalCacheChannel, public ovIDataValidityListener {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  NS_DECL_NSICHANNEL
  OV_DECL_OVILOCALCACHECHANNEL
  OV_DECL_OVIDATAVALIDITYLISTENER

  static constexpr PRUint32 kBlockSize = 131072;
  static constexpr PRUint32 kBufferSize = 6144;

  ovLocalCacheChannel() = default;

 private:
  ~ovLocalCacheChannel() override;

  nsresult OpenReader(nsIInputStream** aResult);
  nsresult PostStep();
  void Step();
  void Stop(nsresult aStatus);

  // Set by Init on the owner thread, read-only afterwards.
  nsCOMPtr<nsIEventQueue> mEventQueue;

  ovMutex mLock;
  nsCOMPtr<ovIFileCache> mDataCache OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIDataValidity> mValidity OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIInputStream> mInput OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIStreamListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mListenerContext OV_GUARDED_BY(mLock);
  PRUint64 mPosition OV_GUARDED_BY(mLock) = 0;
  PRUint64 mDataLength OV_GUARDED_BY(mLock) = 0;
  // A failure of AsyncOpen that the first step reports as the stop.
  nsresult mOpenFailure OV_GUARDED_BY(mLock) = NS_OK;
  bool mPending OV_GUARDED_BY(mLock) = false;
  bool mCanceled OV_GUARDED_BY(mLock) = false;
  bool mSuspended OV_GUARDED_BY(mLock) = false;
  bool mDone OV_GUARDED_BY(mLock) = false;
  bool mStartPending OV_GUARDED_BY(mLock) = false;

  nsCString mContentType OV_GUARDED_BY(mLock);
  PRInt64 mContentLength OV_GUARDED_BY(mLock) = -1;
  nsCOMPtr<nsIURI> mURI OV_GUARDED_BY(mLock);
  nsCOMPtr<nsILoadGroup> mLoadGroup OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mOwner OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIInterfaceRequestor> mCallbacks OV_GUARDED_BY(mLock);
  nsLoadFlags mLoadFlags OV_GUARDED_BY(mLock) = nsIRequest::INHIBIT_PERSISTENT_CACHING;
};

#endif  // OV_PROTOCOL_SRC_OVLOCALCACHECHANNEL_H_
