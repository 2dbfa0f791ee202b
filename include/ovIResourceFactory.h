// The only maker of resource objects, `@ovelandi/resource/factory;1`, a
// start-up singleton: new resources with fresh ids and their creation-time
// properties, objects for ids that exist already, copies, proxies, and the
// resource XML form (a typed document of the resource's complex type, one
// child element per property value, child resources as nested documents)
// in which resources travel between peers. Documents of peers go through
// FromOutsideElement only.
//
// One live object per id: whenever the database service has a live object
// registered for an id, that object is handed out (FromOutsideElement
// hands out detached objects instead). A document without an
// "Id", or with an empty one, and every copy get "Id" set to the new id.
//
// Any thread that may use the data source and the database service; the
// adapters' OnCreate runs on the creating thread. The caller owns what it
// gets; documents are built on the calling thread.
#ifndef OV_INCLUDE_OVIRESOURCEFACTORY_H_
#define OV_INCLUDE_OVIRESOURCEFACTORY_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISchemaComplexType;
class ovIResource;
class ovIResourceQuery;
class ovIXmlDocument;

#define OV_RESOURCEFACTORY_CONTRACTID "@ovelandi/resource/factory;1"
#define OV_RESOURCEFACTORY_CID \
  { 0x6235d25c, 0xa5aa, 0x4066, { 0xb7, 0x06, 0x6b, 0xc1, 0x5c, 0x3f, 0x3e, 0xc8 } }

// What a creator hands through the factory to the adapters' OnCreate; it
// names the type to create (NS_ERROR_UNEXPECTED when it has none).
#define OV_IRESOURCECREATIONCONTEXT_IID \
  { 0x1b1f2984, 0xd2ba, 0x44c6, { 0x92, 0x7f, 0x93, 0xb8, 0x82, 0x08, 0x40, 0xb8 } }

class ovIResourceCreationContext : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCECREATIONCONTEXT_IID)
  NS_IMETHOD GetDescription(nsISchemaComplexType** aResult) = 0;
};

// A context for a list that keeps a query: its type is the list type of
// the queried type.
#define OV_IQUERYCREATIONCONTEXT_IID \
  { 0x4c0f2a6e, 0x81d3, 0x4b57, { 0x9e, 0x2a, 0x5d, 0x70, 0x1f, 0xc3, 0x8b, 0x94 } }

class ovIQueryCreationContext : public ovIResourceCreationContext {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IQUERYCREATIONCONTEXT_IID)
  // NS_ERROR_UNEXPECTED without query.
  NS_IMETHOD GetQuery(ovIResourceQuery** aResult) = 0;
};

#define OV_IRESOURCEFACTORY_IID \
  { 0x9a41d7c3, 0x2e6b, 0x4f08, { 0xb1, 0x5d, 0x37, 0xc8, 0x4a, 0x90, 0xe2, 0x1f } }

class ovIResourceFactory : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEFACTORY_IID)
  // A new resource of the context's type: a fresh id (local form for
  // "Peer"), "Id" and "Created" set, then the type's adapter's OnCreate
  // (none when no type of the chain has an adapter).
  NS_IMETHOD CreateResourceInContext(ovIResourceCreationContext* aContext, ovIResource** aResult) = 0;
  NS_IMETHOD CreateResource(nsISchemaComplexType* aType, ovIResource** aResult) = 0;
  // The object of an existing id; sets nothing, calls no adapter.
  NS_IMETHOD CreateResourceWithId(const nsACString& aId, nsISchemaComplexType* aType, ovIResource** aResult) = 0;
  // The type of the element of that name in the namespace's schema.
  NS_IMETHOD CreateResourceByName(const nsACString& aNamespace, const nsACString& aName, ovIResource** aResult) = 0;
  // The user's own documents only (what this profile wrote): a document
  // carrying the id of a live object loads into that object and its rows.
  // NS_ERROR_ILLEGAL_VALUE when that object's type is neither the
  // document's type nor derived from it.
  NS_IMETHOD FromElement(ovIXmlDocument* aDocument, ovIResource** aResult) = 0;
  // A list of the queried type's list type holding the query as a child.
  NS_IMETHOD CreateQueryList(ovIResourceQuery* aQuery, ovIResource** aResult) = 0;
  // Drops what is cached for the resource, then writes the document's
  // values and children; a failure stops at once (earlier writes stay).
  NS_IMETHOD LoadFromElement(ovIResource* aResource, ovIXmlDocument* aDocument) = 0;
  NS_IMETHOD ToXml(ovIResource* aResource, ovIXmlDocument** aResult) = 0;
  // An object with only the id (no type, no metadata), or the live object
  // of the id when there is one.
  NS_IMETHOD GetResourceProxy(const nsACString& aId, ovIResource** aResult) = 0;
  // A new id with the source's values, "Id" the new id, and objects made
  // from the source's child documents; no adapter runs.
  NS_IMETHOD CopyResource(ovIResource* aSource, ovIResource** aResult) = 0;
  // A document from outside (a peer's share, a distributed resource): a
  // detached object, never the live object of the document's id, never
  // registered and never stored. It, its metadata and its children (each
  // detached too, one object per id within the document) keep their values
  // in a cache of their own, so nothing the document holds reaches the
  // user's objects or rows; a caller that wants to keep it copies its
  // values into a resource of its own, and never persists it. Refused with
  // NS_ERROR_ILLEGAL_VALUE: a local-only type (every "*_Metadata" type,
  // such as "FileLocalInfo_Metadata", and any type derived from one),
  // anywhere in the document; a document whose id is a live object's of a
  // type that is neither the document's nor derived from it.
  NS_IMETHOD FromOutsideElement(ovIXmlDocument* aDocument, ovIResource** aResult) = 0;
};

#endif  // OV_INCLUDE_OVIRESOURCEFACTORY_H_
