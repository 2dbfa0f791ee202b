/*
 * Serves the "ovelandi" scheme: it turns text into URI objects and those URIs into channels.
 * NewChannel first picks out two fixed names, the status page and file thumbnails, which need no
 * database. Any other name is looked up as a resource, and the first query pair then selects its
 * XML, the text of one property or its loaded data. Thumbnails, XML and property texts are
 * produced completely before their channel is made, so its length can be set. The network context
 * is the state shared between calls, guarded by mLock, and supplies the default port.
 */
#include "protocol/src/ovProtocolHandler.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "nsIFileProtocolHandler.h"
#include "nsIIOService.h"
#include "nsIInputStreamChannel.h"
#include "nsIMIMEService.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseService.h"
#include "ovIImage.h"
#include "ovIResource.h"
#include "ovIResourceAdapter.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDownloadManager.h"
#include "ovIResourceFactory.h"
#include "ovIURI.h"
#include "ovIXmlDocument.h"
#include "ovLog.h"
#include "protocol/src/ovPropertyChannel.h"
#include "protocol/src/ovURI.h"

#define OV_LOG_MODULE "protocol_handler"

NS_IMPL_ISUPPORTS(ovProtocolHandler, ovIProtocolHandler, nsIProtocolHandler)

namespace {

// The unit in which the in-memory storage grows, not a limit: 10000 bytes take three segments. The
// limit is given separately when the storage is created.
constexpr PRUint32 kSegmentSize = 4096;

nsresult NewStreamChannel(nsIURI* aURI, nsIInputStream* aContent, const char* aType, PRInt32 aLength,
                          nsIChannel** aResult) {
  nsresult rv;
  // The channel is held locally until every setter has succeeded, so on failure it is released and
  // *aResult stays as the caller left it. On success the caller owns the reference.
  nsCOMPtr<nsIInputStreamChannel> channel = do_CreateInstance(NS_INPUTSTREAMCHANNEL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->SetURI(aURI);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->SetContentStream(aContent);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->SetContentType(nsDependentCString(aType));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->SetContentLength(aLength);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = channel.forget().take();
  return NS_OK;
}

// The length of stored bytes as the channel's 32-bit length (-1 when it
// cannot hold it).
PRInt32 ChannelLength(PRUint32 aLength) { return aLength > PRUint32(PR_INT32_MAX) ? -1 : PRInt32(aLength); }

}  // namespace

NS_IMETHODIMP ovProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.AssignLiteral("ovelandi");
  return NS_OK;
}

NS_IMETHODIMP ovProtocolHandler::GetDefaultPort(PRInt32* aDefaultPort) {
  NS_ENSURE_ARG_POINTER(aDefaultPort);
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    // A strong copy is taken so that GetPort runs without mLock and the context survives being
    // replaced meanwhile.
    context = mNetworkContext;
  }
  // Having no context is not an error: -1 is the usual protocol handler answer for "no default
  // port".
  if (!context) {
    *aDefaultPort = -1;
    return NS_OK;
  }
  nsresult rv = context->GetPort(aDefaultPort);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovProtocolHandler::GetProtocolFlags(PRUint32* aProtocolFlags) {
  NS_ENSURE_ARG_POINTER(aProtocolFlags);
  *aProtocolFlags = nsIProtocolHandler::ALLOWS_PROXY;
  return NS_OK;
}

bool ovProtocolHandler::ParseDimension(const nsACString& aText, PRUint32* aResult) {
  // Ten digits are enough for 4294967295, and even 9999999999 fits in the 64-bit sum, so the loop
  // cannot overflow. Leading zeros count towards the ten.
  if (aText.IsEmpty() || aText.Length() > 10) return false;
  PRUint64 value = 0;
  for (char c : aText.View()) {
    // Signs, spaces and decimal points are refused along with letters. The text "640" builds up as
    // 6, 64, 640.
    if (c < '0' || c > '9') return false;
    value = value * 10 + PRUint64(c - '0');
  }
  // Catches the ten-digit values that are too large: 4294967295 passes and 4294967296 does not.
  // *aResult is written only on success.
  if (value > PR_UINT32_MAX) return false;
  *aResult = PRUint32(value);
  return true;
}

// The charset and base arguments are ignored, so the text must be complete in itself; a relative
// reference is not resolved against a base.
NS_IMETHODIMP ovProtocolHandler::NewURI(const nsACString& aText, const char*, nsIURI*, nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIURI> uri = do_CreateInstance(OV_URI_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = uri->Init(aText);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIURI> result = do_QueryInterface(uri, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = result.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  // Only URIs that offer ovIURI can be served, since the resource name and the query are read
  // through it. Others fail here, as does null.
  nsCOMPtr<ovIURI> uri = do_QueryInterface(aURI, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString resourceURI;
  rv = uri->GetResourceURI(resourceURI);
  NS_ENSURE_SUCCESS(rv, rv);
  // The fixed names are compared before the database service is asked for, so these two channels
  // do not depend on it or on a stored resource.
  if (resourceURI.EqualsLiteral("ovelandi:status")) return NewStatusChannel(aResult);
  if (resourceURI.EqualsLiteral("ovelandi:fileThumbnail")) return NewThumbnailChannel(aURI, uri, aResult);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  rv = database->GetResource(resourceURI, getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  // Only the first pair decides.
  nsCString key, value;
  // A failure to read pair 0 is taken to mean that there is no query, which selects the XML form.
  // With "load=a&property=b" the load branch is taken and the property pair is not looked at.
  if (NS_FAILED(uri->GetQueryKey(0, key))) return NewXmlChannel(aURI, resource, aResult);
  rv = uri->GetQueryValue(0, value);
  NS_ENSURE_SUCCESS(rv, rv);
  if (key.EqualsLiteral("property")) return NewPropertyChannel(aURI, resource, value, aResult);
  if (key.EqualsLiteral("load")) return NewLoadChannel(aURI, resource, value, aResult);
  // An unknown first key is an error and does not fall back to the XML. The comparisons are
  // case-sensitive, so "Property" ends here too.
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovProtocolHandler::AllowPort(PRInt32, const char*, PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovProtocolHandler::SetNetworkContext(ovINetworkContext* aContext) {
  ovMutexLock lock(mLock);
  // Null is accepted and brings GetDefaultPort back to -1.
  mNetworkContext = aContext;
  return NS_OK;
}

nsresult ovProtocolHandler::NewStatusChannel(nsIChannel** aResult) {
  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIURI> page;
  rv = io->NewURI(NS_LITERAL_CSTRING(OV_CENTRAL_STATUS_PAGE), nullptr, nullptr, getter_AddRefs(page));
  NS_ENSURE_SUCCESS(rv, rv);
  // The channel is made from the status page's own URI. The requested one is not passed in, so it
  // does not appear on the result.
  rv = io->NewChannelFromURI(page, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Takes the picture's file URL and the wanted size from the query, scales the picture and serves
// it as JPEG from memory. The file type is checked before the picture is loaded, and the size is
// read after that, so an unreadable picture is reported before a bad size.
nsresult ovProtocolHandler::NewThumbnailChannel(nsIURI* aURI, ovIURI* aProductURI, nsIChannel** aResult) {
  nsCString url;
  nsresult rv = aProductURI->GetQueryValueByKey(NS_LITERAL_CSTRING("url"), url);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFileProtocolHandler> files = do_GetService(NS_FILEPROTOCOLHANDLER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> file;
  rv = files->GetFileFromURLSpec(url, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIMIMEService> mime = do_GetService(NS_MIMESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString type;
  rv = mime->GetTypeFromFile(file, type);
  NS_ENSURE_SUCCESS(rv, rv);
  // No thumbnail of anything but a picture.
  if (!StringBeginsWith(type, NS_LITERAL_CSTRING("image"))) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIImage> image = do_CreateInstance(OV_IMAGE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = image->LoadFromFile(file);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString widthText, heightText;
  PRUint32 width = 0, height = 0;
  // A missing width or height is reported as NS_ERROR_INVALID_ARG, whatever the lookup returned,
  // which matches the result for text that is not a number. A width of "0" parses, so it is left
  // to CreateThumbnail to judge.
  NS_ENSURE_SUCCESS(aProductURI->GetQueryValueByKey(NS_LITERAL_CSTRING("width"), widthText), NS_ERROR_INVALID_ARG);
  NS_ENSURE_SUCCESS(aProductURI->GetQueryValueByKey(NS_LITERAL_CSTRING("height"), heightText), NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(ParseDimension(widthText, &width), NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(ParseDimension(heightText, &height), NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIImage> thumbnail;
  rv = image->CreateThumbnail(width, height, 1, getter_AddRefs(thumbnail));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> storage;
  rv = NS_NewStorageStream(kSegmentSize, PR_UINT32_MAX, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> out;
  rv = storage->GetOutputStream(0, getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = thumbnail->SaveToStream(ovIMediaFile::FORMAT_JPEG, out);
  NS_ENSURE_SUCCESS(rv, rv);
  // Writing is finished before the length is taken and the reader opened, so that both cover the
  // whole picture.
  rv = out->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 length = 0;
  rv = storage->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> content;
  rv = storage->NewInputStream(0, getter_AddRefs(content));
  NS_ENSURE_SUCCESS(rv, rv);
  // The channel carries the requested URI, not the URL of the file, and its type is the encoded
  // format whatever the source picture was.
  rv = NewStreamChannel(aURI, content, "image/jpeg", ChannelLength(length), aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The whole text with its true length: a value is never cut.
nsresult ovProtocolHandler::NewPropertyChannel(nsIURI* aURI, ovIResource* aResource, const nsACString& aName,
                                               nsIChannel** aResult) {
  nsCString text;
  nsresult rv = aResource->GetProperty(aName, text);
  // A property that cannot be read ends the call with that error; no empty channel is served in
  // its place.
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovPropertyChannel> channel = new (std::nothrow) ovPropertyChannel();
  NS_ENSURE_TRUE_LOGGED(channel, "propertyChannel", NS_ERROR_OUT_OF_MEMORY);
  // Init must come before the setters, because they are forwarded to the inner channel it creates.
  // Any failure of it is reported as out of memory, and the smart pointer then frees the wrapper.
  NS_ENSURE_TRUE_LOGGED(NS_SUCCEEDED(channel->Init()), "propertyChannel", NS_ERROR_OUT_OF_MEMORY);
  rv = channel->SetURI(aURI);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> content;
  rv = NS_NewCStringInputStream(getter_AddRefs(content), text);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->SetContentStream(content);
  NS_ENSURE_SUCCESS(rv, rv);
  // The length counts bytes, not characters. Up to 2147483647 it is passed as it is; one byte more
  // no longer fits the signed 32-bit field and gives -1, meaning unknown.
  rv = channel->SetContentLength(ChannelLength(text.Length()));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString type;
  nsCOMPtr<ovIResourceDesc> desc;
  // The tests run from left to right, so desc is used only once it is known to be non-null. A
  // failed lookup, a missing description, a missing annotation and an empty one all lead to
  // text/plain.
  if (NS_FAILED(aResource->GetResourceDesc(getter_AddRefs(desc))) || !desc ||
      NS_FAILED(desc->GetPropertyAnnotation(aName, NS_LITERAL_CSTRING(OV_SCHEMA_EXTENSIONS_NS),
                                            NS_LITERAL_CSTRING("MimeType"), type)) ||
      type.IsEmpty()) {
    type.AssignLiteral("text/plain");
  }
  rv = channel->SetContentType(type);
  NS_ENSURE_SUCCESS(rv, rv);
  // The text is read afresh for each channel, so the flags ask that it be neither stored in a
  // cache nor taken from one, which could show an outdated value.
  rv = channel->SetLoadFlags(nsIRequest::INHIBIT_CACHING | nsIRequest::INHIBIT_PERSISTENT_CACHING |
                             nsIRequest::LOAD_BYPASS_CACHE);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = static_cast<nsIInputStreamChannel*>(channel.forget().take());
  return NS_OK;
}

// The resource's XML, whole, with its length.
nsresult ovProtocolHandler::NewXmlChannel(nsIURI* aURI, ovIResource* aResource, nsIChannel** aResult) {
  nsresult rv;
  nsCOMPtr<nsIStorageStream> storage;
  rv = NS_NewStorageStream(kSegmentSize, PR_UINT32_MAX, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> out;
  rv = storage->GetOutputStream(0, getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> document;
  rv = factory->ToXml(aResource, getter_AddRefs(document));
  NS_ENSURE_SUCCESS(rv, rv);
  // The document is written into storage first because its size is not known until it has been
  // serialised, and the channel needs the length when it is built.
  rv = document->Serialize(out);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = out->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 length = 0;
  rv = storage->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> content;
  rv = storage->NewInputStream(0, getter_AddRefs(content));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = NewStreamChannel(aURI, content, "application/xml", ChannelLength(length), aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Tries to resume the resource's download, then lets the adapter from the resource's description
// make the channel.
nsresult ovProtocolHandler::NewLoadChannel(nsIURI* aURI, ovIResource* aResource, const nsACString& aKind,
                                           nsIChannel** aResult) {
  nsresult rv;
  // The data channel is made even when the download cannot start: what is
  // present is still served.
  nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, &rv);
  nsCOMPtr<ovIResourceDownloader> downloader;
  // Each step runs only if the one before succeeded, so the first failure drops through to the log
  // line with its code, and a null manager or downloader is not used.
  if (NS_SUCCEEDED(rv)) rv = downloads->GetDownloader(aResource, getter_AddRefs(downloader));
  if (NS_SUCCEEDED(rv)) rv = downloader->Resume();
  // NS_ERROR_ABORT is passed over without a log entry; other failures are logged and go no
  // further.
  if (NS_FAILED(rv) && rv != NS_ERROR_ABORT)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Error starting the download of the resource");
  nsCOMPtr<ovIResourceDesc> desc;
  // Here rv is overwritten, which is how a download failure is kept from the caller. From this
  // point on, errors are returned.
  rv = aResource->GetResourceDesc(getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  // A getter may succeed and still give null, so the pointer is tested separately, here and for
  // the adapter below.
  NS_ENSURE_TRUE(desc, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResourceAdapter> adapter;
  rv = desc->GetAdapter(getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(adapter, NS_ERROR_UNEXPECTED);
  // The value of the load pair goes to the adapter as it stands; its meaning is the adapter's to
  // decide, and so is the channel placed in aResult.
  rv = adapter->GetCustomData(aResource, aKind, aURI, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
