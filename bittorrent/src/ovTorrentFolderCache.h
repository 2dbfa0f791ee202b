// The data cache of a torrent whose data is not one resource's own file:
// the torrent's files, in the order of the "TorrentInfo"'s
// "TorrentFileInfo" children, seen as one run of bytes through
// ovIFileCache. Each file keeps a file cache of its own, made by the file
// cache creator, whose validity is a window of the one torrent map. The map
// is kept in "<40 lower-case hex of the info hash>.torrentparts" below
// "ovelandi_download_temp_directory" (made 0700 when missing) as a
// FileValidity document. Made and initialised by the torrent folder cache
// manager; any thread.
//
// Locks, in the order a thread may take them: the torrent map's data lock
// (its lock wrapper: the map tells the folder cache of changes under it),
// mLock (every member), the file caches' own locks, the map's inner locks,
// mStreamLock (what the multiplexed stream opener and the stream roots
// serialise on; GetLock answers it), the file caches' stream locks. So the
// folder cache takes the data lock, and calls file caches that take it,
// only without mLock, except in its build, before anything that changes
// the map under that lock can reach it.
// mValidityLock guards only the map pointer: a file cache setting its
// validity up under its own lock asks for its window without mLock.
// Observers, listeners and the timer are never called under mLock.
//
// The file caches reach the folder cache only through weak forwarders and
// a window maker that holds the map itself: a file cache keeps working on
// its window when the folder cache is gone, and the folder cache dies when
// its users let go of it. Maps of one .torrentparts file are shared while
// any is alive, so two folder caches of one torrent never save over each
// other.
//
// Before each save of the map, the file caches' data is made durable
// (ovIFileCacheDataSync), so a saved map never validates bytes a power cut
// could lose.
//
// A saved map that cannot be read, or whose length is not the torrent's,
// is set aside ("<file>.corrupt"), logged once, and the map is rebuilt
// from the files' level-3 validation, as when the recorded map file is
// gone.
#ifndef OV_BITTORRENT_SRC_OVTORRENTFOLDERCACHE_H_
#define OV_BITTORRENT_SRC_OVTORRENTFOLDERCACHE_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "nsILocalFile.h"
#include "nsString.h"
#include "ovIAutoLockWrapper.h"
#include "ovIDataValidity.h"
#include "ovIDataValidityListener.h"
#include "ovIFileCache.h"
#include "ovIFileCacheObserver.h"
#include "ovIInputStreamSynchronizer.h"
#include "ovILocalDataCacheManager.h"
#include "ovIMultiplexedStreamOpener.h"
#include "ovIOutputStreamSynchronizer.h"
#include "ovIResource.h"
#include "ovITemporaryFileCache.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovTorrentFolderCache final : public ovIFileCache,
                                   public ovIAutoLockWrapper,
                                   public ovIDataValidityListener,
                                   public ovITimerCallback,
                                   public ovIFileCacheObserver,
                                   public ovIDataValidityProvider,
                                   public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_DECL_OVIFILECACHE
  OV_DECL_OVIAUTOLOCKWRAPPER
  OV_DECL_OVIDATAVALIDITYLISTENER
  OV_DECL_OVITIMERCALLBACK
  OV_DECL_OVIFILECACHEOBSERVER
  OV_DECL_OVIDATAVALIDITYPROVIDER

  ovTorrentFolderCache();

  // Once, by the manager: reads the torrent information (made by the
  // BitTorrent client when it has no "InfoHash" yet), finds or makes the
  // torrent's local information and builds the parts, handing each file
  // cache to aCollector. NS_ERROR_INVALID_POINTER for a null resource.
  nsresult Init(ovIResource* aResource, ovIDataCacheCollector* aCollector);

  // Milliseconds from PlanFlush to the map's save.
  static constexpr PRUint32 kFlushDelay = 5000;
  static constexpr PRUint32 kFolderMode = 0700;
  static constexpr const char* kMapExtension = ".torrentparts";
  // The level at which the files are checked when the map is rebuilt.
  static constexpr PRUint32 kRebuildLevel = 3;

  // Makes aValidity (not initialised) the map of aTotal bytes kept in
  // aFile: loaded when the file holds a map of that length, else all
  // free. *aRebuild tells that a saved map was set aside (unreadable, or
  // of another length) and the files must say what is present. Other
  // failures of the load are returned. Shared with the fuzz target.
  static nsresult LoadMap(ovIDataValidity* aValidity, nsILocalFile* aFile, PRUint64 aTotal, bool* aRebuild);

  // The window context of a file: a supports-array of two
  // supports-PRUint64, the file's offset and its size.
  static nsresult MakeRangeContext(PRUint64 aOffset, PRUint64 aSize, nsISupports** aResult);
  static nsresult ReadRangeContext(nsISupports* aContext, PRUint64* aOffset, PRUint64* aSize);

 private:
  ~ovTorrentFolderCache() override;

  struct FileEntry {
    nsCString mHash;
    PRInt64 mSize;
    nsCString mInfix;
  };

  nsresult ReadInfoHash(nsACString& aHash) OV_REQUIRES(mLock);
  nsresult FindLocalInfo(const nsACString& aInfoHash) OV_REQUIRES(mLock);
  nsresult BuildParts() OV_REQUIRES(mLock);
  nsresult ReadFiles(std::vector<FileEntry>& aFiles) OV_REQUIRES(mLock);
  nsresult GetMapFile(nsILocalFile** aResult) OV_REQUIRES(mLock);
  nsresult AddFile(const FileEntry& aFile, PRUint64 aOffset, ovIFileCacheCreator* aCreator, ovIFileCache** aResult)
      OV_REQUIRES(mLock);
  // The map validates all of [aOffset, aOffset + aSize).
  bool ClaimsWhole(PRUint64 aOffset, PRUint64 aSize) OV_REQUIRES(mLock);
  nsresult Reconcile(PRUint64 aOffset, PRUint64 aSize, bool aValid) OV_REQUIRES(mLock);
  // Validate (level 1) of every file before the streams are first set up.
  nsresult CheckFilesForStreams() OV_EXCLUDES(mLock);
  nsresult SetupStreams() OV_REQUIRES(mLock);
  void CancelFlush() OV_REQUIRES(mLock);
  // Stops observing every file cache; logs each failure and answers the first.
  nsresult RemoveObservers() OV_REQUIRES(mLock);
  void SetValidity(ovIDataValidity* aValidity) OV_REQUIRES(mLock);
  nsCOMPtr<ovIDataValidity> Validity();

  ovMutex mLock;
  // Owns the stream lock (a wrapper whose GetLock answers it).
  const nsCOMPtr<ovIAutoLockWrapper> mStreamLock;
  bool mTerminated OV_GUARDED_BY(mLock) = false;
  PRUint64 mTotalSize OV_GUARDED_BY(mLock) = 0;
  bool mMapLost OV_GUARDED_BY(mLock) = false;
  nsCString mInfoHash OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIResource> mTorrentInfo OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIResource> mLocalInfo OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovIFileCache>> mFileCaches OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIMultiplexedStreamOpener> mOpener OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIInputStreamSynchronizer> mInput OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIOutputStreamSynchronizer> mOutput OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIDataCacheCollector> mCollector OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovIFileCacheObserver>> mObservers OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mFlushTimer OV_GUARDED_BY(mLock);
  // What the folder cache registers with the map and the file caches:
  // forwarders holding it weakly.
  nsCOMPtr<ovIDataValidityListener> mMapListener OV_GUARDED_BY(mLock);
  bool mListening OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovIFileCacheObserver> mFileObserver OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIDataValidityProvider> mWindowMaker OV_GUARDED_BY(mLock);

  ovMutex mValidityLock OV_ACQUIRED_AFTER(mLock);
  nsCOMPtr<ovIDataValidity> mValidity OV_GUARDED_BY(mValidityLock);
};

#endif  // OV_BITTORRENT_SRC_OVTORRENTFOLDERCACHE_H_
