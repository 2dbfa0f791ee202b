/*
 * Supplies what list resources need when they are created and when they are deleted. On creation
 * the base adapter runs first, then a query found in the context is turned into XML, read back as
 * a resource and added as a child. On deletion the list's own stored state goes at once, while its
 * items are left to a background unpersister. The factory and the data source come from
 * ovResourceServices.
 */
#include "resource/src/ovResourceListAdapter.h"

#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "ovIBackgroundUnpersister.h"
#include "ovIDatabaseDataSource.h"
#include "ovIResource.h"
#include "ovIResourceFactory.h"
#include "ovIResourceList.h"
#include "ovIResourceQuery.h"
#include "ovIXmlDocument.h"
#include "ovLog.h"
#include "resource/src/ovResourceServices.h"

#define OV_LOG_MODULE "resourceadapter"

NS_IMPL_ISUPPORTS(ovResourceListAdapter, ovIResourceAdapter)

NS_IMETHODIMP ovResourceListAdapter::GetBaseAdapter(ovIResourceAdapter** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Without a base adapter this succeeds with a null result.
  return mBase.CopyTo(aResult);
}

NS_IMETHODIMP ovResourceListAdapter::SetBaseAdapter(ovIResourceAdapter* aBase) {
  mBase = aBase;
  return NS_OK;
}

NS_IMETHODIMP ovResourceListAdapter::OnCreate(ovIResource* aResource, nsISupports* aContext) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIResourceFactory> factory = do_QueryInterface(ovResourceServices::Factory());
  // Checked before the base adapter runs, so a missing factory fails the call with nothing done,
  // even for a list without a query.
  NS_ENSURE_TRUE_LOGGED(factory, "gResourceFactory", NS_ERROR_UNEXPECTED);
  nsresult rv;
  if (mBase) {
    rv = mBase->OnCreate(aResource, aContext);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // A null context, or one of another kind, ends here with success: the list simply gets no Query
  // child.
  nsCOMPtr<ovIQueryCreationContext> queryContext = do_QueryInterface(aContext);
  if (!queryContext) return NS_OK;
  nsCOMPtr<ovIResourceQuery> query;
  rv = queryContext->GetQuery(getter_AddRefs(query));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> document;
  rv = query->ToXml(getter_AddRefs(document));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> stored;
  rv = factory->FromElement(document, getter_AddRefs(stored));
  NS_ENSURE_SUCCESS(rv, rv);
  return aResource->AddChild(stored);
}

NS_IMETHODIMP ovResourceListAdapter::GetComputedProperty(ovIResource*, const nsACString&, nsISupports** aResult) {
  if (aResult) *aResult = nullptr;
  // The adapter computes no properties; the result is cleared so that the caller isn't left with
  // an old pointer.
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovResourceListAdapter::GetCustomData(ovIResource*, const nsACString&, nsIURI*,
                                                   nsIChannel** aResult) {
  if (aResult) *aResult = nullptr;
  return NS_ERROR_NOT_IMPLEMENTED;
}

// The items are read and the unpersister made before the list's rows go,
// and it starts only once they went: a failure on the way leaves the list
// and every item stored.
NS_IMETHODIMP ovResourceListAdapter::Unpersist(ovIResource* aResource, PRBool aFlag) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseDataSource> source = ovResourceServices::DataSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  nsresult rv;
  nsCOMPtr<ovIResourceList> list = do_QueryInterface(aResource);
  // A resource that isn't a list has no items to follow up, so deleting its own stored state is
  // the whole job.
  if (!list) return source->Unpersist(aResource);
  // An empty list leaves no work for the background.
  PRUint32 count = 0;
  rv = list->GetCount(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  if (count == 0) return source->Unpersist(aResource);
  nsCOMPtr<nsISimpleEnumerator> items;
  rv = list->GetItems(getter_AddRefs(items));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBackgroundUnpersister> unpersister = do_CreateInstance(OV_BACKGROUNDUNPERSISTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // If this fails, the unpersister is released without having been given the items or started.
  rv = source->Unpersist(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  // The enumerator was taken while the list was still stored; aFlag is passed on unchanged.
  rv = unpersister->UnpersistResources(items, aFlag);
  NS_ENSURE_SUCCESS(rv, rv);
  return unpersister->Start(OV_BACKGROUND_THREAD_EVENTQ);
}
