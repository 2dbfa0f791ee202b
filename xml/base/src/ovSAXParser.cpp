#include "xml/base/src/ovSAXParser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/src/ovMutablePropertyBag.h"
#include "core/src/ovThreadsafeVariant.h"
#include "nsComponentManagerUtils.h"
#include "nsIVariant.h"
#include "ovIMutablePropertyBag.h"
#include "ovIThreadsafeVariant.h"
#include "ovLog.h"
#include "ovXmlErrors.h"
#include "security/src/ovNSSUtils.h"
#include "xml/base/src/ovXmlEntityGuard.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovSAXParser, ovISAXParser, nsIInputStreamCallback)

namespace {

const char* AsText(const xmlChar* aText) { return reinterpret_cast<const char*>(aText); }

// What a parser callback works with: the parser, and its handler held for
// the call (the handler may drop itself meanwhile).
ovSAXParser* ParserOf(void* aContext) { return static_cast<ovSAXParser*>(aContext); }

// The text into a string kept for the handler calls: its storage is
// reused, and appending to a cleared string is the short way there.
const nsCString& Reuse(nsCString& aString, const xmlChar* aText, size_t aLength) {
  std::string& storage = aString.Storage();
  storage.clear();
  storage.append(AsText(aText), aLength);
  return aString;
}


}  // namespace

ovSAXParser::ovSAXParser() = default;

ovSAXParser::~ovSAXParser() {
  if (!mSAXContext) return;
  // libxml2 keeps internal entity declarations in a document of its own
  // even for a SAX parse; the context does not free it.
  if (mSAXContext->myDoc) xmlFreeDoc(mSAXContext->myDoc);
  xmlFreeParserCtxt(mSAXContext);
}

NS_IMETHODIMP ovSAXParser::Start(ovISAXContentHandler* aContentHandler, nsIAsyncInputStream* aStream,
                                 nsIEventTarget* aEventTarget) {
  NS_ENSURE_TRUE(!mStarted, NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE(!mSAXContext, NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE(aContentHandler, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aStream, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aEventTarget, NS_ERROR_INVALID_ARG);

  mHandler = aContentHandler;
  mStream = aStream;
  mEventTarget = aEventTarget;

  // Six callbacks and nothing else: with no entity, DTD or resolver
  // callbacks, declarations are never stored and nothing is ever loaded.
  // The context takes a copy of the table.
  xmlSAXHandler handler{};
  handler.startDocument = OnStartDocument;
  handler.endDocument = OnEndDocument;
  handler.startElement = OnStartElement;
  handler.endElement = OnEndElement;
  handler.characters = OnCharacters;
  handler.error = OnParseError;
  mStarted = true;

  ovXmlEntityGuard::InitLibrary();
  mSAXContext = xmlCreatePushParserCtxt(&handler, this, nullptr, 0, nullptr);
  if (!mSAXContext) return NS_ERROR_FAILURE;
  mSAXContext->replaceEntities = 0;
  mSAXContext->loadsubset = 0;
  mSAXContext->validate = 0;
  mSAXContext->options |= XML_PARSE_NONET;
  return WaitForData();
}

NS_IMETHODIMP ovSAXParser::SetBounds(PRUint32 aMaxStartTagBytes, PRUint32 aMaxAttributes) {
  NS_ENSURE_TRUE(!mStarted, NS_ERROR_ALREADY_INITIALIZED);
  mScanner.SetBounds(aMaxStartTagBytes, aMaxAttributes);
  return NS_OK;
}

nsresult ovSAXParser::WaitForData() {
  nsresult rv = mStream->AsyncWait(this, 0, 0, mEventTarget);
  NS_ENSURE_SUCCESS(rv, rv);
  return rv;
}

NS_IMETHODIMP ovSAXParser::Stop() {
  NS_ENSURE_TRUE(mStarted, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(mSAXContext, NS_ERROR_NOT_INITIALIZED);
  if (mStream) {
    nsresult rv = mStream->AsyncWait(nullptr, 0, 0, nullptr);
    NS_ENSURE_SUCCESS(rv, NS_OK);
  }
  mHandler = nullptr;
  mStream = nullptr;
  mEventTarget = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovSAXParser::OnInputStreamReady(nsIAsyncInputStream* aStream) {
  if (!mHandler || !mStream) return NS_OK;
  nsCOMPtr<nsIInputStreamCallback> kungFuDeathGrip(this);
  PRUint32 count = 0;
  nsresult rv = NS_OK;
  int result = 0;
  for (int reads = 0;; ++reads) {
    // Bytes that are there are read at once; a wait costs a round through
    // the target's queue.
    if (reads == kReadsPerWakeUp) return WaitForData();
    rv = mStream->Read(mBuffer, kChunkSize, &count);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) return WaitForData();
    if (!mHandler) return NS_OK;
    if (NS_FAILED(rv) || count == 0) break;
    if (mScanner.Bounded() && mScanner.Scan(mBuffer, count) != ovXmlTagScanner::Verdict::kFine) {
      // libxml2 never sees the rest of the tag, nor the time its
      // attribute checks would take.
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Incoming xml start tag passes its bounds, parse ended");
      Fail(OV_ERROR_XML_START_TAG_TOO_LARGE);
      return NS_OK;
    }
    {
      // Held for the chunk: the callbacks use the handler without a
      // reference of their own, also after it has been dropped.
      nsCOMPtr<ovISAXContentHandler> grip = mHandler;
      ovXmlEntityGuard guard;
      result = xmlParseChunk(mSAXContext, mBuffer, int(count), 0);
    }
    if (result != 0) break;
    if (!mHandler || !mStream) return NS_OK;
  }

  if (NS_SUCCEEDED(rv) && count > 0) {
    mBuffer[count] = '\0';
    // The chunk came from a peer: its length and a short escaped prefix.
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Incoming xml data parse failed, xmlresult=%d, buffer=%s", result,
                OV_DescribeBytes(reinterpret_cast<const unsigned char*>(mBuffer), count).c_str());
    if (mHandler) Fail(OV_ERROR_XML_PARSE_FAILED);
    return NS_OK;
  }

  // The end of the stream (NS_OK) or its failure.
  Fail(rv);
  return NS_OK;
}

const nsCString& ovSAXParser::NamedAnew(KnownName& aSlot, const xmlChar* aName) {
  // Kept only for a string the dictionary owns: no other memory is known
  // to keep its text while it keeps its address.
  if (xmlDictOwns(mSAXContext->dict, aName) != 1) return Reuse(mName, aName, strlen(AsText(aName)));
  aSlot.mText = aName;
  return Reuse(aSlot.mString, aName, strlen(AsText(aName)));
}

void ovSAXParser::Fail(nsresult aResult) {
  nsCOMPtr<ovISAXContentHandler> handler = mHandler.forget();
  if (handler) handler->OnError(aResult);
}

#define OV_SAX_HANDLER(_parser, _handler)                        \
  ovSAXParser* _parser = ParserOf(aContext);                     \
  ovISAXContentHandler* _handler = _parser->mHandler.get();      \
  NS_ENSURE_NO_OBJECT;                                           \
  NS_ENSURE_TRUE_LOGGED(_handler, "mHandler", );

void ovSAXParser::OnStartDocument(void* aContext) {
  OV_SAX_HANDLER(parser, handler)
  parser->Check(handler->StartDocument());
}

void ovSAXParser::OnEndDocument(void* aContext) {
  OV_SAX_HANDLER(parser, handler)
  nsresult rv = handler->EndDocument();
  if (NS_FAILED(rv)) {
    parser->Fail(rv);
  } else {
    parser->mHandler = nullptr;
  }
}

ovMutablePropertyBag* ovSAXParser::BagFor(const xmlChar** aAttributes) {
  if (!mBag) {
    mBag = new (std::nothrow) ovMutablePropertyBag();
    NS_ENSURE_TRUE(mBag, nullptr);
  }
  // Filled with the parser's reference only: nobody else holds it until
  // it is lent.
  ovMutablePropertyBag* bag = mBag;
  for (const xmlChar** pair = aAttributes; pair && pair[0]; pair += 2) {
    nsCString text(pair[1] ? AsText(pair[1]) : "");
    nsCOMPtr<nsIVariant> value = ovThreadsafeVariant::HoldingUTF8(text);
    if (!value || NS_FAILED(bag->SetUnshared(nsDependentCString(AsText(pair[0])), value))) {
      bag->TakeBack(1);
      return nullptr;
    }
  }
  return bag;
}

void ovSAXParser::OnStartElement(void* aContext, const xmlChar* aName, const xmlChar** aAttributes) {
  OV_SAX_HANDLER(parser, handler)
  ovMutablePropertyBag* bag = parser->mBag;
  if (!bag || (aAttributes && aAttributes[0])) {
    bag = parser->BagFor(aAttributes);
    // The element start is not reported then.
    if (!bag) return;
  }
  parser->Check(handler->StartElement(parser->Named(aName), bag));
  // Kept by the handler (or given a listener), the bag is the handler's;
  // else it is emptied and serves the next element.
  if (!bag->TakeBack(1)) parser->mBag = nullptr;
}

void ovSAXParser::OnEndElement(void* aContext, const xmlChar* aName) {
  OV_SAX_HANDLER(parser, handler)
  parser->Check(handler->EndElement(parser->Named(aName)));
}

void ovSAXParser::OnCharacters(void* aContext, const xmlChar* aText, int aLength) {
  OV_SAX_HANDLER(parser, handler)
  parser->Check(handler->Characters(Reuse(parser->mText, aText, size_t(aLength))));
}

void ovSAXParser::OnParseError(void* aContext, const char* aFormat, ...) {
  OV_SAX_HANDLER(parser, handler)
  char message[128];
  va_list args;
  va_start(args, aFormat);
  vsnprintf(message, sizeof(message), aFormat, args);
  va_end(args);
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "%s", message);
  parser->Fail(OV_ERROR_XML_PARSE_FAILED);
}
