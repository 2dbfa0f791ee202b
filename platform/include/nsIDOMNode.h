// A node of a parsed document, read-only: what callers of the parser need to
// tell a page from a parser error and to walk it. Names and texts are UTF-16.
// A node keeps its document alive; a document and its nodes belong to one
// thread at a time.
#ifndef OV_PLATFORM_NSIDOMNODE_H_
#define OV_PLATFORM_NSIDOMNODE_H_

#include "nsISupports.h"
#include "nsString.h"

#define NS_IDOMNODE_IID \
  { 0x9a01ed32, 0x4b47, 0x4ef2, { 0xb4, 0x9f, 0x9e, 0x3a, 0x38, 0x88, 0x06, 0x6a } }

class nsIDOMNode : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDOMNODE_IID)

  enum : PRUint16 {
    ELEMENT_NODE = 1,
    ATTRIBUTE_NODE = 2,
    TEXT_NODE = 3,
    CDATA_SECTION_NODE = 4,
    ENTITY_REFERENCE_NODE = 5,
    ENTITY_NODE = 6,
    PROCESSING_INSTRUCTION_NODE = 7,
    COMMENT_NODE = 8,
    DOCUMENT_NODE = 9,
    DOCUMENT_TYPE_NODE = 10,
    DOCUMENT_FRAGMENT_NODE = 11,
    NOTATION_NODE = 12
  };

  NS_IMETHOD GetNodeName(nsAString& aNodeName) = 0;
  // Text, CDATA and comments: their text; other nodes: empty.
  NS_IMETHOD GetNodeValue(nsAString& aNodeValue) = 0;
  NS_IMETHOD GetNodeType(PRUint16* aNodeType) = 0;
  NS_IMETHOD GetNamespaceURI(nsAString& aNamespaceURI) = 0;
  NS_IMETHOD GetLocalName(nsAString& aLocalName) = 0;
  // Null (with success) when there is none.
  NS_IMETHOD GetFirstChild(nsIDOMNode** aFirstChild) = 0;
  NS_IMETHOD GetNextSibling(nsIDOMNode** aNextSibling) = 0;
  // The text of the node and everything below it.
  NS_IMETHOD GetTextContent(nsAString& aTextContent) = 0;
};

#define NS_DECL_NSIDOMNODE                                      \
  NS_IMETHOD GetNodeName(nsAString& aNodeName) override;        \
  NS_IMETHOD GetNodeValue(nsAString& aNodeValue) override;      \
  NS_IMETHOD GetNodeType(PRUint16* aNodeType) override;         \
  NS_IMETHOD GetNamespaceURI(nsAString& aNamespaceURI) override; \
  NS_IMETHOD GetLocalName(nsAString& aLocalName) override;      \
  NS_IMETHOD GetFirstChild(nsIDOMNode** aFirstChild) override;  \
  NS_IMETHOD GetNextSibling(nsIDOMNode** aNextSibling) override; \
  NS_IMETHOD GetTextContent(nsAString& aTextContent) override;

#endif  // OV_PLATFORM_NSIDOMNODE_H_
