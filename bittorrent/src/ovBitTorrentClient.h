// The BitTorrent client service (see ovIBitTorrentClient.h).
//
// One lock, mLock, over every member and table. It is never held while a
// context is made, initialised, asked about its peers or closed, nor while
// observers, the protocol server or the handshake are called: a context's
// initialisation registers with its tracker, whose timer asks for contexts
// while holding the tracker's own lock. A context made while another
// thread put one under the same key is closed again and the one in the
// table is handed out. References are taken under mLock (the indicator
// tells its listener later, on the socket thread), so the dereference
// timer, which decides under mLock, never closes a context just handed out.
//
// Contexts are made by the context maker: by default an ovTorrentContext
// over the torrent view of the File resource carrying the hash (a test may
// set its own before Init). Incoming connections go to the incoming
// handler, also set before Init. The 10 s dereference timer, the seeder pass and the speed timer
// run on the network context's socket thread.
#ifndef OV_BITTORRENT_SRC_OVBITTORRENTCLIENT_H_
#define OV_BITTORRENT_SRC_OVBITTORRENTCLIENT_H_

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bittorrent/src/ovTorrentContextControl.h"
#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIObserver.h"
#include "ovIBTBinaryData.h"
#include "ovIBTStatistics.h"
#include "ovIBitTorrentClient.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovIReferenceIndicator.h"
#include "ovIResource.h"
#include "ovISocketTransport.h"
#include "ovITimer.h"
#include "ovITorrentInfoLookup.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovBitTorrentClient final : public ovIBitTorrentClient,
                                 public ovITorrentInfoLookup,
                                 public ovIProtocolServerListener,
                                 public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBITTORRENTCLIENT
  OV_DECL_OVIPROTOCOLSERVERLISTENER
  OV_DECL_OVITIMERCALLBACK

  // Makes and initialises the context of an info hash;
  // NS_ERROR_NOT_AVAILABLE when no resource carries it.
  using ContextMaker =
      std::function<nsresult(ovBitTorrentClient* aClient, ovIBTBinaryData* aInfoHash, ovTorrentContextControl** aResult)>;
  // Takes an accepted, shaped transport and the remote peer's name (empty
  // when unknown) into the BitTorrent handshake.
  using IncomingHandler = std::function<nsresult(ovBitTorrentClient* aClient, const nsACString& aPeerName,
                                                 ovISocketTransport* aTransport, nsIEventQueue* aQueue)>;

  ovBitTorrentClient();

  void SetContextMaker(ContextMaker aMaker);
  void SetIncomingHandler(IncomingHandler aHandler);

  // 20 random bytes drawn once per process: the peer id shown to public
  // trackers and peers, which must not learn a stable hash of the user.
  nsresult GetPublicPeerID(ovIBTBinaryData** aPeerID);

  // Called by a context's reference indicator listener.
  nsresult OnTorrentContextReferenced(ovTorrentContextControl* aContext);
  nsresult OnTorrentContextUnreferenced(ovTorrentContextControl* aContext);
  // One tick of a context's counts, engine-wide.
  nsresult AddTransferSample(PRTime aTime, PRUint32 aDownloaded, PRUint32 aUploaded);

  // For tests and status: the live contexts and the seeded ones, in key
  // order.
  std::vector<std::string> ContextKeys();
  std::vector<std::string> SeedingKeys();

  static constexpr PRUint32 kDereferenceDelay = 10000;
  static constexpr PRUint32 kFirstSeederDelay = 20000;
  static constexpr PRUint32 kSeederDelay = 180000;
  static constexpr PRUint32 kSpeedDelay = 1000;

 private:
  ~ovBitTorrentClient() override;

  class ReferenceListener;

  struct ContextEntry {
    nsRefPtr<ovTorrentContextControl> mContext;
    nsCOMPtr<ovIReferenceIndicator> mIndicator;
    nsCOMPtr<ovITimerHandle> mDereferenceTimer;
    nsRefPtr<ReferenceListener> mListener;
  };
  struct SeedingInfo {
    PRInt32 mPassesLeft = 0;
    nsCOMPtr<ovIResource> mStatistics;
  };

  // Hash table with its keys in insertion order; a put moves the key to
  // the end.
  template <class V>
  class OrderedTable {
   public:
    V* Find(const std::string& aKey) {
      auto found = mValues.find(aKey);
      return found == mValues.end() ? nullptr : &found->second;
    }
    void Put(const std::string& aKey, V aValue) {
      Remove(aKey);
      mValues.emplace(aKey, std::move(aValue));
      mKeys.push_back(aKey);
    }
    bool Remove(const std::string& aKey) {
      if (!mValues.erase(aKey)) return false;
      mKeys.remove(aKey);
      return true;
    }
    size_t Count() const { return mValues.size(); }
    const std::list<std::string>& Keys() const { return mKeys; }

   private:
    std::unordered_map<std::string, V> mValues{16};
    std::list<std::string> mKeys;
  };

  static nsresult KeyOf(ovIBTBinaryData* aInfoHash, std::string& aKey);
  // Makes a context with its reference indicator, outside mLock, and puts
  // it under aKey unless another one got there first; aEntry is then the
  // entry in the table, and aReference (when given) a reference to it taken
  // under mLock.
  nsresult CreateContext(ovIBTBinaryData* aInfoHash, const std::string& aKey, ContextEntry& aEntry, bool& aCreated,
                         nsISupports** aReference) OV_EXCLUDES(mLock);
  nsresult NewContext(ovIBTBinaryData* aInfoHash, ContextEntry& aEntry) OV_EXCLUDES(mLock);
  // Closes a context already taken out of the table; a failed close puts
  // it back unless another context took the key.
  nsresult CloseTaken(const std::string& aKey, ContextEntry& aEntry) OV_EXCLUDES(mLock);

  nsresult OnDereferenceTimer(nsISupports* aSubject);
  nsresult OnSeederTimer();
  nsresult SeederPass();
  nsresult OnSpeedTimer();

  // Stops seeding aKey; a context to close is moved into aToClose.
  nsresult StopSeeding(const std::string& aKey, std::vector<std::pair<std::string, ContextEntry>>& aToClose)
      OV_REQUIRES(mLock);
  nsresult PickTorrentToSeed(std::string& aKey, nsCOMPtr<ovIResource>& aStatistics) OV_REQUIRES(mLock);
  nsresult RefillCandidates() OV_REQUIRES(mLock);
  nsresult StartSeeding(const std::string& aKey, ovIResource* aStatistics) OV_EXCLUDES(mLock);
  nsresult ScheduleSeeder(PRUint32 aDelay);
  nsresult ReadSpeedsLocked(PRUint32* aDownload, PRUint32* aUpload) OV_REQUIRES(mLock);

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mEventQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimer> mTimer OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBTStatistics> mUploadStatistics OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBTStatistics> mDownloadStatistics OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBTBinaryData> mPeerID OV_GUARDED_BY(mLock);
  OrderedTable<ContextEntry> mTorrentContexts OV_GUARDED_BY(mLock);
  OrderedTable<std::shared_ptr<SeedingInfo>> mSeedingTorrents OV_GUARDED_BY(mLock);
  std::list<nsCOMPtr<ovIResource>> mSeedCandidates OV_GUARDED_BY(mLock);
  PRInt64 mSeedingRatioLimit = 200;
  PRInt32 mMaxSeededTorrents = 3;
  std::vector<nsCOMPtr<nsIObserver>> mSpeedObservers OV_GUARDED_BY(mLock);
  PRUint32 mLastDownloadSpeed OV_GUARDED_BY(mLock) = 0;
  PRUint32 mLastUploadSpeed OV_GUARDED_BY(mLock) = 0;
  bool mSpeedObserversAdded OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovITimerHandle> mSpeedNotificationTimer OV_GUARDED_BY(mLock);
  ContextMaker mContextMaker OV_GUARDED_BY(mLock);
  IncomingHandler mIncomingHandler OV_GUARDED_BY(mLock);
};

#endif  // OV_BITTORRENT_SRC_OVBITTORRENTCLIENT_H_
