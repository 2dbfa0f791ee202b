// A parsed document (see nsIDOMNode.h). A document that failed to parse has
// the element "parsererror" in NS_PARSERERROR_NAMESPACE as its document
// element, whose first child is the text of the message.
#ifndef OV_PLATFORM_NSIDOMDOCUMENT_H_
#define OV_PLATFORM_NSIDOMDOCUMENT_H_

#include "nsIDOMElement.h"

#define NS_IDOMDOCUMENT_IID \
  { 0x81458498, 0x20c4, 0x4520, { 0xb0, 0x3f, 0xf2, 0x82, 0x2a, 0x93, 0x6c, 0x02 } }

#define NS_PARSERERROR_NAMESPACE "http://www.mozilla.org/newlayout/xml/parsererror.xml"

class nsIDOMDocument : public nsIDOMNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDOMDOCUMENT_IID)

  NS_IMETHOD GetDocumentElement(nsIDOMElement** aDocumentElement) = 0;
};

#define NS_DECL_NSIDOMDOCUMENT \
  NS_IMETHOD GetDocumentElement(nsIDOMElement** aDocumentElement) override;

#endif  // OV_PLATFORM_NSIDOMDOCUMENT_H_
