/*
 * Hands out input and output streams for one local file, and can rename that file or flush it to
 * disk while it is in use. A lock wrapper has to be set before SetFile will accept a file, and the
 * opens and moves fail until a file is set. Both moves run the same check and the same rename,
 * after which later opens use the new place. The state lock covers each open, move and sync from
 * start to finish, so these run one at a time.
 */
#include "ovFileStreamOpener.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "nsIFileInputStream.h"
#include "nsIFileOutputStream.h"
#include "ovLog.h"

#define OV_LOG_MODULE "datacache"

NS_IMPL_ISUPPORTS(ovFileStreamOpener, ovILocalFileStreamOpener, ovIFileStreamOpener)

namespace {

// Clones aFile and asks the clone for nsILocalFile, so a file without that interface ends in an
// error. The caller gets an object of its own, which later changes to aFile do not reach.
nsresult CloneLocal(nsIFile* aFile, nsCOMPtr<nsILocalFile>& aResult) {
  nsCOMPtr<nsIFile> clone;
  nsresult rv = aFile->Clone(getter_AddRefs(clone));
  NS_ENSURE_SUCCESS(rv, rv);
  aResult = do_QueryInterface(clone, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// A null file gives an empty path.
nsCString PathOf(nsIFile* aFile) {
  nsCString path;
  if (aFile) aFile->GetNativePath(path);
  return path;
}

}  // namespace

// Returns a snapshot: mStateLock is free again on return, so the caller can take the owner's lock
// first, as the lock order demands. The wrapper may be replaced in between, which is why CheckMove
// compares the locks again.
PRLock* ovFileStreamOpener::OwnerLock() {
  ovMutexLock guard(mStateLock);
  return mOwnerLock;
}

NS_IMETHODIMP ovFileStreamOpener::GetLockWrapper(ovIAutoLockWrapper** aWrapper) {
  NS_ENSURE_ARG_POINTER(aWrapper);
  ovMutexLock guard(mStateLock);
  NS_ENSURE_TRUE_LOGGED(mLockWrapper, "mLockWrapper", NS_ERROR_NOT_AVAILABLE);
  // The caller receives a reference of its own and must release it.
  NS_ADDREF(*aWrapper = mLockWrapper);
  return NS_OK;
}

NS_IMETHODIMP ovFileStreamOpener::SetLockWrapper(ovIAutoLockWrapper* aWrapper) {
  PRLock* lock = nullptr;
  if (aWrapper) {
    // Asked before mStateLock is taken, so no wrapper code runs under it, and a failure keeps the
    // old wrapper and lock.
    nsresult rv = aWrapper->GetLock(&lock);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovMutexLock guard(mStateLock);
  // Both fields change under one guard, so no reader sees the lock of one wrapper beside another.
  // A null wrapper clears both.
  mLockWrapper = aWrapper;
  mOwnerLock = lock;
  return NS_OK;
}

NS_IMETHODIMP ovFileStreamOpener::OpenInputStream(nsIInputStream** aStream) {
  NS_ENSURE_ARG_POINTER(aStream);
  ovMutexLock guard(mStateLock);
  NS_ENSURE_TRUE_LOGGED(mFile, "mFile", NS_ERROR_NOT_AVAILABLE);
  nsILocalFile* file = mFile;
  nsCString path = PathOf(file);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Opening input stream for file %s started", path.get());
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv = NS_NewLocalFileInputStream(getter_AddRefs(stream), file, PR_RDONLY, kFileMode);
  NS_ENSURE_SUCCESS(rv, rv);
  *aStream = stream.forget().take();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Opening input stream for file %s finished", path.get());
  return NS_OK;
}

NS_IMETHODIMP ovFileStreamOpener::OpenOutputStream(nsIOutputStream** aStream) {
  NS_ENSURE_ARG_POINTER(aStream);
  ovMutexLock guard(mStateLock);
  NS_ENSURE_TRUE_LOGGED(mFile, "mFile", NS_ERROR_NOT_AVAILABLE);
  nsILocalFile* file = mFile;
  nsCString path = PathOf(file);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Opening output stream for file %s started", path.get());
  nsCOMPtr<nsIFile> parent;
  nsresult rv = file->GetParent(getter_AddRefs(parent));
  NS_ENSURE_SUCCESS(rv, rv);
  if (parent) {
    rv = parent->Create(nsIFile::DIRECTORY_TYPE, kFolderMode);
    // A folder that is already there is the usual case and no failure.
    if (rv != NS_ERROR_FILE_ALREADY_EXISTS) NS_ENSURE_SUCCESS(rv, rv);
  }
  // No truncation: a partial download is written piece by piece.
  nsCOMPtr<nsIOutputStream> stream;
  // Bytes past the written part stay: writing 10 bytes at the start of a 100-byte file leaves the
  // other 90.
  rv = NS_NewLocalFileOutputStream(getter_AddRefs(stream), file, PR_WRONLY | PR_CREATE_FILE, kFileMode);
  NS_ENSURE_SUCCESS(rv, rv);
  *aStream = stream.forget().take();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Opening output stream for file %s finished", path.get());
  return NS_OK;
}

NS_IMETHODIMP ovFileStreamOpener::SetFile(nsILocalFile* aFile) {
  PRLock* ownerLock = OwnerLock();
  NS_ENSURE_TRUE_LOGGED(ownerLock, "mLock", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsILocalFile> copy;
  // A null aFile skips the clone and clears mFile, after which opens return
  // NS_ERROR_NOT_AVAILABLE.
  if (aFile) {
    nsresult rv = CloneLocal(aFile, copy);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovAutoPRLock owner(ownerLock);
  ovMutexLock guard(mStateLock);
  mFile = copy;
  return NS_OK;
}

NS_IMETHODIMP ovFileStreamOpener::MoveTo(nsILocalFile* aDestination) {
  PRLock* ownerLock = OwnerLock();
  ovAutoPRLock owner(ownerLock);
  // Opens wait for the move: a stream opened between reserving the name
  // and the rename would get the empty reserved file.
  ovMutexLock guard(mStateLock);
  nsresult rv = CheckMove(ownerLock, aDestination);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Moving file %s to %s started", PathOf(mFile).get(),
              PathOf(aDestination).get());
  // Creating the file claims the name. If it is taken, CreateUnique picks another and changes
  // aDestination to it, so the caller can read the final name there.
  rv = aDestination->CreateUnique(nsIFile::NORMAL_FILE_TYPE, kFileMode);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = RenameOnto(aDestination);
  if (NS_FAILED(rv)) {
    aDestination->Remove(PR_FALSE);  // the reserved empty name
    return rv;
  }
  return NS_OK;
}

// Unlike MoveTo, creates no file first and removes nothing on failure: the reserved file stays the
// caller's to deal with.
NS_IMETHODIMP ovFileStreamOpener::MoveOnto(nsILocalFile* aReserved) {
  PRLock* ownerLock = OwnerLock();
  ovAutoPRLock owner(ownerLock);
  ovMutexLock guard(mStateLock);
  nsresult rv = CheckMove(ownerLock, aReserved);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Moving file %s to %s started", PathOf(mFile).get(),
              PathOf(aReserved).get());
  return RenameOnto(aReserved);
}

NS_IMETHODIMP ovFileStreamOpener::SyncData() {
  // Held so the file is not renamed between finding and syncing it.
  ovMutexLock guard(mStateLock);
  if (!mFile) return NS_OK;
  const nsCString path = PathOf(mFile);
  const int fd = open(path.get(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A file not yet created has no data to sync, so this counts as success.
    if (errno == ENOENT) return NS_OK;
    const int err = errno;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Opening file %s to sync it failed, errno %d", path.get(), err);
    return NS_ERROR_FAILURE;
  }
  const int synced = fdatasync(fd);
  // Saved before close, which may overwrite errno. It is only read when the sync failed.
  const int err = errno;
  close(fd);
  if (synced != 0) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Syncing file %s failed, errno %d", path.get(), err);
    return err == ENOSPC ? NS_ERROR_FILE_NO_DEVICE_SPACE : NS_ERROR_FAILURE;
  }
  return NS_OK;
}

nsresult ovFileStreamOpener::CheckMove(PRLock* aOwnerLock, nsILocalFile* aDestination) {
  NS_ENSURE_TRUE_LOGGED(mFile, "mFile", NS_ERROR_NOT_AVAILABLE);
  NS_ENSURE_TRUE_LOGGED(aDestination, "destFile", NS_ERROR_NULL_POINTER);
  // If lock A was read and the wrapper then changed to one with lock B, the caller holds A while
  // mOwnerLock is B, and the move is refused.
  NS_ENSURE_TRUE_LOGGED(aOwnerLock && aOwnerLock == mOwnerLock, "mLock", NS_ERROR_NOT_INITIALIZED);
  return NS_OK;
}

nsresult ovFileStreamOpener::RenameOnto(nsILocalFile* aDestination) {
  nsCOMPtr<nsILocalFile> source;
  // The move runs on a copy, so mFile is untouched until the rename has succeeded.
  nsresult rv = CloneLocal(mFile, source);
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCString from = PathOf(source);
  // Everything that can fail before the rename happens first: a failure
  // leaves the data where the opener serves it.
  nsCOMPtr<nsILocalFile> moved;
  nsCOMPtr<nsIFile> parent;
  nsCString leaf;
  rv = CloneLocal(aDestination, moved);
  // The first failure skips the remaining steps, the rename included, and its code reaches the
  // check below.
  if (NS_SUCCEEDED(rv)) rv = aDestination->GetParent(getter_AddRefs(parent));
  if (NS_SUCCEEDED(rv)) rv = aDestination->GetNativeLeafName(leaf);
  if (NS_SUCCEEDED(rv)) rv = source->MoveToNative(parent, leaf);
  NS_ENSURE_SUCCESS(rv, rv);
  mFile = moved;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Moving file %s to %s finished", from.get(), PathOf(moved).get());
  return NS_OK;
}
