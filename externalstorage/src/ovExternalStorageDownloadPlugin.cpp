/*
 * Offers files that have an external source for download and builds the downloader that fits the
 * source. At start-up the object registers itself and then fetches the sources manager.
 * Availability and creation both look up the file's first source through one helper, and mLock
 * covers the manager pointer alone, not the calls made with it.
 */
#include "externalstorage/src/ovExternalStorageDownloadPlugin.h"

#include "externalstorage/s3/src/ovS3PieceTable.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIExternalStorage.h"
#include "ovIOperationListener.h"
#include "ovIResource.h"
#include "ovLog.h"

#define OV_LOG_MODULE "extstorage"

NS_IMPL_ADDREF(ovExternalStorageDownloadPlugin)
NS_IMPL_RELEASE(ovExternalStorageDownloadPlugin)
NS_INTERFACE_MAP_BEGIN(ovExternalStorageDownloadPlugin)
  NS_INTERFACE_MAP_ENTRY(ovIDataProtocolPlugin)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIDataProtocolPlugin)
NS_INTERFACE_MAP_END

ovExternalStorageDownloadPlugin::ovExternalStorageDownloadPlugin() {
  Subscribe("ovelandi-startup", this, &ovExternalStorageDownloadPlugin::OnTopic);
}

// The aOwner pointer is the object that the constructor passed to Subscribe.
nsresult ovExternalStorageDownloadPlugin::OnTopic(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovExternalStorageDownloadPlugin*>(aOwner)->OnStartup();
}

nsresult ovExternalStorageDownloadPlugin::OnStartup() {
  nsresult rv;
  nsCOMPtr<ovIDataProtocolRegistrar> registrar = do_GetService(OV_DATAPROTOCOLREGISTRAR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = registrar->RegisterPlugin(this);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIExternalSourcesManager> sources = do_GetService(OV_EXTERNALSOURCESMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Taken only after RegisterPlugin has returned: the registrar asks this object under its own
  // lock, so holding mLock during that call could deadlock. Until mSources is set,
  // FindUsableSource fails with NS_ERROR_NOT_INITIALIZED and GetAvailability reports none.
  ovMutexLock lock(mLock);
  mSources = sources;
  return NS_OK;
}

nsresult ovExternalStorageDownloadPlugin::FindUsableSource(ovIResource* aResource, ovIExternalSource** aResult) {
  *aResult = nullptr;
  nsCOMPtr<ovIExternalSourcesManager> sources;
  {
    // The pointer is copied out so that the enumeration, which reads resources, runs without
    // mLock.
    ovMutexLock lock(mLock);
    sources = mSources;
  }
  NS_ENSURE_TRUE_LOGGED(sources, "mSources", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsISimpleEnumerator> found;
  nsresult rv = sources->EnumerateSources(aResource, getter_AddRefs(found));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  rv = found ? found->HasMoreElements(&more) : NS_ERROR_UNEXPECTED;
  NS_ENSURE_SUCCESS(rv, rv);
  // The ordinary answer for a file with no source, so it is returned without a log line.
  if (!more) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISupports> first;
  rv = found->GetNext(getter_AddRefs(first));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIExternalSource> source = do_QueryInterface(first, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = source.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovExternalStorageDownloadPlugin::appendProtocolInformation(ovIResource* aResource,
                                                                         ovIOperationListener* aListener) {
  // With nothing to append, the listener is answered during the call, before this method returns.
  if (aListener) aListener->OnAsyncResult(aResource, nullptr, OV_DATAPROTOCOLPLUGIN_APPEND_OPERATION, NS_OK);
  return NS_OK;
}

NS_IMETHODIMP ovExternalStorageDownloadPlugin::RemoveProtocolInformation(ovIResource*) { return NS_OK; }

NS_IMETHODIMP ovExternalStorageDownloadPlugin::GetAvailability(ovIResource* aResource, PRInt32* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  *aResult = OV_AVAILABILITY_NONE;
  nsCString id;
  aResource->GetId(id);
  PRBool file = PR_FALSE;
  nsresult rv = aResource->IsOfType(NS_LITERAL_CSTRING("File"), &file);
  NS_ENSURE_SUCCESS(rv, rv);
  bool usable = false;
  if (file) {
    nsCOMPtr<ovIExternalSource> source;
    // A failed lookup, also one caused by an unreadable source, means "not usable"; the method
    // still returns NS_OK.
    usable = NS_SUCCEEDED(FindUsableSource(aResource, getter_AddRefs(source)));
    // Without piece hashes nothing it fetched could be checked.
    PRInt64 size = 0;
    ovS3PieceTable pieces;
    // The && chain stops at the first failure. The sign is tested before the conversion to
    // unsigned, where a size of -1 would become 18446744073709551615 and be passed on as a huge
    // file.
    if (usable)
      usable = NS_SUCCEEDED(aResource->GetInt64Property(NS_LITERAL_CSTRING("Size"), &size)) && size >= 0 &&
               NS_SUCCEEDED(ovS3PieceTable::Read(aResource, PRUint64(size), &pieces));
  }
  if (usable) *aResult = OV_AVAILABILITY_FALLBACK;
  if (usable)
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "External storage downloader found useable for %s", id.get());
  else
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "External storage downloader found not useable for %s", id.get());
  return NS_OK;
}

NS_IMETHODIMP ovExternalStorageDownloadPlugin::HasProtocolInformation(ovIResource*, PRBool* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  *aResult = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovExternalStorageDownloadPlugin::CreateProtocolInstance(ovIResource* aResource,
                                                                      ovIDataTransferProtocol** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  *aResult = nullptr;
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_NULL_POINTER);
  nsCString id;
  aResource->GetId(id);
  nsCOMPtr<ovIExternalSource> source;
  // Looks the source up afresh, so no earlier GetAvailability call is needed; a file with no
  // source ends here with NS_ERROR_NOT_AVAILABLE.
  nsresult rv = FindUsableSource(aResource, getter_AddRefs(source));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString type;
  rv = source->GetType(type);
  NS_ENSURE_SUCCESS(rv, rv);
  // The source's type picks the component: type "abc" gives the prefix followed by "abc;1". A type
  // with no registered downloader ends in the error branch below.
  nsCString contract(OV_EXTERNALSTORAGE_DOWNLOADER_CONTRACTID_PREFIX);
  contract.Append(type);
  contract.AppendLiteral(";1");
  nsCOMPtr<ovIExternalStorageDownloader> downloader = do_CreateInstance(contract.get(), &rv);
  if (NS_FAILED(rv) || !downloader) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Unable to create a downloader of type %s for resource %s",
                 contract.get(), id.get());
    // A success code without an object would look like success to the caller, so it becomes an
    // error.
    return NS_FAILED(rv) ? rv : NS_ERROR_UNEXPECTED;
  }
  // Init comes before the hand-over, so the caller gets a downloader that already has its source.
  rv = downloader->Init(source);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDataTransferProtocol> protocol = do_QueryInterface(downloader, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Created %s downloader %p for resource %s", contract.get(),
              static_cast<void*>(downloader.get()), id.get());
  *aResult = protocol.forget().take();
  return NS_OK;
}
