// A mutable property bag bound to a complex type of the XML Schema object
// model, `@ovelandi/xml/schema-property-bag;1`: the type's simple-typed
// element declarations are its properties. Any thread may call it once the
// owner has bound it (InitFromSchema, which must come first; before it
// every bag operation answers NS_ERROR_NOT_INITIALIZED).
//
// Typed: SetProperty and AppendValue check the name against the type
// (the type's own declarations first), convert the value to the declared
// data type and refuse a single value for a repeated element (maxOccurs
// above 1 takes AppendValue or a whole nsIArray) and AppendValue for a
// single one (NS_ERROR_FAILURE); a refused value leaves the bag unchanged.
// The enumerator yields the declarations, the key enumerator their names,
// in schema order whether or not they hold a value. Binding sets a default
// for every element of minOccurs and maxOccurs 1: an empty value, false for
// a boolean; Clear binds again, so the defaults stay. GetGetter and
// GetSetter work on this bag, so typed setters are checked. The other
// operations go to the inner bag unchecked (CopyFrom too).
// Untyped (no type): exactly the inner mutable property bag.
#ifndef OV_INCLUDE_OVISCHEMAPROPERTYBAG_H_
#define OV_INCLUDE_OVISCHEMAPROPERTYBAG_H_

#include "ovIMutablePropertyBag.h"

class nsISchemaComplexType;
class ovISchemaChildListener;

#define OV_SCHEMAPROPERTYBAG_CONTRACTID "@ovelandi/xml/schema-property-bag;1"
#define OV_SCHEMAPROPERTYBAG_CID \
  { 0x61acc806, 0x0b87, 0x489c, { 0x94, 0xd7, 0xf7, 0xaa, 0xd9, 0x99, 0x03, 0x09 } }

#define OV_ISCHEMAPROPERTYBAG_IID \
  { 0x2628ca2b, 0xb554, 0x40ab, { 0x97, 0x86, 0x4a, 0x1b, 0xb8, 0x95, 0x82, 0xae } }

class ovISchemaPropertyBag : public ovIMutablePropertyBag {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISCHEMAPROPERTYBAG_IID)

  // NS_ERROR_NOT_AVAILABLE when untyped.
  NS_IMETHOD GetComplexType(nsISchemaComplexType** aResult) = 0;
  // Clears the values and binds anew; aType and aListener may be null. The
  // listener hears each complex-typed child declaration once.
  NS_IMETHOD InitFromSchema(const nsACString& aTypeName, nsISchemaComplexType* aType,
                            ovISchemaChildListener* aListener) = 0;
  // HasValue for a repeated element, PropertyEquals otherwise.
  NS_IMETHOD HasPropertyValue(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) = 0;
};

#define OV_DECL_OVISCHEMAPROPERTYBAG                                                                  \
  NS_IMETHOD GetComplexType(nsISchemaComplexType** aResult) override;                                 \
  NS_IMETHOD InitFromSchema(const nsACString& aTypeName, nsISchemaComplexType* aType,                 \
                            ovISchemaChildListener* aListener) override;                              \
  NS_IMETHOD HasPropertyValue(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) override;

#endif  // OV_INCLUDE_OVISCHEMAPROPERTYBAG_H_
