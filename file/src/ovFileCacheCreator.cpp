/*
 * Makes an ovFileCache for a File resource or for a bare hash and hands it to the caller's
 * collector, keyed by that hash. Creation by hash first asks the database for a File with the same
 * hash text and, when one turns up, goes on through the resource path; a cache bound to the hash
 * alone is made only when none is found. OV_SUCCESS_DATA_CACHE_CREATED reports that a cache was
 * added, plain NS_OK that none was.
 */
#include "ovFileCacheCreator.h"

#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "ovFileCache.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseService.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovLog.h"
#include "resource/src/ovResourceQuery.h"

#define OV_LOG_MODULE "datacache"

namespace {

nsresult HashVariant(const nsACString& aText, nsIVariant** aResult) {
  nsCOMPtr<nsIWritableVariant> variant = new nsVariant();
  nsresult rv = variant->SetAsACString(aText);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = variant.forget().take();
  return NS_OK;
}

// The File holding data of this hash text, or null.
nsresult FileByHash(const nsACString& aHash, ovIResource** aResult) {
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = OV_NewResourceQueryOfType(manager, NS_LITERAL_CSTRING("File"), getter_AddRefs(query), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddCondition(NS_LITERAL_CSTRING("Hash"), OV_QUERY_EQUAL, aHash);
  NS_ENSURE_SUCCESS(rv, rv);
  // One match is enough, so with several Files of equal hash the caller gets whichever the query
  // yields first.
  query->SetLimit(1);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> results;
  rv = database->ExecuteQuery(query, getter_AddRefs(results));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  // A failing HasMoreElements counts as no match: the result stays null with NS_OK, and
  // CreateDataCacheByHash goes on to a hash-only cache.
  if (NS_FAILED(results->HasMoreElements(&more)) || !more) return NS_OK;
  nsCOMPtr<nsISupports> next;
  rv = results->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> file = do_QueryInterface(next);
  *aResult = file.forget().take();
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS1(ovFileCacheCreator, ovIFileCacheCreator)

NS_IMETHODIMP ovFileCacheCreator::CreateDataCache(ovIResource* aResource, ovIDataCacheCollector* aCollector) {
  NS_ENSURE_ARG_POINTER(aResource);
  NS_ENSURE_ARG_POINTER(aCollector);
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool isFile = PR_FALSE;
  rv = manager->IsResourceOfType(aResource, NS_LITERAL_CSTRING("File"), &isFile);
  NS_ENSURE_SUCCESS(rv, rv);
  // Not an error: the collector is left untouched, and NS_OK instead of the created code tells the
  // caller so.
  if (!isFile) return NS_OK;
  nsCString hash;
  rv = aResource->GetProperty(NS_LITERAL_CSTRING("Hash"), hash);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIVariant> hashVariant;
  rv = HashVariant(hash, getter_AddRefs(hashVariant));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovFileCache> cache = new ovFileCache();
  NS_ENSURE_TRUE(cache, NS_ERROR_OUT_OF_MEMORY);
  // Passing the hash just read lets the cache use the same text that keys it in the collector.
  rv = cache->InitWithResource(aResource, &hash);
  NS_ENSURE_SUCCESS(rv, rv);
  // Added only once initialised, so a failed init leaves nothing in the collector and the nsCOMPtr
  // drops the cache.
  rv = aCollector->AddDataCache(hashVariant, cache);
  NS_ENSURE_SUCCESS(rv, rv);
  return OV_SUCCESS_DATA_CACHE_CREATED;
}

NS_IMETHODIMP ovFileCacheCreator::CreateDataCacheByHash(nsIVariant* aHash, ovIDataCacheCollector* aCollector) {
  NS_ENSURE_ARG_POINTER(aHash);
  NS_ENSURE_ARG_POINTER(aCollector);
  nsCString hash;
  nsresult rv;
  nsCOMPtr<nsISupports> object;
  // The hash comes either as an object, which must be a storage stream of raw bytes, or as text. A
  // failing GetAsISupports merely selects the text branch, but an object of another kind fails the
  // call.
  if (NS_SUCCEEDED(aHash->GetAsISupports(getter_AddRefs(object))) && object) {
    nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(object, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = converter->BinaryToString(storage, hash);
  } else {
    rv = aHash->GetAsACString(hash);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> file;
  rv = FileByHash(hash, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  // Here the key becomes a text variant of the File's own "Hash", even if aHash held a stream.
  if (file) return CreateDataCache(file, aCollector);
  nsCOMPtr<ovFileCache> cache = new ovFileCache();
  NS_ENSURE_TRUE(cache, NS_ERROR_OUT_OF_MEMORY);
  rv = cache->InitWithHash(aHash);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aCollector->AddDataCache(aHash, cache);
  NS_ENSURE_SUCCESS(rv, rv);
  return OV_SUCCESS_DATA_CACHE_CREATED;
}
