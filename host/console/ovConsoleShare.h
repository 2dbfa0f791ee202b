// The console's sharing: --share PATH... --with NAME... shares those files
// and folders with those contacts once each NAME is an established contact
// (a bare NAME is in the users' domain) or, for an address of another
// domain, a contact known only by that e-mail address (the share mails
// it); each --email ADDRESS adds a recipient known only by that address,
// made a contact once online, who gets the share mail ("mailed ADDRESS"
// once it is through; a user's address makes that user a recipient,
// without a mail); --share-message TEXT is the share's personal message.
// It prints the share's begin, its import progress and its end, and later
// each recipient's confirmed download of every file ("NAME downloaded")
// and viewing of the whole share ("NAME viewed"); --download-to DIR
// downloads every share that arrives (and every one stored before) into
// DIR, in the shared folder's tree, printing what came, the downloads'
// progress and where the share went. A share downloaded whole has been
// seen: its Message, lists and files are no longer new, which tells the
// sharers it was viewed.
//
// Status lines (the front end writes them into the status file):
//   share NAME PROGRESS REMAINING [ADDRESS...]   (the record's "Progress",
//                                    "-" once done; the recipients not
//                                    reached yet; the e-mail recipients)
//   received NAME FROM FILES BYTES DOWNLOADED   (the sharer's id, the
//                                    files and bytes shared, bytes down)
//
// Share, download and timer events come on the main thread; confirmations
// on the packet threads. One lock guards the state; it is never held while
// the engine or the front end is called.
#ifndef OV_HOST_CONSOLE_OVCONSOLESHARE_H_
#define OV_HOST_CONSOLE_OVCONSOLESHARE_H_

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIProgressEventSink.h"
#include "nsIRequestObserver.h"
#include "nsString.h"
#include "ovIBackgroundProcessProgressSink.h"
#include "ovIOperationListener.h"
#include "ovIResource.h"
#include "ovIResourceDownloadManager.h"
#include "ovIResourceShareService.h"
#include "ovIShareConfirmationService.h"
#include "ovITimerCallback.h"

class nsICommandLine;
class ovIResource;

class ovConsoleShare final : public ovIBackgroundProcessProgressSink,
                             public ovIResourceShareListener,
                             public ovIShareConfirmationListener,
                             public nsIRequestObserver,
                             public nsIProgressEventSink,
                             public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSPROGRESSSINK
  OV_DECL_OVIRESOURCESHARELISTENER
  NS_IMETHOD OnDownloaded(ovIResource* aResource, ovIResource* aPeer) override;
  NS_IMETHOD OnViewed(ovIResource* aResource, ovIResource* aPeer) override;
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSIPROGRESSEVENTSINK
  OV_DECL_OVITIMERCALLBACK

  // aChanged: the status lines changed (called without our lock).
  explicit ovConsoleShare(std::function<void()> aChanged) : mChanged(std::move(aChanged)) {}

  // Takes --share, --with, --email, --share-message and --download-to off
  // the command line; a failure when they are malformed (said on the
  // console).
  nsresult HandleCommandLine(nsICommandLine* aCommandLine);
  static const char* HelpInfo();
  // The engine has started (main thread).
  void Start();
  struct Contact {
    std::string name, relation;
  };
  // The contacts now, by id: shares once every recipient is an established
  // contact or an e-mail-only one, and every address has its Peer.
  void OnContacts(const std::map<std::string, Contact>& aContacts);
  // Online: the registrar is reached, the e-mail recipients become
  // contacts (main thread).
  void OnNetworkUp();
  void Stop();
  std::vector<std::string> StatusLines();

 private:
  ~ovConsoleShare() = default;

  struct Item {
    std::string id;
    std::vector<std::string> folders;  // the lists holding it, outermost first
    PRUint64 size = 0;
    bool started = false, done = false;
    bool failed = false;  // given up: it holds no download slot
    bool stopped = false;  // told stopped without its data: resumed by the next round
    int retries = 0;
    bool retry = false;  // ended for want of a source: resumed once its protocols stopped
    nsCOMPtr<ovIResourceDownloader> downloader;
  };
  struct Received {
    std::string messageId, from, title;
    std::vector<std::string> roots;
    std::vector<Item> files;
    PRUint64 bytes = 0;
    PRUint64 doneBytes = 0;  // of the files saved
    size_t nextItem = 0;     // the first file not started
    std::set<Item*> running;  // started, neither saved nor given up
    bool complete = false, finished = false;
    int lastPercent = -1;
    std::chrono::steady_clock::time_point began;
  };

  class EmailContact;
  // The addition of aAddress ended (main thread).
  void OnEmailContact(const std::string& aAddress, ovIResource* aPeer, nsresult aStatus, const char* aReason);
  // Shares once the contacts are established and every address has its Peer.
  void MaybeShare();
  void DoShare();
  void OnConfirmed(ovIResource* aResource, ovIResource* aPeer, bool aViewed);
  void ResumeStored();
  void CheckReceived(const std::string& aMessageId, const std::string& aPeerId);
  // Walks a received share; false while any of its items has not come.
  bool Walk(ovIResource* aMessage, Received& aShare);
  bool WalkList(ovIResource* aList, std::vector<std::string> aFolders, int aDepth, Received& aShare);
  // Resumes waiting files while fewer than a few download at once.
  void StartMore();
  // Sets "New" to "0" on the share's Message and every item under it.
  void MarkSeen(const std::string& aMessageId);
  void ResumeItem(Received& aShare, Item& aItem);
  // Under mLock: aItem of aShare no longer downloads.
  void Release(Received& aShare, Item& aItem);
  // Under mLock: the bytes of aShare downloaded so far.
  PRUint64 BytesSoFar(const Received& aShare);
  void OnItemStopped(ovIResourceDownloader* aDownloader);
  // Counts a retry of aItem and schedules the round, or gives it up (its
  // place goes to the next file). aStopped: a stop was told; else the
  // download ended for want of a source without one.
  void RetryLater(Received& aShare, Item& aItem, bool aStopped);
  void ScheduleRetry();
  nsresult Save(const Item& aItem, const std::string& aDirectory);
  // The name a received File is saved under: its name and extension.
  static nsresult FileLeaf(ovIResource* aFile, nsACString& aLeaf);
  // Under mLock.
  void SayProgress(Received& aShare, bool aForce);
  void Changed();

  std::function<void()> mChanged;
  std::mutex mLock;
  // --share
  std::vector<std::string> mPaths, mWith;  // mWith: ids (e-mail addresses until found)
  PRUint32 mMailCount = 0;                 // of them, the e-mail-only contacts
  std::vector<std::string> mWithNames;     // as given
  std::vector<std::string> mEmails;        // --email, in order
  std::map<std::string, nsCOMPtr<ovIResource>> mEmailPeers;  // address -> its Peer
  // The addresses of users of the product: the share reaches them as
  // contacts, without a mail.
  std::set<std::string> mRegistered;
  bool mContactsReady = false, mEmailsAsked = false, mEmailFailed = false, mSaidMailed = false;
  std::string mTitle;
  std::string mMessage;  // --share-message
  bool mShared = false, mListening = false;
  std::string mRecordId, mProgress;
  PRUint32 mRemaining = 0;
  PRInt32 mImportTotal = -1;
  PRInt32 mLastSaidImport = -1;
  // Confirmations of one kind (downloads: the share's files; viewings: the
  // record, its lists and its files).
  struct Confirmations {
    std::map<std::string, std::set<std::string>> by;  // peer id -> the items it confirmed
    std::set<std::string> items;                       // the share's, once walked
    std::map<std::string, size_t> count;               // peer id -> how many of items it confirmed
    std::set<std::string> said;                        // the peers told
  };
  Confirmations mDownloaded, mViewed;
  // --download-to
  std::string mDownloadTo;
  std::list<Received> mReceived;  // a list: its items keep their addresses
  std::map<ovIResourceDownloader*, std::pair<Received*, Item*>> mByDownloader;
  size_t mActive = 0;  // files started, neither saved nor given up
  bool mStarting = false;
  bool mTimerSet = false;
};

#endif  // OV_HOST_CONSOLE_OVCONSOLESHARE_H_
