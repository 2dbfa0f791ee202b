/*
 * Fills in, serves, refreshes and removes the file behind a resource, and finds resources by the
 * hash of their data. Creation runs the base adapter first, then binds a new file cache, then has
 * SetFileMetadata copy the file's properties and end with the cache's Update, which draws the hash
 * and writes the local record. After creation the operations fetch the cache from the local data
 * cache manager instead of making one. The base adapter is read without a lock, so it has to be
 * set before the adapter is shared.
 */
#include "file/src/ovFileAdapter.h"

#include "file/src/ovFileCache.h"
#include "file/src/ovFileCreationContext.h"
#include "nsComponentManagerUtils.h"
#include "nsIChannel.h"
#include "nsIFile.h"
#include "nsILocalFile.h"
#include "nsIPluginHost.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsIStringBundle.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "ovIBasicTypeConverterService.h"
#include "nsIOutputStream.h"
#include "ovIBinaryStorage.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIFileCache.h"
#include "ovIFileHelper.h"
#include "ovIImage.h"
#include "ovILocalCacheChannel.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceDownloadManager.h"
#include "ovIResourceQuery.h"
#include "ovLog.h"
#include "ovModuleServices.h"
#include "resource/src/ovResourceQuery.h"
#include "resource/src/ovResourceServices.h"

#define OV_LOG_MODULE "file"

NS_IMPL_ISUPPORTS(ovFileAdapter, ovIFileAdapter, ovIResourceAdapter)

namespace {

// Fetches the cache the manager has for the resource and asks it for ovIFileCache. The query sets
// rv, so a null cache or one of another kind comes back as an error, and a success means aCache is
// set.
nsresult GetFileCacheOf(ovIResource* aResource, nsCOMPtr<ovIFileCache>& aCache) {
  nsresult rv;
  nsCOMPtr<ovILocalDataCacheManager> manager = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> cache;
  rv = manager->GetDataCache(aResource, getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  aCache = do_QueryInterface(cache, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The hash as the query binds it: the variant's binary storage, or the
// basic type converter's text form of it.
nsresult HashStorage(nsIVariant* aHash, nsCOMPtr<nsIStorageStream>& aStorage) {
  NS_ENSURE_ARG_POINTER(aHash);
  nsCOMPtr<nsISupports> held;
  // A held object is used as it is when it is a storage stream. An object of another kind does not
  // fail here: it falls through to the text form below.
  if (NS_SUCCEEDED(aHash->GetAsISupports(getter_AddRefs(held))) && held) {
    aStorage = do_QueryInterface(held);
    if (aStorage) return NS_OK;
  }
  nsCString text;
  nsresult rv = aHash->GetAsACString(text);
  // Whatever error the variant gave, a hash without a text form is reported as the caller's bad
  // argument.
  NS_ENSURE_SUCCESS(rv, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = converter->StringToBinary(text, getter_AddRefs(aStorage));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace

NS_IMETHODIMP ovFileAdapter::GetBaseAdapter(ovIResourceAdapter** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // CopyTo adds the reference the caller owns. With no base adapter set the result is null and the
  // call still succeeds.
  return mBaseAdapter.CopyTo(aResult);
}

// Null is accepted: the operations that forward to the base test the pointer first and leave that
// step out.
NS_IMETHODIMP ovFileAdapter::SetBaseAdapter(ovIResourceAdapter* aBase) {
  mBaseAdapter = aBase;
  return NS_OK;
}

// Builds the resource in a fixed order: base adapter, cache, file metadata, then the status on the
// metadata resource. A failing step returns at once and what earlier steps set stays set, so a
// caller that sees an error holds a partly filled resource.
NS_IMETHODIMP ovFileAdapter::OnCreate(ovIResource* aResource, nsISupports* aContext) {
  NS_ENSURE_ARG(aResource);
  nsresult rv;
  if (mBaseAdapter) {
    rv = mBaseAdapter->OnCreate(aResource, aContext);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // A query on a null context gives null as well, so a missing context and one of another kind end
  // the same way: success with just the base adapter's work done.
  nsCOMPtr<ovIFileCreationContext> context = do_QueryInterface(aContext);
  if (!context) return NS_OK;  // a plain resource of its type
  nsCOMPtr<nsIFile> file;
  rv = context->GetFile(getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileCache> cache;
  // The cache is bound but has no local record yet. The Update inside SetFileMetadata looks for
  // one and makes it if needed, so the cache must not be asked for its file or streams before
  // that.
  rv = NewBoundFileCache(aResource, cache, aContext);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetFileMetadata(aResource, cache, file, context);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  rv = aResource->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
  rv = metadata->SetInt64Property(NS_LITERAL_CSTRING("ReceiveStatus"), 0);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Copies what can be read from the file into the resource, then lets the cache record it. Both
// OnCreate and UpdateFromFile come through here, so it has to work on a new resource and on one
// that already has values; those are overwritten, except the version, which counts on.
nsresult ovFileAdapter::SetFileMetadata(ovIResource* aResource, ovIFileCache* aCache, nsIFile* aFile,
                                        ovIFileCreationContext* aContext) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG(aCache);
  NS_ENSURE_ARG(aFile);
  NS_ENSURE_ARG(aContext);
  nsresult rv;
  nsCOMPtr<ovIFileHelper> helper = do_CreateInstance(OV_FILEHELPER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = helper->SetFile(aFile);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCString name;
  rv = helper->GetBaseName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->SetProperty(NS_LITERAL_CSTRING("Name"), name);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCString extension;
  rv = helper->GetExtension(extension);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->SetProperty(NS_LITERAL_CSTRING("OriginalExtension"), extension);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCString mimeType;
  rv = aContext->GetMIMEType(mimeType);
  NS_ENSURE_SUCCESS(rv, rv);
  // A type given by the context wins; the helper derives one from the file just when the context
  // has none.
  if (mimeType.IsEmpty()) {
    rv = helper->GetMIMEType(mimeType);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = aResource->SetProperty(NS_LITERAL_CSTRING("MimeType"), mimeType);
  NS_ENSURE_SUCCESS(rv, rv);

  PRInt64 version = 0;
  // A missing or unreadable version counts as 0.
  if (NS_FAILED(aResource->GetInt64Property(NS_LITERAL_CSTRING("Version"), &version))) version = 0;
  // A resource without a version becomes 1, and one at version 4 becomes 5.
  rv = aResource->SetInt64Property(NS_LITERAL_CSTRING("Version"), version + 1);
  NS_ENSURE_SUCCESS(rv, rv);

  // Besides recording path, times and size, Update gives the resource a newly drawn hash. The hash
  // therefore changes with each successful call, even when the bytes of the file are the same.
  rv = aCache->Update(aFile);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovFileAdapter::BeginMediaCreate(ovIResource* aResource, nsISupports* aContext, nsCOMPtr<nsIFile>& aFile) {
  NS_ENSURE_ARG(aResource);
  aFile = nullptr;
  nsresult rv;
  if (mBaseAdapter) {
    rv = mBaseAdapter->OnCreate(aResource, aContext);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Without a context the resource is a plain one of its type, as the File
  // adapter makes it.
  if (!aContext) return NS_OK;
  nsCOMPtr<ovIFileCreationContext> context = do_QueryInterface(aContext, &rv);
  // Just this error means a context of another kind, which is fine and leaves aFile null. Other
  // query failures are returned, unlike in OnCreate, which ignores the reason.
  if (rv == NS_ERROR_NO_INTERFACE) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  rv = context->GetFile(getter_AddRefs(aFile));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The picture is scaled, encoded as JPEG into a binary storage object, and that storage becomes
// the property's value. No file on disk is involved, and the property is not touched unless each
// step before it succeeded.
nsresult ovFileAdapter::StoreThumbnail(ovIResource* aResource, ovIImage* aPicture, PRUint32 aWidth,
                                       PRUint32 aHeight) {
  nsCOMPtr<ovIImage> thumbnail;
  nsresult rv = aPicture->CreateThumbnail(aWidth, aHeight, 1, getter_AddRefs(thumbnail));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBinaryStorage> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = storage->Init(4096, PR_UINT32_MAX, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> out;
  rv = storage->GetOutputStream(0, getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = thumbnail->SaveToStream(ovIMediaFile::FORMAT_JPEG, out);
  NS_ENSURE_SUCCESS(rv, rv);
  // Closed and checked before the property is set, so a failure to finish the picture is returned
  // and the old thumbnail stays.
  rv = out->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->SetBinaryProperty(NS_LITERAL_CSTRING("Thumbnail"), storage);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// A null file is allowed and logs an empty path. The path is converted to UTF-8 because the log
// format takes a narrow string.
void ovFileAdapter::LogNotLoaded(const char* aKind, nsIFile* aFile) {
  nsString path;
  if (aFile) aFile->GetPath(path);
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to extract metadata for %s %s", aKind,
               NS_ConvertUTF16toUTF8(path).get());
}

// There are no computed properties at this level and the base adapter is not asked. The result is
// cleared first, so a caller that ignores the error finds null.
NS_IMETHODIMP ovFileAdapter::GetComputedProperty(ovIResource*, const nsACString&, nsISupports** aResult) {
  if (aResult) *aResult = nullptr;
  return NS_ERROR_NOT_AVAILABLE;
}

// Serves the resource's cached data as a channel, for the aspect "raw" alone. The channel is bound
// to the resource through ovILocalCacheChannel and handed out after that succeeded, so a caller
// does not get one without a resource.
NS_IMETHODIMP ovFileAdapter::GetCustomData(ovIResource* aResource, const nsACString& aAspect, nsIURI*,
                                           nsIChannel** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!aAspect.EqualsLiteral("raw")) return NS_ERROR_INVALID_ARG;
  nsresult rv;
  nsCOMPtr<nsIChannel> channel = do_CreateInstance(OV_LOCALCACHECHANNEL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovILocalCacheChannel> init = do_QueryInterface(channel, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = init->Init(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = channel.forget().take();
  return NS_OK;
}

// Takes the data away before the base adapter drops its part: check the cache, stop a running
// download, delete, forward. The file is kept in one case, when it validates and aFlag is false. A
// partial download does not validate, so its data goes whatever aFlag says.
NS_IMETHODIMP ovFileAdapter::Unpersist(ovIResource* aResource, PRBool aFlag) {
  NS_ENSURE_ARG(aResource);
  nsresult rv;
  nsCOMPtr<ovILocalDataCacheManager> manager = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileCache> cache;
  rv = manager->GetDataCacheAs(aResource, getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);

  PRBool valid = PR_FALSE;
  rv = cache->Validate(OV_FILECACHE_VALIDATE_EXISTS, &valid);
  // An aborted check counts as not valid, so the deletion goes on instead of stopping here.
  if (rv == NS_ERROR_ABORT) {
    valid = PR_FALSE;
  } else {
    NS_ENSURE_SUCCESS(rv, rv);
  }

  nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDownloader> downloader;
  // A failed lookup or a null downloader means there is nothing to cancel and is no error. A
  // status that cannot be read counts as inactive for the same reason.
  if (NS_SUCCEEDED(downloads->GetDownloader(aResource, getter_AddRefs(downloader))) && downloader) {
    PRUint32 status = ovIResourceDownloader::INACTIVE;
    if (NS_FAILED(downloader->GetStatus(&status))) status = ovIResourceDownloader::INACTIVE;
    if (status != ovIResourceDownloader::INACTIVE && status != ovIResourceDownloader::DISPLAY_COMPLETED &&
        status != ovIResourceDownloader::COMPLETED) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                  "Canceling download of the resource because it is being deleted from the database");
      // The download is told to stop before its file is deleted below. The result is not looked
      // at: the deletion goes ahead either way.
      downloader->Cancel(NS_ERROR_ABORT);
    }
  }

  if (!valid || aFlag) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Deleting data of the resource because it is being deleted from the database");
    // PR_TRUE also terminates the cache, so later opens on it return NS_ERROR_ABORT.
    rv = cache->Invalidate(PR_TRUE);
    // A cache terminated already has handed its data over; the resource
    // still goes.
    if (rv != NS_ERROR_ABORT) NS_ENSURE_SUCCESS(rv, rv);
  }

  if (mBaseAdapter) {
    rv = mBaseAdapter->Unpersist(aResource, aFlag);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Gives the final file of a local resource, or the partial download of one that is not local yet.
// Success says nothing about the file being there: the cache answers from the recorded or a newly
// derived path.
NS_IMETHODIMP ovFileAdapter::GetFile(ovIResource* aResource, nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIFileCache> cache;
  nsresult rv = GetFileCacheOf(aResource, cache);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsILocalFile> file;
  rv = cache->GetFile(getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(file, "file", NS_ERROR_UNEXPECTED);
  *aResult = file.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovFileAdapter::UpdateFromFile(ovIResource* aResource, nsIFile* aFile) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG(aFile);
  nsCOMPtr<ovIFileCache> cache;
  nsresult rv = GetFileCacheOf(aResource, cache);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool valid = PR_FALSE;
  // This checks the file already on record, by its modification time in whole seconds; aFile is
  // not read until the check fails. A changed or missing file makes Validate clear the record's
  // paths, and the Update in SetFileMetadata fills them again from aFile.
  rv = cache->Validate(OV_FILECACHE_VALIDATE_MTIME, &valid);
  NS_ENSURE_SUCCESS(rv, rv);
  if (valid) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Resource remain unchanged");
    return NS_OK;
  }

  nsCOMPtr<nsISchemaComplexType> type;
  rv = aResource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileCreationContext> context = new (std::nothrow) ovFileCreationContext(type, aFile, EmptyCString());
  NS_ENSURE_TRUE_LOGGED(context, "createContext", NS_ERROR_OUT_OF_MEMORY);

  rv = SetFileMetadata(aResource, cache, aFile, context);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> source = ovResourceServices::DataSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  // Persisted after SetFileMetadata succeeded, so a half-finished update is not stored by this
  // call. If removing the protocol information then fails, the error is returned although the new
  // metadata is already stored.
  rv = source->Persist(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDataProtocolRegistrar> registrar = do_GetService(OV_DATAPROTOCOLREGISTRAR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = registrar->RemoveProtocolInformation(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The host's answer becomes the result: success means enabled, and a failure means not enabled,
// not an error of this call. An error is returned just when the type cannot be read or there is no
// plugin host.
NS_IMETHODIMP ovFileAdapter::IsPluginEnabled(ovIResource* aResource, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  NS_ENSURE_ARG(aResource);
  nsCString mimeType;
  nsresult rv = aResource->GetProperty(NS_LITERAL_CSTRING("MimeType"), mimeType);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPluginHost> host = do_GetService(NS_PLUGINHOST_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = NS_SUCCEEDED(host->IsPluginEnabledForType(mimeType.get())) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovFileAdapter::GetStatusText(PRUint32 aStatus, PRBool aShort, nsACString& aResult) {
  aResult.Truncate();
  nsIStringBundle* bundle = OV_GetFileBundle();
  NS_ENSURE_TRUE_LOGGED(bundle, "bundle", NS_ERROR_UNEXPECTED);
  const char* key;
  switch (aStatus) {
    case ovIResourceDownloader::INACTIVE: key = "MSG_DOWNLOAD_INACTIVE"; break;
    case ovIResourceDownloader::ONQUEUE: key = "MSG_DOWNLOAD_ONQUEUE"; break;
    case ovIResourceDownloader::STARTING: key = "MSG_DOWNLOAD_STARTING"; break;
    case ovIResourceDownloader::FINDINGSOURCES: key = "MSG_DOWNLOAD_FINDINGSOURCES"; break;
    case ovIResourceDownloader::NOSOURCES: key = "MSG_DOWNLOAD_NOSOURCES"; break;
    case ovIResourceDownloader::CONNECTING: key = "MSG_DOWNLOAD_CONNECTING"; break;
    case ovIResourceDownloader::DOWNLOADING: key = "MSG_DOWNLOAD_DOWNLOADING"; break;
    case ovIResourceDownloader::SUSPENDING: key = "MSG_DOWNLOAD_SUSPENDING"; break;
    case ovIResourceDownloader::SUSPENDED: key = "MSG_DOWNLOAD_SUSPENDED"; break;
    case ovIResourceDownloader::CANCELING: key = "MSG_DOWNLOAD_CANCELING"; break;
    case ovIResourceDownloader::CANCELED: key = "MSG_DOWNLOAD_CANCELED"; break;
    case ovIResourceDownloader::DISPLAY_COMPLETED:
    case ovIResourceDownloader::COMPLETED: key = "MSG_DOWNLOAD_FINISHED"; break;
    default:
      key = "MSG_DOWNLOAD_UNKNOWN";
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Unknown status: %d", int(aStatus));
      break;
  }
  // The status picks a base key and aShort a variant of it: DOWNLOADING with aShort looks up
  // MSG_DOWNLOAD_DOWNLOADING_SHORT. A new status needs both strings in the bundle, or its text
  // comes out empty.
  nsCString name(key);
  if (aShort) name.AppendLiteral("_SHORT");
  PRUnichar* text = nullptr;
  // A missing key leaves the text empty; the call still succeeds.
  if (NS_SUCCEEDED(bundle->GetStringFromName(NS_ConvertUTF8toUTF16(name).get(), &text)) && text) {
    nsString wide;
    // Adopt takes over the buffer the bundle allocated, so it is freed together with the string.
    wide.Adopt(text);
    CopyUTF16toUTF8(wide, aResult);
  }
  return NS_OK;
}

// Takes the first match of GetResourcesByHash. When several resources share the hash, the query's
// own order decides which one that is.
NS_IMETHODIMP ovFileAdapter::GetResourceByHash(nsIVariant* aHash, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISimpleEnumerator> found;
  nsresult rv = GetResourcesByHash(aHash, getter_AddRefs(found));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  // No enumerator, a failing one and an empty one all mean that nothing was found.
  if (!found || NS_FAILED(found->HasMoreElements(&more)) || !more) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISupports> first;
  rv = found->GetNext(getter_AddRefs(first));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource = do_QueryInterface(first, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = resource.forget().take();
  return NS_OK;
}

// Runs a query for resources of type "File" whose "Hash" equals the given one. The hash is
// converted first, so a bad argument fails before any query is built. No match is not an error
// here; the caller gets what the query gives.
NS_IMETHODIMP ovFileAdapter::GetResourcesByHash(nsIVariant* aHash, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIStorageStream> hash;
  nsresult rv = HashStorage(aHash, hash);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDescManager> descriptions = ovResourceServices::DescManager();
  NS_ENSURE_TRUE_LOGGED(descriptions, "gDescManager", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> clause;
  rv = OV_NewResourceQueryOfType(descriptions, NS_LITERAL_CSTRING("File"), getter_AddRefs(query),
                                  getter_AddRefs(clause));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = clause->AddBinaryCondition(NS_LITERAL_CSTRING("Hash"), OV_QUERY_EQUAL, hash);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = ovResourceServices::DatabaseService();
  NS_ENSURE_TRUE_LOGGED(database, "gDatabaseService", NS_ERROR_UNEXPECTED);
  rv = database->ExecuteQuery(query, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Makes the cache directly instead of asking the manager. BindResource just ties it to the
// resource and does not look for a local record. aCache is set last and stays null on failure.
nsresult ovFileAdapter::NewBoundFileCache(ovIResource* aResource, nsCOMPtr<ovIFileCache>& aCache,
                                          nsISupports* aContext) {
  aCache = nullptr;
  nsRefPtr<ovFileCache> cache = new (std::nothrow) ovFileCache();
  NS_ENSURE_TRUE_LOGGED(cache, "cache", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = cache->BindResource(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  // An importer that stores the whole import collects the local
  // information through the context.
  if (nsCOMPtr<ovILocalInfoCollector> collector = do_QueryInterface(aContext)) cache->SetLocalInfoCollector(collector);
  aCache = cache.get();
  return NS_OK;
}
