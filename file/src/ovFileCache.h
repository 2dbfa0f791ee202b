// File cache (see ovIFileCache.h). mLock serialises every operation,
// the flush callback and the completion; mStreamLock is handed to the
// stream opener and the stream roots, so streams and moves of the file
// serialise among themselves without mLock. Order: the map's data lock,
// then mLock, then mStreamLock: a client changes the map under its data
// lock, and the change tells the completion, which takes mLock. An
// operation that resets the map takes its data lock first (HoldDataLock),
// never under mLock, and lets it go before the record's commit: a client
// waiting for that lock never waits out the database. The planned flush and Terminate save the
// map without mLock: the map first has the opener fdatasync the data file,
// so a saved map never validates bytes that are not on disk. The validity map reaches the cache through
// a listener holding only a weak reference, so map and cache never keep
// each other alive.
#ifndef OV_FILE_SRC_OVFILECACHE_H_
#define OV_FILE_SRC_OVFILECACHE_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prlock.h>

#include <atomic>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "file/src/ovFileCreationContext.h"
#include "nsCOMPtr.h"
#include "nsILocalFile.h"
#include "nsString.h"
#include "ovIAutoLockWrapper.h"
#include "ovIDataValidity.h"
#include "ovIDataValidityListener.h"
#include "ovIFileCache.h"
#include "ovIFileCacheObserver.h"
#include "ovIInputStreamSynchronizer.h"
#include "ovILocalFileStreamOpener.h"
#include "ovIOutputStreamSynchronizer.h"
#include "ovIResource.h"
#include "ovITemporaryFileCache.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class nsIVariant;

class ovFileCache final : public ovIFileCache,
                          public ovITemporaryFileCache,
                          public ovIDataValidityListener,
                          public ovIAutoLockWrapper,
                          public ovITimerCallback,
                          public ovIFileCacheDataSync,
                          public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_DECL_OVIFILECACHE
  OV_DECL_OVITEMPORARYFILECACHE
  OV_DECL_OVIDATAVALIDITYLISTENER
  OV_DECL_OVIAUTOLOCKWRAPPER
  OV_DECL_OVITIMERCALLBACK
  OV_DECL_OVIFILECACHEDATASYNC

  ovFileCache();

  // Made by the creator (and by the File adapter for a resource): bind
  // the File resource and find or create its FileLocalInfo.
  // aHash, when given, is the resource's "Hash" as the caller just read it.
  nsresult InitWithResource(ovIResource* aResource, const nsACString* aHash = nullptr);
  // A temporary cache for data known only by its hash.
  nsresult InitWithHash(nsIVariant* aHash);
  // Binds a File resource without looking its FileLocalInfo up.
  nsresult BindResource(ovIResource* aResource);
  // Local information this cache makes from now on goes to aCollector
  // (when it collects) instead of being stored by the cache: an import
  // stores it with its resources.
  void SetLocalInfoCollector(ovILocalInfoCollector* aCollector);

  // Milliseconds from PlanFlush to the map's save.
  static constexpr PRUint32 kFlushDelay = 5000;
  static constexpr PRUint32 kFolderMode = 0700;
  static constexpr PRUint32 kFileMode = 0600;

  // Called with the name of each durable step of a completion once it is
  // done ("saved", "reserved", "recorded", "moved", "finished",
  // "forgotten"), so a test can end the process there. Null by default.
  using StepHook = void (*)(const char* aStep);
  static void SetCompletionStepHook(StepHook aHook);

 private:
  ~ovFileCache() override;

  enum class Path { Download, MapFile, Local };
  // The data lock of a map, held by the cache, and the map it belongs to.
  // The wrapper holds the lock only, not the map: it is let go first.
  struct DataLock {
    DataLock() = default;
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;
    ~DataLock() { Release(); }
    void Release() {
      mWrapper = nullptr;
      mMap = nullptr;
    }
    nsCOMPtr<ovIDataValidity> mMap;
    nsCOMPtr<nsISupports> mWrapper;
  };

  nsresult BindResourceLocked(ovIResource* aResource) OV_REQUIRES(mLock);
  nsresult HashText(nsACString& aText) OV_REQUIRES(mLock);
  nsresult FindLocalInfo(const nsACString* aHash = nullptr) OV_REQUIRES(mLock);
  nsresult CreateLocalInfo() OV_REQUIRES(mLock);
  // A new FileLocalInfo holding the hash, not stored yet.
  // aHash, when given, is the hash just drawn (its bytes), else the cache's.
  nsresult NewLocalInfo(ovIResource** aResult, const nsACString* aHash = nullptr) OV_REQUIRES(mLock);
  // Stores a FileLocalInfo made by NewLocalInfo: one transaction, or the
  // collector's when it takes it.
  nsresult StoreLocalInfo(ovIResource* aInfo) OV_REQUIRES(mLock);
  nsresult UpdateLocked(nsIFile* aFile, const DataLock& aHeld) OV_REQUIRES(mLock);
  nsresult Directory(const char* aKey, bool aCreate, nsILocalFile** aResult) OV_REQUIRES(mLock);
  nsresult AppendSubFolders(nsIFile* aDirectory) OV_REQUIRES(mLock);
  nsresult ContainingList(ovIResource* aResource, ovIResource** aResult);
  nsresult HashName(nsACString& aName) OV_REQUIRES(mLock);
  nsresult Extension(nsACString& aExtension) OV_REQUIRES(mLock);
  nsresult DerivePath(Path aPath, nsILocalFile** aResult) OV_REQUIRES(mLock);
  nsresult GetPathFile(Path aPath, nsILocalFile** aResult) OV_REQUIRES(mLock);
  nsresult SetupValidity() OV_REQUIRES(mLock);
  // A loaded map keeps only the validated and downloaded ranges that the
  // partial file (or a whole final file a completion cut short recorded)
  // holds: the bytes past its end become free.
  nsresult KeepRangesOnDisk(ovIDataValidity* aValidity, PRUint64 aLength) OV_REQUIRES(mLock);
  nsresult EnsureOpener() OV_REQUIRES(mLock);
  nsresult SetupOpener() OV_REQUIRES(mLock);
  nsresult SetupInputRoot() OV_REQUIRES(mLock);
  nsresult SetupOutputRoot() OV_REQUIRES(mLock);
  // Makes aHeld the data lock of mValidity (none when there is no map).
  // The data lock comes before mLock: when it must be taken, mLock is let
  // go meanwhile and taken again, and *aWaited is set, since anything read
  // under mLock before may have changed.
  nsresult HoldDataLock(DataLock& aHeld, bool* aWaited) OV_REQUIRES(mLock);
  // Needs aHeld to be the data lock of mValidity (HoldDataLock). With
  // aForgetLater the map file stays on disk and the map that had it is
  // handed back, for its file to go once the record no longer names it.
  nsresult InvalidateInstance(PRUint64 aLength, PRUint32 aState, const DataLock& aHeld,
                              nsCOMPtr<ovIDataValidity>* aForgetLater = nullptr) OV_REQUIRES(mLock);
  nsresult CloseRoots() OV_REQUIRES(mLock);
  void CancelFlush() OV_REQUIRES(mLock);
  nsresult ListenTo(ovIDataValidity* aValidity) OV_REQUIRES(mLock);
  void StopListening() OV_REQUIRES(mLock);
  nsresult RecordTimes(nsIFile* aFile) OV_REQUIRES(mLock);
  nsresult SetTime(const char* aProperty, PRTime aTime) OV_REQUIRES(mLock);
  nsresult SetLocalInfoText(const char* aProperty, const nsACString& aValue) OV_REQUIRES(mLock);
  nsresult ClearPaths() OV_REQUIRES(mLock);
  nsresult ReadIsLocal(PRBool* aIsLocal) OV_REQUIRES(mLock);
  nsresult ReadSize(PRInt64* aSize) OV_REQUIRES(mLock);
  nsresult CheckLocalFile(PRUint32 aLevel) OV_REQUIRES(mLock);
  nsresult ValidateEmptyFile(PRBool* aValid) OV_REQUIRES(mLock);
  nsresult Complete(ovIDataValidity* aValidity) OV_EXCLUDES(mLock);
  nsresult CompleteLocked() OV_REQUIRES(mLock);
  // The final name an earlier completion recorded: null when there is none
  // or it is someone else's file now; aMoved when the download was renamed
  // onto it already (the partial file gone, the recorded one whole).
  nsresult RecordedFinal(bool aDownloaded, PRUint64 aLength, nsILocalFile** aFinal, bool* aMoved)
      OV_REQUIRES(mLock);
  // Reserves the derived final name (or a free variant) and records it as
  // "LocalPath", in its own transaction, before anything is renamed.
  nsresult ReserveFinal(nsILocalFile** aFinal) OV_REQUIRES(mLock);
  // Deletes a map file a local record still names.
  nsresult ForgetLeftoverMap() OV_REQUIRES(mLock);
  // Observers to tell, copied under mLock; told by NotifyObservers after
  // the lock is released.
  std::vector<nsCOMPtr<ovIFileCacheObserver>> ObserversToTell() OV_REQUIRES(mLock);
  // Posts the event; the observers run from the queue, never under mLock.
  nsresult NotifyObservers(std::vector<nsCOMPtr<ovIFileCacheObserver>> aObservers, ovIResource* aResource,
                           PRUint32 aKind);

  ovMutex mLock;
  // Owns the stream lock (a wrapper whose GetLock answers it).
  const nsCOMPtr<ovIAutoLockWrapper> mStreamLock;
  bool mTerminated OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovIResource> mResource OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIResource> mMetadata OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIResource> mFileLocalInfo OV_GUARDED_BY(mLock);
  nsCOMPtr<ovILocalInfoCollector> mLocalInfoCollector OV_GUARDED_BY(mLock);
  bool mIsTemporary OV_GUARDED_BY(mLock) = false;
  // The temporary cache's hash, text form.
  nsCString mHash OV_GUARDED_BY(mLock);
  nsCOMPtr<ovILocalFileStreamOpener> mOpener OV_GUARDED_BY(mLock);
  // mOpener once made (it is never replaced), for SyncData without mLock.
  std::atomic<ovILocalFileStreamOpener*> mSyncOpener{nullptr};
  bool mOpenerReady OV_GUARDED_BY(mLock) = false;
  bool mMapFileSet OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovIInputStreamSynchronizer> mInputRoot OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIOutputStreamSynchronizer> mOutputRoot OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIDataValidity> mValidity OV_GUARDED_BY(mLock);
  // What the cache registered with mValidity.
  nsCOMPtr<ovIDataValidityListener> mListener OV_GUARDED_BY(mLock);
  nsCString mRelativePath OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIDataValidityProvider> mValidityProvider OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mValidityContext OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovIFileCacheObserver>> mObservers OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mFlushTimer OV_GUARDED_BY(mLock);
  nsCString mName OV_GUARDED_BY(mLock);
  nsCString mId OV_GUARDED_BY(mLock);
};

#endif  // OV_FILE_SRC_OVFILECACHE_H_
