// A document of libxml2's tree, and the nodes that are views into it. The
// document owns the tree; each node holds the document.
#ifndef OV_PLATFORM_DOM_NSDOMDOCUMENT_H_
#define OV_PLATFORM_DOM_NSDOMDOCUMENT_H_

#include <libxml/tree.h>

#include "nsCOMPtr.h"
#include "nsIDOMDocument.h"

class nsDOMDocument;

class nsDOMNode final : public nsIDOMElement {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIDOMNODE
  NS_DECL_NSIDOMELEMENT

  nsDOMNode(nsDOMDocument* aDocument, xmlNodePtr aNode);
  xmlNodePtr Node() const { return mNode; }
  nsDOMDocument* Document() const { return mDocument; }
  // A view of aNode (null for null), AddRef'ed.
  static nsIDOMNode* Wrap(nsDOMDocument* aDocument, xmlNodePtr aNode);

 private:
  ~nsDOMNode() = default;
  nsCOMPtr<nsIDOMDocument> mKeeper;
  nsDOMDocument* mDocument;
  xmlNodePtr mNode;
};

class nsDOMDocument final : public nsIDOMDocument {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIDOMNODE
  NS_DECL_NSIDOMDOCUMENT

  // Takes the tree.
  explicit nsDOMDocument(xmlDocPtr aDoc) : mDoc(aDoc) {}
  xmlDocPtr Doc() const { return mDoc; }
  // A node or document of ours behind aNode, else null (not AddRef'ed).
  static nsDOMDocument* DocumentOf(nsIDOMNode* aNode, xmlNodePtr* aTreeNode);

 private:
  ~nsDOMDocument();
  xmlDocPtr mDoc;
};

// Our private identity, found by query on our nodes and documents only.
#define NS_DOMTREENODE_IID \
  { 0x3f1c9b1e, 0x6a7d, 0x4c52, { 0x9e, 0x21, 0x8b, 0x4d, 0x55, 0x0a, 0x71, 0x3c } }

void nsDOMCopyUTF8(const xmlChar* aText, nsAString& aResult);

#endif  // OV_PLATFORM_DOM_NSDOMDOCUMENT_H_
