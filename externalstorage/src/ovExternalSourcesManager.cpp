/*
 * Lists the external sources recorded for a file by walking the matching children of its metadata
 * and loading each into a new source object. Both entry points share one loop, which filters by
 * type and collects into an appending enumerator. The caller gets the whole list or an error, not
 * a partial list.
 */
#include "externalstorage/src/ovExternalSourcesManager.h"

#include <new>

#include "externalstorage/src/ovExternalSource.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "ovIAppendingEnumerator.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovLog.h"

#define OV_LOG_MODULE "extstorage"

NS_IMPL_ISUPPORTS(ovExternalSourcesManager, ovIExternalSourcesManager)

NS_IMETHODIMP ovExternalSourcesManager::EnumerateSources(ovIResource* aFile, nsISimpleEnumerator** aResult) {
  // An empty type switches off the filter in FindSources.
  return FindSources(nsCString(), aFile, aResult);
}

NS_IMETHODIMP ovExternalSourcesManager::FindSources(const nsACString& aType, ovIResource* aFile,
                                                    nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG(aFile);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = aFile->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISimpleEnumerator> children;
  rv = metadata->GetChildren(nsCString(OV_RESOURCE_NS), nsCString(OV_EXTERNALSOURCE_TYPE), getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIAppendingEnumerator> sources = do_CreateInstance(OV_APPENDINGENUMERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  // A null enumerator counts as no children and gives an empty list.
  while (children && NS_SUCCEEDED(rv = children->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    rv = children->GetNext(getter_AddRefs(item));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> child = do_QueryInterface(item, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString type;
    rv = child->GetProperty(nsCString("Type"), type);
    NS_ENSURE_SUCCESS(rv, rv);
    // With aType "a" and children of types a, b, a, the first and third are listed. The others are
    // skipped before their key is imported, so a bad key there cannot fail this call.
    if (!aType.IsEmpty() && !type.Equals(aType)) continue;
    nsCOMPtr<ovIExternalSource> source = new (std::nothrow) ovExternalSource();
    NS_ENSURE_TRUE_LOGGED(source, "source", NS_ERROR_OUT_OF_MEMORY);
    rv = source->InitFromResource(child);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = sources->Add(source);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Catches an error in HasMoreElements, which ends the loop just as the last child does.
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = sources.forget().take();
  return NS_OK;
}
