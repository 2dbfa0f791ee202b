// The push parser of libxml2 in its plain (SAX1) form over an
// asynchronous stream (see ovISAXParser.h). Everything runs on the event
// target's thread; no lock.
#ifndef OV_XML_BASE_SRC_OVSAXPARSER_H_
#define OV_XML_BASE_SRC_OVSAXPARSER_H_

#include <libxml/parser.h>


#include "core/src/ovMutablePropertyBag.h"
#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIEventTarget.h"
#include "nsIInputStreamCallback.h"
#include "ovISAXContentHandler.h"
#include "ovISAXParser.h"

class ovSAXParser final : public ovISAXParser, public nsIInputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISAXPARSER
  NS_DECL_NSIINPUTSTREAMCALLBACK

  ovSAXParser();

  // Bytes of one read; the buffer has room for a terminating zero.
  static constexpr PRUint32 kChunkSize = 3072;
  // Reads parsed in one wake-up while the stream has bytes ready; then the
  // parser waits again, so that one busy stream does not hold the target.
  static constexpr int kReadsPerWakeUp = 16;

 private:
  ~ovSAXParser();

  nsresult WaitForData();
  // Reports aResult to the handler, which is then dropped.
  void Fail(nsresult aResult);
  // The handler's answer, as the callbacks treat it.
  void Check(nsresult aResult);
  // mName holding aName, a string of the parser's dictionary.
  const nsCString& Named(const xmlChar* aName);

  static void OnStartDocument(void* aContext);
  static void OnEndDocument(void* aContext);
  static void OnStartElement(void* aContext, const xmlChar* aName, const xmlChar** aAttributes);
  static void OnEndElement(void* aContext, const xmlChar* aName);
  static void OnCharacters(void* aContext, const xmlChar* aText, int aLength);
  static void OnParseError(void* aContext, const char* aFormat, ...);

  bool mStarted = false;
  xmlParserCtxtPtr mSAXContext = nullptr;
  char mBuffer[kChunkSize + 1];
  // The texts handed to the handler, kept so that each call reuses their
  // storage instead of building a string.
  nsCString mName;
  nsCString mText;
  // The names last met, by their string in the parser's dictionary: the
  // dictionary keeps each text once for the context's life, so the same
  // pointer again is the same name and needs no copy.
  static constexpr unsigned kKnownNames = 8;
  struct KnownName {
    const xmlChar* mText = nullptr;
    nsCString mString;
  };
  KnownName mNames[kKnownNames];
  unsigned mNextName = 0;
  nsCOMPtr<ovISAXContentHandler> mHandler;
  nsCOMPtr<nsIAsyncInputStream> mStream;
  nsCOMPtr<nsIEventTarget> mEventTarget;
  // The empty bag of an element without attributes, lent again to the next
  // one while no handler keeps or changes it.
  nsRefPtr<ovMutablePropertyBag> mSpareBag;
};

#endif  // OV_XML_BASE_SRC_OVSAXPARSER_H_
