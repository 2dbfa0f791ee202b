/*
 * Answers questions about a torrent from the TorrentInfo stored under a resource. Init has to
 * succeed first: it finds the resource by info hash, has its TorrentInfo checked, keeps it and
 * adds up the file entries. After that the totals come from memory, while tracker, piece length
 * and piece hashes are read from the stored properties on each call. GetPieceHash builds on
 * GetPieces, and the own-tracker test builds on GetTrackerURL.
 */
#include "bittorrent/src/ovTorrentResourceWrapper.h"

#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTTorrentInfo.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsString.h"
#include "ovBTErrors.h"
#include "ovIResourceDesc.h"
#include "ovITorrentInfoLookup.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

NS_IMPL_ISUPPORTS(ovTorrentResourceWrapper, ovITorrentFile)

nsresult ovTorrentResourceWrapper::Init(ovIBTBinaryData* aInfoHash, ovITorrentInfoLookup* aLookup) {
  NS_ENSURE_TRUE_LOGGED(aInfoHash, "aInfoHash", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aLookup, "aLookup", NS_ERROR_INVALID_ARG);
  // Set before the steps that can fail, so after a failed Init the name and info hash can still be
  // read, while getters that need mTorrentInfo answer NS_ERROR_UNEXPECTED if it was not reached.
  mInfoHash = aInfoHash;
  nsCOMPtr<nsIStorageStream> storage;
  nsresult rv = aInfoHash->GetStorageStream(getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> files;
  rv = aLookup->FindResourcesByInfoHash(storage, getter_AddRefs(files));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  // An enumerator that fails is treated like an empty one. If there are several resources, only
  // the first is used.
  if (NS_FAILED(files->HasMoreElements(&more)) || !more) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISupports> first;
  rv = files->GetNext(getter_AddRefs(first));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> file = do_QueryInterface(first, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> info;
  rv = file->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"), getter_AddRefs(info));
  NS_ENSURE_SUCCESS(rv, rv);
  // A success code with no child is refused too, since the steps below dereference info.
  NS_ENSURE_TRUE_LOGGED(info, "mTorrentInfo", NS_ERROR_NOT_AVAILABLE);
  // Stored TorrentInfo may have come from any peer: its sizes and names are
  // checked before the engine makes maps of them.
  rv = ovBTTorrentInfo::Check(info, false);
  NS_ENSURE_SUCCESS(rv, rv);
  // Kept only after Check has passed, so a TorrentInfo it refuses does not reach the getters.
  mTorrentInfo = info;
  mTotalSize = 0;
  mTotalFiles = 0;
  nsCOMPtr<nsISimpleEnumerator> entries;
  rv = info->GetChildren(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                         getter_AddRefs(entries));
  NS_ENSURE_SUCCESS(rv, rv);
  // Each entry adds its size and counts as one file: entries of 700 and 300 bytes give a total
  // size of 1000 and 2 files. With no entries both totals stay 0.
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    rv = entries->GetNext(getter_AddRefs(element));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> entry = do_QueryInterface(element, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    PRInt64 size = 0;
    rv = entry->GetInt64Property(NS_LITERAL_CSTRING("FileSize"), &size);
    NS_ENSURE_SUCCESS(rv, rv);
    mTotalSize += size;
    ++mTotalFiles;
  }
  return NS_OK;
}

NS_IMETHODIMP ovTorrentResourceWrapper::EnumerateFiles(ovITorrentFileCallback*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovTorrentResourceWrapper::GetName(nsACString& aName) {
  NS_ENSURE_TRUE_LOGGED(mInfoHash, "mInfoHash", NS_ERROR_UNEXPECTED);
  nsresult rv = mInfoHash->GetHexString(aName);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// A property that is not there gives an empty string and success, which GetOvelandiTracker relies
// on; other errors are returned.
NS_IMETHODIMP ovTorrentResourceWrapper::GetTrackerURL(nsACString& aTrackerURL) {
  NS_ENSURE_TRUE_LOGGED(mTorrentInfo, "mTorrentInfo", NS_ERROR_UNEXPECTED);
  nsresult rv = mTorrentInfo->GetProperty(NS_LITERAL_CSTRING("TrackerURL"), aTrackerURL);
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    aTrackerURL.Truncate();
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Returns the sum made by Init, and 0 with success if Init has not run.
NS_IMETHODIMP ovTorrentResourceWrapper::GetTotalSize(PRInt64* aTotalSize) {
  NS_ENSURE_TRUE_LOGGED(aTotalSize, "aTotalSize", NS_ERROR_INVALID_ARG);
  *aTotalSize = mTotalSize;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentResourceWrapper::GetTotalFiles(PRUint32* aTotalFiles) {
  NS_ENSURE_TRUE_LOGGED(aTotalFiles, "aTotalFiles", NS_ERROR_INVALID_ARG);
  *aTotalFiles = mTotalFiles;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentResourceWrapper::GetPieceLength(PRUint32* aPieceLength) {
  NS_ENSURE_TRUE_LOGGED(aPieceLength, "aPieceLength", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mTorrentInfo, "mTorrentInfo", NS_ERROR_UNEXPECTED);
  PRInt64 chunkSize = 0;
  nsresult rv = mTorrentInfo->GetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), &chunkSize);
  // The property is 64 bits wide and the result 32, so the low 32 bits are returned: 262144 comes
  // out unchanged.
  NS_ENSURE_SUCCESS(rv, rv);
  *aPieceLength = PRUint32(PRUint64(chunkSize) & 0xFFFFFFFFu);
  return NS_OK;
}

// Hands out the object given to Init, not a copy, with a reference added that the caller must
// release.
NS_IMETHODIMP ovTorrentResourceWrapper::GetInfoHash(ovIBTBinaryData** aInfoHash) {
  NS_ENSURE_TRUE_LOGGED(aInfoHash, "aInfoHash", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInfoHash, "mInfoHash", NS_ERROR_UNEXPECTED);
  NS_ADDREF(*aInfoHash = mInfoHash);
  return NS_OK;
}

// Makes a new binary object on each call. The hashes are raw bytes that may contain zeros, so the
// size comes from Length() and not from a terminator.
NS_IMETHODIMP ovTorrentResourceWrapper::GetPieces(ovIBTBinaryData** aPieces) {
  NS_ENSURE_TRUE_LOGGED(aPieces, "aPieces", NS_ERROR_INVALID_ARG);
  *aPieces = nullptr;
  NS_ENSURE_TRUE_LOGGED(mTorrentInfo, "mTorrentInfo", NS_ERROR_UNEXPECTED);
  nsCString hashes;
  nsresult rv = mTorrentInfo->GetProperty(NS_LITERAL_CSTRING("ChunkHashes"), hashes);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(hashes.get()), hashes.Length(), aPieces);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// A stored but empty URL counts the same as none, because GetTrackerURL gives an empty string for
// both.
NS_IMETHODIMP ovTorrentResourceWrapper::GetOvelandiTracker(PRBool* aOvelandiTracker) {
  NS_ENSURE_TRUE_LOGGED(aOvelandiTracker, "aOvelandiTracker", NS_ERROR_INVALID_ARG);
  nsCString tracker;
  nsresult rv = GetTrackerURL(tracker);
  NS_ENSURE_SUCCESS(rv, rv);
  *aOvelandiTracker = tracker.IsEmpty() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Fetches all the piece hashes and cuts one out: index 3 starts at byte 60 and takes bytes 60 to
// 79.
NS_IMETHODIMP ovTorrentResourceWrapper::GetPieceHash(PRUint32 aIndex, ovIBTBinaryData** aPieceHash) {
  NS_ENSURE_TRUE_LOGGED(aPieceHash, "aPieceHash", NS_ERROR_INVALID_ARG);
  *aPieceHash = nullptr;
  nsCOMPtr<ovIBTBinaryData> pieces;
  nsresult rv = GetPieces(getter_AddRefs(pieces));
  NS_ENSURE_SUCCESS(rv, rv);
  // 20 × index in 64 bits: a large index must not wrap onto another hash.
  const PRUint64 offset = PRUint64(aIndex) * OV_BT_HASH_LEN;
  // Leaves room for a whole hash below the 32-bit limit. The largest index let through is
  // 214748363, at offset 4294967260; the next, at 4294967280, is refused. An index within this
  // bound but past the stored hashes is left to GetSubData, whose failure is returned.
  NS_ENSURE_TRUE(offset <= PR_UINT32_MAX - OV_BT_HASH_LEN, NS_ERROR_NOT_AVAILABLE);
  rv = pieces->GetSubData(PRUint32(offset), OV_BT_HASH_LEN, aPieceHash);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
