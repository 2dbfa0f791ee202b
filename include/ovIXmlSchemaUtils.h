// Searches for element declarations in the XML Schema object model and the
// map from built-in types to variant data types,
// `@ovelandi/xml/schema-utils;1`. Stateless; any thread.
//
// Matches compare target namespace and name exactly. An unknown name is
// NS_ERROR_NOT_AVAILABLE (a model group met again in one search counts as
// searched); a chain of base types that leads back to a type already on it
// is NS_ERROR_FAILURE; other failures of the model pass through.
// FindElementInType searches the base types first (their declaration
// wins); FindElement asks the type's own group first. FindElementInSchema
// also finds declarations nested in the top-level elements' types.
// GetVariantType answers NS_ERROR_NOT_IMPLEMENTED for a built-in type that
// has no variant type.
#ifndef OV_INCLUDE_OVIXMLSCHEMAUTILS_H_
#define OV_INCLUDE_OVIXMLSCHEMAUTILS_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISchema;
class nsISchemaComplexType;
class nsISchemaComponent;
class nsISchemaElement;
class nsISchemaModelGroup;
class nsISchemaSimpleType;

#define OV_XMLSCHEMAUTILS_CONTRACTID "@ovelandi/xml/schema-utils;1"
#define OV_XMLSCHEMAUTILS_CID \
  { 0x09e6f1d7, 0xfb82, 0x4822, { 0xb7, 0x91, 0x8e, 0x1a, 0xa4, 0x6c, 0xad, 0xb1 } }

#define OV_IXMLSCHEMAUTILS_IID \
  { 0x9c1eb226, 0xf9f1, 0x42d2, { 0x80, 0x32, 0xae, 0xa9, 0xa2, 0x7b, 0xa3, 0x6e } }

class ovIXmlSchemaUtils : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IXMLSCHEMAUTILS_IID)

  NS_IMETHOD FindElementInType(nsISchemaComplexType* aType, const nsAString& aNamespace, const nsAString& aName,
                               nsISchemaElement** aResult) = 0;
  // aDeclaringType may be null.
  NS_IMETHOD FindElement(nsISchemaComplexType* aType, const nsAString& aName, nsISchemaComplexType** aDeclaringType,
                         nsISchemaElement** aResult) = 0;
  NS_IMETHOD FindElementInGroup(nsISchemaModelGroup* aGroup, const nsAString& aNamespace, const nsAString& aName,
                                nsISchemaElement** aResult) = 0;
  NS_IMETHOD FindElementInSchema(nsISchema* aSchema, const nsAString& aNamespace, const nsAString& aName,
                                 nsISchemaElement** aResult) = 0;
  NS_IMETHOD GetVariantType(nsISchemaSimpleType* aType, PRUint16* aResult) = 0;
  // Any out may be null. The element's type must be simple.
  NS_IMETHOD GetElementInfo(nsISchemaElement* aElement, PRUint16* aDataType, PRUint32* aMinOccurs,
                            PRUint32* aMaxOccurs) = 0;
  // The name of an element, a particle or a type.
  NS_IMETHOD GetName(nsISchemaComponent* aComponent, nsACString& aResult) = 0;
};

#define OV_DECL_OVIXMLSCHEMAUTILS                                                                                  \
  NS_IMETHOD FindElementInType(nsISchemaComplexType* aType, const nsAString& aNamespace, const nsAString& aName,    \
                               nsISchemaElement** aResult) override;                                               \
  NS_IMETHOD FindElement(nsISchemaComplexType* aType, const nsAString& aName, nsISchemaComplexType** aDeclaringType, \
                         nsISchemaElement** aResult) override;                                                     \
  NS_IMETHOD FindElementInGroup(nsISchemaModelGroup* aGroup, const nsAString& aNamespace, const nsAString& aName,  \
                                nsISchemaElement** aResult) override;                                              \
  NS_IMETHOD FindElementInSchema(nsISchema* aSchema, const nsAString& aNamespace, const nsAString& aName,          \
                                 nsISchemaElement** aResult) override;                                             \
  NS_IMETHOD GetVariantType(nsISchemaSimpleType* aType, PRUint16* aResult) override;                               \
  NS_IMETHOD GetElementInfo(nsISchemaElement* aElement, PRUint16* aDataType, PRUint32* aMinOccurs,                 \
                            PRUint32* aMaxOccurs) override;                                                        \
  NS_IMETHOD GetName(nsISchemaComponent* aComponent, nsACString& aResult) override;

#endif  // OV_INCLUDE_OVIXMLSCHEMAUTILS_H_
