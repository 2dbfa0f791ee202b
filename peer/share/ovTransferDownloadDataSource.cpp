/*
 * Turns the download manager's current downloads into RDF nodes and computes their progress and
 * status when asked. The base class calls InitView once from Init, then GetChildren for the rows
 * and GetDynamicTarget for each value. Nothing is cached: each value comes from the resource's
 * downloader at that moment, so a row whose downloader has gone simply loses its computed values.
 */
#include "peer/share/ovTransferDownloadDataSource.h"

#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseDataSource.h"
#include "ovIFileAdapter.h"
#include "ovIResource.h"
#include "ovIResourceAdapter.h"
#include "ovIResourceDesc.h"
#include "ovLog.h"

#define OV_LOG_MODULE "transfer_data_source"

nsresult ovTransferDownloadDataSource::InitView(nsACString& aURI, nsACString& aRootURI) {
  nsresult rv;
  mDownloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  aURI.AssignLiteral("ov:rdf:peer:download-transfers");
  aRootURI.AssignLiteral("ov:rdf:peer-downloads-root");
  return NS_OK;
}

// GetDynamicTarget has a branch for each of these names but "Status", which is what remains at its
// end. A name added here without its own branch there would show the status text.
nsresult ovTransferDownloadDataSource::IsDynamicProperty(const nsACString& aName, bool* aResult) {
  *aResult = aName.EqualsLiteral("Progress") || aName.EqualsLiteral("ProgressText") || aName.EqualsLiteral("State") ||
             aName.EqualsLiteral("Status");
  return NS_OK;
}

nsresult ovTransferDownloadDataSource::GetChildren(std::vector<nsCOMPtr<nsISupports>>& aList) {
  nsCOMPtr<nsISimpleEnumerator> downloads;
  // The mask 0xFFFFF4FF has the bits 0x100, 0x200 and 0x800 clear, which leaves out the three
  // unlisted states.
  nsresult rv = mDownloads->GetDownloads(kListedStatuses, getter_AddRefs(downloads));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(rv = downloads->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = downloads->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResourceDownloader> downloader = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> resource;
    rv = downloader->GetResource(getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIRDFResource> node;
    rv = source->GetRDFResource(resource, getter_AddRefs(node));
    NS_ENSURE_SUCCESS(rv, rv);
    aList.emplace_back(node);
  }
  // The loop ends both when the list is exhausted and when HasMoreElements fails; this check tells
  // the two apart. After a failure aList may be partly filled, and the base class discards it.
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovTransferDownloadDataSource::GetDynamicTarget(nsIRDFResource* aNode, const nsACString& aName,
                                                        nsIRDFNode** aTarget) {
  nsCOMPtr<ovIResource> resource;
  nsresult rv = aNode->GetDelegate("resource", NS_GET_IID(ovIResource), getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  bool dynamic = false;
  IsDynamicProperty(aName, &dynamic);
  // Success with aTarget still null sends the base class on to the store for this property.
  if (!dynamic) return NS_OK;
  nsCOMPtr<ovIResourceDownloader> downloader;
  rv = mDownloads->GetDownloader(resource, getter_AddRefs(downloader));
  NS_ENSURE_SUCCESS(rv, rv);
  // A stored resource that is not being downloaded has no downloader; GetTarget turns this code
  // into "no value".
  NS_ENSURE_TRUE(downloader, NS_ERROR_NOT_AVAILABLE);
  if (aName.EqualsLiteral("Progress")) {
    PRUint8 percent = 0;
    rv = downloader->GetPercentComplete(&percent);
    NS_ENSURE_SUCCESS(rv, rv);
    return IntLiteral(percent, aTarget);
  }
  if (aName.EqualsLiteral("ProgressText")) {
    PRUint64 done = 0, total = 0;
    PRInt64 speed = -1;
    PRInt32 timeLeft = -1;
    rv = downloader->GetDownloadedBytes(&done);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = downloader->GetTotalBytes(&total);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = downloader->GetSpeed(&speed);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = downloader->GetTimeLeft(&timeLeft);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString text;
    rv = mUtil->FormatProgressText(done, total, speed, timeLeft, text);
    NS_ENSURE_SUCCESS(rv, rv);
    return TextLiteral(text, aTarget);
  }
  nsresult status = NS_OK;
  rv = downloader->GetStatus(&status);
  NS_ENSURE_SUCCESS(rv, rv);
  // The code is handed out as a signed number, so one with the top bit set comes out negative:
  // 0x80004005 becomes -2147467259.
  if (aName.EqualsLiteral("State")) return IntLiteral(PRInt32(status), aTarget);
  // Status: the text of the code from the File adapter of the resource's type.
  nsCOMPtr<ovIResourceDesc> desc;
  rv = resource->GetResourceDesc(getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(desc, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResourceAdapter> adapter;
  rv = desc->GetAdapter(getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileAdapter> files = do_QueryInterface(adapter, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  rv = files->GetStatusText(PRUint32(status), PR_FALSE, text);
  NS_ENSURE_SUCCESS(rv, rv);
  return TextLiteral(text, aTarget);
}
