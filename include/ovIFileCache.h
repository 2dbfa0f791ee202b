// The local cache of one File resource's data (or of data known only by
// its hash, a temporary cache), made by the file cache creator
// (`@ovelandi/file/cache-creator;1`, ovIFileCacheCreator.h). It knows
// where the data lies (the user's own file, or a partial download
// ".ovtemp" and its map file ".ovavail", later the finished download),
// which bytes are present (its validity map) and hands out streams on it.
// Its durable state lies in a "FileLocalInfo_Metadata" resource found by
// "Hash"; the object itself may be dropped and made again at any time.
//
// Any thread may call; every operation runs under the cache's lock. The
// validity map calls back into the cache (completion) without the map's
// locks held. Observers are never called under the cache's lock: they are
// told by an event posted to the queue of the thread that caused the
// change. A temporary cache tells no observer.
//
// Operations marked (T) answer NS_ERROR_ABORT while the cache is
// terminated. Out objects are handed out with a reference.
//
// Paths: the finished file lies below the directory service's
// "ovelandi_download_final_directory", the partial file and its map below
// "ovelandi_download_temp_directory", each in folders named after the
// sharer, the containing file lists and the relative path. Every name
// from outside becomes one safe path segment (ovFilePathSegment); a name
// that cannot, or a path that would leave its base, is refused with
// OV_ERROR_FILE_UNSAFE_NAME before anything is created. Partial and map
// files are named after the whole lowercase hex hash. Data files are made
// with mode 0600, folders with 0700.
//
// Completion, once the map holds every byte: the map is saved complete,
// the final name (or a free variant) is reserved and recorded as
// "LocalPath" while the record is still not local, the partial file is
// renamed onto it, the record is made local, and then the map file goes.
// A process ended between any two of these is finished by the next
// set-up from what the record names; a recorded name that holds other
// data is never taken for the download. A failure leaves the finished
// download where it is served, with its map, and records no final name.
//
// The object also answers the data-cache identity OV_IDATACACHE_IID with
// the same operation table, ovITemporaryFileCache, ovIDataValidityListener,
// ovIAutoLockWrapper (GetLock gives the stream lock; the other three
// answer NS_ERROR_NOT_IMPLEMENTED), ovITimerCallback and
// nsISupportsWeakReference.
#ifndef OV_INCLUDE_OVIFILECACHE_H_
#define OV_INCLUDE_OVIFILECACHE_H_

#include "nsISupports.h"
#include "ovFileErrors.h"

class nsIFile;
class nsIInputStream;
class nsILocalFile;
class nsIOutputStream;
class ovIDataValidity;
class ovIFileCacheObserver;
class ovIResource;

#define OV_IFILECACHE_IID \
  { 0x0b638075, 0xf9ff, 0x4884, { 0xb8, 0xb2, 0x8b, 0x77, 0x5e, 0xdd, 0x4d, 0x13 } }
// The identity under which the local data cache manager keeps caches.
#define OV_IDATACACHE_IID \
  { 0x051790e4, 0xda9f, 0x469b, { 0x9f, 0xdc, 0x32, 0xba, 0xd5, 0x63, 0x67, 0x8b } }

// Levels of Validate.
#define OV_FILECACHE_VALIDATE_NONE 0    // recorded local data counts as valid
#define OV_FILECACHE_VALIDATE_EXISTS 1  // "LocalPath" is set and exists
#define OV_FILECACHE_VALIDATE_MTIME 2   // and its mtime (seconds) is "LocalModified"

class ovIFileCache : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILECACHE_IID)

  NS_IMETHOD GetIsTemporary(PRBool* aIsTemporary) = 0;
  // Binds a File resource of the same hash to a temporary cache.
  // NS_ERROR_NOT_AVAILABLE when the cache is not temporary, NS_ERROR_FAILURE
  // when the hashes differ.
  NS_IMETHOD AttachResource(ovIResource* aResource) = 0;
  // Ends the cache's work: a planned flush cancelled, observers forgotten,
  // all streams closed, the map flushed and dropped. Always succeeds.
  NS_IMETHOD Terminate() = 0;
  // (T) A new stream from aOffset to the end.
  NS_IMETHOD OpenInputStream(PRUint64 aOffset, nsIInputStream** aResult) = 0;
  // (T) The validity map, set up on first need: all validated for local
  // data, else loaded from the map file or all free when there is none.
  // A map file not of "Size" is NS_ERROR_FILE_CORRUPTED (tried again on
  // the next call).
  NS_IMETHOD GetValidity(ovIDataValidity** aResult) = 0;
  // Checks recorded local data at aLevel (OV_FILECACHE_VALIDATE_*). A
  // check that fails turns the data back into a download (paths emptied,
  // map all free, "IsLocal" false) and answers *aValid false with success.
  // A zero-length File not local: its empty final file is made and
  // recorded local (valid); when that fails, not valid and nothing changes.
  NS_IMETHOD Validate(PRUint32 aLevel, PRBool* aValid) = 0;
  // (T) The file holding the data now: "LocalPath" when local, else
  // "DownloadPath" (derived and stored when empty).
  NS_IMETHOD GetFile(nsILocalFile** aResult) = 0;
  // NS_ERROR_ALREADY_INITIALIZED when already there.
  NS_IMETHOD AddObserver(ovIFileCacheObserver* aObserver) = 0;
  // NS_ERROR_NOT_AVAILABLE when not there.
  NS_IMETHOD RemoveObserver(ovIFileCacheObserver* aObserver) = 0;
  // (T) A new stream writing from aOffset.
  NS_IMETHOD OpenOutputStream(PRUint64 aOffset, nsIOutputStream** aResult) = 0;
  // (T) Sets the map up and gives it its map file; the map under its
  // second identity (the one whose Flush saves that file).
  NS_IMETHOD SetValidityMapFile(ovIDataValidity** aResult) = 0;
  // (T) Records aFile (or, when null, the recorded local file) as the local
  // data: a new random 20-byte "Hash", "Size", times and "LocalPath", map
  // all validated. NS_ERROR_UNEXPECTED on a temporary cache;
  // NS_ERROR_FILE_NOT_FOUND without a file to record.
  NS_IMETHOD Update(nsIFile* aFile) = 0;
  // Discards the data: paths emptied, map all free, the local or partial
  // file deleted, observers told; aTerminate leaves the cache terminated.
  // NS_ERROR_ABORT when already terminated.
  NS_IMETHOD Invalidate(PRBool aTerminate) = 0;
  // Flushes the output now and saves the map 5000 ms later on the calling
  // thread's queue (one plan at a time).
  NS_IMETHOD PlanFlush() = 0;
  NS_IMETHOD IsTerminated(PRBool* aResult) = 0;
  NS_IMETHOD SetTermination(PRBool aTerminated) = 0;
};

#define OV_DECL_OVIFILECACHE                                                      \
  NS_IMETHOD GetIsTemporary(PRBool* aIsTemporary) override;                       \
  NS_IMETHOD AttachResource(ovIResource* aResource) override;                     \
  NS_IMETHOD Terminate() override;                                                \
  NS_IMETHOD OpenInputStream(PRUint64 aOffset, nsIInputStream** aResult) override; \
  NS_IMETHOD GetValidity(ovIDataValidity** aResult) override;                     \
  NS_IMETHOD Validate(PRUint32 aLevel, PRBool* aValid) override;                  \
  NS_IMETHOD GetFile(nsILocalFile** aResult) override;                            \
  NS_IMETHOD AddObserver(ovIFileCacheObserver* aObserver) override;               \
  NS_IMETHOD RemoveObserver(ovIFileCacheObserver* aObserver) override;            \
  NS_IMETHOD OpenOutputStream(PRUint64 aOffset, nsIOutputStream** aResult) override; \
  NS_IMETHOD SetValidityMapFile(ovIDataValidity** aResult) override;              \
  NS_IMETHOD Update(nsIFile* aFile) override;                                     \
  NS_IMETHOD Invalidate(PRBool aTerminate) override;                              \
  NS_IMETHOD PlanFlush() override;                                                \
  NS_IMETHOD IsTerminated(PRBool* aResult) override;                              \
  NS_IMETHOD SetTermination(PRBool aTerminated) override;

#endif  // OV_INCLUDE_OVIFILECACHE_H_
