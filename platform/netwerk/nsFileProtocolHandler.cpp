/*
 * Turns "file" specs and nsIFile objects into URLs and back, and makes channels for them. Both
 * directions go through nsStandardURL, whose nsIFileURL side holds the link to the file.
 * GetURLSpecFromFile builds on NewFileURI, and GetFileFromURLSpec on NewURI.
 */
#include "nsFileProtocolHandler.h"

#include "nsCOMPtr.h"
#include "nsFileChannel.h"
#include "nsPlatformComponents.h"
#include "nsStandardURL.h"
#include "nsURLParser.h"

#define OV_LOG_MODULE "netwerk"

NS_IMPL_ISUPPORTS(nsFileProtocolHandler, nsIFileProtocolHandler, nsIProtocolHandler)

NS_IMETHODIMP nsFileProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.AssignLiteral("file");
  return NS_OK;
}

NS_IMETHODIMP nsFileProtocolHandler::GetDefaultPort(PRInt32* aDefaultPort) {
  // There is no port to speak of: -1 stands for none, and AllowPort refuses whatever port it is
  // asked about.
  NS_ENSURE_ARG_POINTER(aDefaultPort);
  *aDefaultPort = -1;
  return NS_OK;
}

NS_IMETHODIMP nsFileProtocolHandler::GetProtocolFlags(PRUint32* aProtocolFlags) {
  NS_ENSURE_ARG_POINTER(aProtocolFlags);
  *aProtocolFlags = URI_NOAUTH;
  return NS_OK;
}

NS_IMETHODIMP nsFileProtocolHandler::NewURI(const nsACString& aSpec, const char* aOriginCharset,
                                            nsIURI* aBaseURI, nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIStandardURL> url = new nsStandardURL();
  // A relative aSpec is resolved against aBaseURI, which may be null, as GetFileFromURLSpec passes
  // it.
  nsresult rv = url->Init(nsIStandardURL::URLTYPE_NO_AUTHORITY, -1, aSpec, aOriginCharset, aBaseURI);
  if (NS_FAILED(rv)) return rv;
  // QueryInterface takes the reference that the caller receives; the one held by url goes away on
  // return.
  return url->QueryInterface(NS_GET_IID(nsIURI), reinterpret_cast<void**>(aResult));
}

NS_IMETHODIMP nsFileProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** aResult) {
  NS_ENSURE_ARG_POINTER(aURI);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsRefPtr<nsFileChannel> channel = new nsFileChannel();
  nsresult rv = channel->Init(aURI);
  // Init rejects a URI that is no file URL. The channel is then released here and *aResult stays
  // null.
  if (NS_FAILED(rv)) return rv;
  *aResult = static_cast<nsIChannel*>(channel.forget().take());
  return NS_OK;
}

NS_IMETHODIMP nsFileProtocolHandler::AllowPort(PRInt32 aPort, const char* aScheme, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsFileProtocolHandler::NewFileURI(nsIFile* aFile, nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aFile);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIFileURL> url = new nsStandardURL();
  nsresult rv = url->SetFile(aFile);
  if (NS_FAILED(rv)) return rv;
  *aResult = static_cast<nsIURI*>(url.forget().take());
  return NS_OK;
}

// NewFileURI does the null check on aFile, so none is needed here.
NS_IMETHODIMP nsFileProtocolHandler::GetURLSpecFromFile(nsIFile* aFile, nsACString& aResult) {
  nsCOMPtr<nsIURI> uri;
  nsresult rv = NewFileURI(aFile, getter_AddRefs(uri));
  if (NS_FAILED(rv)) return rv;
  return uri->GetSpec(aResult);
}

NS_IMETHODIMP nsFileProtocolHandler::GetFileFromURLSpec(const nsACString& aSpec, nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // The scheme is measured on the filtered text, while NewURI below gets the spec as it came.
  std::string filtered = nsURLParser::Filter(aSpec.View());
  size_t schemeLength = nsURLParser::SchemeLength(filtered);
  // Both tests are needed: length 4 alone would let "http" through, and the compare alone would
  // take "filesystem" for "file". Letter case doesn't matter, so "FILE:" passes. Without this
  // check a spec of another scheme would go on to NewURI, which does not look at the scheme
  // itself.
  if (schemeLength != 4 || !nsCString(filtered.substr(0, 4)).LowerCaseEqualsLiteral("file"))
    return NS_ERROR_MALFORMED_URI;
  nsCOMPtr<nsIURI> uri;
  nsresult rv = NewURI(aSpec, nullptr, nullptr, getter_AddRefs(uri));
  if (NS_FAILED(rv)) return rv;
  // From here on url and uri are two interfaces of the same object; GetFile hands the caller its
  // own reference to the file.
  nsCOMPtr<nsIFileURL> url = do_QueryInterface(uri, &rv);
  if (NS_FAILED(rv)) return NS_ERROR_MALFORMED_URI;
  return url->GetFile(aResult);
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsFileProtocolHandler)
NS_PLATFORM_COMPONENT(FileProtocolHandler, "File Protocol Handler", NS_FILEPROTOCOLHANDLER_CID,
                      NS_FILEPROTOCOLHANDLER_CONTRACTID, nsFileProtocolHandlerConstructor);
