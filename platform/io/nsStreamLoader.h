// The stream loader: a listener that gathers a request's bytes and reports
// them once, on the thread that started it.
#ifndef OV_PLATFORM_IO_NSSTREAMLOADER_H_
#define OV_PLATFORM_IO_NSSTREAMLOADER_H_

#include <prthread.h>

#include <mutex>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIRequest.h"
#include "nsIStreamLoader.h"
#include "nsOwningThread.h"

class nsStreamLoader final : public nsIStreamLoader {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER
  NS_DECL_NSISTREAMLOADER

  nsStreamLoader() = default;

  // Calls the observer; on the thread that called Init, or where the
  // request stopped when that thread's queue is gone.
  void Complete(nsresult aStatus);
  // Complete from the event posted to Init's queue.
  void CompleteOnOwner(nsresult aStatus) {
    mOwningThread.Assert("nsStreamLoader::CompleteOnOwner");
    Complete(aStatus);
  }

 private:
  ~nsStreamLoader() = default;

  std::mutex mMutex;
  nsCOMPtr<nsIStreamLoaderObserver> mObserver;
  nsCOMPtr<nsISupports> mContext;
  nsCOMPtr<nsIRequest> mRequest;
  nsCOMPtr<nsIEventQueue> mOwnerQueue;  // may be null: then no re-posting
  PRThread* mOwnerThread = nullptr;
  nsOwningThread mOwningThread{nsOwningThread::Unbound{}};  // Init's, checked in debug builds
  std::vector<PRUint8> mData;
  bool mStarted = false;   // Init ran
  bool mStopped = false;   // OnStopRequest came (later ones are ignored)
};

#endif  // OV_PLATFORM_IO_NSSTREAMLOADER_H_
