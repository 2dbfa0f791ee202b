// One torrent's announces to its HTTP tracker: the URL with the torrent's
// counts and the event the tracker has not acknowledged yet, the answer
// read into a bounded buffer, and the peers it names handed to the
// torrent's context.
//
// The service's timer pass reads and moves the request under the
// service's lock; every member of the request is guarded by the request's
// own lock, which is never held while the BitTorrent client, a context or
// the service is called. Announce and OnResponse run on the service's
// event queue; OnDataAvailable and OnStopRequest on the thread that opened
// the channel.
#ifndef OV_BITTORRENT_SRC_OVBTTRACKERREQUEST_H_
#define OV_BITTORRENT_SRC_OVBTTRACKERREQUEST_H_

#include <prtime.h>

#include <functional>
#include <memory>
#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIRequest.h"
#include "nsIStreamListener.h"
#include "nsString.h"
#include "ovIBTBinaryData.h"
#include "ovIBitTorrentClient.h"
#include "ovIBencodedDictionary.h"
#include "ovINetworkContext.h"

class ovBTTrackerRequest;

// What a request reaches outside itself; tests replace the parts.
struct ovBTTrackerEnv {
  // Null: the client service.
  nsCOMPtr<ovIBitTorrentClient> mClient;
  // Null: the port is 0.
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  // The local user's id; null: the user credentials'.
  std::function<nsresult(nsACString&)> mUserId;
  // Starts the GET of aURL with aListener told of the answer and hands out
  // the request to cancel; null: an HTTP channel opened on the UI thread.
  std::function<nsresult(const nsACString& aURL, nsIStreamListener* aListener, nsIRequest** aRequest)> mOpen;
  // Cancels what mOpen handed out; null: on the UI thread.
  std::function<nsresult(nsIRequest* aRequest)> mCancel;

  nsresult GetClient(nsCOMPtr<ovIBitTorrentClient>& aClient) const;
};

// The request's owner: told when an announce is done, answered or not.
class ovBTTrackerOwner {
 public:
  virtual nsresult OnRequestFinished(ovBTTrackerRequest* aItem) = 0;

 protected:
  virtual ~ovBTTrackerOwner() = default;
};

class ovBTTrackerRequest final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER

  // Events, as bits of the delivered set; kStartedCompleted is the started
  // announce of a torrent with nothing left.
  enum : PRUint32 { kStarted = 1, kCompleted = 2, kStartedCompleted = 3, kStopped = 4 };
  // mRequestStatus values besides IN_PROGRESS.
  enum : PRUint32 { kNeverSent = 0, kInProgress = 1, kAnswered = 2, kFailed = 3, kRefused = 4 };
  // Answers above this many bytes are cancelled and fail.
  static constexpr PRUint32 kMaxAnswer = 524288;
  static constexpr PRUint32 kRetrySeconds = 120;
  static constexpr PRUint32 kAnswerSeconds = 20;
  static constexpr PRUint32 kStopAttempts = 4;

  ovBTTrackerRequest();

  nsresult Init(ovIBTBinaryData* aInfoHash, bool aOvelandiTracker, const nsACString& aURL, PRUint64 aUploaded,
                PRUint64 aDownloaded, PRUint64 aLeft, nsIEventQueue* aEventQueue, ovBTTrackerOwner* aOwner,
                nsISupports* aOwnerIdentity, std::shared_ptr<const ovBTTrackerEnv> aEnv);
  // Lets go of the owner once no list holds the request any more.
  void DropOwner();
  nsresult SetTrackerURL(const nsACString& aURL);
  nsresult GetTrackerURL(nsACString& aURL);
  nsresult IsTimeToAnnounce(bool* aResult);
  // True while the tracker took our "started" but has not heard
  // "completed": the service then refreshes the counts at every pass, and
  // once nothing is left the announce goes out at once.
  bool OwesCompleted();
  bool IsAlive();
  void SetNextAnnounce(PRUint32 aSeconds);
  void RequestStop();
  // Fails without anything on the way; the caller takes it back.
  nsresult Announce();
  nsresult Cancel();
  nsresult UpdateStatistics();
  void NotifyTrackerFailure(bool aRefused);
  nsresult BuildAnnounceURL(nsACString& aURL);
  nsresult ParseResponse(ovIBencodedDictionary* aDictionary);
  nsresult OnResponse(nsresult aStatus);

  // For the service and tests.
  PRUint32 RequestStatus();
  PRUint32 DeliveredEvents();
  PRUint32 PendingEvent();
  PRUint32 StopFailures();
  PRTime NextAnnounce();
  PRUint32 Interval();
  bool Stopping();
  void GetFailureReason(nsACString& aReason);
  ovIBTBinaryData* InfoHash() { return mInfoHash; }

 private:
  ~ovBTTrackerRequest() override;
  nsresult AddPeers(ovIBencodedDictionary* aDictionary, bool aOvelandiTracker);
  nsresult FailurePath();
  ovBTTrackerOwner* Owner(nsCOMPtr<nsISupports>& aKeep);
  void SetNextAnnounceLocked(PRUint32 aSeconds);
  bool OwesCompletedLocked();

  ovMutex mLock;
  bool mInitialized = false;
  PRUint32 mDeliveredEvents = 0;
  PRUint32 mPendingEvent = 0;
  PRUint32 mStopFailures = 0;
  bool mStopping = false;
  bool mStopPending = false;
  PRUint64 mUploaded = 0;
  PRUint64 mDownloaded = 0;
  PRUint64 mLeft = 0;
  nsCString mTrackerURL;
  bool mOvelandiTracker = false;
  ovBTTrackerOwner* mOwner = nullptr;
  nsCOMPtr<nsISupports> mOwnerIdentity;
  nsCOMPtr<ovIBTBinaryData> mInfoHash;
  nsCOMPtr<nsIRequest> mChannel;
  // The answer so far; bounded by kMaxAnswer.
  std::string mAnswer;
  bool mOverflow = false;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  PRTime mNextAnnounce = 0;
  PRUint32 mRequestStatus = kNeverSent;
  PRUint32 mInterval = kRetrySeconds;
  nsCString mFailureReason;
  std::shared_ptr<const ovBTTrackerEnv> mEnv;
};

#endif  // OV_BITTORRENT_SRC_OVBTTRACKERREQUEST_H_
