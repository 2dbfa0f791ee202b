#include "module/ovXmlParserInput.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>

#include <atomic>

#include "nsCOMPtr.h"
#include "nsIChannel.h"
#include "nsIIOService.h"
#include "nsIInputStream.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovModuleServices.h"

#define OV_LOG_MODULE "module"

namespace {

std::atomic<xmlExternalEntityLoader> sPreviousLoader{nullptr};

xmlParserInputPtr Previous(const char* aURL, const char* aID, xmlParserCtxtPtr aContext) {
  xmlExternalEntityLoader previous = sPreviousLoader.load(std::memory_order_acquire);
  return previous ? previous(aURL, aID, aContext) : nullptr;
}

// The parser input buffer's context is the stream, with one reference.
int ReadStream(void* aContext, char* aBuffer, int aLength) {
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
  stream->Release();
  return NS_FAILED(rv) ? -1 : 0;
}

}  // namespace

xmlParserInputPtr OV_XmlParserInputFromURI(const char* aURL, const char* aID, xmlParserCtxtPtr aContext) {
  if (!aURL) return Previous(aURL, aID, aContext);
  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return Previous(aURL, aID, aContext);
  nsCOMPtr<nsIChannel> channel;
  rv = io->NewChannel(nsDependentCString(aURL), nullptr, nullptr, getter_AddRefs(channel));
  if (NS_FAILED(rv)) return Previous(aURL, aID, aContext);
  nsCOMPtr<nsIInputStream> stream;
  rv = channel->Open(getter_AddRefs(stream));
  if (NS_FAILED(rv) || !stream) return Previous(aURL, aID, aContext);

  // The buffer takes the stream's reference only when it is made.
  xmlParserInputBufferPtr buffer =
      xmlParserInputBufferCreateIO(ReadStream, CloseStream, stream.get(), XML_CHAR_ENCODING_NONE);
  if (!buffer) return nullptr;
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
  if (current != OV_XmlParserInputFromURI) sPreviousLoader.store(current, std::memory_order_release);
  xmlSetExternalEntityLoader(OV_XmlParserInputFromURI);
}

void ovRemoveXmlInputHook() {
  if (xmlGetExternalEntityLoader() == OV_XmlParserInputFromURI)
    xmlSetExternalEntityLoader(sPreviousLoader.load(std::memory_order_acquire));
}
