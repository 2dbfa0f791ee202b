#include "resource/src/ovResourceListAdapter.h"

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
  return mBase.CopyTo(aResult);
}

NS_IMETHODIMP ovResourceListAdapter::SetBaseAdapter(ovIResourceAdapter* aBase) {
  mBase = aBase;
  return NS_OK;
}

NS_IMETHODIMP ovResourceListAdapter::OnCreate(ovIResource* aResource, nsISupports* aContext) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIResourceFactory> factory = do_QueryInterface(ovResourceServices::Factory());
  NS_ENSURE_TRUE_LOGGED(factory, "gResourceFactory", NS_ERROR_UNEXPECTED);
  nsresult rv;
  if (mBase) {
    rv = mBase->OnCreate(aResource, aContext);
    NS_ENSURE_SUCCESS(rv, rv);
  }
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
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovResourceListAdapter::GetCustomData(ovIResource*, const nsACString&, nsIURI*,
                                                   nsIChannel** aResult) {
  if (aResult) *aResult = nullptr;
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovResourceListAdapter::Unpersist(ovIResource* aResource, PRBool) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIDatabaseDataSource> source = ovResourceServices::DataSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  if (nsCOMPtr<ovIResourceList> list = do_QueryInterface(aResource)) {
    PRUint32 count = 0;
    nsresult rv = list->GetCount(&count);
    NS_ENSURE_SUCCESS(rv, rv);
    // The items go to the background unpersister, which is not there yet;
    // deleting only the list would leave them unreachable.
    NS_ENSURE_TRUE_LOGGED(count == 0, "background unpersister", NS_ERROR_NOT_IMPLEMENTED);
  }
  return source->Unpersist(aResource);
}
