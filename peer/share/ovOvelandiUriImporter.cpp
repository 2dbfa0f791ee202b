/*
 * Looks a URI's spec up in the database as a background process and hands out what it finds.
 * Import creates the runner; ProcessInit then fetches the resource, and GetLoopCondition and
 * ProcessLoop deliver it first and its items after it. mRoot is set only while the resource itself
 * is still to be delivered, whereas mResult keeps it for ProcessFinish. Import must come first,
 * since it sets both mRunner and mURI.
 */
#include "peer/share/ovOvelandiUriImporter.h"

#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "ovIResourceList.h"
#include "ovLog.h"

#define OV_LOG_MODULE "urishare"

NS_IMPL_ISUPPORTS(ovOvelandiUriImporter, ovIUriImporter, ovIBackgroundProcessControl, ovIBackgroundProcess)

ovOvelandiUriImporter::ovOvelandiUriImporter() : mCount(0) {}

OV_IMPL_OVIBACKGROUNDPROCESSCONTROL_FORWARD(ovOvelandiUriImporter, mRunner, NS_ERROR_INVALID_POINTER)

NS_IMETHODIMP ovOvelandiUriImporter::GetUri(nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mURI;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

// Only prepares the run: nothing is looked up until the runner is started through the forwarded
// control operations.
NS_IMETHODIMP ovOvelandiUriImporter::Import(nsIURI* uri) {
  NS_ENSURE_TRUE(uri, NS_ERROR_INVALID_ARG);
  nsresult rv;
  mURI = uri;
  nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = runner->SetProcess(this, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  mRunner = runner;
  mItems = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovOvelandiUriImporter::GetProgress(PRInt64* aTotal) {
  NS_ENSURE_ARG_POINTER(aTotal);
  *aTotal = mCount;
  return NS_OK;
}

NS_IMETHODIMP ovOvelandiUriImporter::ProcessInit() {
  NS_ENSURE_TRUE(mURI, NS_ERROR_UNEXPECTED);
  nsCString id;
  nsresult rv = mURI->GetSpec(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mDataSource = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  rv = database->GetResource(id, getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(resource, NS_ERROR_NOT_AVAILABLE);
  mRoot = resource;
  mResult = resource;
  nsCOMPtr<ovIResourceList> list = do_QueryInterface(resource);
  if (list) {
    PRUint32 count = 0;
    rv = list->GetCount(&count);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = list->GetItems(getter_AddRefs(mItems));
    NS_ENSURE_SUCCESS(rv, rv);
    // A list with 4 items gives 5, since the list itself is delivered too.
    mCount = static_cast<PRInt32>(count) + 1;
  } else {
    mCount = 1;
  }
  return NS_OK;
}

NS_IMETHODIMP ovOvelandiUriImporter::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  if (mRoot) {
    *aContinue = PR_TRUE;
    return NS_OK;
  }
  // Left null by a resource that is no list: the run ends after the one root step.
  if (!mItems) {
    *aContinue = PR_FALSE;
    return NS_OK;
  }
  return mItems->HasMoreElements(aContinue);
}

NS_IMETHODIMP ovOvelandiUriImporter::ProcessLoop(nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = nullptr;
  if (mRoot) {
    NS_ADDREF(*aItem = mRoot);
    // Clearing it turns the next GetLoopCondition and ProcessLoop over to mItems.
    mRoot = nullptr;
    return NS_OK;
  }
  NS_ENSURE_TRUE(mItems, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISupports> next;
  nsresult rv = mItems->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource = do_QueryInterface(next, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ADDREF(*aItem = resource);
  return NS_OK;
}

NS_IMETHODIMP ovOvelandiUriImporter::ProcessFinish(nsresult, nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = nullptr;
  mDataSource = nullptr;
  mItems = nullptr;
  // Null when no ProcessInit has got as far as a resource; the data source and the enumerator are
  // released by then in either case.
  NS_ENSURE_TRUE(mResult, NS_ERROR_UNEXPECTED);
  NS_ADDREF(*aItem = mResult);
  return NS_OK;
}
