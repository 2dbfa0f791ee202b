// What a SAX parser (ovISAXParser.h) reports, on the thread of the event
// target the parser was started with. Element names are qualified names as
// written; the attributes bag has one UTF-8 string property per attribute,
// namespace declarations included, keyed by the qualified name; a bag is
// the handler's to keep, and one it did not keep (nor gave a listener) is
// emptied after the call and may be handed again to a later element: a
// handler that wants the bag afterwards keeps a reference. A failure
// answered by any call ends the parse: OnError follows with that code.
// OnError comes at most once: NS_OK when the stream ended, else the
// stream's failure, a handler's failure or OV_ERROR_XML_PARSE_FAILED.
#ifndef OV_INCLUDE_OVISAXCONTENTHANDLER_H_
#define OV_INCLUDE_OVISAXCONTENTHANDLER_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIMutablePropertyBag;

#define OV_ISAXCONTENTHANDLER_IID \
  { 0x3a0b5f1e, 0x8c4d, 0x4f2a, { 0x9e, 0x61, 0x27, 0xd4, 0xb8, 0x0c, 0x5a, 0x13 } }

class ovISAXContentHandler : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISAXCONTENTHANDLER_IID)

  NS_IMETHOD StartDocument() = 0;
  NS_IMETHOD EndDocument() = 0;
  NS_IMETHOD StartElement(const nsACString& aName, ovIMutablePropertyBag* aAttributes) = 0;
  NS_IMETHOD EndElement(const nsACString& aName) = 0;
  // One run of text may come in several calls.
  NS_IMETHOD Characters(const nsACString& aText) = 0;
  NS_IMETHOD OnError(nsresult aResult) = 0;
};

#define OV_DECL_OVISAXCONTENTHANDLER                                                               \
  NS_IMETHOD StartDocument() override;                                                             \
  NS_IMETHOD EndDocument() override;                                                               \
  NS_IMETHOD StartElement(const nsACString& aName, ovIMutablePropertyBag* aAttributes) override;   \
  NS_IMETHOD EndElement(const nsACString& aName) override;                                         \
  NS_IMETHOD Characters(const nsACString& aText) override;                                         \
  NS_IMETHOD OnError(nsresult aResult) override;

#endif  // OV_INCLUDE_OVISAXCONTENTHANDLER_H_
