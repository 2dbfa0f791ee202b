/*
 * Runs one torrent's session. Init ties the torrent's description to its caches, chunk bitmaps,
 * swarm and tracker, then starts a timer event that renews itself and drives the periodic work.
 * Each Tick gathers transfer counts, asks the rules which jobs are due and hands them to the
 * swarm. mStateLock covers status, caches and listeners, mBitmapLock the bitmaps; where both are
 * held, mStateLock is taken first. Storage changes arrive through OnValidityChanged and refresh
 * the bitmaps the status getters read. Close only marks the context and leaves the tracker; the
 * next tick runs InternalClose.
 */
#include "bittorrent/src/ovTorrentContext.h"

#include <algorithm>
#include <new>

#include "bittorrent/src/ovBTBitmap.h"
#include "bittorrent/src/ovBTClock.h"
#include "bittorrent/src/ovBTIntMap.h"
#include "bittorrent/src/ovBTMetainfoCheck.h"
#include "bittorrent/src/ovBTStatistics.h"
#include "bittorrent/src/ovBTStatsResource.h"
#include "bittorrent/src/ovBTSupermap.h"
#include "bittorrent/src/ovBitTorrentClient.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovBTErrors.h"
#include "ovITorrentFolderCacheManager.h"
#include "ovLog.h"
#include "plevent.h"
#include "prmem.h"

#define OV_LOG_MODULE "bittorrent"

namespace {
// Set by an event destroyed while it was being posted on this thread: the
// timer destroys what it has taken on, the caller what it has not.
thread_local const void* sDestroyedWhilePosting = nullptr;
}  // namespace

// The PLEvent must stay the first member: the queue hands back a PLEvent pointer, and HandleEvent
// and DestroyEvent cast it straight to Event. The reference in mContext keeps the context alive
// while an event is queued, so a waiting tick alone is enough to hold it.
struct ovTorrentContext::Event {
  PLEvent mEvent;
  ovTorrentContext* mContext;  // one reference, released with the event
  PRUint32 mType;
};

NS_IMPL_ADDREF(ovTorrentContext)
NS_IMPL_RELEASE(ovTorrentContext)
NS_INTERFACE_MAP_BEGIN(ovTorrentContext)
  NS_INTERFACE_MAP_ENTRY(ovITorrentContext)
  NS_INTERFACE_MAP_ENTRY(ovITorrentContextStatus)
  NS_INTERFACE_MAP_ENTRY(ovIDataValidityListener)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovITorrentContext)
NS_INTERFACE_MAP_END

ovTorrentContext::ovTorrentContext() : mSwarm(ovTorrentSwarm::CreateEmpty()) {}

// The swarm can be null here, since SetSwarm accepts a null pointer and Init is where that is
// refused.
ovTorrentContext::~ovTorrentContext() {
  if (mSwarm) mSwarm->ClearTables();
  OV_LOG_DISPOSE(OV_LOG_MODULE, OV_LOG_FLESH);
}

// Replaces the empty swarm the constructor made. It has to come before Init, which starts the
// swarm and registers it with the tracker; a null swarm makes Init fail with
// NS_ERROR_OUT_OF_MEMORY.
void ovTorrentContext::SetSwarm(std::unique_ptr<ovTorrentSwarm> aSwarm) { mSwarm = std::move(aSwarm); }

nsresult ovTorrentContext::RawInfoHash(nsACString& aBytes) {
  NS_ENSURE_TRUE_LOGGED(mInfoHash, "mInfoHash", NS_ERROR_NOT_INITIALIZED);
  PRUint8* raw = nullptr;
  PRUint32 length = 0;
  nsresult rv = mInfoHash->GetRawData(&raw, &length);
  NS_ENSURE_SUCCESS(rv, rv);
  // GetRawData hands over a buffer that is freed here with PR_Free. The length is passed
  // explicitly because a binary hash may contain zero bytes, at which a plain C-string assignment
  // would stop.
  aBytes.Assign(reinterpret_cast<const char*>(raw), length);
  PR_Free(raw);
  return NS_OK;
}

// Builds the session in an order the later steps rely on: sizes are checked before maps are sized
// from them, caches are found before InitStorageState reads their validity map, and the statistics
// exist before the first tick, which uses them without a null check. Any failure returns at once
// and leaves the members set so far in place.
nsresult ovTorrentContext::Init(ovITorrentFile* aTorrent, ovBitTorrentClient* aBTClient) {
  NS_ENSURE_TRUE_LOGGED(aTorrent, "aTorrent", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aBTClient, "aBTClient", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mSwarm, "mSwarm", NS_ERROR_OUT_OF_MEMORY);
  mTorrent = aTorrent;
  mBTClient = aBTClient;
  nsresult rv = mTorrent->GetInfoHash(getter_AddRefs(mInfoHash));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(mInfoHash, "mInfoHash", NS_ERROR_UNEXPECTED);
  rv = mBTClient->GetNetworkContext(getter_AddRefs(mNetworkContext));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mBTClient->GetEventQueue(getter_AddRefs(mEventQueue));
  NS_ENSURE_SUCCESS(rv, rv);
  mTimer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool ovelandiTracker = PR_FALSE;
  rv = mTorrent->GetOvelandiTracker(&ovelandiTracker);
  NS_ENSURE_SUCCESS(rv, rv);
  mOvelandiTracker = ovelandiTracker;

  // The sizes the maps are made of, checked before any resource is made
  // or stored: a torrent's description may come from any peer.
  rv = mTorrent->GetTotalSize(&mTotalSize);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mTorrent->GetPieceLength(&mPieceLength);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 chunkSize = mPieceLength;
  // A zero piece length would be a division by zero wherever an offset is turned into a chunk
  // number.
  NS_ENSURE_TRUE_LOGGED(chunkSize > 0, "chunkSize > 0", NS_ERROR_FAILURE);
  {
    nsCOMPtr<ovIBTBinaryData> pieces;
    rv = mTorrent->GetPieces(getter_AddRefs(pieces));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(pieces, "pieces", NS_ERROR_UNEXPECTED);
    PRUint32 hashBytes = 0;
    rv = pieces->GetSize(&hashBytes);
    NS_ENSURE_SUCCESS(rv, rv);
    // The content is checked as a single file of mTotalSize bytes against the length of the piece
    // hashes. BitTorrent stores a 20-byte SHA-1 hash for each piece, so 1000 bytes in pieces of
    // 300 make 4 pieces and call for 80 hash bytes.
    ovBTMetainfoCheck check;
    rv = check.SetPieceLength(mPieceLength);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = check.AddFile(mTotalSize);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = check.Finish(hashBytes);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  // The two kinds of torrent keep different records. One with the Ovelandi tracker must already
  // have a resource carrying its hash, and the first match is used; the other kind gets a
  // statistics resource, made if need be. Only one of mResource and mStatsResource is set, and
  // GetResource and UpdateStatisticsResource depend on which.
  if (mOvelandiTracker) {
    nsCOMPtr<nsIStorageStream> storage;
    rv = mInfoHash->GetStorageStream(getter_AddRefs(storage));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISimpleEnumerator> files;
    rv = mBTClient->FindResourcesByInfoHash(storage, getter_AddRefs(files));
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool more = PR_FALSE;
    rv = files->HasMoreElements(&more);
    NS_ENSURE_SUCCESS(rv, rv);
    // With no match Init stops here, before any cache is looked up or the tracker is told of the
    // torrent.
    if (!more) return NS_ERROR_NOT_AVAILABLE;
    nsCOMPtr<nsISupports> first;
    rv = files->GetNext(getter_AddRefs(first));
    NS_ENSURE_SUCCESS(rv, rv);
    mResource = do_QueryInterface(first, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    rv = ovBTStatsResource::FindOrCreate(mInfoHash, mTotalSize, getter_AddRefs(mStatsResource));
    NS_ENSURE_SUCCESS(rv, rv);
  }

  {
    nsCString hash;
    rv = RawInfoHash(hash);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovITorrentFolderCacheManager> manager = do_GetService(OV_TORRENTFOLDERCACHEMANAGER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIFileCache> writeCache;
    rv = manager->GetFileCacheByInfoHash(hash, getter_AddRefs(writeCache));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(writeCache, "mWriteCache", NS_ERROR_UNEXPECTED);
    nsCOMPtr<nsISupports> dataCache;
    rv = manager->GetDataCacheByInfoHash(hash, getter_AddRefs(dataCache));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIFileCache> readCache = do_QueryInterface(dataCache, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // The lookups above work on locals, and the lock is taken just to store the finished pair, so
    // GetStorage cannot see one cache without the other.
    ovMutexLock lock(mStateLock);
    mWriteCache = writeCache;
    mReadCache = readCache;
  }

  rv = InitBitmaps();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = InitStorageState();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mSwarm->Start();
  NS_ENSURE_SUCCESS(rv, rv);

  mUploadStatistics = new (std::nothrow) ovBTStatistics();
  NS_ENSURE_TRUE_LOGGED(mUploadStatistics, "mUploadStatistics", NS_ERROR_OUT_OF_MEMORY);
  mDownloadStatistics = new (std::nothrow) ovBTStatistics();
  NS_ENSURE_TRUE_LOGGED(mDownloadStatistics, "mDownloadStatistics", NS_ERROR_OUT_OF_MEMORY);
  // Payload totals carry on from what earlier sessions stored, so the periodic update writes back
  // a continued count and not one restarted from zero. A torrent with the Ovelandi tracker has no
  // such resource and skips this.
  if (mStatsResource) {
    PRInt64 uploaded = 0, downloaded = 0;
    rv = mStatsResource->GetInt64Property(NS_LITERAL_CSTRING("Uploaded"), &uploaded);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStatsResource->GetInt64Property(NS_LITERAL_CSTRING("Downloaded"), &downloaded);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mUploadStatistics->Init(uploaded, 0);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mDownloadStatistics->Init(downloaded, 0);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  rv = mSwarm->AddToTracker(mOvelandiTracker);
  // A torrent the tracker client already knows counts as registered, so this one error code is let
  // through; any other failure ends Init.
  if (rv != OV_ERROR_BT_ALREADY_REGISTERED) NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mStateLock);
    mTrackerRegistered = true;
    mStatus = OV_DOWNLOAD_SUSPENDED;
  }
  // A context starts as a seeder, which GetIsSuspended reports as suspended, in line with the
  // status set above. SetRole changes it later.
  mRole = ROLE_SEEDER;
  // Comes last, because from here on Tick may run on the event queue and needs everything set up
  // above.
  rv = ScheduleTick();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Makes the four bitmaps, the reference map and the supermap for one and the same number of
// chunks. All are built in locals and stored together under mBitmapLock at the end, so a failure
// half way leaves the members as they were and no reader meets a partial set.
nsresult ovTorrentContext::InitBitmaps() {
  NS_ENSURE_TRUE_LOGGED(mTorrent, "mTorrent", NS_ERROR_UNEXPECTED);
  nsRefPtr<ovBTBitmap> free = new (std::nothrow) ovBTBitmap();
  NS_ENSURE_TRUE_LOGGED(free, "mFreeBitmap", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = free->Init(PRUint64(mTotalSize), mPieceLength);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 chunks = 0;
  rv = free->GetNumberOfChunks(&chunks);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTBitmap> have, orphan, region;
  // Cloning the fresh bitmap gives the others the same size and piece length, so one chunk index
  // means the same chunk in each of them.
  rv = free->Clone(getter_AddRefs(have));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = free->Clone(getter_AddRefs(orphan));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = free->Clone(getter_AddRefs(region));
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovBTIntMap> refs = new (std::nothrow) ovBTIntMap();
  NS_ENSURE_TRUE_LOGGED(refs, "mChunkRefMap", NS_ERROR_OUT_OF_MEMORY);
  rv = refs->Init(chunks);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovBTSupermap> supermap = new (std::nothrow) ovBTSupermap();
  NS_ENSURE_TRUE_LOGGED(supermap, "mSupermap", NS_ERROR_OUT_OF_MEMORY);
  rv = supermap->Init(chunks);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mBitmapLock);
  mFreeBitmap = free.get();
  mHaveBitmap = have;
  mOrphanBitmap = orphan;
  mRegionBitmap = region;
  mChunkRefMap = refs.get();
  mSupermap = supermap.get();
  return NS_OK;
}

// Fills the bitmaps from the validity map of the write cache and then listens for changes. Needs
// InitBitmaps to have run, as it uses the bitmaps without a null check. The region bitmap is not
// filled here.
nsresult ovTorrentContext::InitStorageState() {
  nsCOMPtr<ovIFileCache> writeCache;
  {
    ovMutexLock lock(mStateLock);
    writeCache = mWriteCache;
  }
  nsCOMPtr<ovIDataValidity> map;
  nsresult rv = writeCache->SetValidityMapFile(getter_AddRefs(map));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(map, "map", NS_ERROR_UNEXPECTED);
  // The map's lock before ours: no range changes between the three reads.
  nsCOMPtr<nsISupports> mapLock;
  // The wrapper lives until the function returns, so the lock also spans AddListener below: a
  // range cannot change after the bitmaps were read and before this context is told of changes.
  rv = map->GetLockWrapper(getter_AddRefs(mapLock));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mBitmapLock);
    rv = mHaveBitmap->InitFromValidity(map, ovIDataValidity::STATE_VALIDATED);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mFreeBitmap->InitFromValidity(map, ovIDataValidity::STATE_FREE);
    NS_ENSURE_SUCCESS(rv, rv);
    // An orphan chunk is one whose data is marked downloaded but not validated.
    rv = mOrphanBitmap->InitFromValidity(map, ovIDataValidity::STATE_DOWNLOADED);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // From here the map and the context refer to each other; InternalClose breaks that ring with
  // RemoveListener.
  rv = map->AddListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mStateLock);
  mValidity = map;
  return NS_OK;
}

void* ovTorrentContext::HandleEvent(PLEvent* aEvent) {
  auto* event = reinterpret_cast<Event*>(aEvent);
  event->mContext->OnEvent(event->mType);
  return nullptr;
}

// Runs for handled events and for those that could not be posted. It notes the event's address for
// ScheduleTick, which only compares it and never follows it, then gives up the event's reference;
// that may be the last one and destroy the context.
void ovTorrentContext::DestroyEvent(PLEvent* aEvent) {
  auto* event = reinterpret_cast<Event*>(aEvent);
  sDestroyedWhilePosting = event;
  NS_RELEASE(event->mContext);
  delete event;
}

void ovTorrentContext::OnEvent(PRUint32 aType) {
  switch (aType) {
    case EVENT_TICK:
      Tick();
      break;
    case EVENT_CHECK_ROLE: {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Handling CheckRole event");
      {
        ovMutexLock lock(mStateLock);
        // Cleared before CheckRole runs, so a request made during the check posts a new event and
        // is not lost.
        mCheckRolePending = false;
        if (mClosing) return;
      }
      mSwarm->CheckRole();
      break;
    }
    // The selector starts its orphan checks itself.
    default:
      break;
  }
}

// Queues an event for the context's thread. On success the queue owns the event and its reference;
// on failure ownership stays here, so the event is destroyed before the error is returned.
nsresult ovTorrentContext::PostEvent(PRUint32 aType) {
  NS_ENSURE_TRUE_LOGGED(mEventQueue, "mEventQueue", NS_ERROR_NOT_INITIALIZED);
  auto* event = new (std::nothrow) Event();
  NS_ENSURE_TRUE_LOGGED(event, "event", NS_ERROR_OUT_OF_MEMORY);
  event->mContext = this;
  NS_ADDREF(event->mContext);
  event->mType = aType;
  PL_InitEvent(&event->mEvent, this, &HandleEvent, &DestroyEvent);
  nsresult rv = mEventQueue->PostEvent(&event->mEvent);
  if (NS_FAILED(rv)) {
    PL_DestroyEvent(&event->mEvent);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Keeps at most one role check queued, however often it is called, and posts none once the context
// is closing.
nsresult ovTorrentContext::PostCheckRoleEvent() {
  ovMutexLock lock(mStateLock);
  if (mCheckRolePending || mClosing) return NS_OK;
  nsresult rv = PostEvent(EVENT_CHECK_ROLE);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set after posting, yet the handler cannot get in between: it clears the flag under mStateLock,
  // which is held here until return. A failed post leaves the flag unset, so the next call tries
  // again.
  mCheckRolePending = true;
  return NS_OK;
}

nsresult ovTorrentContext::GetHandshakeTorrent(ovBTHandshakeTorrent** aTorrent) {
  NS_ENSURE_TRUE(aTorrent, NS_ERROR_INVALID_ARG);
  *aTorrent = nullptr;
  if (mClosing) return OV_ERROR_BT_CLOSING;
  return mSwarm->GetHandshakeTorrent(aTorrent);
}

PRUint8 ovTorrentContext::TrackerOutcome() {
  ovMutexLock lock(mStateLock);
  return mTrackerOutcome;
}

// Copies the wanted pointers under one lock, so they belong together; a null argument skips that
// one. Callers must expect null results before Init has stored the caches and after InternalClose
// has taken them out.
void ovTorrentContext::GetStorage(nsCOMPtr<ovIFileCache>* aRead, nsCOMPtr<ovIFileCache>* aWrite,
                                  nsCOMPtr<ovIDataValidity>* aMap) {
  ovMutexLock lock(mStateLock);
  if (aRead) *aRead = mReadCache;
  if (aWrite) *aWrite = mWriteCache;
  if (aMap) *aMap = mValidity;
}

// Arms one tick. The timer does not repeat: Tick calls this again at its end, so a tick that does
// not reschedule is the last one.
nsresult ovTorrentContext::ScheduleTick() {
  NS_ENSURE_TRUE_LOGGED(mTimer, "mTimer", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(mEventQueue, "mEventQueue", NS_ERROR_NOT_INITIALIZED);
  auto* event = new (std::nothrow) Event();
  NS_ENSURE_TRUE_LOGGED(event, "event", NS_ERROR_OUT_OF_MEMORY);
  event->mContext = this;
  NS_ADDREF(event->mContext);
  event->mType = EVENT_TICK;
  PL_InitEvent(&event->mEvent, this, &HandleEvent, &DestroyEvent);
  // The old handle belongs to the tick that has already fired, so it is dropped before a new one
  // is asked for. If posting fails, no stale handle is left for InternalClose to cancel.
  mTimerHandle = nullptr;
  nsCOMPtr<ovITimerHandle> handle;
  sDestroyedWhilePosting = nullptr;
  nsresult rv = mTimer->PostEventDelayed(kTickDelay, mEventQueue, &event->mEvent, getter_AddRefs(handle));
  if (NS_FAILED(rv)) {
    // A failed delayed post may or may not have destroyed the event already. DestroyEvent leaves
    // the address behind when it ran on this thread, and only an event not destroyed that way is
    // destroyed here; without the comparison it could be freed twice.
    if (sDestroyedWhilePosting != event) PL_DestroyEvent(&event->mEvent);
    sDestroyedWhilePosting = nullptr;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mTimerHandle = handle;
  return NS_OK;
}

// One round of periodic work. Counts are collected first, so the statistics resource and the
// swarm's jobs see this tick's figures. The running event holds a reference, so the context
// outlives its own InternalClose.
void ovTorrentContext::Tick() {
  // This is where a Close from any thread takes effect. Returning without rescheduling ends the
  // chain of ticks and with it the references the tick events hold.
  if (mClosing) {
    InternalClose();
    return;
  }
  if (mFirstTick) {
    mFirstTick = false;
    // The orphan check waits for the first tick because Init leaves the role at seeder; a caller
    // has until now to make the context a leecher.
    if (mRole == ROLE_LEECHER) mSwarm->StartOrphanCheck();
  }
  CollectTransferStatistics();
  const ovTorrentContextRules::TickJobs jobs = ovTorrentContextRules::Tick(mCounters);
  if (jobs.mUpdateStatistics) UpdateStatisticsResource();
  if (jobs.mPeersMaintenance) mSwarm->PeersMaintenance();
  if (jobs.mChoker) {
    if (mRole == ROLE_LEECHER)
      mSwarm->LeecherChoker();
    else if (mRole == ROLE_SEEDER)
      mSwarm->SeederChoker();
  }
  if (jobs.mChunkMaintenance) mSwarm->ChunkMaintenance();
  if (mRole == ROLE_LEECHER) mSwarm->RequestMoreData();
  // Without another tick nothing would notice mClosing later on, so the context has to be torn
  // down right here.
  if (NS_FAILED(ScheduleTick())) {
    mClosing = true;
    InternalClose();
  }
}

// Takes the bytes moved since the last collection from the swarm and adds them to both statistics.
// An error on the way also skips the status update at the end, which is then left to the next
// tick.
nsresult ovTorrentContext::CollectTransferStatistics() {
  const PRTime now = ovBTClock::Get()->Now();
  ovTorrentSwarm::Transfer transfer;
  nsresult rv = mSwarm->CollectTransfers(now, transfer);
  NS_ENSURE_SUCCESS(rv, rv);
  // The swarm counts in 64 bits, the statistics take 32. A larger count is capped and does not
  // wrap: 5000000000 becomes 4294967295, where a plain cast would give 705032704.
  auto clamp = [](PRUint64 aValue) { return PRUint32(std::min<PRUint64>(aValue, PR_UINT32_MAX)); };
  rv = mUploadStatistics->AddData(now, clamp(transfer.mPayloadSent), clamp(transfer.mOverheadSent));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mDownloadStatistics->AddData(now, clamp(transfer.mPayloadReceived), clamp(transfer.mOverheadReceived));
  NS_ENSURE_SUCCESS(rv, rv);
  // Torrents with the Ovelandi tracker stay out of the engine-wide count. The sample is payload
  // only and puts received before sent.
  if (!mOvelandiTracker) {
    rv = mBTClient->AddTransferSample(now, clamp(transfer.mPayloadReceived), clamp(transfer.mPayloadSent));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  UpdateDownloadStatus(transfer.mDataFlowing);
  return NS_OK;
}

// Works out the status in three stages: the rules decide under mStateLock, the torrent's name is
// fetched without it, and the new status is stored under it again before the listeners are told.
void ovTorrentContext::UpdateDownloadStatus(bool aDataFlowing) {
  ovTorrentContextRules::StatusInput input;
  input.mDataFlowing = aDataFlowing;
  input.mPeersKnown = mSwarm->KnownPeers() > 0;
  input.mSeeder = mRole != ROLE_LEECHER;
  input.mProductTracker = mOvelandiTracker;
  input.mNow = ovBTClock::Get()->Now();
  bool changed = false;
  nsresult status = NS_OK;
  {
    ovMutexLock lock(mStateLock);
    // A download the storage ended stays ended.
    if (NS_FAILED(mDownloadError)) return;
    input.mStatus = mStatus;
    input.mRegionChanged = mRegionChanged;
    input.mTrackerOutcome = mTrackerOutcome;
    input.mLastActivity = mLastActivity;
    PRTime lastActivity = mLastActivity;
    // The rules get a snapshot and write to locals; the members are touched only after a change
    // has been reported.
    ovTorrentContextRules::UpdateStatus(input, &changed, &status, &lastActivity);
    if (!changed) return;
    mRegionChanged = false;
    mLastActivity = lastActivity;
  }
  nsCString name;
  mTorrent->GetName(name);
  std::vector<nsCOMPtr<ovIDataTransferProtocolObserver>> listeners;
  {
    ovMutexLock lock(mStateLock);
    // The lock was let go in between, so the status is compared afresh; listeners hear nothing
    // when it already has this value.
    if (status == mStatus) return;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Download status changed to 0x%08x, torrent name %s", unsigned(status),
                name.get());
    mStatus = status;
    listeners = mStatusListeners;
  }
  // Calls go to a copy of the list with no lock held, so a listener may add or remove listeners,
  // or ask for the status, from inside the call. One removed after the copy was made can still get
  // this call.
  for (auto& listener : listeners) listener->OnStateChange(nullptr, nullptr, status, NS_OK);
}

// Writes the current totals to the statistics resource, and does nothing for a torrent without
// one. InternalClose calls it while holding mStateLock and the getters below take mBitmapLock, so
// code holding mBitmapLock must not go on to take mStateLock.
nsresult ovTorrentContext::UpdateStatisticsResource() {
  if (!mStatsResource) return NS_OK;
  ovBTStatsResource::Counters counters;
  nsresult rv = GetDataUploaded(&counters.mUploaded);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = GetDataDownloaded(&counters.mDownloaded);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = GetDataToDownload(&counters.mBytesLeft);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = GetHaveChunks(&counters.mCompleteChunks);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovBTStatsResource::Update(mStatsResource, counters, PRUint64(mTotalSize), nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Can be called from any thread, as it leaves peers, tables and caches alone: it sets mClosing,
// and the next tick does the teardown.
nsresult ovTorrentContext::Close() {
  ovMutexLock lock(mStateLock);
  mClosing = true;
  // A second close has nothing left to withdraw.
  if (!mTrackerRegistered) return NS_OK;
  nsresult rv = mSwarm->RemoveFromTracker();
  NS_ENSURE_SUCCESS(rv, rv);
  // Reached only when the withdrawal worked; after a failure the flag stays set, so calling Close
  // again tries once more.
  mTrackerRegistered = false;
  return NS_OK;
}

void ovTorrentContext::InternalClose() {
  // Run on the event queue's thread only; a second run finds nothing to do.
  if (mClosed) return;
  mClosed = true;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "InternalClose called");
  mClosing = true;
  mSwarm->DisconnectEveryPeer();
  mSwarm->ClearTables();
  nsCOMPtr<ovIDataValidity> validity;
  nsCOMPtr<ovIFileCache> readCache, writeCache;
  {
    ovMutexLock lock(mStateLock);
    // Taken out under the lock, let go outside it: the last reference to a
    // folder cache closes its files.
    validity = std::move(mValidity);
    readCache = std::move(mReadCache);
    writeCache = std::move(mWriteCache);
    if (mTimerHandle) {
      mTimerHandle->Cancel();
      mTimerHandle = nullptr;
    }
    // The last totals are written here, since no further tick will do it. The call needs the
    // statistics and bitmaps, which this method leaves in place.
    UpdateStatisticsResource();
  }
  // The map holds the context as its listener: the ring ends here.
  if (validity) validity->RemoveListener(this);
}

NS_IMETHODIMP ovTorrentContext::HasInterestedPeers(PRBool* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aResult", NS_ERROR_INVALID_ARG);
  *aResult = PR_FALSE;
  return mSwarm->HasInterestedPeers(aResult);
}

void ovTorrentContext::SetRole(PRUint32 aRole) { mRole = aRole; }

void ovTorrentContext::SetTrackerOutcome(PRUint8 aOutcome) {
  ovMutexLock lock(mStateLock);
  // The activity clock starts when an outcome is set while the stored one is still 0; replacing a
  // later outcome leaves mLastActivity alone.
  if (mTrackerOutcome == 0) mLastActivity = ovBTClock::Get()->Now();
  mTrackerOutcome = aOutcome;
}

// Ends the download for good with a storage error. The first error wins: later ones, success codes
// and calls on a closing context are ignored, and the stored error keeps UpdateDownloadStatus from
// changing the status again. Listeners are called on a copy of the list, outside the lock.
void ovTorrentContext::EndDownload(nsresult aError) {
  if (NS_SUCCEEDED(aError)) return;
  std::vector<nsCOMPtr<ovIDataTransferProtocolObserver>> listeners;
  {
    ovMutexLock lock(mStateLock);
    if (NS_FAILED(mDownloadError) || mClosing) return;
    mDownloadError = aError;
    mStatus = OV_DOWNLOAD_IDLE;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Download ended: the storage refused data (0x%08x)", unsigned(aError));
    listeners = mStatusListeners;
  }
  for (auto& listener : listeners) listener->OnStateChange(nullptr, nullptr, OV_DOWNLOAD_IDLE, aError);
}

// Leaves a mark for the next tick: UpdateDownloadStatus passes it to the rules and clears it once
// they report a change.
void ovTorrentContext::RegionChanged() {
  ovMutexLock lock(mStateLock);
  mRegionChanged = true;
  mLastActivity = ovBTClock::Get()->Now();
}

// ovITorrentContext

NS_IMETHODIMP ovTorrentContext::GetDataRequestService(nsISupports** aDataRequestService) {
  NS_ENSURE_TRUE_LOGGED(aDataRequestService, "aDataRequestService", NS_ERROR_INVALID_ARG);
  *aDataRequestService = nullptr;
  return NS_ERROR_NO_INTERFACE;
}

NS_IMETHODIMP ovTorrentContext::GetPeerManagementService(nsISupports** aPeerManagementService) {
  NS_ENSURE_TRUE_LOGGED(aPeerManagementService, "aPeerManagementService", NS_ERROR_INVALID_ARG);
  *aPeerManagementService = nullptr;
  if (mClosing) return OV_ERROR_BT_CLOSING;
  return mSwarm->GetPeerManagementService(aPeerManagementService);
}

NS_IMETHODIMP ovTorrentContext::GetNetworkContext(ovINetworkContext** aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  NS_ADDREF(*aNetworkContext = mNetworkContext);
  return NS_OK;
}

NS_IMETHODIMP ovTorrentContext::GetEventQueue(nsIEventQueue** aEventQueue) {
  NS_ENSURE_TRUE_LOGGED(aEventQueue, "aEventQueue", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mEventQueue, "mEventQueue", NS_ERROR_NOT_INITIALIZED);
  NS_ADDREF(*aEventQueue = mEventQueue);
  return NS_OK;
}

NS_IMETHODIMP ovTorrentContext::GetPeerID(ovIBTBinaryData** aPeerID) {
  NS_ENSURE_TRUE_LOGGED(aPeerID, "aPeerID", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mBTClient, "mBTClient", NS_ERROR_NOT_INITIALIZED);
  return mBTClient->GetPeerID(aPeerID);
}

NS_IMETHODIMP ovTorrentContext::GetTorrent(ovITorrentFile** aTorrent) {
  NS_ENSURE_TRUE_LOGGED(aTorrent, "aTorrent", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mTorrent, "mTorrent", NS_ERROR_NOT_INITIALIZED);
  NS_ADDREF(*aTorrent = mTorrent);
  return NS_OK;
}

// A URL set with SetTrackerURL wins over the one in the torrent; setting an empty string brings
// the torrent's own back.
NS_IMETHODIMP ovTorrentContext::GetTrackerURL(nsACString& aTrackerURL) {
  {
    ovMutexLock lock(mStateLock);
    if (!mTrackerURL.IsEmpty()) {
      aTrackerURL.Assign(mTrackerURL);
      return NS_OK;
    }
  }
  NS_ENSURE_TRUE_LOGGED(mTorrent, "mTorrent", NS_ERROR_NOT_INITIALIZED);
  return mTorrent->GetTrackerURL(aTrackerURL);
}

NS_IMETHODIMP ovTorrentContext::SetTrackerURL(const nsACString& aTrackerURL) {
  ovMutexLock lock(mStateLock);
  mTrackerURL.Assign(aTrackerURL);
  return NS_OK;
}

NS_IMETHODIMP ovTorrentContext::GetIsSuspended(PRBool* aIsSuspended) {
  NS_ENSURE_TRUE_LOGGED(aIsSuspended, "aIsSuspended", NS_ERROR_INVALID_ARG);
  *aIsSuspended = mRole == ROLE_SEEDER ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Only torrents with the Ovelandi tracker have a resource; for the others this returns
// NS_ERROR_NOT_AVAILABLE with the result set to null.
NS_IMETHODIMP ovTorrentContext::GetResource(ovIResource** aResource) {
  NS_ENSURE_TRUE_LOGGED(aResource, "aResource", NS_ERROR_INVALID_ARG);
  *aResource = nullptr;
  NS_ENSURE_TRUE_LOGGED(mResource, "mResource", NS_ERROR_NOT_AVAILABLE);
  NS_ADDREF(*aResource = mResource);
  return NS_OK;
}

NS_IMETHODIMP ovTorrentContext::GetDataUploaded(PRUint64* aDataUploaded) {
  NS_ENSURE_TRUE_LOGGED(aDataUploaded, "aDataUploaded", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mUploadStatistics, "mUploadStatistics", NS_ERROR_UNEXPECTED);
  return mUploadStatistics->GetTotal(ovIBTStatistics::KIND_PAYLOAD, aDataUploaded);
}

NS_IMETHODIMP ovTorrentContext::GetDataDownloaded(PRUint64* aDataDownloaded) {
  NS_ENSURE_TRUE_LOGGED(aDataDownloaded, "aDataDownloaded", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mDownloadStatistics, "mDownloadStatistics", NS_ERROR_UNEXPECTED);
  return mDownloadStatistics->GetTotal(ovIBTStatistics::KIND_PAYLOAD, aDataDownloaded);
}

// Counts whole validated chunks, so a partly loaded chunk is still owed in full. The three figures
// are read under one lock to match each other.
NS_IMETHODIMP ovTorrentContext::GetDataToDownload(PRUint64* aDataToDownload) {
  NS_ENSURE_TRUE_LOGGED(aDataToDownload, "aDataToDownload", NS_ERROR_INVALID_ARG);
  PRUint32 valid = 0, chunks = 0;
  PRBool last = PR_FALSE;
  {
    ovMutexLock lock(mBitmapLock);
    NS_ENSURE_TRUE_LOGGED(mHaveBitmap, "mHaveBitmap", NS_ERROR_NOT_INITIALIZED);
    nsresult rv = mHaveBitmap->GetNumberOfValidChunks(&valid);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mHaveBitmap->GetNumberOfChunks(&chunks);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(chunks > 0, "numberOfChunks", NS_ERROR_UNEXPECTED);
    // The last chunk may be short, so the count alone does not give the bytes. With 1000 bytes in
    // pieces of 300 the fourth chunk holds 100: two valid chunks are 600 bytes, leaving 400, or
    // with the last one among them 400 bytes, leaving 600.
    rv = mHaveBitmap->IsChunkValid(chunks - 1, &last);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return ovTorrentContextRules::DataToDownload(PRUint64(mTotalSize), mPieceLength, valid, chunks, last,
                                               aDataToDownload);
}

NS_IMETHODIMP ovTorrentContext::GetStatus(nsresult* aStatus) {
  NS_ENSURE_TRUE_LOGGED(aStatus, "aStatus", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mStateLock);
  *aStatus = mStatus;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentContext::OnProductPacket(const nsACString& aPeerID, ovIBencodedDictionary* aPacket) {
  if (mClosing) return OV_ERROR_BT_CLOSING;
  return mSwarm->OnProductPacket(aPeerID, aPacket);
}

// A listener added twice is stored twice and called twice. The allocation failure is caught so
// that no exception leaves an interface method.
NS_IMETHODIMP ovTorrentContext::AddStatusListener(ovIDataTransferProtocolObserver* aListener) {
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mStateLock);
  if (mClosing) return OV_ERROR_BT_CLOSING;
  try {
    mStatusListeners.emplace_back(aListener);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// Removes the first entry for the listener, so one added twice needs two calls.
NS_IMETHODIMP ovTorrentContext::RemoveStatusListener(ovIDataTransferProtocolObserver* aListener) {
  nsCOMPtr<ovIDataTransferProtocolObserver> removed;
  ovMutexLock lock(mStateLock);
  if (mClosing) return OV_ERROR_BT_CLOSING;
  auto found = std::find(mStatusListeners.begin(), mStatusListeners.end(), aListener);
  if (found == mStatusListeners.end()) return NS_ERROR_NOT_AVAILABLE;
  removed = std::move(*found);
  mStatusListeners.erase(found);
  // The removed reference is let go after the lock: it may be the listener's last, and its
  // destructor could call back into this context.
  lock.Unlock();
  return NS_OK;
}

NS_IMETHODIMP ovTorrentContext::AddRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) {
  if (mClosing) return OV_ERROR_BT_CLOSING;
  return mSwarm->AddRegionOfInterest(aOffset, aLength);
}

NS_IMETHODIMP ovTorrentContext::RemoveRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) {
  if (mClosing) return OV_ERROR_BT_CLOSING;
  return mSwarm->RemoveRegionOfInterest(aOffset, aLength);
}

// ovITorrentContextStatus

NS_IMETHODIMP ovTorrentContext::GetTCStatus(PRUint32* aTCStatus) {
  NS_ENSURE_TRUE_LOGGED(aTCStatus, "aTCStatus", NS_ERROR_INVALID_ARG);
  *aTCStatus = mRole == ROLE_LEECHER ? 1 : 3;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentContext::GetTCStatusText(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovTorrentContext::GetTCRole(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovTorrentContext::GetTCError(nsresult*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovTorrentContext::GetTotalBytes(PRUint64* aTotalBytes) {
  NS_ENSURE_TRUE_LOGGED(aTotalBytes, "aTotalBytes", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mTorrent, "mTorrent", NS_ERROR_NOT_INITIALIZED);
  *aTotalBytes = PRUint64(mTotalSize);
  return NS_OK;
}

// Derived from GetDataToDownload, so it counts validated chunks only and can stay still while data
// is arriving for a chunk not yet complete.
NS_IMETHODIMP ovTorrentContext::GetHaveBytes(PRUint64* aHaveBytes) {
  NS_ENSURE_TRUE_LOGGED(aHaveBytes, "aHaveBytes", NS_ERROR_INVALID_ARG);
  PRUint64 total = 0, left = 0;
  nsresult rv = GetTotalBytes(&total);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = GetDataToDownload(&left);
  NS_ENSURE_SUCCESS(rv, rv);
  *aHaveBytes = total - left;
  return NS_OK;
}

// Asks for KIND_ALL where GetDataDownloaded asks for KIND_PAYLOAD, so the rate and the growth of
// the total need not agree. GetUploadRate does the same.
NS_IMETHODIMP ovTorrentContext::GetDownloadRate(PRUint32* aDownloadRate) {
  NS_ENSURE_TRUE_LOGGED(aDownloadRate, "aDownloadRate", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mDownloadStatistics, "mDownloadStatistics", NS_ERROR_NOT_INITIALIZED);
  return mDownloadStatistics->GetRate(3, ovIBTStatistics::KIND_ALL, ovIBTStatistics::REFERENCE_NOW, aDownloadRate);
}

NS_IMETHODIMP ovTorrentContext::GetUploadRate(PRUint32* aUploadRate) {
  NS_ENSURE_TRUE_LOGGED(aUploadRate, "aUploadRate", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mUploadStatistics, "mUploadStatistics", NS_ERROR_NOT_INITIALIZED);
  return mUploadStatistics->GetRate(3, ovIBTStatistics::KIND_ALL, ovIBTStatistics::REFERENCE_NOW, aUploadRate);
}

// The same figure as GetDataDownloaded; no separate session count is kept here, and the upload
// side works alike.
NS_IMETHODIMP ovTorrentContext::GetSessionDownloaded(PRUint64* aSessionDownloaded) {
  return GetDataDownloaded(aSessionDownloaded);
}

NS_IMETHODIMP ovTorrentContext::GetSessionUploaded(PRUint64* aSessionUploaded) {
  return GetDataUploaded(aSessionUploaded);
}

NS_IMETHODIMP ovTorrentContext::GetTotalChunks(PRUint32* aTotalChunks) {
  NS_ENSURE_TRUE_LOGGED(aTotalChunks, "aTotalChunks", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mBitmapLock);
  NS_ENSURE_TRUE_LOGGED(mHaveBitmap, "mHaveBitmap", NS_ERROR_NOT_INITIALIZED);
  return mHaveBitmap->GetNumberOfChunks(aTotalChunks);
}

NS_IMETHODIMP ovTorrentContext::GetHaveChunks(PRUint32* aHaveChunks) {
  NS_ENSURE_TRUE_LOGGED(aHaveChunks, "aHaveChunks", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mBitmapLock);
  NS_ENSURE_TRUE_LOGGED(mHaveBitmap, "mHaveBitmap", NS_ERROR_NOT_INITIALIZED);
  return mHaveBitmap->GetNumberOfValidChunks(aHaveChunks);
}

NS_IMETHODIMP ovTorrentContext::GetPeersKnown(PRUint32* aPeersKnown) {
  NS_ENSURE_TRUE_LOGGED(aPeersKnown, "aPeersKnown", NS_ERROR_INVALID_ARG);
  *aPeersKnown = mSwarm->KnownPeers();
  return NS_OK;
}

NS_IMETHODIMP ovTorrentContext::GetPeersConnected(PRUint32* aPeersConnected) {
  NS_ENSURE_TRUE_LOGGED(aPeersConnected, "aPeersConnected", NS_ERROR_INVALID_ARG);
  *aPeersConnected = mSwarm->Connections();
  return NS_OK;
}

// The supermap is guarded by mBitmapLock like the bitmaps.
NS_IMETHODIMP ovTorrentContext::GetAvailability(PRUint32* aAvailability) {
  NS_ENSURE_TRUE_LOGGED(aAvailability, "aAvailability", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mBitmapLock);
  NS_ENSURE_TRUE_LOGGED(mSupermap, "mSupermap", NS_ERROR_NOT_INITIALIZED);
  return mSupermap->GetAvailability(aAvailability);
}

// ovIDataValidityListener

NS_IMETHODIMP ovTorrentContext::OnValidityChanged(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength,
                                                  PRUint32 aState) {
  if (mClosing) return NS_OK;
  NS_ENSURE_TRUE(aValidity, NS_ERROR_INVALID_ARG);
  // The status getters read these bitmaps on any thread; the swarm's own
  // copies follow on the context's queue.
  if (aLength > 0 && mPieceLength > 0) {
    const PRUint64 end = aOffset + aLength;
    // The first test turns away a range whose end wraps past 64 bits, the second one that starts
    // beyond the content.
    if (end > aOffset && aOffset < PRUint64(mTotalSize)) {
      const PRUint64 first = aOffset / mPieceLength;
      // The end is exclusive, hence the minus one. In pieces of 300, offset 250 with length 100
      // ends at 350 and touches chunks 0 and 1.
      PRUint64 last = (end - 1) / mPieceLength;
      const PRUint64 chunks = (PRUint64(mTotalSize) + mPieceLength - 1) / mPieceLength;
      // A range may reach past the content. With 1000 bytes there are (1000 + 299) / 300 = 4
      // chunks; offset 900 with length 500 gives 1399 / 300 = 4, which is cut back to 3, the last
      // valid index.
      last = std::min<PRUint64>(last, chunks - 1);
      ovMutexLock lock(mBitmapLock);
      for (PRUint64 i = first; i <= last; ++i) {
        PRUint32 state = 0;
        // The state is asked for each whole chunk and not taken from aState, because the changed
        // range may cover only part of a chunk.
        nsresult rv = aValidity->GetPieceState(mPieceLength, PRUint32(i), &state);
        NS_ENSURE_SUCCESS(rv, rv);
        // All three bits are written each time, so a chunk that leaves one state is cleared in
        // that bitmap as it is set in another.
        mHaveBitmap->SetChunkValid(PRUint32(i), state == ovIDataValidity::STATE_VALIDATED);
        mFreeBitmap->SetChunkValid(PRUint32(i), state == ovIDataValidity::STATE_FREE);
        mOrphanBitmap->SetChunkValid(PRUint32(i), state == ovIDataValidity::STATE_DOWNLOADED);
      }
    }
  }
  return mSwarm->OnValidityChanged(aValidity, aOffset, aLength, aState);
}
