// Shared by the source-exchange tests: a clock the test moves (its timer
// entries fire when the test says so) and a presence service whose peers'
// statuses the test sets and announces.
#ifndef OV_TESTS_PROTOCOL_SRC_SOURCETESTSUPPORT_H_
#define OV_TESTS_PROTOCOL_SRC_SOURCETESTSUPPORT_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIPresenceService.h"
#include "protocol/src/ovSourceClock.h"

namespace sourcetest {

class ManualClock final : public ovSourceClock {
 public:
  class Handle final : public ovITimerHandle {
   public:
    NS_DECL_ISUPPORTS
    NS_IMETHOD Cancel() override;
    bool mCancelled = false;
    bool mFired = false;

   private:
    ~Handle() = default;
  };
  struct Entry {
    PRUint32 mDelay;
    nsCOMPtr<ovITimerCallback> mCallback;
    std::string mName;
    nsCOMPtr<Handle> mHandle;
  };

  PRIntervalTime IntervalNow() override;
  PRTime Now() override;
  nsresult Schedule(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback, const char* aName,
                    ovITimerHandle** aHandle) override;

  // Moves both clocks on.
  void Advance(PRUint32 aMilliseconds);
  // Entries of that name neither fired nor cancelled.
  std::vector<Entry> Pending(const std::string& aName);
  // Fires the oldest pending entry of that name (of aCallback when given);
  // false when there is none.
  bool Fire(const std::string& aName, ovITimerCallback* aCallback = nullptr);
  void Clear();

 private:
  std::mutex mLock;
  PRIntervalTime mInterval = 0xFFFF0000u;  // close to the wrap
  PRTime mNow = PRTime(1700000000) * PR_USEC_PER_SEC;
  std::vector<Entry> mEntries;
};

class PresenceDouble final : public ovIPresenceService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetMyPresenceStatus(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetMyPresenceStatus(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddPresenceListener(const nsACString& aCommonName, ovIPresenceListener* aListener) override;
  NS_IMETHOD RemovePresenceListener(const nsACString& aCommonName, ovIPresenceListener* aListener) override;
  NS_IMETHOD SendMyPresence(ovIResource*, PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SendPresenceStatus(ovIResource*, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerPresenceByResource(ovIResource*, ovIPresenceListener*, ovIPeerPresence**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetPeerPresence(const nsACString& aCommonName, ovIPresenceListener* aListener,
                             ovIPeerPresence** aResult) override;
  NS_IMETHOD ResetPeerPresence(ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }

  // Unknown peers are undetermined (0).
  void Set(const std::string& aPeer, PRInt32 aStatus);
  // Sets and tells every global listener.
  void Announce(const std::string& aPeer, PRInt32 aStatus);
  size_t ListenerCount();
  void Clear();

 private:
  ~PresenceDouble() = default;
  std::mutex mLock;
  std::map<std::string, PRInt32> mStatus;
  std::vector<nsCOMPtr<ovIPresenceListener>> mListeners;
};

}  // namespace sourcetest

#endif  // OV_TESTS_PROTOCOL_SRC_SOURCETESTSUPPORT_H_
