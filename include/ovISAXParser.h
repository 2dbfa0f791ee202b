// XML arriving on an asynchronous stream turned into content-handler calls,
// `@ovelandi/xml/sax-parser;1`, one instance per stream. Start, Stop and
// every handler call happen on the event target's thread; the parser takes
// no lock. A parser is started once: a second Start answers
// NS_ERROR_ALREADY_INITIALIZED, also after Stop; Stop before Start answers
// NS_ERROR_NOT_INITIALIZED. The end of the stream is reported as
// OnError(NS_OK) even inside an element. No DTD, external entity or
// entity declaration is ever acted on: only the predefined entities and
// character references are replaced. The parser keeps the handler, the
// stream and the target until the parse ends or Stop.
//
// SetBounds, before Start, bounds every start tag by its bytes (from "<"
// to ">") and its attributes, 0 meaning no bound (the default). The bytes
// are judged as they arrive, before libxml2 sees a tag whole, so a tag past
// a bound costs no more than the bound: the parse ends with
// OnError(OV_ERROR_XML_START_TAG_TOO_LARGE) and no element of it is
// reported.
#ifndef OV_INCLUDE_OVISAXPARSER_H_
#define OV_INCLUDE_OVISAXPARSER_H_

#include "nsISupports.h"

class nsIAsyncInputStream;
class nsIEventTarget;
class ovISAXContentHandler;

#define OV_SAXPARSER_CONTRACTID "@ovelandi/xml/sax-parser;1"
#define OV_SAXPARSER_CID \
  { 0x7031bd43, 0x12a9, 0x4ffc, { 0xa6, 0xaf, 0xa1, 0x3b, 0xdd, 0x69, 0x5a, 0x47 } }

#define OV_ISAXPARSER_IID \
  { 0x21d9227b, 0x04ad, 0x4e1c, { 0x86, 0xf5, 0xad, 0x16, 0xa3, 0xd1, 0x1a, 0x41 } }

class ovISAXParser : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISAXPARSER_IID)

  NS_IMETHOD Start(ovISAXContentHandler* aContentHandler, nsIAsyncInputStream* aStream,
                   nsIEventTarget* aEventTarget) = 0;
  NS_IMETHOD Stop() = 0;
  NS_IMETHOD SetBounds(PRUint32 aMaxStartTagBytes, PRUint32 aMaxAttributes) = 0;
};

#define OV_DECL_OVISAXPARSER                                                                    \
  NS_IMETHOD Start(ovISAXContentHandler* aContentHandler, nsIAsyncInputStream* aStream,         \
                   nsIEventTarget* aEventTarget) override;                                      \
  NS_IMETHOD Stop() override;                                                                   \
  NS_IMETHOD SetBounds(PRUint32 aMaxStartTagBytes, PRUint32 aMaxAttributes) override;

#endif  // OV_INCLUDE_OVISAXPARSER_H_
