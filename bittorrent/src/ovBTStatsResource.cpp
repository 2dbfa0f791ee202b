/*
 * Keeps the stored transfer counters of a torrent. FindOrCreate looks the resource up in the
 * database by info hash and, when the query yields none, builds one with starting values and
 * persists it. Update takes such a resource and the current counters, compares them with the
 * stored properties and sets those that differ. The class holds no state of its own: what lasts
 * between calls lives in the resource.
 */
#include "bittorrent/src/ovBTStatsResource.h"

#include "bittorrent/src/ovBTResourceTypes.h"
#include "bittorrent/src/ovTorrentContextRules.h"
#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIBTBinaryData.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"
#include "ovIResourceQuery.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

// On success the caller owns one reference to the resource; on a failure after the argument checks
// *aResult stays null. aTotalSize matters just for a resource made here, since one that is found
// comes back with its stored values.
nsresult ovBTStatsResource::FindOrCreate(ovIBTBinaryData* aInfoHash, PRInt64 aTotalSize, ovIResource** aResult) {
  NS_ENSURE_TRUE(aInfoHash, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  nsCOMPtr<nsISchemaComplexType> type;
  nsresult rv = ovBTResourceTypes::ComplexType("BitTorrentStats", getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = ovBTResourceTypes::NewQuery(type, getter_AddRefs(query), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> storage;
  rv = aInfoHash->GetStorageStream(getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddBinaryCondition(NS_LITERAL_CSTRING("InfoHash"), OV_QUERY_EQUAL, storage);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> results;
  rv = database->ExecuteQuery(query, getter_AddRefs(results));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  if (NS_SUCCEEDED(results->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> first;
    rv = results->GetNext(getter_AddRefs(first));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> found = do_QueryInterface(first, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    *aResult = found.forget().take();
    return NS_OK;
  }
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> stats;
  rv = factory->CreateResourceByName(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("BitTorrentStats"),
                                     getter_AddRefs(stats));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The query took the hash as a binary stream, but the property is set as text, so the same
  // stream is converted here.
  nsCString bytes;
  rv = converter->BinaryToString(storage, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = stats->SetProperty(NS_LITERAL_CSTRING("InfoHash"), bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const char* zero : {"Uploaded", "Downloaded", "Ratio", "CompleteChunks"}) {
    rv = stats->SetInt64Property(nsDependentCString(zero), 0);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = stats->SetInt64Property(NS_LITERAL_CSTRING("BytesLeft"), aTotalSize);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = stats->SetBoolProperty(NS_LITERAL_CSTRING("SeedingStopped"), PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Comes after the properties are filled in: a failing step above returns before Persist is
  // called, so no half-filled resource is stored by it.
  rv = source->Persist(stats);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = stats.forget().take();
  return NS_OK;
}

// With 100 up, 50 down, 0 left and 4 chunks stored and 150 up now, "Uploaded" is written, and
// "Ratio" too if its value moves, so *aWritten ends at 1 or 2.
nsresult ovBTStatsResource::Update(ovIResource* aStats, const Counters& aNow, PRUint64 aTotalSize,
                                   PRUint32* aWritten) {
  if (aWritten) *aWritten = 0;
  // A caller without a stats resource gets success and a count of zero.
  if (!aStats) return NS_OK;
  PRInt64 uploaded = 0, downloaded = 0, left = 0, chunks = 0;
  nsresult rv = aStats->GetInt64Property(NS_LITERAL_CSTRING("Uploaded"), &uploaded);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aStats->GetInt64Property(NS_LITERAL_CSTRING("Downloaded"), &downloaded);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aStats->GetInt64Property(NS_LITERAL_CSTRING("BytesLeft"), &left);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aStats->GetInt64Property(NS_LITERAL_CSTRING("CompleteChunks"), &chunks);
  NS_ENSURE_SUCCESS(rv, rv);
  const PRInt64 nowUp = PRInt64(aNow.mUploaded), nowDown = PRInt64(aNow.mDownloaded);
  const PRInt64 nowLeft = PRInt64(aNow.mBytesLeft), nowChunks = PRInt64(aNow.mCompleteChunks);
  // The ratio is derived from two of these counters and the total size, so equal counters end the
  // call before it is read or computed. A changed aTotalSize alone therefore writes nothing.
  if (uploaded == nowUp && downloaded == nowDown && left == nowLeft && chunks == nowChunks) return NS_OK;
  PRInt64 ratio = 0;
  rv = aStats->GetInt64Property(NS_LITERAL_CSTRING("Ratio"), &ratio);
  NS_ENSURE_SUCCESS(rv, rv);
  const PRInt64 nowRatio = ovTorrentContextRules::Ratio(aNow.mUploaded, aNow.mDownloaded, aTotalSize);
  const struct {
    const char* mName;
    PRInt64 mStored;
    PRInt64 mNow;
  } values[] = {{"Uploaded", uploaded, nowUp},
                {"Downloaded", downloaded, nowDown},
                {"BytesLeft", left, nowLeft},
                {"Ratio", ratio, nowRatio},
                {"CompleteChunks", chunks, nowChunks}};
  for (const auto& value : values) {
    if (value.mStored == value.mNow) continue;
    rv = aStats->SetInt64Property(nsDependentCString(value.mName), value.mNow);
    NS_ENSURE_SUCCESS(rv, rv);
    // Counted after the write has succeeded, so when a later one fails *aWritten still tells how
    // many properties were changed.
    if (aWritten) ++*aWritten;
  }
  return NS_OK;
}
