// The XML parser of the platform, "@mozilla.org/xmlextras/domparser;1".
//
// Parses a whole document into an nsIDOMDocument. Entities declared in the
// internal subset are expanded; a DTD named by a public identifier that the
// system's XML catalog knows is read from the catalog's local file, others
// through the process's entity loader (the module's input hook reads chrome:
// URIs); nothing is ever fetched from the network. A document that does not
// parse is still returned, with success: its document element is the
// "parsererror" of NS_PARSERERROR_NAMESPACE holding the message.
//
// Any thread; one parser is used by one thread at a time.
#ifndef OV_PLATFORM_NSIDOMPARSER_H_
#define OV_PLATFORM_NSIDOMPARSER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIDOMDocument;
class nsIInputStream;
class nsIURI;

#define NS_IDOMPARSER_IID \
  { 0x83745ff5, 0x59eb, 0x4946, { 0xa2, 0x37, 0xec, 0x5f, 0x59, 0xb3, 0x02, 0xb2 } }

#define NS_DOMPARSER_CONTRACTID "@mozilla.org/xmlextras/domparser;1"
#define NS_DOMPARSER_CID \
  { 0x18e13ea7, 0x8570, 0x48e9, { 0x8d, 0x95, 0x1b, 0x14, 0xb9, 0x35, 0xc1, 0x77 } }

class nsIDOMParser : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDOMPARSER_IID)

  // The text in UTF-16.
  NS_IMETHOD ParseFromString(const PRUnichar* aText, const char* aContentType, nsIDOMDocument** aResult) = 0;
  // Reads aContentLength bytes of the stream (fewer when it ends or would
  // block). A null charset takes the document's own declaration (UTF-8 by
  // default). Content types: "text/xml", "application/xml",
  // "application/xhtml+xml"; others are NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD ParseFromStream(nsIInputStream* aStream, const char* aCharset, PRInt32 aContentLength,
                             const char* aContentType, nsIDOMDocument** aResult) = 0;
  // The base of relative references in the document (system identifiers).
  NS_IMETHOD GetBaseURI(nsIURI** aBaseURI) = 0;
  NS_IMETHOD SetBaseURI(nsIURI* aBaseURI) = 0;
};

#define NS_DECL_NSIDOMPARSER                                                                      \
  NS_IMETHOD ParseFromString(const PRUnichar* aText, const char* aContentType,                    \
                             nsIDOMDocument** aResult) override;                                  \
  NS_IMETHOD ParseFromStream(nsIInputStream* aStream, const char* aCharset, PRInt32 aContentLength, \
                             const char* aContentType, nsIDOMDocument** aResult) override;         \
  NS_IMETHOD GetBaseURI(nsIURI** aBaseURI) override;                                              \
  NS_IMETHOD SetBaseURI(nsIURI* aBaseURI) override;

#endif  // OV_PLATFORM_NSIDOMPARSER_H_
