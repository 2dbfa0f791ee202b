// One XML element held as typed data, `@ovelandi/xml/document;1`: a
// namespace and a name, a schema property bag of its simple-typed children
// (the bag operations go to it; before the first Init, InitWithType or
// parse they answer NS_ERROR_NOT_INITIALIZED) and a child list of its
// complex-typed children. Typed when the schema cache knows a schema of
// the namespace that declares the element; untyped otherwise.
//
// Serialize writes the compact form, the bytes signatures cover: UTF-8, no
// declaration, no indentation, one line feed after the root; each element
// carries xmlns only where its namespace differs from its parent's;
// properties (declared ones in schema order for a typed document, the
// bag's order for an untyped one; one element per value of a list) come
// before the children (grouped as the child list enumerates). A failure of
// the writer or of the stream is returned, and a value XML cannot carry
// fails the write. ToString is the readable form (declaration, one-space
// indentation), for people and logs.
//
// Parse and ParseString read an element back: repeated simple elements of
// an untyped document become a list; a property holding only whitespace
// keeps it; attributes are ignored; no external entity or DTD is opened.
// A failed parse leaves what was read before the failure. Empty input
// succeeds and changes nothing.
//
// Build a document on one thread and then hand it on: writing or parsing
// while another thread changes it sees no consistent snapshot.
#ifndef OV_INCLUDE_OVIXMLDOCUMENT_H_
#define OV_INCLUDE_OVIXMLDOCUMENT_H_

#include "ovISchemaPropertyBag.h"

class nsIInputStream;
class nsIOutputStream;
class nsISimpleEnumerator;
class ovIXmlChildList;
class ovIXmlTextWriter;

#define OV_XMLDOCUMENT_CONTRACTID "@ovelandi/xml/document;1"
#define OV_XMLDOCUMENT_CID \
  { 0xff553ffb, 0x2517, 0x4619, { 0xac, 0xd2, 0x30, 0xd7, 0xf7, 0x2e, 0x0d, 0x1e } }

#define OV_IXMLDOCUMENT_IID \
  { 0xbb358a35, 0x72a5, 0x4011, { 0x80, 0x96, 0xce, 0xb6, 0x35, 0xd9, 0xed, 0xf7 } }

class ovIXmlDocument : public ovISchemaPropertyBag {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IXMLDOCUMENT_IID)

  NS_IMETHOD GetNamespace(nsACString& aResult) = 0;
  NS_IMETHOD GetName(nsACString& aResult) = 0;
  NS_IMETHOD GetLabel(nsACString& aResult) = 0;
  NS_IMETHOD SetLabel(const nsACString& aLabel) = 0;
  NS_IMETHOD GetChildDeclarations(nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD GetChildren(ovIXmlChildList** aResult) = 0;
  NS_IMETHOD SetChildren(ovIXmlChildList* aChildren) = 0;
  NS_IMETHOD EnumerateChildren(nsISimpleEnumerator** aResult) = 0;
  // A namespace with a schema that does not declare the name fails with
  // the search's NS_ERROR_NOT_AVAILABLE; a simple-typed declaration is
  // NS_ERROR_INVALID_ARG.
  NS_IMETHOD Init(const nsACString& aNamespace, const nsACString& aName) = 0;
  NS_IMETHOD InitWithType(nsISchemaComplexType* aType) = 0;
  NS_IMETHOD ToString(nsACString& aResult) = 0;
  NS_IMETHOD Serialize(nsIOutputStream* aStream) = 0;
  NS_IMETHOD ParseString(const nsACString& aText) = 0;
  NS_IMETHOD WriteElement(ovIXmlTextWriter* aWriter, const nsACString& aParentNamespace) = 0;
  NS_IMETHOD Parse(nsIInputStream* aStream) = 0;
  // Copies the source's element and properties; its children are shared.
  NS_IMETHOD CopyFromDocument(ovIXmlDocument* aSourceDocument) = 0;
  // A typed document keeps its defaults.
  NS_IMETHOD ClearDocument() = 0;
};

#define OV_DECL_OVIXMLDOCUMENT                                                                  \
  NS_IMETHOD GetNamespace(nsACString& aResult) override;                                        \
  NS_IMETHOD GetName(nsACString& aResult) override;                                             \
  NS_IMETHOD GetLabel(nsACString& aResult) override;                                            \
  NS_IMETHOD SetLabel(const nsACString& aLabel) override;                                       \
  NS_IMETHOD GetChildDeclarations(nsISimpleEnumerator** aResult) override;                      \
  NS_IMETHOD GetChildren(ovIXmlChildList** aResult) override;                                   \
  NS_IMETHOD SetChildren(ovIXmlChildList* aChildren) override;                                  \
  NS_IMETHOD EnumerateChildren(nsISimpleEnumerator** aResult) override;                         \
  NS_IMETHOD Init(const nsACString& aNamespace, const nsACString& aName) override;              \
  NS_IMETHOD InitWithType(nsISchemaComplexType* aType) override;                                \
  NS_IMETHOD ToString(nsACString& aResult) override;                                            \
  NS_IMETHOD Serialize(nsIOutputStream* aStream) override;                                      \
  NS_IMETHOD ParseString(const nsACString& aText) override;                                     \
  NS_IMETHOD WriteElement(ovIXmlTextWriter* aWriter, const nsACString& aParentNamespace) override; \
  NS_IMETHOD Parse(nsIInputStream* aStream) override;                                           \
  NS_IMETHOD CopyFromDocument(ovIXmlDocument* aSourceDocument) override;                        \
  NS_IMETHOD ClearDocument() override;

#endif  // OV_INCLUDE_OVIXMLDOCUMENT_H_
