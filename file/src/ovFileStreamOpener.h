// File Stream Opener (see ovILocalFileStreamOpener.h). mStateLock, a
// lock of the opener's own, guards the file and the wrapper and is held
// while a stream opens and while the file moves, so no stream opens on a
// name half-way through a move; the owner's lock (mOwnerLock) serialises
// SetFile and MoveTo with the owner's work and is never taken while
// opening streams. Order: the owner's lock before mStateLock.
#ifndef OV_FILE_SRC_OVFILESTREAMOPENER_H_
#define OV_FILE_SRC_OVFILESTREAMOPENER_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsILocalFile.h"
#include "ovIAutoLockWrapper.h"
#include "ovILocalFileStreamOpener.h"

class ovFileStreamOpener final : public ovILocalFileStreamOpener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILESTREAMOPENER
  OV_DECL_OVILOCALFILESTREAMOPENER

  ovFileStreamOpener() = default;

  // Mode of the data files the opener makes.
  static constexpr PRInt32 kFileMode = 0600;
  static constexpr PRUint32 kFolderMode = 0700;

 private:
  ~ovFileStreamOpener() = default;

  PRLock* OwnerLock();
  nsresult CheckMove(PRLock* aOwnerLock, nsILocalFile* aDestination) OV_REQUIRES(mStateLock);
  // Renames mFile onto aDestination, replacing a file there, and serves
  // the moved file; on failure mFile stays as it was.
  nsresult RenameOnto(nsILocalFile* aDestination) OV_REQUIRES(mStateLock);

  ovMutex mStateLock;
  nsCOMPtr<nsILocalFile> mFile OV_GUARDED_BY(mStateLock);
  nsCOMPtr<ovIAutoLockWrapper> mLockWrapper OV_GUARDED_BY(mStateLock);
  PRLock* mOwnerLock OV_GUARDED_BY(mStateLock) = nullptr;
};

#endif  // OV_FILE_SRC_OVFILESTREAMOPENER_H_
