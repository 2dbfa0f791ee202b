// The run-length validity map of one file (see ovIDataValidity.h).
//
// Locks, in the order a thread may take them:
//   1. the data lock (GetLockWrapper): a client's, held around its own
//      calls into the map; the map never takes it. Listeners are told
//      under it, so a listener's owner takes its own lock after it (a file
//      cache's completion), and never waits for it holding that lock;
//   2. mSaveLock: one save (or forgetting of the map file) at a time; held
//      while the data sync runs and the file is written;
//   3. mMapLock: the runs, mDirty and the map file;
//   mListenerLock: the listeners, never held with mMapLock or mSaveLock.
// Listeners and the data sync are called holding neither mMapLock nor
// mListenerLock.
#ifndef OV_FILE_SRC_OVDATAVALIDITY_H_
#define OV_FILE_SRC_OVDATAVALIDITY_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prlock.h>

#include <functional>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "nsILocalFile.h"
#include "ovIDataValidity.h"
#include "ovIDataValidityListener.h"

class ovDataValidity final : public ovIDataValidity, public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_DECL_OVIDATAVALIDITY

  ovDataValidity();

  // One run: the state of the bytes from mOffset up to the next run's.
  struct Run {
    PRUint64 mOffset;
    PRUint32 mState;
  };

  // The "Map" text of aRuns (transient states as free, equal neighbours
  // merged), and the runs of such a text; false when the text is no valid
  // map. Shared with the tests and the fuzz target.
  static std::string FormatMap(const std::vector<Run>& aRuns);
  static bool ParseMap(const std::string& aText, std::vector<Run>& aRuns);

  // Makes the data this map describes durable; Flush runs it after taking
  // the runs it saves and before writing them, so the saved map never
  // claims bytes still only in memory. A failure keeps the map unsaved and
  // changed. Set by the owner before the map is shared.
  using DataSync = std::function<nsresult()>;
  void SetDataSync(DataSync aSync) OV_EXCLUDES(mSaveLock);

  // Moves a map file that cannot serve as the map out of the way, to
  // "<path>.corrupt" (replacing an older one), and logs why; a download
  // then starts afresh and the file stays for a look.
  static void SetMapFileAside(const std::string& aPath, const char* aReason);

 private:
  ~ovDataValidity() override;

  nsresult CheckInitialized() const OV_REQUIRES(mMapLock);
  // The index of the run holding aOffset (the end marker's at or past the
  // end), -1 for an empty map.
  PRInt32 Locate(PRUint64 aOffset) const OV_REQUIRES(mMapLock);
  nsresult GetRangesLocked(PRUint64 aOffset, PRUint64 aLength, PRUint32 aState, std::vector<PRUint64>& aOffsets,
                           std::vector<PRUint64>& aLengths) const OV_REQUIRES(mMapLock);
  nsresult GetRangesChecked(PRUint64 aOffset, PRUint64 aLength, PRUint32 aState, std::vector<PRUint64>& aOffsets,
                            std::vector<PRUint64>& aLengths);
  nsresult InitLocked(PRUint64 aLength, PRUint32 aState) OV_REQUIRES(mMapLock);
  void Notify(PRUint64 aOffset, PRUint64 aLength, PRUint32 aState) OV_EXCLUDES(mMapLock, mListenerLock);
  // Writes aText as the map file at aPath, atomically.
  nsresult Save(const std::string& aPath, const std::string& aText);
  nsresult SetMapText(ovIXmlDocument* aDocument, const std::string& aText);
  nsresult LoadMapFile(nsILocalFile* aFile);

  mutable ovMutex mMapLock;
  std::vector<Run> mMap OV_GUARDED_BY(mMapLock);
  bool mDirty OV_GUARDED_BY(mMapLock) = false;
  // Counts changes that need saving, so a save only clears mDirty when
  // nothing changed while it wrote.
  PRUint64 mChanges OV_GUARDED_BY(mMapLock) = 0;
  nsCOMPtr<nsILocalFile> mMapFile OV_GUARDED_BY(mMapLock);

  ovMutex mListenerLock;
  std::vector<nsCOMPtr<ovIDataValidityListener>> mListeners OV_GUARDED_BY(mListenerLock);

  // Serialises saves of the map file with each other and with forgetting it.
  ovMutex mSaveLock OV_ACQUIRED_BEFORE(mMapLock);
  DataSync mDataSync OV_GUARDED_BY(mSaveLock);
  // Handed out through GetLockWrapper; never taken by the map itself.
  PRLock* mDataLock;
};

#endif  // OV_FILE_SRC_OVDATAVALIDITY_H_
