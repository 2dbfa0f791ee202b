// Writes a document or an element back as XML text,
// "@mozilla.org/xmlextras/xmlserializer;1". A document is written with its
// DOCTYPE and internal subset and without an XML declaration; the text is
// UTF-16. Only nodes made by this platform's DOMParser can be written
// (others: NS_ERROR_INVALID_ARG). Same threads as the document.
#ifndef OV_PLATFORM_NSIDOMSERIALIZER_H_
#define OV_PLATFORM_NSIDOMSERIALIZER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIDOMNode;

#define NS_IDOMSERIALIZER_IID \
  { 0xe70c3d0a, 0x4012, 0x4702, { 0xb1, 0x8a, 0x7d, 0xdc, 0x63, 0x9d, 0xb0, 0xaf } }

#define NS_XMLSERIALIZER_CONTRACTID "@mozilla.org/xmlextras/xmlserializer;1"
#define NS_XMLSERIALIZER_CID \
  { 0x61e48689, 0xe123, 0x4ddd, { 0x9f, 0xb2, 0x97, 0x19, 0x5c, 0x92, 0x19, 0xbc } }

class nsIDOMSerializer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDOMSERIALIZER_IID)

  NS_IMETHOD SerializeToString(nsIDOMNode* aRoot, PRUnichar** aResult) = 0;
};

#define NS_DECL_NSIDOMSERIALIZER \
  NS_IMETHOD SerializeToString(nsIDOMNode* aRoot, PRUnichar** aResult) override;

#endif  // OV_PLATFORM_NSIDOMSERIALIZER_H_
