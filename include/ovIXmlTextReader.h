// libxml2's streaming reader over a platform input stream,
// `@ovelandi/xml/text-reader;1`. One thread per object; a subtree reader
// shares its parent's libxml2 reader and thread.
//
// Every operation but Get/SetPreserveWhitespace and Close answers
// NS_ERROR_FAILURE before Init. Integer results are libxml2's as they come
// (-1 for its errors); texts are UTF-8, a missing text is empty. The
// Reserved* slots answer NS_ERROR_NOT_IMPLEMENTED.
//
// Init takes one reference to the stream, kept until the object goes; a
// reader is initialised once (a second Init: NS_ERROR_UNEXPECTED, after
// Close NS_ERROR_FAILURE). Entity references are replaced by their text;
// no external DTD subset or external entity is ever opened (an external
// reference reads as nothing). Entity expansion is bounded: a document
// that expands beyond the bound fails Read with NS_ERROR_UNEXPECTED.
//
// Read skips whitespace-only text nodes unless PreserveWhitespace is set.
#ifndef OV_INCLUDE_OVIXMLTEXTREADER_H_
#define OV_INCLUDE_OVIXMLTEXTREADER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIInputStream;

#define OV_XMLTEXTREADER_CONTRACTID "@ovelandi/xml/text-reader;1"
#define OV_XMLTEXTREADER_CID \
  { 0xdf395a36, 0x2785, 0x4d3c, { 0xb0, 0x63, 0x0d, 0xd3, 0x3f, 0x3c, 0xfd, 0xf5 } }

#define OV_IXMLTEXTREADER_IID \
  { 0xc8d0a0ed, 0x313b, 0x4328, { 0xbe, 0xfd, 0x7b, 0x93, 0xf0, 0x4d, 0x16, 0x89 } }

// libxml2's node types that the callers test.
#define OV_XML_NODE_ELEMENT 1
#define OV_XML_NODE_TEXT 3
#define OV_XML_NODE_WHITESPACE 13
#define OV_XML_NODE_SIGNIFICANT_WHITESPACE 14
#define OV_XML_NODE_END_ELEMENT 15

class ovIXmlTextReader : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IXMLTEXTREADER_IID)

  NS_IMETHOD AttributeCount(PRInt32* aResult) = 0;
  NS_IMETHOD BaseUri(nsACString& aResult) = 0;
  NS_IMETHOD Depth(PRInt32* aResult) = 0;
  NS_IMETHOD Encoding(nsACString& aResult) = 0;
  NS_IMETHOD Reserved1(PRInt32* aResult) = 0;
  NS_IMETHOD HasAttributes(PRInt32* aResult) = 0;
  NS_IMETHOD HasValue(PRInt32* aResult) = 0;
  NS_IMETHOD IsDefault(PRInt32* aResult) = 0;
  NS_IMETHOD IsEmptyElement(PRInt32* aResult) = 0;
  NS_IMETHOD LineNumber(PRInt32* aResult) = 0;
  NS_IMETHOD ColumnNumber(PRInt32* aResult) = 0;
  NS_IMETHOD LocalName(nsACString& aResult) = 0;
  NS_IMETHOD Name(nsACString& aResult) = 0;
  NS_IMETHOD Reserved2(PRInt32* aResult) = 0;
  NS_IMETHOD Reserved3(PRInt32* aResult) = 0;
  NS_IMETHOD NamespaceUri(nsACString& aResult) = 0;
  NS_IMETHOD NodeType(PRInt16* aResult) = 0;
  NS_IMETHOD Reserved4(PRInt32* aResult) = 0;
  NS_IMETHOD Reserved5(PRInt32* aResult) = 0;
  NS_IMETHOD Prefix(nsACString& aResult) = 0;
  NS_IMETHOD GetPreserveWhitespace(PRBool* aResult) = 0;
  NS_IMETHOD SetPreserveWhitespace(PRBool aValue) = 0;
  NS_IMETHOD QuoteChar(char* aResult) = 0;
  NS_IMETHOD ReadState(PRInt16* aResult) = 0;
  NS_IMETHOD Value(nsACString& aResult) = 0;
  NS_IMETHOD XmlLang(nsACString& aResult) = 0;
  NS_IMETHOD Init(nsIInputStream* aStream) = 0;
  NS_IMETHOD Close() = 0;
  NS_IMETHOD GetAttributeNo(PRInt32 aIndex, nsACString& aResult) = 0;
  NS_IMETHOD GetAttributeNs(const nsACString& aLocalName, const nsACString& aNamespaceUri, nsACString& aResult) = 0;
  NS_IMETHOD GetAttribute(const nsACString& aName, nsACString& aResult) = 0;
  NS_IMETHOD Reserved6(PRInt32* aResult) = 0;
  NS_IMETHOD LookupNamespace(const nsACString& aPrefix, nsACString& aResult) = 0;
  NS_IMETHOD MoveToAttributeNo(PRInt32 aIndex, PRBool* aResult) = 0;
  NS_IMETHOD MoveToAttributeNs(const nsACString& aLocalName, const nsACString& aNamespaceUri, PRBool* aResult) = 0;
  NS_IMETHOD MoveToAttribute(const nsACString& aName, PRBool* aResult) = 0;
  NS_IMETHOD MoveToElement(PRBool* aResult) = 0;
  NS_IMETHOD MoveToFirstAttribute(PRBool* aResult) = 0;
  NS_IMETHOD MoveToNextAttribute(PRBool* aResult) = 0;
  // *aMore is false at the end of the input; a read error is
  // NS_ERROR_UNEXPECTED.
  NS_IMETHOD Read(PRBool* aMore) = 0;
  NS_IMETHOD ReadAttributeValue(PRInt32* aResult) = 0;
  NS_IMETHOD ReadInnerXml(nsACString& aResult) = 0;
  NS_IMETHOD ReadOuterXml(nsACString& aResult) = 0;
  NS_IMETHOD ReadString(nsACString& aResult) = 0;
  // A reader of the current element's content only: its Read ends (false)
  // at the element's end (at once for an empty element), leaving this
  // reader on that end. Its Init, Close and GetSubtreeReader answer
  // NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD GetSubtreeReader(ovIXmlTextReader** aResult) = 0;
};

#define OV_DECL_OVIXMLTEXTREADER                                                                                    \
  NS_IMETHOD AttributeCount(PRInt32* aResult) override;                                                            \
  NS_IMETHOD BaseUri(nsACString& aResult) override;                                                                \
  NS_IMETHOD Depth(PRInt32* aResult) override;                                                                     \
  NS_IMETHOD Encoding(nsACString& aResult) override;                                                               \
  NS_IMETHOD Reserved1(PRInt32* aResult) override;                                                                 \
  NS_IMETHOD HasAttributes(PRInt32* aResult) override;                                                             \
  NS_IMETHOD HasValue(PRInt32* aResult) override;                                                                  \
  NS_IMETHOD IsDefault(PRInt32* aResult) override;                                                                 \
  NS_IMETHOD IsEmptyElement(PRInt32* aResult) override;                                                            \
  NS_IMETHOD LineNumber(PRInt32* aResult) override;                                                                \
  NS_IMETHOD ColumnNumber(PRInt32* aResult) override;                                                              \
  NS_IMETHOD LocalName(nsACString& aResult) override;                                                              \
  NS_IMETHOD Name(nsACString& aResult) override;                                                                   \
  NS_IMETHOD Reserved2(PRInt32* aResult) override;                                                                 \
  NS_IMETHOD Reserved3(PRInt32* aResult) override;                                                                 \
  NS_IMETHOD NamespaceUri(nsACString& aResult) override;                                                           \
  NS_IMETHOD NodeType(PRInt16* aResult) override;                                                                  \
  NS_IMETHOD Reserved4(PRInt32* aResult) override;                                                                 \
  NS_IMETHOD Reserved5(PRInt32* aResult) override;                                                                 \
  NS_IMETHOD Prefix(nsACString& aResult) override;                                                                 \
  NS_IMETHOD GetPreserveWhitespace(PRBool* aResult) override;                                                      \
  NS_IMETHOD SetPreserveWhitespace(PRBool aValue) override;                                                        \
  NS_IMETHOD QuoteChar(char* aResult) override;                                                                    \
  NS_IMETHOD ReadState(PRInt16* aResult) override;                                                                 \
  NS_IMETHOD Value(nsACString& aResult) override;                                                                  \
  NS_IMETHOD XmlLang(nsACString& aResult) override;                                                                \
  NS_IMETHOD Init(nsIInputStream* aStream) override;                                                               \
  NS_IMETHOD Close() override;                                                                                     \
  NS_IMETHOD GetAttributeNo(PRInt32 aIndex, nsACString& aResult) override;                                         \
  NS_IMETHOD GetAttributeNs(const nsACString& aLocalName, const nsACString& aNamespaceUri, nsACString& aResult)     \
      override;                                                                                                    \
  NS_IMETHOD GetAttribute(const nsACString& aName, nsACString& aResult) override;                                  \
  NS_IMETHOD Reserved6(PRInt32* aResult) override;                                                                 \
  NS_IMETHOD LookupNamespace(const nsACString& aPrefix, nsACString& aResult) override;                             \
  NS_IMETHOD MoveToAttributeNo(PRInt32 aIndex, PRBool* aResult) override;                                          \
  NS_IMETHOD MoveToAttributeNs(const nsACString& aLocalName, const nsACString& aNamespaceUri, PRBool* aResult)      \
      override;                                                                                                    \
  NS_IMETHOD MoveToAttribute(const nsACString& aName, PRBool* aResult) override;                                   \
  NS_IMETHOD MoveToElement(PRBool* aResult) override;                                                              \
  NS_IMETHOD MoveToFirstAttribute(PRBool* aResult) override;                                                       \
  NS_IMETHOD MoveToNextAttribute(PRBool* aResult) override;                                                        \
  NS_IMETHOD Read(PRBool* aMore) override;                                                                         \
  NS_IMETHOD ReadAttributeValue(PRInt32* aResult) override;                                                        \
  NS_IMETHOD ReadInnerXml(nsACString& aResult) override;                                                           \
  NS_IMETHOD ReadOuterXml(nsACString& aResult) override;                                                           \
  NS_IMETHOD ReadString(nsACString& aResult) override;                                                             \
  NS_IMETHOD GetSubtreeReader(ovIXmlTextReader** aResult) override;

#endif  // OV_INCLUDE_OVIXMLTEXTREADER_H_
