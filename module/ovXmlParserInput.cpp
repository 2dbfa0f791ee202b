/*
 * Serves libxml2's external entities from files under the application or extension directories.
 * Once installed, OV_XmlParserInputFromURI is called for a load: it maps the URI to a file,
 * normalises it, has Allowed check it and opens a channel on it. ovXmlParserInputFromStream wraps
 * the opened stream in a parser input, whose callbacks read the stream and at the end close and
 * release it. A refusal or failure on this path gives a null input.
 */
#include "module/ovXmlParserInput.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>

#include <atomic>

#include "nsCOMPtr.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIChannel.h"
#include "nsIChromeRegistry.h"
#include "nsIFile.h"
#include "nsIIOService.h"
#include "nsIInputStream.h"
#include "nsIDirectoryService.h"
#include "nsIProperties.h"
#include "nsIResProtocolHandler.h"
#include "nsISimpleEnumerator.h"
#include "nsIURI.h"
#include "nsNetCID.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovModuleServices.h"
#include "xml/base/src/ovXmlEntityGuard.h"

#define OV_LOG_MODULE "module"

namespace {

// Put back when the module goes, so that libxml2 never calls into unloaded
// code; the hook itself never hands a load on to it.
std::atomic<xmlExternalEntityLoader> sReplacedLoader{nullptr};

// The parser input buffer's context is the stream, with one reference.
int ReadStream(void* aContext, char* aBuffer, int aLength) {
  // Also guards the cast below: a negative length would turn into a huge unsigned count.
  if (aLength <= 0) return 0;
  PRUint32 read = 0;
  nsresult rv = static_cast<nsIInputStream*>(aContext)->Read(aBuffer, PRUint32(aLength), &read);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) return 0;
  if (NS_FAILED(rv)) return -1;
  return int(read);
}

int CloseStream(void* aContext) {
  nsIInputStream* stream = static_cast<nsIInputStream*>(aContext);
  nsresult rv = stream->Close();
  // Gives back the reference that ovXmlParserInputFromStream left with the buffer. The stream may
  // be gone after this, so nothing below may touch it.
  stream->Release();
  return NS_FAILED(rv) ? -1 : 0;
}

// The file: URI that a chrome:, resource: or file: URI stands for.
nsresult FileURIOf(nsIIOService* aIO, nsIURI* aURI, nsIURI** aResult) {
  nsCString scheme;
  nsresult rv = aURI->GetScheme(scheme);
  if (NS_FAILED(rv)) return rv;
  // Already the answer; the temporary nsCOMPtr adds the reference that the caller will own.
  if (scheme.EqualsLiteral("file")) {
    *aResult = nsCOMPtr<nsIURI>(aURI).forget().take();
    return NS_OK;
  }
  nsCOMPtr<nsIProtocolHandler> handler;
  if (scheme.EqualsLiteral("chrome")) {
    rv = aIO->GetProtocolHandler("chrome", getter_AddRefs(handler));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIChromeRegistry> chrome = do_QueryInterface(handler, &rv);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIURI> converted;
    rv = chrome->ConvertChromeURL(aURI, getter_AddRefs(converted));
    if (NS_FAILED(rv)) return rv;
    // A chrome: URI may map to a resource: URI, which needs a second pass, or to a scheme such as
    // jar:, which that pass refuses.
    return FileURIOf(aIO, converted, aResult);
  }
  if (scheme.EqualsLiteral("resource")) {
    rv = aIO->GetProtocolHandler("resource", getter_AddRefs(handler));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIResProtocolHandler> resources = do_QueryInterface(handler, &rv);
    if (NS_FAILED(rv)) return rv;
    nsCString urlText;
    rv = resources->ResolveURI(aURI, urlText);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIURI> resolved;
    rv = NS_NewURI(getter_AddRefs(resolved), urlText, nullptr, nullptr, aIO);
    if (NS_FAILED(rv)) return rv;
    nsCString resolvedScheme;
    resolved->GetScheme(resolvedScheme);
    // A resource: host can be mapped elsewhere, into a jar: for instance, where there is no file
    // for Allowed to check. A scheme that could not be read stays empty and is refused too.
    if (!resolvedScheme.EqualsLiteral("file")) return NS_ERROR_FILE_ACCESS_DENIED;
    *aResult = resolved.forget().take();
    return NS_OK;
  }
  // Other schemes, http: among them, end here, so an entity does not make the parser open a
  // network connection.
  return NS_ERROR_FILE_ACCESS_DENIED;
}

bool Within(nsIFile* aRoot, nsIFile* aFile) {
  if (!aRoot) return false;
  nsCOMPtr<nsIFile> root;
  // Normalize changes the object it is called on, hence the clone. aFile must come normalised
  // already, or a resolved path would be compared with an unresolved one.
  if (NS_FAILED(aRoot->Clone(getter_AddRefs(root))) || NS_FAILED(root->Normalize())) return false;
  PRBool inside = PR_FALSE;
  // PR_TRUE looks through the whole subtree, not just the direct children.
  return NS_SUCCEEDED(root->Contains(aFile, PR_TRUE, &inside)) && inside;
}

// Under the application directory or an extension directory, links
// resolved.
bool Allowed(nsIFile* aFile) {
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  if (!directories) return false;
  nsCOMPtr<nsIFile> application;
  // No check of the result is needed: on failure application stays null and Within answers false.
  directories->Get(NS_APP_RESOURCE_APP_DIR, NS_GET_IID(nsIFile), getter_AddRefs(application));
  if (Within(application, aFile)) return true;
  nsCOMPtr<nsISimpleEnumerator> extensions;
  directories->Get(NS_XRE_EXTENSIONS_DIR_LIST, NS_GET_IID(nsISimpleEnumerator), getter_AddRefs(extensions));
  PRBool more = PR_FALSE;
  while (extensions && NS_SUCCEEDED(extensions->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(extensions->GetNext(getter_AddRefs(next)))) return false;
    // An element that is no nsIFile gives null here, and Within passes over it.
    nsCOMPtr<nsIFile> extension = do_QueryInterface(next);
    if (Within(extension, aFile)) return true;
  }
  return false;
}

}  // namespace

// Called by libxml2 in place of the loader it had; the public identifier aID plays no part in the
// choice.
xmlParserInputPtr OV_XmlParserInputFromURI(const char* aURL, const char* aID, xmlParserCtxtPtr aContext) {
  // Outside input names nothing we open.
  if (!aURL || ovXmlEntityGuard::Barred()) return nullptr;
  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return nullptr;
  nsCOMPtr<nsIURI> uri;
  rv = NS_NewURI(getter_AddRefs(uri), nsDependentCString(aURL), nullptr, nullptr, io);
  if (NS_FAILED(rv)) return nullptr;
  nsCOMPtr<nsIURI> fileURI;
  rv = FileURIOf(io, uri, getter_AddRefs(fileURI));
  if (NS_FAILED(rv)) return nullptr;
  nsCString urlText;
  if (NS_FAILED(fileURI->GetSpec(urlText))) return nullptr;
  nsCOMPtr<nsIFile> file;
  rv = NS_GetFileFromURLSpec(urlText, getter_AddRefs(file), io);
  // Normalize has to come before Allowed: a path like app/../other, or a link inside app, looks as
  // if it lay under app until it is resolved.
  if (NS_FAILED(rv) || NS_FAILED(file->Normalize()) || !Allowed(file)) return nullptr;

  nsCOMPtr<nsIURI> target;
  // Built from the normalised file and not from fileURI, so the path opened is the path that was
  // checked.
  rv = NS_NewFileURI(getter_AddRefs(target), file, io);
  if (NS_FAILED(rv)) return nullptr;
  nsCOMPtr<nsIChannel> channel;
  rv = NS_NewChannel(getter_AddRefs(channel), target, io);
  if (NS_FAILED(rv)) return nullptr;
  nsCOMPtr<nsIInputStream> stream;
  rv = channel->Open(getter_AddRefs(stream));
  if (NS_FAILED(rv) || !stream) return nullptr;

  return ovXmlParserInputFromStream(stream, aURL, aContext);
}

xmlParserInputPtr ovXmlParserInputFromStream(nsIInputStream* aStream, const char* aURL, xmlParserCtxtPtr aContext) {
  if (!aStream) return nullptr;
  nsCOMPtr<nsIInputStream> stream = aStream;
  // The buffer takes the stream's reference only when it is made.
  xmlParserInputBufferPtr buffer =
      xmlParserInputBufferCreateIO(ReadStream, CloseStream, stream.get(), XML_CHAR_ENCODING_NONE);
  if (!buffer) return nullptr;
  // From here CloseStream does the Release; on the return above, the nsCOMPtr still did it.
  stream.forget().take();
  xmlParserInputPtr input = xmlNewIOInputStream(aContext, buffer, XML_CHAR_ENCODING_NONE);
  if (!input) {
    xmlFreeParserInputBuffer(buffer);  // closes and releases the stream
    return nullptr;
  }
  // The URL is the base of relative references inside the entity.
  input->filename = reinterpret_cast<const char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(aURL)));
  return input;
}

void ovInstallXmlInputHook() {
  xmlInitParser();
  xmlExternalEntityLoader current = xmlGetExternalEntityLoader();
  // On a second install the current loader is the hook itself. Remembering that would make the
  // removal put the hook back.
  if (current != OV_XmlParserInputFromURI) sReplacedLoader.store(current, std::memory_order_release);
  xmlSetExternalEntityLoader(OV_XmlParserInputFromURI);
}

void ovRemoveXmlInputHook() {
  // A loader that someone else has set since then is left in place.
  if (xmlGetExternalEntityLoader() == OV_XmlParserInputFromURI)
    xmlSetExternalEntityLoader(sReplacedLoader.load(std::memory_order_acquire));
}
