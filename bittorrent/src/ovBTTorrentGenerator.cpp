/*
 * Builds the "TorrentInfo" child of a resource from its cached data. appendProtocolInformation
 * opens the cache's stream, measures it and runs the whole job in the calling thread, then reports
 * the outcome to the callback and not through its return value. Generate picks the piece size from
 * the length, hashes the stream piece by piece into a binary storage and copies the resource's own
 * "Hash" into the new entries, so that property has to be readable beforehand. The measured length
 * decides the piece size alone; the stored file size is the count of bytes hashed.
 */
#include "bittorrent/src/ovBTTorrentGenerator.h"

#include <memory>

#include "bittorrent/src/ovBTChunkChecker.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsILocalFile.h"
#include "nsIOutputStream.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIBinaryStorage.h"
#include "ovIFileCache.h"
#include "ovILocalDataCacheManager.h"
#include "ovIOperationListener.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

NS_PROXY_INTERFACE(ovIBTTorrentGenerator)
  NS_PROXY_METHOD(appendProtocolInformation, (ovIResource* aResource, ovIOperationListener* aCallback),
                  (aResource, aCallback))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovIBTTorrentGenerator);

NS_IMPL_THREADSAFE_ISUPPORTS1(ovBTTorrentGenerator, ovIBTTorrentGenerator)

namespace {

const char kOperation[] = "ovIDataProtocolPlugin.appendProtocolInformation";

// Fills aBuffer up to aWanted bytes; fewer only when the stream ended.
nsresult ReadPiece(nsIInputStream* aInput, char* aBuffer, PRUint32 aWanted, PRUint32* aRead) {
  *aRead = 0;
  while (*aRead < aWanted) {
    PRUint32 got = 0;
    nsresult rv = aInput->Read(aBuffer + *aRead, aWanted - *aRead, &got);
    // A closed stream counts as the end of the data, not as a failure: the bytes gathered so far
    // stay in aBuffer and are reported through aRead.
    if (rv == NS_BASE_STREAM_CLOSED) break;
    NS_ENSURE_SUCCESS(rv, rv);
    if (got == 0) break;
    *aRead += got;
  }
  return NS_OK;
}

// The data's length: the cache's file size, else what the stream offers.
PRUint64 LengthOf(ovIFileCache* aCache, nsIInputStream* aInput) {
  // A missing file, a failed size query or a negative size all fall through to Available, which is
  // 32 bits wide and may tell only what is ready now. A low figure costs no more than a smaller
  // piece size. With 0, PieceSize gives its minimum.
  nsCOMPtr<nsILocalFile> file;
  PRInt64 size = 0;
  if (NS_SUCCEEDED(aCache->GetFile(getter_AddRefs(file))) && file && NS_SUCCEEDED(file->GetFileSize(&size)) &&
      size >= 0)
    return PRUint64(size);
  PRUint32 available = 0;
  if (NS_SUCCEEDED(aInput->Available(&available))) return available;
  return 0;
}

}  // namespace

PRUint32 ovBTTorrentGenerator::PieceSize(PRUint64 aLength) {
  // For 300 MiB m is 153600, and the loop stops at 262144, the first power of two above it. For
  // 100 MiB m is 51200, the loop stops at 65536 and the minimum lifts that to 131072. The loop's
  // bound on kMaxPieceSize also keeps the shift from overflowing on huge lengths.
  const PRUint64 m = aLength / 2048;
  PRUint64 size = 1;
  while (size <= m && size < kMaxPieceSize) size <<= 1;
  if (size < kMinPieceSize) size = kMinPieceSize;
  if (size > kMaxPieceSize) size = kMaxPieceSize;
  return PRUint32(size);
}

NS_IMETHODIMP ovBTTorrentGenerator::appendProtocolInformation(ovIResource* aResource,
                                                              ovIOperationListener* aCallback) {
  // These two checks return an error without calling back. Past them the method returns NS_OK, and
  // failures reach the caller through OnAsyncResult.
  NS_ENSURE_TRUE_LOGGED(aResource, "aResource", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aCallback, "aCallback", NS_ERROR_INVALID_ARG);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIInputStream> input;
  nsCOMPtr<ovIFileCache> cache;
  {
    nsCOMPtr<ovILocalDataCacheManager> manager = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) {
      nsCOMPtr<nsISupports> found;
      rv = manager->GetDataCache(aResource, getter_AddRefs(found));
      // The query writes rv as well, so an object without the cache interface skips the
      // OpenInputStream call below instead of leading to a null cache there.
      if (NS_SUCCEEDED(rv)) cache = do_QueryInterface(found, &rv);
    }
    if (NS_SUCCEEDED(rv)) rv = cache->OpenInputStream(0, getter_AddRefs(input));
    if (NS_SUCCEEDED(rv) && !input) rv = NS_ERROR_UNEXPECTED;
    if (NS_FAILED(rv)) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Cannot open the data of %p: 0x%08x", (void*)aResource, unsigned(rv));
  }
  if (NS_SUCCEEDED(rv)) rv = Generate(aResource, input, LengthOf(cache, input));
  // Runs before this method returns, on the same thread, and while the input is still open; the
  // stream is closed after it.
  aCallback->OnAsyncResult(aResource, nullptr, kOperation, rv);
  if (input) input->Close();
  return NS_OK;
}

namespace {

// Free functions: the shared check macros name an object only in members.
nsresult HashEachPiece(nsIInputStream* aInput, PRUint32 aPieceSize, nsIOutputStream* aDigests, PRUint64* aTotal) {
  NS_ENSURE_TRUE_LOGGED(aInput && aDigests && aTotal && aPieceSize, "aInput", NS_ERROR_INVALID_ARG);
  *aTotal = 0;
  // The nothrow form yields null when memory is short, which the next line turns into an error
  // code.
  std::unique_ptr<char[]> chunk(new (std::nothrow) char[aPieceSize]);
  NS_ENSURE_TRUE_LOGGED(chunk, "chunk", NS_ERROR_OUT_OF_MEMORY);
  PRUint8 digest[ovBTChunkChecker::kDigestLength];
  for (;;) {
    PRUint32 read = 0;
    nsresult rv = ReadPiece(aInput, chunk.get(), aPieceSize, &read);
    NS_ENSURE_SUCCESS(rv, rv);
    // No digest is written for an empty read. With pieces of 131072, 262144 bytes give two digests
    // and end here on the third pass; 300000 bytes give three, the last over 37856 bytes. An empty
    // input gives none.
    if (read == 0) break;
    *aTotal += read;
    rv = ovBTChunkChecker::Sha1(reinterpret_cast<const PRUint8*>(chunk.get()), read, digest);
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 written = 0;
    rv = aDigests->Write(reinterpret_cast<const char*>(digest), sizeof(digest), &written);
    NS_ENSURE_SUCCESS(rv, rv);
    // Digests are found by their position, so a partly written one would shift those after it.
    NS_ENSURE_TRUE_LOGGED(written == sizeof(digest), "written == OV_BT_HASH_LEN", NS_ERROR_UNEXPECTED);
    // A short piece is the last one: the stream has ended.
    if (read < aPieceSize) break;
  }
  return NS_OK;
}

nsresult GenerateInfo(ovIResource* aResource, nsIInputStream* aInput, PRUint64 aLength) {
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aInput, "aInput", NS_ERROR_INVALID_ARG);
  const PRUint32 pieceSize = ovBTTorrentGenerator::PieceSize(aLength);

  nsCOMPtr<ovIResource> info;
  nsresult rv =
      aResource->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"), getter_AddRefs(info));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = info->SetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), PRInt64(pieceSize));
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIBinaryStorage> hashes = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hashes->Init(1024, PR_UINT32_MAX, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> out;
  rv = hashes->GetOutputStream(0, getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint64 total = 0;
  rv = HashEachPiece(aInput, pieceSize, out, &total);
  NS_ENSURE_SUCCESS(rv, rv);
  // The digests are complete once the stream has closed without error; only then is the storage
  // handed to the resource.
  rv = out->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = info->SetBinaryProperty(NS_LITERAL_CSTRING("ChunkHashes"), hashes);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIBinaryStorage> hash;
  // The same hash names the torrent ("InfoHash") and its single file ("FileHash"); no hash over
  // the metainfo is computed here.
  rv = aResource->GetBinaryProperty(NS_LITERAL_CSTRING("Hash"), getter_AddRefs(hash));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = info->SetBinaryProperty(NS_LITERAL_CSTRING("InfoHash"), hash);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> entry;
  rv = info->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                         getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = entry->SetBinaryProperty(NS_LITERAL_CSTRING("FileHash"), hash);
  NS_ENSURE_SUCCESS(rv, rv);
  // The counted bytes, not aLength, so the size agrees with the digests even when the length was
  // only an estimate.
  rv = entry->SetInt64Property(NS_LITERAL_CSTRING("FileSize"), PRInt64(total));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace

nsresult ovBTTorrentGenerator::HashPieces(nsIInputStream* aInput, PRUint32 aPieceSize, nsIOutputStream* aDigests,
                                          PRUint64* aTotal) {
  return HashEachPiece(aInput, aPieceSize, aDigests, aTotal);
}

nsresult ovBTTorrentGenerator::Generate(ovIResource* aResource, nsIInputStream* aInput, PRUint64 aLength) {
  return GenerateInfo(aResource, aInput, aLength);
}
