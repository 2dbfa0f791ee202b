/*
 * Gives DOM views onto a libxml2 tree. Node objects are made on demand by Wrap, copy no data and
 * read the tree when a getter is called. Each holds a reference to its document, whose destructor
 * frees the whole tree, so the raw tree pointers stay valid while a view lives. DocumentOf goes
 * the other way, from an interface pointer back to the libxml2 node, through a private interface
 * ID that both classes answer.
 */
#include "nsDOMDocument.h"

#include <libxml/xmlmemory.h>

#include "nsIDOMElement.h"

#define OV_LOG_MODULE "dom"

namespace {

const nsIID kTreeNodeIID = NS_DOMTREENODE_IID;

// Text, CDATA, comment and document nodes get the DOM's fixed names; the rest fall through to the
// name held in the tree.
void NameOf(xmlNodePtr aNode, nsAString& aName) {
  switch (aNode->type) {
    case XML_TEXT_NODE:
      aName.AssignLiteral("#text");
      return;
    case XML_CDATA_SECTION_NODE:
      aName.AssignLiteral("#cdata-section");
      return;
    case XML_COMMENT_NODE:
      aName.AssignLiteral("#comment");
      return;
    case XML_DOCUMENT_NODE:
      aName.AssignLiteral("#document");
      return;
    default:
      break;
  }
  // libxml2 keeps the prefix apart from the name, so the qualified name is joined here: prefix
  // "svg" and name "rect" give "svg:rect". A default namespace has a null prefix and adds no
  // colon.
  nsCString name;
  if (aNode->ns && aNode->ns->prefix) {
    name.Assign(reinterpret_cast<const char*>(aNode->ns->prefix));
    name.Append(':');
  }
  if (aNode->name) name.Append(reinterpret_cast<const char*>(aNode->name));
  CopyUTF8toUTF16(name, aName);
}

PRUint16 TypeOf(xmlNodePtr aNode) {
  switch (aNode->type) {
    case XML_ELEMENT_NODE: return nsIDOMNode::ELEMENT_NODE;
    case XML_ATTRIBUTE_NODE: return nsIDOMNode::ATTRIBUTE_NODE;
    case XML_TEXT_NODE: return nsIDOMNode::TEXT_NODE;
    case XML_CDATA_SECTION_NODE: return nsIDOMNode::CDATA_SECTION_NODE;
    case XML_ENTITY_REF_NODE: return nsIDOMNode::ENTITY_REFERENCE_NODE;
    case XML_ENTITY_DECL: return nsIDOMNode::ENTITY_NODE;
    case XML_PI_NODE: return nsIDOMNode::PROCESSING_INSTRUCTION_NODE;
    case XML_COMMENT_NODE: return nsIDOMNode::COMMENT_NODE;
    case XML_DOCUMENT_NODE: return nsIDOMNode::DOCUMENT_NODE;
    case XML_DTD_NODE:
    case XML_DOCUMENT_TYPE_NODE: return nsIDOMNode::DOCUMENT_TYPE_NODE;
    case XML_DOCUMENT_FRAG_NODE: return nsIDOMNode::DOCUMENT_FRAGMENT_NODE;
    case XML_NOTATION_NODE: return nsIDOMNode::NOTATION_NODE;
    // Tree types without a DOM number, such as an element declaration inside a DTD, read as 0.
    default: return 0;
  }
}

// xmlNodeGetContent returns an allocated copy, or null, which nsDOMCopyUTF8 turns into an empty
// string. The copy has to go back through xmlFree.
void TextOf(xmlNodePtr aNode, nsAString& aText) {
  xmlChar* text = xmlNodeGetContent(aNode);
  nsDOMCopyUTF8(text, aText);
  if (text) xmlFree(text);
}

}  // namespace

// The result is emptied first, so null text gives an empty string and not the caller's old value.
void nsDOMCopyUTF8(const xmlChar* aText, nsAString& aResult) {
  aResult.Truncate();
  if (aText) CopyUTF8toUTF16(nsDependentCString(reinterpret_cast<const char*>(aText)), aResult);
}

// --- nodes

nsDOMNode::nsDOMNode(nsDOMDocument* aDocument, xmlNodePtr aNode)
    : mKeeper(aDocument), mDocument(aDocument), mNode(aNode) {}

// The document node comes back as the document object itself, not as a second view of it. The cast
// is possible because libxml2's node and document structs begin with the same fields.
nsIDOMNode* nsDOMNode::Wrap(nsDOMDocument* aDocument, xmlNodePtr aNode) {
  if (!aNode) return nullptr;
  if (aNode == reinterpret_cast<xmlNodePtr>(aDocument->Doc())) {
    aDocument->AddRef();
    return aDocument;
  }
  // Nothing is cached: wrapping the same tree node twice gives two objects, so comparing interface
  // pointers doesn't tell whether two views show the same node.
  nsDOMNode* node = new nsDOMNode(aDocument, aNode);
  node->AddRef();
  return node;
}

NS_IMPL_ADDREF(nsDOMNode)
NS_IMPL_RELEASE(nsDOMNode)

NS_IMETHODIMP nsDOMNode::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  if (aIID.Equals(kTreeNodeIID)) {
    *aInstancePtr = this;  // not AddRef'ed: only DocumentOf asks
    return NS_OK;
  }
  nsISupports* found = nullptr;
  // The class implements nsIDOMElement for whatever it wraps, so the node type decides here
  // whether the element interface is offered. A text node refuses it.
  if (aIID.Equals(NS_GET_IID(nsISupports)) || aIID.Equals(NS_GET_IID(nsIDOMNode)))
    found = static_cast<nsIDOMNode*>(this);
  else if (aIID.Equals(NS_GET_IID(nsIDOMElement)) && mNode->type == XML_ELEMENT_NODE)
    found = static_cast<nsIDOMElement*>(this);
  return ns_impl::FinishQuery(found, aInstancePtr);
}

NS_IMETHODIMP nsDOMNode::GetNodeName(nsAString& aNodeName) {
  NameOf(mNode, aNodeName);
  return NS_OK;
}

NS_IMETHODIMP nsDOMNode::GetNodeValue(nsAString& aNodeValue) {
  aNodeValue.Truncate();
  // Other types, elements among them, leave the value empty.
  if (mNode->type == XML_TEXT_NODE || mNode->type == XML_CDATA_SECTION_NODE || mNode->type == XML_COMMENT_NODE ||
      mNode->type == XML_PI_NODE)
    nsDOMCopyUTF8(mNode->content, aNodeValue);
  return NS_OK;
}

NS_IMETHODIMP nsDOMNode::GetNodeType(PRUint16* aNodeType) {
  NS_ENSURE_ARG_POINTER(aNodeType);
  *aNodeType = TypeOf(mNode);
  return NS_OK;
}

NS_IMETHODIMP nsDOMNode::GetNamespaceURI(nsAString& aNamespaceURI) {
  aNamespaceURI.Truncate();
  // The type test comes first because ns is read just for elements and attributes; one in no
  // namespace has a null ns and gives an empty string.
  if ((mNode->type == XML_ELEMENT_NODE || mNode->type == XML_ATTRIBUTE_NODE) && mNode->ns)
    nsDOMCopyUTF8(mNode->ns->href, aNamespaceURI);
  return NS_OK;
}

NS_IMETHODIMP nsDOMNode::GetLocalName(nsAString& aLocalName) {
  aLocalName.Truncate();
  // The stored name has no prefix, so "svg:rect" gives "rect" here. Other node types have an empty
  // local name.
  if (mNode->type == XML_ELEMENT_NODE || mNode->type == XML_ATTRIBUTE_NODE) nsDOMCopyUTF8(mNode->name, aLocalName);
  return NS_OK;
}

// An entity declaration reports no children, whatever its children pointer holds. Elsewhere a null
// pointer passes through Wrap as a null result with NS_OK.
NS_IMETHODIMP nsDOMNode::GetFirstChild(nsIDOMNode** aFirstChild) {
  NS_ENSURE_ARG_POINTER(aFirstChild);
  *aFirstChild = mNode->type == XML_ENTITY_DECL ? nullptr : Wrap(mDocument, mNode->children);
  return NS_OK;
}

NS_IMETHODIMP nsDOMNode::GetNextSibling(nsIDOMNode** aNextSibling) {
  NS_ENSURE_ARG_POINTER(aNextSibling);
  *aNextSibling = Wrap(mDocument, mNode->next);
  return NS_OK;
}

// For an element this joins the text of its descendants: <a>x<b>y</b></a> gives "xy".
NS_IMETHODIMP nsDOMNode::GetTextContent(nsAString& aTextContent) {
  TextOf(mNode, aTextContent);
  return NS_OK;
}

NS_IMETHODIMP nsDOMNode::GetTagName(nsAString& aTagName) { return GetNodeName(aTagName); }

NS_IMETHODIMP nsDOMNode::GetAttribute(const nsAString& aName, nsAString& aValue) {
  NS_ConvertUTF16toUTF8 name(aName);
  // xmlGetProp returns null when the attribute is missing, which ends as an empty value with
  // NS_OK. The caller can't tell a missing attribute from an empty one.
  xmlChar* value = xmlGetProp(mNode, reinterpret_cast<const xmlChar*>(name.get()));
  nsDOMCopyUTF8(value, aValue);
  if (value) xmlFree(value);
  return NS_OK;
}

// --- documents

nsDOMDocument::~nsDOMDocument() {
  // Frees all nodes of the tree at once. This can't run while a view exists, since each view's
  // mKeeper holds a reference.
  if (mDoc) xmlFreeDoc(mDoc);
}

// On a null return aTreeNode is left unset. The returned pointer carries no reference, so the
// caller must keep aNode alive while using it or the tree node.
nsDOMDocument* nsDOMDocument::DocumentOf(nsIDOMNode* aNode, xmlNodePtr* aTreeNode) {
  if (!aNode) return nullptr;
  void* found = nullptr;
  if (NS_FAILED(aNode->QueryInterface(kTreeNodeIID, &found)) || !found) return nullptr;
  // The identity answers with the object itself; tell which kind by its
  // document interface.
  nsCOMPtr<nsIDOMDocument> document = do_QueryInterface(aNode);
  if (document) {
    // The void pointer must be cast back to the exact class that stored it. Both QueryInterface
    // methods store this as the full class, not as one of its interfaces, so the kind has to be
    // known before this cast.
    nsDOMDocument* ours = static_cast<nsDOMDocument*>(found);
    *aTreeNode = reinterpret_cast<xmlNodePtr>(ours->mDoc);
    return ours;
  }
  nsDOMNode* node = static_cast<nsDOMNode*>(found);
  *aTreeNode = node->Node();
  return node->Document();
}

NS_IMPL_ADDREF(nsDOMDocument)
NS_IMPL_RELEASE(nsDOMDocument)

NS_IMETHODIMP nsDOMDocument::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  // As with nodes, the private identity is handed out without a reference, so DocumentOf must not
  // release it.
  if (aIID.Equals(kTreeNodeIID)) {
    *aInstancePtr = this;
    return NS_OK;
  }
  return ns_impl::FinishQuery(ns_impl::FindInterface<nsDOMDocument, nsIDOMDocument, nsIDOMNode>(this, aIID),
                              aInstancePtr);
}

NS_IMETHODIMP nsDOMDocument::GetNodeName(nsAString& aNodeName) {
  aNodeName.AssignLiteral("#document");
  return NS_OK;
}

NS_IMETHODIMP nsDOMDocument::GetNodeValue(nsAString& aNodeValue) {
  aNodeValue.Truncate();
  return NS_OK;
}

NS_IMETHODIMP nsDOMDocument::GetNodeType(PRUint16* aNodeType) {
  NS_ENSURE_ARG_POINTER(aNodeType);
  *aNodeType = DOCUMENT_NODE;
  return NS_OK;
}

NS_IMETHODIMP nsDOMDocument::GetNamespaceURI(nsAString& aNamespaceURI) {
  aNamespaceURI.Truncate();
  return NS_OK;
}

NS_IMETHODIMP nsDOMDocument::GetLocalName(nsAString& aLocalName) {
  aLocalName.Truncate();
  return NS_OK;
}

NS_IMETHODIMP nsDOMDocument::GetFirstChild(nsIDOMNode** aFirstChild) {
  // The first child need not be the root element: a doctype or a comment ahead of the root comes
  // first.
  NS_ENSURE_ARG_POINTER(aFirstChild);
  *aFirstChild = nsDOMNode::Wrap(this, mDoc->children);
  return NS_OK;
}

NS_IMETHODIMP nsDOMDocument::GetNextSibling(nsIDOMNode** aNextSibling) {
  NS_ENSURE_ARG_POINTER(aNextSibling);
  *aNextSibling = nullptr;
  return NS_OK;
}

NS_IMETHODIMP nsDOMDocument::GetTextContent(nsAString& aTextContent) {
  aTextContent.Truncate();  // as the DOM has it for documents
  return NS_OK;
}

NS_IMETHODIMP nsDOMDocument::GetDocumentElement(nsIDOMElement** aDocumentElement) {
  NS_ENSURE_ARG_POINTER(aDocumentElement);
  *aDocumentElement = nullptr;
  // Skips comments, processing instructions and the doctype. A tree without a root element gives
  // null and NS_OK.
  xmlNodePtr root = xmlDocGetRootElement(mDoc);
  if (!root) return NS_OK;
  // Built directly, because Wrap returns an nsIDOMNode and the caller needs the element interface.
  nsDOMNode* node = new nsDOMNode(this, root);
  node->AddRef();
  *aDocumentElement = node;
  return NS_OK;
}
