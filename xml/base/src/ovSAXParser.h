// The push parser of libxml2 in its plain (SAX1) form over an
// asynchronous stream (see ovISAXParser.h). Everything runs on the event
// target's thread; no lock.
#ifndef OV_XML_BASE_SRC_OVSAXPARSER_H_
#define OV_XML_BASE_SRC_OVSAXPARSER_H_

#include <libxml/parser.h>

#include <cstdint>

#include "core/src/ovMutablePropertyBag.h"
#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIEventTarget.h"
#include "nsIInputStreamCallback.h"
#include "ovISAXContentHandler.h"
#include "ovISAXParser.h"
#include "xml/base/src/ovXmlTagScanner.h"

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
  // mBag, made if need be and holding aAttributes; null when that fails.
  ovMutablePropertyBag* BagFor(const xmlChar** aAttributes);
  // Reports aResult to the handler, which is then dropped.
  void Fail(nsresult aResult);
  // The handler's answer, as the callbacks treat it.
  void Check(nsresult aResult) {
    if (NS_FAILED(aResult)) Fail(aResult);
  }
  // A string holding aName, a name the parser met.
  const nsCString& Named(const xmlChar* aName) {
    // Fibonacci hashing of the address: dictionary strings lie packed in
    // pools, so their low bits alone spread badly.
    KnownName& slot =
        mNames[(uint64_t(reinterpret_cast<uintptr_t>(aName)) * 0x9E3779B97F4A7C15ull) >> (64 - kKnownNameBits)];
    if (slot.mText == aName) return slot.mString;
    return NamedAnew(slot, aName);
  }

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
  // The names met, by their string in the parser's dictionary, one slot
  // per pointer hash: the dictionary keeps each text once for the
  // context's life, so the same pointer again is the same name and needs
  // no copy. A name whose slot another took is simply copied again.
  static constexpr unsigned kKnownNameBits = 5;
  struct KnownName {
    const xmlChar* mText = nullptr;
    nsCString mString;
  };
  KnownName mNames[1u << kKnownNameBits];
  // Named for a name not in its slot.
  const nsCString& NamedAnew(KnownName& aSlot, const xmlChar* aName);
  nsCOMPtr<ovISAXContentHandler> mHandler;
  nsCOMPtr<nsIAsyncInputStream> mStream;
  nsCOMPtr<nsIEventTarget> mEventTarget;
  // The bag lent to each element in turn, filled with its attributes and
  // emptied after the call, until a handler keeps it (or gives it a
  // listener): then it is the handler's and the next element gets a new
  // one. The parser's reference is the only one while it is not lent.
  nsRefPtr<ovMutablePropertyBag> mBag;
  // Judges each chunk before libxml2 takes it, when bounds were set.
  ovXmlTagScanner mScanner;
};

#endif  // OV_XML_BASE_SRC_OVSAXPARSER_H_
