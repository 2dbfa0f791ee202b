// One share job: imports the share's URIs (all importers counted first,
// then run in turn), has the data appender add every imported resource's
// transfer information, shares the record with every recipient peer
// through at most three share units, and has the share mail sent to the
// e-mail-only recipients. Every step writes its progress into the share
// record (the Message's metadata "Progress", "RemainingUris",
// "RemainingPeers"), so a stopped job resumes from the last finished step.
//
// Threads: activation, removal and the handlers of importers, hasher and
// units run on the background pool thread "ovelandi.background"; the mail
// sender's handlers and Observe on the main thread. One step runs at a
// time, each started by the end of the one before, so only the cancelled
// flag needs the lock. The job holds its service; the queue, its
// sub-processes and the observer service hold the job.
#ifndef OV_PEER_SHARE_OVURISHARE_H_
#define OV_PEER_SHARE_OVURISHARE_H_

#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsString.h"
#include "nsWeakReference.h"
#include "ovIAppendingEnumerator.h"
#include "ovIBackgroundProcessProgressSink.h"
#include "ovIProtocolDataAppender.h"
#include "ovIQueueItem.h"
#include "ovISimpleQueue.h"
#include "ovIShareMailSender.h"
#include "ovIUriImporter.h"
#include "ovIUriShare.h"
#include "peer/share/ovShareSubject.h"

class ovIResource;
class ovUriShareService;

class ovUriShare final : public ovIUriShare,
                         public ovIQueueItem,
                         public ovIBackgroundProcessProgressSink,
                         public nsIObserver,
                         public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIURISHARE
  OV_DECL_OVIQUEUEITEM
  OV_DECL_OVIBACKGROUNDPROCESSPROGRESSSINK
  NS_DECL_NSIOBSERVER

  ovUriShare();

  // Once, before the job is queued. A failure is kept: the job then
  // finishes with it as soon as it is activated.
  nsresult Init(ovUriShareService* aService, ovIResource* aMessage);

  // (total + 1) x peers + 2 x total, plus 8 while a share mail is due;
  // -1 while total is not counted.
  static PRInt32 MaxProgress(PRInt32 aTotal, PRInt32 aPeerCount, bool aMailDue);
  // A unit failure that a later attempt may not meet.
  static bool IsNetworkFailure(nsresult aResult);

 private:
  ~ovUriShare() override = default;

  struct Importer {
    nsCOMPtr<ovIUriImporter> mImporter;
    nsCString mSpec;
  };
  struct Unit {
    nsCOMPtr<ovIBackgroundProcessControl> mUnit;
    nsCOMPtr<ovIResource> mPeer;
  };

  nsresult InitRecord();
  bool IsCancelled();
  nsresult Activate();
  nsresult LoadRecipients();
  nsresult StartImporter();
  nsresult OnImporterEnd(nsISupports* aSource, nsISupports* aItem, nsresult aCondition);
  nsresult RegisterSources(ovIResource* aResource);
  nsresult StartHasher();
  nsresult OnHasherEnd(nsresult aCondition);
  nsresult StartNextUnit();
  nsresult OnUnitEnd(nsISupports* aSource, nsISupports* aItem, nsresult aCondition);
  nsresult StartMail();
  nsresult OnMailEnd(nsresult aCondition);
  nsresult WaitForNetwork();
  nsresult BuildSubject();
  nsresult SetProgress(const char* aProgress);
  nsresult StopOnCancel();
  void CancelAll();
  void Finish(nsresult aResult);
  enum Notification { kBegin, kProgress, kEnd };
  void Notify(Notification aWhat);
  bool MailDue();

  ovMutex mLock;
  bool mCancelled OV_GUARDED_BY(mLock) = false;
  bool mUnitFailed = false;
  // A unit failed for a network reason: the record keeps "Share".
  bool mNetworkFailed = false;
  bool mAutoSubject = false;
  bool mMailSent = false;
  bool mFinished = false;
  bool mObserving = false;
  nsresult mInitResult = NS_OK;
  nsCOMPtr<nsISupports> mShutdownReference;
  std::vector<Importer> mImporters;
  nsCOMPtr<ovIProtocolDataAppender> mHasher;
  std::vector<Unit> mUnits;
  nsCOMPtr<ovIShareMailSender> mSender;
  nsRefPtr<ovUriShareService> mService;
  ovShareSubject mSubject;
  nsCOMPtr<ovIResource> mMessage;
  nsCOMPtr<ovIResource> mMetadata;
  nsCOMPtr<ovIResource> mAttachments;
  nsCOMPtr<ovIAppendingEnumerator> mPeersEnumerator;
  nsCOMPtr<ovIAppendingEnumerator> mMailRecipients;
  std::vector<nsCOMPtr<ovIResource>> mMailPeers;
  std::vector<std::string> mMailPeerIds;
  std::vector<nsCString> mCommonNames;
  nsCOMPtr<ovISimpleQueue> mQueue;
  PRInt32 mStatus = 0;
  PRInt32 mTotal = -1;
  PRInt32 mCurrent = 0;
  PRInt32 mRemainingUriCount = 0;
  PRInt32 mUriIndex = 0;
  PRInt32 mPeerCount = 0;
  nsresult mResult OV_GUARDED_BY(mLock) = NS_OK;
};

// The items a share mail shows: the first five roots; for one folder
// alone its first five files depth first (the folder itself when it holds
// none).
nsresult OV_CollectShareMailItems(ovIResource* aAttachments, ovIAppendingEnumerator** aResult);

// What listeners receive as the source of a notification: the job's
// values frozen at that moment; Cancel goes to the job through a weak
// reference. Any thread.
class ovUriShareSnapshot final : public ovIUriShare {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIURISHARE

  ovUriShareSnapshot(PRInt32 aState, PRInt32 aMaxProgress, PRInt32 aCurrentProgress, ovIResource* aMessage,
                     nsIWeakReference* aJob, bool aMailSent);

 private:
  ~ovUriShareSnapshot() override = default;

  const PRInt32 mState;
  const PRInt32 mMaxProgress;
  const PRInt32 mCurrentProgress;
  const nsCOMPtr<ovIResource> mMessage;
  const nsCOMPtr<nsIWeakReference> mJob;
  const bool mMailSent;
};

#endif  // OV_PEER_SHARE_OVURISHARE_H_
