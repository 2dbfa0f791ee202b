/*
 * Reads the torrent description attached to a resource, either to classify it or to validate it.
 * GetTorrentState looks just at the presence of the description and its tracker. Check walks the
 * whole description and feeds an ovBTMetainfoCheck in a fixed order: the piece length, then the
 * size of each file, then the length of the chunk hashes. Nothing is written to the resource by
 * either.
 */
#include "bittorrent/src/ovBTTorrentInfo.h"

#include "bittorrent/src/ovBTMetainfoCheck.h"
#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "nsString.h"
#include "ovBTErrors.h"
#include "ovIBinaryStorage.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

nsresult ovBTTorrentInfo::GetTorrentState(ovIResource* aFile, PRUint32* aState) {
  NS_ENSURE_TRUE(aFile && aState, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIResource> info;
  nsresult rv = aFile->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                getter_AddRefs(info));
  // A missing child can show as this error or as success with a null pointer; both mean no
  // torrent. Other errors go to the caller and *aState is left alone.
  if (rv == NS_ERROR_NOT_AVAILABLE || (NS_SUCCEEDED(rv) && !info)) {
    *aState = STATE_NONE;
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString tracker;
  rv = info->GetProperty(NS_LITERAL_CSTRING("TrackerURL"), tracker);
  if (rv == NS_ERROR_NOT_AVAILABLE) tracker.Truncate();
  else NS_ENSURE_SUCCESS(rv, rv);
  *aState = tracker.IsEmpty() ? STATE_TRACKERLESS : STATE_TRACKER;
  return NS_OK;
}

namespace {

// The directory of a file inside the torrent: the torrent name and the
// directories below it, each a safe component; empty for one file.
nsresult CheckPathInfix(const nsCString& aInfix) {
  if (aInfix.IsEmpty()) return NS_OK;
  const char* text = aInfix.get();
  PRUint32 length = aInfix.Length();
  PRUint32 start = 0;
  // Runs one step past the end so that the last component is checked as well: "a/b" yields "a" at
  // i = 1 and "b" at i = 3. A doubled or leading slash hands CheckComponent an empty component.
  for (PRUint32 i = 0; i <= length; ++i) {
    if (i < length && text[i] != '/') continue;
    nsresult rv = ovBTMetainfoCheck::CheckComponent(nsDependentCSubstring(text + start, i - start));
    if (NS_FAILED(rv)) return rv;
    start = i + 1;
  }
  return NS_OK;
}

// The status goes out through aResult, and a null storage counts as NS_ERROR_NOT_AVAILABLE.
// Callers must look at it before using the length.
PRUint32 BinaryLength(ovIResource* aResource, const char* aName, nsresult* aResult) {
  nsCOMPtr<ovIBinaryStorage> binary;
  *aResult = aResource->GetBinaryProperty(nsDependentCString(aName), getter_AddRefs(binary));
  PRUint32 length = 0;
  if (NS_SUCCEEDED(*aResult)) *aResult = binary ? binary->GetLength(&length) : NS_ERROR_NOT_AVAILABLE;
  return length;
}

}  // namespace

// A property that cannot be read becomes OV_ERROR_BT_BAD_DATA, while a refusal by
// ovBTMetainfoCheck or CheckPathInfix is returned with its own code.
nsresult ovBTTorrentInfo::Check(ovIResource* aTorrentInfo, bool aRequireInfoHash) {
  NS_ENSURE_TRUE(aTorrentInfo, NS_ERROR_INVALID_ARG);
  ovBTMetainfoCheck check;
  PRInt64 chunkSize = 0;
  nsresult rv = aTorrentInfo->GetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), &chunkSize);
  NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
  rv = check.SetPieceLength(chunkSize);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsISimpleEnumerator> files;
  rv = aTorrentInfo->GetChildren(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                                 getter_AddRefs(files));
  NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(files->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    rv = files->GetNext(getter_AddRefs(element));
    NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
    nsCOMPtr<ovIResource> file = do_QueryInterface(element);
    NS_ENSURE_TRUE(file, OV_ERROR_BT_BAD_DATA);
    PRInt64 size = 0;
    rv = file->GetInt64Property(NS_LITERAL_CSTRING("FileSize"), &size);
    NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
    rv = check.AddFile(size);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString infix;
    rv = file->GetProperty(NS_LITERAL_CSTRING("PathInfix"), infix);
    // The property is optional, so its absence is treated like an empty path.
    if (rv == NS_ERROR_NOT_AVAILABLE) infix.Truncate();
    else NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
    rv = CheckPathInfix(infix);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  PRUint32 hashes = BinaryLength(aTorrentInfo, "ChunkHashes", &rv);
  NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
  // Comes after the loop because the hash length can be judged just once the piece length and the
  // file sizes are known.
  rv = check.Finish(hashes);
  NS_ENSURE_SUCCESS(rv, rv);
  // A complete TorrentInfo names its swarm by a SHA-1 sized hash.
  PRUint32 infoHash = BinaryLength(aTorrentInfo, "InfoHash", &rv);
  // The relaxed mode lets an absent or empty hash pass, but not one of a wrong size: 19 bytes are
  // still refused below.
  if (!aRequireInfoHash && (NS_FAILED(rv) || infoHash == 0)) return NS_OK;
  NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
  NS_ENSURE_TRUE(infoHash == OV_BT_HASH_LEN, OV_ERROR_BT_BAD_DATA);
  return NS_OK;
}
