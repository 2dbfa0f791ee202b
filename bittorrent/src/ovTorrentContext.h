// The swarm engine of one torrent (see ovITorrentContext.h): its metainfo,
// its storage (the torrent's folder cache, read and written), the piece
// maps kept from the storage's validity map, two transfer statistics, the
// "BitTorrentStats" resource of a public torrent, the download status and
// its listeners, and the one-second tick that drives the swarm.
//
// Made by the BitTorrent client: constructor, SetSwarm (optional), Init
// once, then anything; Close once when the client drops it, and the next
// tick finishes the close (InternalClose). The last reference destroys it.
//
// Threads: Init on the client's caller, outside the client's lock; the
// tick and events on the client's event queue. Status getters, listeners,
// regions and the validity listener on any thread, under mStateLock then
// mBitmapLock, never re-entered. The swarm is called outside both, except
// the tracker withdrawal of Close (under mStateLock).
#ifndef OV_BITTORRENT_SRC_OVTORRENTCONTEXT_H_
#define OV_BITTORRENT_SRC_OVTORRENTCONTEXT_H_

#include <prtime.h>

#include <atomic>
#include <memory>
#include <vector>

#include "bittorrent/src/ovTorrentContextControl.h"
#include "bittorrent/src/ovTorrentContextRules.h"
#include "bittorrent/src/ovTorrentSwarm.h"
#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovIBTBinaryData.h"
#include "ovIBTBitmap.h"
#include "ovIBTIntMap.h"
#include "ovIBTStatistics.h"
#include "ovIBTSupermap.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIDataValidity.h"
#include "ovIDataValidityListener.h"
#include "ovIFileCache.h"
#include "ovINetworkContext.h"
#include "ovIResource.h"
#include "ovITimer.h"
#include "ovITimerHandle.h"
#include "ovITorrentContext.h"
#include "ovITorrentFile.h"

class ovBitTorrentClient;
struct PLEvent;

class ovTorrentContext final : public ovTorrentContextControl,
                               public ovITorrentContextStatus,
                               public ovIDataValidityListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITORRENTCONTEXT
  OV_DECL_OVITORRENTCONTEXTSTATUS
  OV_DECL_OVIDATAVALIDITYLISTENER

  enum : PRUint32 { ROLE_SEEDER = 1, ROLE_LEECHER = 2 };
  enum : PRUint32 { EVENT_TICK = 0, EVENT_CHECK_ROLE = 1, EVENT_ORPHAN_CHECK = 2 };
  static constexpr PRUint32 kTickDelay = 1000;

  ovTorrentContext();

  // Before Init: the swarm the context drives (the empty one otherwise).
  void SetSwarm(std::unique_ptr<ovTorrentSwarm> aSwarm);

  nsresult Init(ovITorrentFile* aTorrent, ovBitTorrentClient* aBTClient);
  nsresult Close() override;
  nsresult HasInterestedPeers(PRBool* aResult) override;
  // Disconnects the swarm, lets go of the storage and writes the
  // statistics one last time; the tick runs it once closing.
  void InternalClose();

  // The role the chokers' CheckRole settles on.
  void SetRole(PRUint32 aRole);
  // The tracker's outcome: 1 a peer came (public) or any answer (product),
  // 2 the tracker failed, 3 it refused. The first one starts the time-out.
  void SetTrackerOutcome(PRUint8 aOutcome);
  // The region of interest grew: the next status update looks again.
  void RegionChanged();
  // The storage refused data (disk full): the download ends. The status
  // listeners are told DOWNLOAD_IDLE with aError, once; later status
  // updates keep it. Any thread.
  void EndDownload(nsresult aError);
  PRUint32 Role() const { return mRole.load(); }

  // What the swarm reads of its context. Context thread unless said.
  bool IsClosing() const { return mClosing.load(); }  // any thread
  bool IsProductTracked() const { return mOvelandiTracker; }
  PRUint8 TrackerOutcome();  // any thread
  // The download status looked at again, no data flowing.
  void RefreshDownloadStatus() { UpdateDownloadStatus(false); }
  ovIBTSupermap* Supermap() const { return mSupermap; }
  ovTorrentSwarm* Swarm() const { return mSwarm.get(); }
  ovITorrentFile* Torrent() const { return mTorrent; }
  ovBitTorrentClient* Client() const { return mBTClient; }
  nsIEventQueue* EventQueue() const { return mEventQueue; }
  ovINetworkContext* NetworkContext() const { return mNetworkContext; }
  // The storage: read and write views of the folder cache and the write
  // map the listener is registered with; null members once closed.
  void GetStorage(nsCOMPtr<ovIFileCache>* aRead, nsCOMPtr<ovIFileCache>* aWrite, nsCOMPtr<ovIDataValidity>* aMap);
  // One CheckRole event for any number of triggers before it runs. Any
  // thread.
  nsresult PostCheckRoleEvent();
  nsresult GetHandshakeTorrent(ovBTHandshakeTorrent** aTorrent) override;

 private:
  ~ovTorrentContext() override;

  struct Event;
  static void* HandleEvent(PLEvent* aEvent);
  static void DestroyEvent(PLEvent* aEvent);
  void OnEvent(PRUint32 aType);

  nsresult InitStatisticsResource();
  nsresult InitBitmaps();
  nsresult InitStorageState();
  nsresult ScheduleTick();
  nsresult PostEvent(PRUint32 aType);
  void Tick();
  nsresult CollectTransferStatistics();
  void UpdateDownloadStatus(bool aDataFlowing);
  nsresult UpdateStatisticsResource();
  nsresult RawInfoHash(nsACString& aBytes);

  std::atomic<PRUint32> mRole{0};
  nsCOMPtr<ovIBTBinaryData> mInfoHash;
  nsCOMPtr<ovITorrentFile> mTorrent;
  // Read once by Init: the torrent object keeps no lock and the status
  // getters run on any thread.
  PRInt64 mTotalSize = 0;
  PRUint32 mPieceLength = 0;
  nsCOMPtr<ovIResource> mStatsResource;
  nsCOMPtr<ovIResource> mResource;

  // The orphan check's lock (before both) comes with the chunk checks.
  ovMutex mStateLock OV_ACQUIRED_BEFORE(mBitmapLock);
  ovMutex mBitmapLock;

  nsCOMPtr<ovIFileCache> mReadCache OV_GUARDED_BY(mStateLock);
  nsCOMPtr<ovIFileCache> mWriteCache OV_GUARDED_BY(mStateLock);
  // The map the validity listener was registered with.
  nsCOMPtr<ovIDataValidity> mValidity OV_GUARDED_BY(mStateLock);

  nsCOMPtr<ovIBTBitmap> mHaveBitmap;
  nsCOMPtr<ovIBTBitmap> mFreeBitmap;
  nsCOMPtr<ovIBTBitmap> mOrphanBitmap;
  nsCOMPtr<ovIBTSupermap> mSupermap;
  nsCOMPtr<ovIBTIntMap> mChunkRefMap;
  nsCOMPtr<ovIBTBitmap> mRegionBitmap;

  std::vector<nsCOMPtr<ovIDataTransferProtocolObserver>> mStatusListeners OV_GUARDED_BY(mStateLock);

  std::unique_ptr<ovTorrentSwarm> mSwarm;

  nsCOMPtr<ovITimer> mTimer;
  nsCOMPtr<ovITimerHandle> mTimerHandle;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsRefPtr<ovBitTorrentClient> mBTClient;
  bool mTrackerRegistered OV_GUARDED_BY(mStateLock) = false;
  nsCOMPtr<ovIBTStatistics> mUploadStatistics;
  nsCOMPtr<ovIBTStatistics> mDownloadStatistics;
  nsCString mTrackerURL OV_GUARDED_BY(mStateLock);
  bool mOvelandiTracker = false;
  bool mFirstTick = true;
  ovTorrentContextRules::TickCounters mCounters;
  nsresult mStatus OV_GUARDED_BY(mStateLock) = NS_OK;
  bool mRegionChanged OV_GUARDED_BY(mStateLock) = false;
  bool mCheckRolePending OV_GUARDED_BY(mStateLock) = false;
  std::atomic<bool> mClosing{false};
  bool mClosed = false;
  PRUint8 mTrackerOutcome OV_GUARDED_BY(mStateLock) = 0;
  nsresult mDownloadError OV_GUARDED_BY(mStateLock) = NS_OK;
  PRTime mLastActivity OV_GUARDED_BY(mStateLock) = 0;
};

#endif  // OV_BITTORRENT_SRC_OVTORRENTCONTEXT_H_
