// The run-length validity map of one file (see ovIDataValidity.h).
#ifndef OV_FILE_SRC_OVDATAVALIDITY_H_
#define OV_FILE_SRC_OVDATAVALIDITY_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prlock.h>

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
  nsresult Save();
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

  // Serialises saves of the map file.
  ovMutex mSaveLock;
  // Handed out through GetLockWrapper; never taken by the map itself.
  PRLock* mDataLock;
};

#endif  // OV_FILE_SRC_OVDATAVALIDITY_H_
