// The known schemas by target namespace, `@ovelandi/xml/schema-cache;1`, a
// service callable from any thread. It only grows: AddSchema replaces the
// schema of a namespace (the last one added wins), and child-element lists
// once built are never invalidated.
//
// GetElement, GetAttribute and GetType of an unknown namespace answer NS_OK
// and null; in a known one whatever the schema's lookup answers.
// GetChildElements lists the complex-typed element declarations of a type
// in schema order (base types first); a list is cached only once complete.
#ifndef OV_INCLUDE_OVIXMLSCHEMACACHE_H_
#define OV_INCLUDE_OVIXMLSCHEMACACHE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISchema;
class nsISchemaAttribute;
class nsISchemaComplexType;
class nsISchemaElement;
class nsISchemaType;
class nsISimpleEnumerator;

#define OV_XMLSCHEMACACHE_CONTRACTID "@ovelandi/xml/schema-cache;1"
#define OV_XMLSCHEMACACHE_CID \
  { 0xfde5f6df, 0xf18d, 0x46b2, { 0xbc, 0x14, 0x34, 0x43, 0xd9, 0xad, 0x7e, 0xae } }

#define OV_IXMLSCHEMACACHE_IID \
  { 0x6715e7ce, 0x94b0, 0x4976, { 0xbb, 0x36, 0xeb, 0x82, 0xbf, 0x6d, 0x02, 0xc0 } }

class ovIXmlSchemaCache : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IXMLSCHEMACACHE_IID)

  // NS_ERROR_NOT_AVAILABLE when no schema of the namespace is known.
  NS_IMETHOD GetSchema(const nsAString& aTargetNamespace, nsISchema** aResult) = 0;
  NS_IMETHOD GetElement(const nsAString& aName, const nsAString& aNamespace, nsISchemaElement** aResult) = 0;
  NS_IMETHOD GetAttribute(const nsAString& aName, const nsAString& aNamespace, nsISchemaAttribute** aResult) = 0;
  NS_IMETHOD GetType(const nsAString& aName, const nsAString& aNamespace, nsISchemaType** aResult) = 0;
  // A W3C XML Schema through the platform's schema loader, then added.
  NS_IMETHOD LoadSchema(const nsACString& aURI, nsISchema** aResult) = 0;
  NS_IMETHOD AddSchema(nsISchema* aSchema) = 0;
  NS_IMETHOD GetChildElements(nsISchemaComplexType* aType, nsISimpleEnumerator** aResult) = 0;
};

#define OV_DECL_OVIXMLSCHEMACACHE                                                                                 \
  NS_IMETHOD GetSchema(const nsAString& aTargetNamespace, nsISchema** aResult) override;                          \
  NS_IMETHOD GetElement(const nsAString& aName, const nsAString& aNamespace, nsISchemaElement** aResult) override; \
  NS_IMETHOD GetAttribute(const nsAString& aName, const nsAString& aNamespace, nsISchemaAttribute** aResult)      \
      override;                                                                                                   \
  NS_IMETHOD GetType(const nsAString& aName, const nsAString& aNamespace, nsISchemaType** aResult) override;      \
  NS_IMETHOD LoadSchema(const nsACString& aURI, nsISchema** aResult) override;                                    \
  NS_IMETHOD AddSchema(nsISchema* aSchema) override;                                                              \
  NS_IMETHOD GetChildElements(nsISchemaComplexType* aType, nsISimpleEnumerator** aResult) override;

#endif  // OV_INCLUDE_OVIXMLSCHEMACACHE_H_
