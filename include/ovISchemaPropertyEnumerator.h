// Walks the element declarations of a complex type or model group in
// schema order, `@ovelandi/xml/schema-property-enumerator;1`: a base
// type's declarations (recursively) before the type's own, nested groups in
// place. Flags 0 yields the simple-typed declarations and hands the
// complex-typed ones to the listeners; any other flags yield the
// complex-typed ones. GetNext answers what the last HasMoreElements found
// (call HasMoreElements before each GetNext). A wildcard particle ends the
// walk with the interface query's failure; a model group or base type
// already on the walk's path ends it with NS_ERROR_FAILURE. Set up, then
// walked once, on one thread.
#ifndef OV_INCLUDE_OVISCHEMAPROPERTYENUMERATOR_H_
#define OV_INCLUDE_OVISCHEMAPROPERTYENUMERATOR_H_

#include "nsISimpleEnumerator.h"

class nsISchemaComplexType;
class nsISchemaModelGroup;
class nsIUTF8StringEnumerator;
class ovISchemaChildListener;

#define OV_SCHEMAPROPERTYENUMERATOR_CONTRACTID "@ovelandi/xml/schema-property-enumerator;1"
#define OV_SCHEMAPROPERTYENUMERATOR_CID \
  { 0x41b92521, 0x0e52, 0x4a48, { 0xa2, 0x66, 0x56, 0x76, 0xfa, 0x09, 0xc6, 0xb9 } }

#define OV_ISCHEMAPROPERTYENUMERATOR_IID \
  { 0x4daac2bb, 0x7f72, 0x4902, { 0xa7, 0xa6, 0xfc, 0xa3, 0x23, 0x39, 0x44, 0x9c } }

class ovISchemaPropertyEnumerator : public nsISimpleEnumerator {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISCHEMAPROPERTYENUMERATOR_IID)

  NS_IMETHOD GetFlags(PRInt32* aFlags) = 0;
  NS_IMETHOD SetFlags(PRInt32 aFlags) = 0;
  // The names (UTF-8) of the declarations this enumerator yields.
  NS_IMETHOD GetKeyEnumerator(nsIUTF8StringEnumerator** aResult) = 0;
  NS_IMETHOD GetComplexType(nsISchemaComplexType** aResult) = 0;
  NS_IMETHOD SetComplexType(nsISchemaComplexType* aType) = 0;
  NS_IMETHOD SetModelGroup(nsISchemaModelGroup* aGroup) = 0;
  NS_IMETHOD AddListener(ovISchemaChildListener* aListener) = 0;
  // NS_ERROR_NOT_AVAILABLE when absent.
  NS_IMETHOD RemoveListener(ovISchemaChildListener* aListener) = 0;
};

#define OV_DECL_OVISCHEMAPROPERTYENUMERATOR                                  \
  NS_IMETHOD GetFlags(PRInt32* aFlags) override;                             \
  NS_IMETHOD SetFlags(PRInt32 aFlags) override;                              \
  NS_IMETHOD GetKeyEnumerator(nsIUTF8StringEnumerator** aResult) override;   \
  NS_IMETHOD GetComplexType(nsISchemaComplexType** aResult) override;        \
  NS_IMETHOD SetComplexType(nsISchemaComplexType* aType) override;           \
  NS_IMETHOD SetModelGroup(nsISchemaModelGroup* aGroup) override;            \
  NS_IMETHOD AddListener(ovISchemaChildListener* aListener) override;        \
  NS_IMETHOD RemoveListener(ovISchemaChildListener* aListener) override;

#endif  // OV_INCLUDE_OVISCHEMAPROPERTYENUMERATOR_H_
