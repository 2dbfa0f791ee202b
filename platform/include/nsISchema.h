// The XML Schema object model: schemas, their type, element, attribute and
// group declarations, and collections that find them by name and target
// namespace. Names and namespaces are UTF-16; the constants are the
// platform's (the built-in type numbers included), so that code outside
// the platform can rely on them. Out interfaces carry a reference of their
// own. OCCURRENCE_UNBOUNDED stands for an unbounded maxOccurs.
//
// The built-in schema collection (contract ID below) answers GetType for
// the built-in types of the XML Schema namespace, one nsISchemaBuiltinType
// each; the schema loader service is in nsISchemaLoader.h.
#ifndef OV_PLATFORM_NSISCHEMA_H_
#define OV_PLATFORM_NSISCHEMA_H_

#include "nsISupports.h"
#include "nsIWebServiceErrorHandler.h"
#include "nsString.h"

// Defines the interfaces through which a loaded XML Schema is looked up and walked. A collection
// finds a schema or a declaration by name and namespace; a schema lists its types, elements,
// attributes and groups; a complex type leads through its model group to particles, and an element
// particle leads back to a type, so the graph can be cyclic. At each step a PRUint16 category
// number tells which derived interface to ask for with QueryInterface. Resolve has to run before
// references by name can be followed, and Clear before the graph is let go of.
class nsISchema;
class nsISchemaAttribute;
class nsISchemaAttributeComponent;
class nsISchemaAttributeGroup;
class nsISchemaCollection;
class nsISchemaElement;
class nsISchemaFacet;
class nsISchemaModelGroup;
class nsISchemaParticle;
class nsISchemaSimpleType;
class nsISchemaType;

// A narrow literal, while the lookups below take UTF-16 strings, so it has to be widened before it
// is passed to them. Namespace names are compared as plain text, not as URLs: a trailing slash or
// a change of case makes a different namespace.
#define NS_SCHEMA_2001_NAMESPACE "http://www.w3.org/2001/XMLSchema"

// Pass this to the component manager or service manager to get an nsISchemaCollection; the CID
// below names the same component by class instead of by text.
#define NS_BUILTINSCHEMACOLLECTION_CONTRACTID "@mozilla.org/xmlextras/schemas/builtinschemacollection;1"
#define NS_BUILTINSCHEMACOLLECTION_CID \
  { 0xd9b0f2ed, 0xfa38, 0x4f4c, { 0x82, 0x88, 0x97, 0x84, 0xc3, 0x8f, 0x50, 0x2a } }

// Each interface in this header has an IID of its own, and QueryInterface on an object has to
// answer for the whole chain it derives from: a list type, for example, for nsISchemaListType,
// nsISchemaSimpleType, nsISchemaType, nsISchemaComponent and nsISupports.
#define NS_ISCHEMACOMPONENT_IID \
  { 0x0cf6394f, 0x81c6, 0x448f, { 0x9c, 0x67, 0x7a, 0xed, 0x83, 0x40, 0xcf, 0x8d } }

// Every part of a schema. Resolve binds the part's references by name
// (types, groups) to their declarations; Clear drops what Resolve made,
// so that a schema can be let go of without reference cycles.
class nsISchemaComponent : public nsISupports {
 public:
  // Binds the IID to the type for do_QueryInterface and similar templates. The derived interfaces
  // repeat this line with their own IID; without it a derived type would inherit its base's IID,
  // and a query for it would ask for the base.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMACOMPONENT_IID)

  NS_IMETHOD GetTargetNamespace(nsAString& aTargetNamespace) = 0;
  // A separate pass is needed because a schema may use a name before declaring it. An element may
  // also have the very type that contains it, so an implementation that follows references from
  // here needs a way to stop when it comes back to a part already being resolved.
  NS_IMETHOD Resolve(nsIWebServiceErrorHandler* aErrorHandler) = 0;
  // Two reference-counted objects that hold each other never reach a count of zero. With type T
  // holding an element whose type is T again, dropping the last outside reference to T frees
  // neither, until Clear has cut the link.
  NS_IMETHOD Clear() = 0;
};

// Declares these three methods and nothing more. The NS_DECL macros here do not include the
// inherited methods, so a class that implements nsISchemaListType needs the macros for component,
// type, simple type and list type, plus the nsISupports declarations.
#define NS_DECL_NSISCHEMACOMPONENT                                        \
  NS_IMETHOD GetTargetNamespace(nsAString& aTargetNamespace) override;    \
  NS_IMETHOD Resolve(nsIWebServiceErrorHandler* aErrorHandler) override;  \
  NS_IMETHOD Clear() override;

// _to is pasted directly in front of the method name, so the argument must end in its own
// operator: with mInner-> the body becomes return mInner->Clear();, and with Base:: it calls the
// base class's method. The pasted code makes no null check, so a pointer used this way must be set
// before the first call.
#define NS_FORWARD_NSISCHEMACOMPONENT(_to)                                                                                  \
  NS_IMETHOD GetTargetNamespace(nsAString& aTargetNamespace) override { return _to GetTargetNamespace(aTargetNamespace); }  \
  NS_IMETHOD Resolve(nsIWebServiceErrorHandler* aErrorHandler) override { return _to Resolve(aErrorHandler); }              \
  NS_IMETHOD Clear() override { return _to Clear(); }

// The vtable also contains the slots of nsISchemaComponent, so a change to that base interface
// changes the layout of this one and of the others derived from it.
#define NS_ISCHEMA_IID \
  { 0xa92cd644, 0x4b98, 0x440e, { 0x8b, 0x17, 0xc8, 0x18, 0x44, 0xf1, 0xa1, 0x51 } }

// One target namespace's declarations. Lookups by index fail past the
// end; lookups by name fail when the name is not declared.
class nsISchema : public nsISchemaComponent {
 public:
  // The tables that follow are separate symbol spaces, as in XML Schema: a type and an element may
  // both be called "address" in one namespace, which is why there is one name lookup for each kind
  // of declaration.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMA_IID)

  NS_IMETHOD GetSchemaNamespace(nsAString& aSchemaNamespace) = 0;
  // Pairs with GetTypeByIndex: valid indexes run from 0 to the count less one, so a count of 3
  // allows 0, 1 and 2. The count is unsigned, so a loop bound of count - 1 wraps to 4294967295 on
  // an empty schema; loop on index < count instead.
  NS_IMETHOD GetTypeCount(PRUint32* aTypeCount) = 0;
  NS_IMETHOD GetTypeByIndex(PRUint32 aIndex, nsISchemaType** aResult) = 0;
  // The result is typed as the common base. Read GetSchemaType before asking for
  // nsISchemaSimpleType or nsISchemaComplexType. The name is the local one, without a prefix,
  // since the schema itself stands for the namespace.
  NS_IMETHOD GetTypeByName(const nsAString& aName, nsISchemaType** aResult) = 0;
  NS_IMETHOD GetAttributeCount(PRUint32* aAttributeCount) = 0;
  // Gives nsISchemaAttribute itself, unlike the method of the same name on nsISchemaComplexType,
  // whose entries may also be groups or wildcards.
  NS_IMETHOD GetAttributeByIndex(PRUint32 aIndex, nsISchemaAttribute** aResult) = 0;
  NS_IMETHOD GetAttributeByName(const nsAString& aName, nsISchemaAttribute** aResult) = 0;
  NS_IMETHOD GetElementCount(PRUint32* aElementCount) = 0;
  NS_IMETHOD GetElementByIndex(PRUint32 aIndex, nsISchemaElement** aResult) = 0;
  // Searches this schema's element declarations. For elements inside the content of a type or
  // group, use nsISchemaModelGroup::GetElementByName on that group.
  NS_IMETHOD GetElementByName(const nsAString& aName, nsISchemaElement** aResult) = 0;
  NS_IMETHOD GetAttributeGroupCount(PRUint32* aAttributeGroupCount) = 0;
  // Attribute groups and model groups have separate tables, because the first collect attributes
  // and the second describe element content; one name may stand in both.
  NS_IMETHOD GetAttributeGroupByIndex(PRUint32 aIndex, nsISchemaAttributeGroup** aResult) = 0;
  NS_IMETHOD GetAttributeGroupByName(const nsAString& aName, nsISchemaAttributeGroup** aResult) = 0;
  NS_IMETHOD GetModelGroupCount(PRUint32* aModelGroupCount) = 0;
  NS_IMETHOD GetModelGroupByIndex(PRUint32 aIndex, nsISchemaModelGroup** aResult) = 0;
  // A group found here is a particle as well, since nsISchemaModelGroup derives from
  // nsISchemaParticle, so the same interface serves a named group and a group nested in content.
  NS_IMETHOD GetModelGroupByName(const nsAString& aName, nsISchemaModelGroup** aResult) = 0;
  // The way from one schema to others: through the collection, a name that belongs to a different
  // target namespace can be looked up.
  NS_IMETHOD GetCollection(nsISchemaCollection** aCollection) = 0;
};

// The name and index lookups differ only in their first parameter's type and in their names, so
// override is what catches a mismatch such as nsAString& in place of const nsAString&: it would
// otherwise declare a new method and leave the inherited one pure.
#define NS_DECL_NSISCHEMA                                                                                  \
  NS_IMETHOD GetSchemaNamespace(nsAString& aSchemaNamespace) override;                                     \
  NS_IMETHOD GetTypeCount(PRUint32* aTypeCount) override;                                                  \
  NS_IMETHOD GetTypeByIndex(PRUint32 aIndex, nsISchemaType** aResult) override;                            \
  NS_IMETHOD GetTypeByName(const nsAString& aName, nsISchemaType** aResult) override;                      \
  NS_IMETHOD GetAttributeCount(PRUint32* aAttributeCount) override;                                        \
  NS_IMETHOD GetAttributeByIndex(PRUint32 aIndex, nsISchemaAttribute** aResult) override;                  \
  NS_IMETHOD GetAttributeByName(const nsAString& aName, nsISchemaAttribute** aResult) override;            \
  NS_IMETHOD GetElementCount(PRUint32* aElementCount) override;                                            \
  NS_IMETHOD GetElementByIndex(PRUint32 aIndex, nsISchemaElement** aResult) override;                      \
  NS_IMETHOD GetElementByName(const nsAString& aName, nsISchemaElement** aResult) override;                \
  NS_IMETHOD GetAttributeGroupCount(PRUint32* aAttributeGroupCount) override;                              \
  NS_IMETHOD GetAttributeGroupByIndex(PRUint32 aIndex, nsISchemaAttributeGroup** aResult) override;        \
  NS_IMETHOD GetAttributeGroupByName(const nsAString& aName, nsISchemaAttributeGroup** aResult) override;  \
  NS_IMETHOD GetModelGroupCount(PRUint32* aModelGroupCount) override;                                      \
  NS_IMETHOD GetModelGroupByIndex(PRUint32 aIndex, nsISchemaModelGroup** aResult) override;                \
  NS_IMETHOD GetModelGroupByName(const nsAString& aName, nsISchemaModelGroup** aResult) override;          \
  NS_IMETHOD GetCollection(nsISchemaCollection** aCollection) override;

// Suits a class that wraps another schema or inherits an implementation. The inherited Resolve,
// Clear and GetTargetNamespace are not part of it, so add NS_FORWARD_NSISCHEMACOMPONENT with the
// same argument, or write those three by hand where the wrapper needs work of its own.
#define NS_FORWARD_NSISCHEMA(_to)                                                                                                                                 \
  NS_IMETHOD GetSchemaNamespace(nsAString& aSchemaNamespace) override { return _to GetSchemaNamespace(aSchemaNamespace); }                                        \
  NS_IMETHOD GetTypeCount(PRUint32* aTypeCount) override { return _to GetTypeCount(aTypeCount); }                                                                 \
  NS_IMETHOD GetTypeByIndex(PRUint32 aIndex, nsISchemaType** aResult) override { return _to GetTypeByIndex(aIndex, aResult); }                                    \
  NS_IMETHOD GetTypeByName(const nsAString& aName, nsISchemaType** aResult) override { return _to GetTypeByName(aName, aResult); }                                \
  NS_IMETHOD GetAttributeCount(PRUint32* aAttributeCount) override { return _to GetAttributeCount(aAttributeCount); }                                             \
  NS_IMETHOD GetAttributeByIndex(PRUint32 aIndex, nsISchemaAttribute** aResult) override { return _to GetAttributeByIndex(aIndex, aResult); }                     \
  NS_IMETHOD GetAttributeByName(const nsAString& aName, nsISchemaAttribute** aResult) override { return _to GetAttributeByName(aName, aResult); }                 \
  NS_IMETHOD GetElementCount(PRUint32* aElementCount) override { return _to GetElementCount(aElementCount); }                                                     \
  NS_IMETHOD GetElementByIndex(PRUint32 aIndex, nsISchemaElement** aResult) override { return _to GetElementByIndex(aIndex, aResult); }                           \
  NS_IMETHOD GetElementByName(const nsAString& aName, nsISchemaElement** aResult) override { return _to GetElementByName(aName, aResult); }                       \
  NS_IMETHOD GetAttributeGroupCount(PRUint32* aAttributeGroupCount) override { return _to GetAttributeGroupCount(aAttributeGroupCount); }                         \
  NS_IMETHOD GetAttributeGroupByIndex(PRUint32 aIndex, nsISchemaAttributeGroup** aResult) override { return _to GetAttributeGroupByIndex(aIndex, aResult); }      \
  NS_IMETHOD GetAttributeGroupByName(const nsAString& aName, nsISchemaAttributeGroup** aResult) override { return _to GetAttributeGroupByName(aName, aResult); }  \
  NS_IMETHOD GetModelGroupCount(PRUint32* aModelGroupCount) override { return _to GetModelGroupCount(aModelGroupCount); }                                         \
  NS_IMETHOD GetModelGroupByIndex(PRUint32 aIndex, nsISchemaModelGroup** aResult) override { return _to GetModelGroupByIndex(aIndex, aResult); }                  \
  NS_IMETHOD GetModelGroupByName(const nsAString& aName, nsISchemaModelGroup** aResult) override { return _to GetModelGroupByName(aName, aResult); }              \
  NS_IMETHOD GetCollection(nsISchemaCollection** aCollection) override { return _to GetCollection(aCollection); }

#define NS_ISCHEMATYPE_IID \
  { 0xe074b0eb, 0xa6d7, 0x4a4b, { 0xb4, 0xe1, 0xb2, 0x53, 0xf5, 0xb3, 0x14, 0xf0 } }

// A type: simple, complex, or a placeholder for a name not resolved yet.
class nsISchemaType : public nsISchemaComponent {
 public:
  // Types derive from nsISchemaComponent, so a type can be resolved and cleared by itself as well
  // as through the schema that contains it.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMATYPE_IID)

  enum : PRUint16 {
    // A type with this number can be asked for nsISchemaSimpleType, whose own GetSimpleType then
    // narrows it once more: two steps from a type to, say, its facets.
    SCHEMA_TYPE_SIMPLE = 1,
    SCHEMA_TYPE_COMPLEX = 2,
    // Neither the simple nor the complex interface can be counted on for such a type. A switch
    // over GetSchemaType needs a branch for it, because code that treats whatever is not simple as
    // complex would use a null query result.
    SCHEMA_TYPE_PLACEHOLDER = 3
  };

  // XML Schema allows types with no name, declared in place inside an element or attribute, so do
  // not use the name alone as a key for a type.
  NS_IMETHOD GetName(nsAString& aName) = 0;
  // The number is the discriminator of the hierarchy: test it first, then query for the matching
  // interface, rather than trying one interface after the other.
  NS_IMETHOD GetSchemaType(PRUint16* aSchemaType) = 0;
};

#define NS_DECL_NSISCHEMATYPE                                \
  NS_IMETHOD GetName(nsAString& aName) override;             \
  NS_IMETHOD GetSchemaType(PRUint16* aSchemaType) override;

// Each method is forwarded separately, so a class that wants to answer GetName itself cannot use
// this macro and also define GetName; it has to write both methods out.
#define NS_FORWARD_NSISCHEMATYPE(_to)                                                                  \
  NS_IMETHOD GetName(nsAString& aName) override { return _to GetName(aName); }                         \
  NS_IMETHOD GetSchemaType(PRUint16* aSchemaType) override { return _to GetSchemaType(aSchemaType); }

#define NS_ISCHEMASIMPLETYPE_IID \
  { 0xf6c89ab6, 0x73d7, 0x414a, { 0xa3, 0x28, 0xe7, 0x49, 0xdc, 0xf5, 0x3e, 0xd5 } }

// A simple type; its category tells which of the four interfaces below
// it answers.
class nsISchemaSimpleType : public nsISchemaType {
 public:
  // An attribute's type, a list's item type and a union's member types are declared as this
  // interface, so the compiler keeps complex types out of those places.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMASIMPLETYPE_IID)

  enum : PRUint16 {
    // Covers every type that answers nsISchemaBuiltinType, including those that the standard
    // defines as lists, such as IDREFS. Code that looks for lists by SIMPLE_TYPE_LIST alone does
    // not see them.
    SIMPLE_TYPE_BUILTIN = 1,
    SIMPLE_TYPE_LIST = 2,
    SIMPLE_TYPE_UNION = 3,
    // Restrictions can be stacked: the base may be a restriction itself. To find the type
    // underneath, repeat GetBaseType while this number comes back, and stop at a built-in, list or
    // union type.
    SIMPLE_TYPE_RESTRICTION = 4
  };

  // Numbers from this enum and from SCHEMA_TYPE_ overlap: 2 means a list here and a complex type
  // in GetSchemaType. Keep the two results in separate variables and compare each with its own
  // constants.
  NS_IMETHOD GetSimpleType(PRUint16* aSimpleType) = 0;
};

#define NS_DECL_NSISCHEMASIMPLETYPE                          \
  NS_IMETHOD GetSimpleType(PRUint16* aSimpleType) override;

#define NS_FORWARD_NSISCHEMASIMPLETYPE(_to)                                                            \
  NS_IMETHOD GetSimpleType(PRUint16* aSimpleType) override { return _to GetSimpleType(aSimpleType); }

#define NS_ISCHEMABUILTINTYPE_IID \
  { 0x111510ce, 0x6b47, 0x456e, { 0x93, 0x9b, 0x9e, 0xa8, 0x43, 0x57, 0xa8, 0xa3 } }

// One of the types that the XML Schema namespace itself defines.
class nsISchemaBuiltinType : public nsISchemaSimpleType {
 public:
  // The end point of a walk down through base types: a built-in type has a number to switch on
  // instead of further parts to visit.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMABUILTINTYPE_IID)

  enum : PRUint16 {
    // In XML Schema anyType is the root of complex types too and allows any content, yet it is
    // numbered here with the simple built-ins. Code that converts text by built-in type needs a
    // case of its own for it.
    BUILTIN_TYPE_ANYTYPE = 1,
    BUILTIN_TYPE_STRING = 2,
    // This and the next type differ in white space treatment: normalizedString turns tabs and line
    // ends into spaces, and token also trims the ends and merges runs of spaces.
    BUILTIN_TYPE_NORMALIZED_STRING = 3,
    BUILTIN_TYPE_TOKEN = 4,
    // Signed, -128 to 127, unlike the byte of many languages; the 0 to 255 range is
    // BUILTIN_TYPE_UNSIGNEDBYTE.
    BUILTIN_TYPE_BYTE = 5,
    BUILTIN_TYPE_UNSIGNEDBYTE = 6,
    // Both binary types carry octets as text, but at different sizes: three octets take four
    // characters in base64Binary and six in hexBinary.
    BUILTIN_TYPE_BASE64BINARY = 7,
    BUILTIN_TYPE_HEXBINARY = 8,
    // Has no upper or lower limit in XML Schema, as is true of decimal, so a value may be too
    // large for a 64-bit integer. Only the sized types, such as long and int, promise a fixed
    // range.
    BUILTIN_TYPE_INTEGER = 9,
    BUILTIN_TYPE_POSITIVEINTEGER = 10,
    BUILTIN_TYPE_NEGATIVEINTEGER = 11,
    // Differs from positiveInteger by zero alone: 0 is valid here and not for
    // BUILTIN_TYPE_POSITIVEINTEGER. The negative and nonpositive pair differ in the same way.
    BUILTIN_TYPE_NONNEGATIVEINTEGER = 12,
    BUILTIN_TYPE_NONPOSITIVEINTEGER = 13,
    BUILTIN_TYPE_INT = 14,
    BUILTIN_TYPE_UNSIGNEDINT = 15,
    BUILTIN_TYPE_LONG = 16,
    BUILTIN_TYPE_UNSIGNEDLONG = 17,
    BUILTIN_TYPE_SHORT = 18,
    BUILTIN_TYPE_UNSIGNEDSHORT = 19,
    BUILTIN_TYPE_DECIMAL = 20,
    BUILTIN_TYPE_FLOAT = 21,
    BUILTIN_TYPE_DOUBLE = 22,
    // Has four spellings in XML Schema: true, false, 1 and 0. A comparison with "true" alone
    // misreads 1.
    BUILTIN_TYPE_BOOLEAN = 23,
    BUILTIN_TYPE_TIME = 24,
    BUILTIN_TYPE_DATETIME = 25,
    BUILTIN_TYPE_DURATION = 26,
    BUILTIN_TYPE_DATE = 27,
    // The five g types hold parts of a calendar date and keep the dashes of the missing parts:
    // gMonth is written --MM, gDay ---DD and gMonthDay --MM-DD. A date parser that expects a year
    // first does not accept them.
    BUILTIN_TYPE_GMONTH = 28,
    BUILTIN_TYPE_GYEAR = 29,
    BUILTIN_TYPE_GYEARMONTH = 30,
    BUILTIN_TYPE_GDAY = 31,
    BUILTIN_TYPE_GMONTHDAY = 32,
    BUILTIN_TYPE_NAME = 33,
    // The text of a QName may have a prefix, and the prefix has meaning only with the namespace
    // declarations in force where the value stands, so the string cannot be understood alone.
    BUILTIN_TYPE_QNAME = 34,
    BUILTIN_TYPE_NCNAME = 35,
    BUILTIN_TYPE_ANYURI = 36,
    BUILTIN_TYPE_LANGUAGE = 37,
    BUILTIN_TYPE_ID = 38,
    BUILTIN_TYPE_IDREF = 39,
    // IDREFS, ENTITIES and NMTOKENS are the plural forms: white-space separated lists of the type
    // numbered just before each of them.
    BUILTIN_TYPE_IDREFS = 40,
    BUILTIN_TYPE_ENTITY = 41,
    BUILTIN_TYPE_ENTITIES = 42,
    BUILTIN_TYPE_NOTATION = 43,
    BUILTIN_TYPE_NMTOKEN = 44,
    // The numbers run without gaps from 1 to 45, so a table indexed directly by type number needs
    // 46 entries, with entry 0 unused.
    BUILTIN_TYPE_NMTOKENS = 45
  };

  // Traced through a lookup: the built-in collection's GetType for "int" gives an nsISchemaType;
  // its GetSimpleType is SIMPLE_TYPE_BUILTIN, and this method then answers BUILTIN_TYPE_INT, 14.
  NS_IMETHOD GetBuiltinType(PRUint16* aBuiltinType) = 0;
};

#define NS_DECL_NSISCHEMABUILTINTYPE                           \
  NS_IMETHOD GetBuiltinType(PRUint16* aBuiltinType) override;

#define NS_FORWARD_NSISCHEMABUILTINTYPE(_to)                                                               \
  NS_IMETHOD GetBuiltinType(PRUint16* aBuiltinType) override { return _to GetBuiltinType(aBuiltinType); }

#define NS_ISCHEMALISTTYPE_IID \
  { 0x34de4d14, 0xdb51, 0x4998, { 0xb7, 0x7c, 0x3e, 0x8b, 0xbd, 0xba, 0x14, 0x90 } }

// A white-space separated list of an item type.
class nsISchemaListType : public nsISchemaSimpleType {
 public:
  // The item type is read through GetListType and is itself simple. Validation splits the text at
  // white space first and checks each item against that type, so "1 2 3" as a list of int is three
  // values and not one.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMALISTTYPE_IID)

  NS_IMETHOD GetListType(nsISchemaSimpleType** aListType) = 0;
};

#define NS_DECL_NSISCHEMALISTTYPE                                    \
  NS_IMETHOD GetListType(nsISchemaSimpleType** aListType) override;

#define NS_FORWARD_NSISCHEMALISTTYPE(_to)                                                                  \
  NS_IMETHOD GetListType(nsISchemaSimpleType** aListType) override { return _to GetListType(aListType); }

#define NS_ISCHEMAUNIONTYPE_IID \
  { 0x4c5f35a0, 0x789d, 0x42d3, { 0x8b, 0x9d, 0x55, 0xa9, 0x27, 0x0b, 0x74, 0x36 } }

// A value of any one of several member types.
class nsISchemaUnionType : public nsISchemaSimpleType {
 public:
  // Order matters among the members: XML Schema tries them in turn and the first that accepts the
  // text decides the value's type. With int before string, "12" is an int; with string first it is
  // a string.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMAUNIONTYPE_IID)

  NS_IMETHOD GetUnionTypeCount(PRUint32* aUnionTypeCount) = 0;
  // The index is the member's position, so walk upwards from 0 to keep that order. A member may be
  // another union or a list, so code that expects a built-in here has to descend further.
  NS_IMETHOD GetUnionType(PRUint32 aIndex, nsISchemaSimpleType** aResult) = 0;
};

#define NS_DECL_NSISCHEMAUNIONTYPE                                                   \
  NS_IMETHOD GetUnionTypeCount(PRUint32* aUnionTypeCount) override;                  \
  NS_IMETHOD GetUnionType(PRUint32 aIndex, nsISchemaSimpleType** aResult) override;

#define NS_FORWARD_NSISCHEMAUNIONTYPE(_to)                                                                                        \
  NS_IMETHOD GetUnionTypeCount(PRUint32* aUnionTypeCount) override { return _to GetUnionTypeCount(aUnionTypeCount); }             \
  NS_IMETHOD GetUnionType(PRUint32 aIndex, nsISchemaSimpleType** aResult) override { return _to GetUnionType(aIndex, aResult); }

#define NS_ISCHEMARESTRICTIONTYPE_IID \
  { 0x7b04c107, 0x4be1, 0x4a0b, { 0x8c, 0xb1, 0x02, 0x78, 0xc2, 0x10, 0x33, 0x04 } }

// A base type narrowed by facets.
class nsISchemaRestrictionType : public nsISchemaSimpleType {
 public:
  // A value has to satisfy the facets found here and also those of the base type, so a check that
  // reads only one level accepts too much when restrictions are stacked.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMARESTRICTIONTYPE_IID)

  NS_IMETHOD GetBaseType(nsISchemaSimpleType** aBaseType) = 0;
  // Facets of one type may repeat: an enumeration with three allowed values appears in XML Schema
  // as three enumeration facets, so collect them in a loop instead of stopping at the first.
  NS_IMETHOD GetFacetCount(PRUint32* aFacetCount) = 0;
  NS_IMETHOD GetFacet(PRUint32 aIndex, nsISchemaFacet** aResult) = 0;
};

#define NS_DECL_NSISCHEMARESTRICTIONTYPE                                    \
  NS_IMETHOD GetBaseType(nsISchemaSimpleType** aBaseType) override;         \
  NS_IMETHOD GetFacetCount(PRUint32* aFacetCount) override;                 \
  NS_IMETHOD GetFacet(PRUint32 aIndex, nsISchemaFacet** aResult) override;

// GetBaseType here hands out an nsISchemaSimpleType, while the complex type's method of that name
// hands out an nsISchemaType, so the two forwarding macros are not interchangeable.
#define NS_FORWARD_NSISCHEMARESTRICTIONTYPE(_to)                                                                     \
  NS_IMETHOD GetBaseType(nsISchemaSimpleType** aBaseType) override { return _to GetBaseType(aBaseType); }            \
  NS_IMETHOD GetFacetCount(PRUint32* aFacetCount) override { return _to GetFacetCount(aFacetCount); }                \
  NS_IMETHOD GetFacet(PRUint32 aIndex, nsISchemaFacet** aResult) override { return _to GetFacet(aIndex, aResult); }

#define NS_ISCHEMAFACET_IID \
  { 0x4bdc2cbd, 0xc911, 0x49c7, { 0xaf, 0x49, 0x25, 0xf1, 0x20, 0x1b, 0x94, 0x86 } }

// One constraint of a restriction. Which value attribute means something
// depends on the facet type (lengths, digits, white space, else the text).
class nsISchemaFacet : public nsISchemaComponent {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMAFACET_IID)

  enum : PRUint16 {
    // The unit of the three length facets depends on the restricted type: characters for strings,
    // octets for binary types, items for lists. A length of 3 on hexBinary therefore means six
    // hexadecimal digits of text.
    FACET_TYPE_LENGTH = 1,
    FACET_TYPE_MINLENGTH = 2,
    FACET_TYPE_MAXLENGTH = 3,
    FACET_TYPE_PATTERN = 4,
    // Enumeration facets are alternatives: a value passes if it equals one of them. Bounds and
    // lengths are cumulative: a value must pass each one present.
    FACET_TYPE_ENUMERATION = 5,
    FACET_TYPE_WHITESPACE = 6,
    // Inclusive bounds admit the limit itself and exclusive ones do not: for an integer,
    // minInclusive 1 with maxExclusive 10 leaves 1 to 9.
    FACET_TYPE_MAXINCLUSIVE = 7,
    FACET_TYPE_MININCLUSIVE = 8,
    FACET_TYPE_MAXEXCLUSIVE = 9,
    FACET_TYPE_MINEXCLUSIVE = 10,
    // Counts digits on both sides of the decimal point, while fractionDigits counts those after
    // it. With totalDigits 5 and fractionDigits 2, 123.45 passes, and 1.234 fails for its three
    // fraction digits.
    FACET_TYPE_TOTALDIGITS = 11,
    FACET_TYPE_FRACTIONDIGITS = 12,
    // These three share the enum with the facet types and reuse 1 to 3, so they are to be compared
    // with GetWhitespaceValue and not with GetFacetType. For a text of a, tab, b and two spaces,
    // preserve keeps it, replace gives a, space, b and two spaces, and collapse gives "a b".
    WHITESPACE_PRESERVE = 1,
    WHITESPACE_REPLACE = 2,
    WHITESPACE_COLLAPSE = 3
  };

  NS_IMETHOD GetFacetType(PRUint16* aFacetType) = 0;
  // The text form serves bounds as well as patterns and enumerations, since a limit may be a
  // decimal or a date that fits no integer. Convert it according to the base type before
  // comparing: as text, "10" sorts before "9".
  NS_IMETHOD GetValue(nsAString& aValue) = 0;
  // Read GetFacetType first. This getter belongs to the length, minLength and maxLength facets,
  // and GetDigitsValue to the two digit facets.
  NS_IMETHOD GetLengthValue(PRUint32* aLengthValue) = 0;
  NS_IMETHOD GetDigitsValue(PRUint32* aDigitsValue) = 0;
  NS_IMETHOD GetWhitespaceValue(PRUint16* aWhitespaceValue) = 0;
  // A fixed facet may not be given another value by a type derived further from this restriction.
  // It says nothing about how a value is checked at this level.
  NS_IMETHOD GetIsfixed(PRBool* aIsfixed) = 0;
};

#define NS_DECL_NSISCHEMAFACET                                         \
  NS_IMETHOD GetFacetType(PRUint16* aFacetType) override;              \
  NS_IMETHOD GetValue(nsAString& aValue) override;                     \
  NS_IMETHOD GetLengthValue(PRUint32* aLengthValue) override;          \
  NS_IMETHOD GetDigitsValue(PRUint32* aDigitsValue) override;          \
  NS_IMETHOD GetWhitespaceValue(PRUint16* aWhitespaceValue) override;  \
  NS_IMETHOD GetIsfixed(PRBool* aIsfixed) override;

#define NS_FORWARD_NSISCHEMAFACET(_to)                                                                                     \
  NS_IMETHOD GetFacetType(PRUint16* aFacetType) override { return _to GetFacetType(aFacetType); }                          \
  NS_IMETHOD GetValue(nsAString& aValue) override { return _to GetValue(aValue); }                                         \
  NS_IMETHOD GetLengthValue(PRUint32* aLengthValue) override { return _to GetLengthValue(aLengthValue); }                  \
  NS_IMETHOD GetDigitsValue(PRUint32* aDigitsValue) override { return _to GetDigitsValue(aDigitsValue); }                  \
  NS_IMETHOD GetWhitespaceValue(PRUint16* aWhitespaceValue) override { return _to GetWhitespaceValue(aWhitespaceValue); }  \
  NS_IMETHOD GetIsfixed(PRBool* aIsfixed) override { return _to GetIsfixed(aIsfixed); }

#define NS_ISCHEMACOMPLEXTYPE_IID \
  { 0xb47f04d8, 0x5604, 0x4513, { 0xa9, 0x90, 0x63, 0x82, 0x2e, 0xc6, 0x7f, 0xf4 } }

// A type with element content and attributes. The base type is null for
// a type that derives from nothing.
class nsISchemaComplexType : public nsISchemaType {
 public:
  // Derives from nsISchemaType and not from nsISchemaSimpleType, so a complex type has no
  // GetSimpleType even when its content is plain text.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMACOMPLEXTYPE_IID)

  enum : PRUint16 {
    // Two sets of constants share this enum and both start at 1: a 1 from GetContentModel means
    // empty, and a 1 from GetDerivation means an extension with simple content. The compiler does
    // not catch a mix-up, because both getters give a PRUint16.
    CONTENT_MODEL_EMPTY = 1,
    CONTENT_MODEL_SIMPLE = 2,
    CONTENT_MODEL_ELEMENT_ONLY = 3,
    // Text may stand between the child elements. Code that handles element-only content by
    // skipping text would lose data here.
    CONTENT_MODEL_MIXED = 4,
    // Extension adds to the base and restriction narrows it, so for an extension the content and
    // attributes of the base type count as well when an instance is checked.
    DERIVATION_EXTENSION_SIMPLE = 1,
    DERIVATION_RESTRICTION_SIMPLE = 2,
    DERIVATION_EXTENSION_COMPLEX = 3,
    DERIVATION_RESTRICTION_COMPLEX = 4,
    DERIVATION_SELF_CONTAINED = 5
  };

  NS_IMETHOD GetContentModel(PRUint16* aContentModel) = 0;
  NS_IMETHOD GetDerivation(PRUint16* aDerivation) = 0;
  // The result is an nsISchemaType, since a complex type may build on a simple or on a complex
  // one; read its GetSchemaType before going further up.
  NS_IMETHOD GetBaseType(nsISchemaType** aBaseType) = 0;
  NS_IMETHOD GetSimpleBaseType(nsISchemaSimpleType** aSimpleBaseType) = 0;
  // Describes element content, so look at GetContentModel first: a type with empty or simple
  // content has no child elements for a group to describe.
  NS_IMETHOD GetModelGroup(nsISchemaModelGroup** aModelGroup) = 0;
  NS_IMETHOD GetAttributeCount(PRUint32* aAttributeCount) = 0;
  // An entry may be one attribute, a whole group or a wildcard, so read GetComponentType before
  // using it, and do not take GetAttributeCount for the number of attributes that an element may
  // carry.
  NS_IMETHOD GetAttributeByIndex(PRUint32 aIndex, nsISchemaAttributeComponent** aResult) = 0;
  NS_IMETHOD GetAttributeByName(const nsAString& aName, nsISchemaAttributeComponent** aResult) = 0;
  NS_IMETHOD GetAbstract(PRBool* aAbstract) = 0;
  // Being an array shows up in this flag alone; neither the content model nor the derivation
  // constants have a value for it. Ask before treating the type as an ordinary structure.
  NS_IMETHOD GetIsArray(PRBool* aIsArray) = 0;
  NS_IMETHOD GetArrayType(nsISchemaType** aArrayType) = 0;
  NS_IMETHOD GetArrayDimension(PRUint32* aArrayDimension) = 0;
};

#define NS_DECL_NSISCHEMACOMPLEXTYPE                                                                      \
  NS_IMETHOD GetContentModel(PRUint16* aContentModel) override;                                           \
  NS_IMETHOD GetDerivation(PRUint16* aDerivation) override;                                               \
  NS_IMETHOD GetBaseType(nsISchemaType** aBaseType) override;                                             \
  NS_IMETHOD GetSimpleBaseType(nsISchemaSimpleType** aSimpleBaseType) override;                           \
  NS_IMETHOD GetModelGroup(nsISchemaModelGroup** aModelGroup) override;                                   \
  NS_IMETHOD GetAttributeCount(PRUint32* aAttributeCount) override;                                       \
  NS_IMETHOD GetAttributeByIndex(PRUint32 aIndex, nsISchemaAttributeComponent** aResult) override;        \
  NS_IMETHOD GetAttributeByName(const nsAString& aName, nsISchemaAttributeComponent** aResult) override;  \
  NS_IMETHOD GetAbstract(PRBool* aAbstract) override;                                                     \
  NS_IMETHOD GetIsArray(PRBool* aIsArray) override;                                                       \
  NS_IMETHOD GetArrayType(nsISchemaType** aArrayType) override;                                           \
  NS_IMETHOD GetArrayDimension(PRUint32* aArrayDimension) override;

// GetBaseType, GetAttributeCount and GetAbstract also appear in other interfaces' macros with the
// same names, so use the macro that belongs to the interface _to points at; otherwise the out
// parameter types do not match.
#define NS_FORWARD_NSISCHEMACOMPLEXTYPE(_to)                                                                                                                \
  NS_IMETHOD GetContentModel(PRUint16* aContentModel) override { return _to GetContentModel(aContentModel); }                                               \
  NS_IMETHOD GetDerivation(PRUint16* aDerivation) override { return _to GetDerivation(aDerivation); }                                                       \
  NS_IMETHOD GetBaseType(nsISchemaType** aBaseType) override { return _to GetBaseType(aBaseType); }                                                         \
  NS_IMETHOD GetSimpleBaseType(nsISchemaSimpleType** aSimpleBaseType) override { return _to GetSimpleBaseType(aSimpleBaseType); }                           \
  NS_IMETHOD GetModelGroup(nsISchemaModelGroup** aModelGroup) override { return _to GetModelGroup(aModelGroup); }                                           \
  NS_IMETHOD GetAttributeCount(PRUint32* aAttributeCount) override { return _to GetAttributeCount(aAttributeCount); }                                       \
  NS_IMETHOD GetAttributeByIndex(PRUint32 aIndex, nsISchemaAttributeComponent** aResult) override { return _to GetAttributeByIndex(aIndex, aResult); }      \
  NS_IMETHOD GetAttributeByName(const nsAString& aName, nsISchemaAttributeComponent** aResult) override { return _to GetAttributeByName(aName, aResult); }  \
  NS_IMETHOD GetAbstract(PRBool* aAbstract) override { return _to GetAbstract(aAbstract); }                                                                 \
  NS_IMETHOD GetIsArray(PRBool* aIsArray) override { return _to GetIsArray(aIsArray); }                                                                     \
  NS_IMETHOD GetArrayType(nsISchemaType** aArrayType) override { return _to GetArrayType(aArrayType); }                                                     \
  NS_IMETHOD GetArrayDimension(PRUint32* aArrayDimension) override { return _to GetArrayDimension(aArrayDimension); }

#define NS_ISCHEMAPARTICLE_IID \
  { 0x255a640f, 0xb60e, 0x4569, { 0xa1, 0x4e, 0xff, 0xe7, 0xf7, 0x2e, 0x68, 0x25 } }

// Something that occurs in element content, minOccurs to maxOccurs times.
class nsISchemaParticle : public nsISchemaComponent {
 public:
  // Elements, model groups and wildcards share this base, so one loop over a group's particles can
  // read the occurrence limits before it knows what kind each one is.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMAPARTICLE_IID)

  enum : PRUint16 {
    // Query for nsISchemaElement on this number, nsISchemaModelGroup on the next and
    // nsISchemaAnyParticle on the last.
    PARTICLE_TYPE_ELEMENT = 1,
    PARTICLE_TYPE_MODEL_GROUP = 2,
    PARTICLE_TYPE_ANY = 3
  };
  // The largest PRUint32, so a test such as count < max works for it unchanged. Arithmetic does
  // not: max + 1 wraps to 0, and 2 * max wraps to 0xFFFFFFFE, which no longer equals this
  // constant. Compare with it before adding or multiplying.
  static constexpr PRUint32 OCCURRENCE_UNBOUNDED = 0xFFFFFFFFu;

  NS_IMETHOD GetName(nsAString& aName) = 0;
  // Tell wildcards by this number and not by the name, since an element wildcard in XML Schema has
  // no name.
  NS_IMETHOD GetParticleType(PRUint16* aParticleType) = 0;
  // Zero makes the particle optional. Limits of nested particles multiply: an element that occurs
  // 0 to 2 times in a group that occurs 2 to 3 times may appear 0 to 6 times in all.
  NS_IMETHOD GetMinOccurs(PRUint32* aMinOccurs) = 0;
  // Testing for more than 1 is enough to see that a particle may repeat, with or without a bound.
  // Before using the value as an array size or a loop limit, test for OCCURRENCE_UNBOUNDED.
  NS_IMETHOD GetMaxOccurs(PRUint32* aMaxOccurs) = 0;
};

#define NS_DECL_NSISCHEMAPARTICLE                                \
  NS_IMETHOD GetName(nsAString& aName) override;                 \
  NS_IMETHOD GetParticleType(PRUint16* aParticleType) override;  \
  NS_IMETHOD GetMinOccurs(PRUint32* aMinOccurs) override;        \
  NS_IMETHOD GetMaxOccurs(PRUint32* aMaxOccurs) override;

#define NS_FORWARD_NSISCHEMAPARTICLE(_to)                                                                      \
  NS_IMETHOD GetName(nsAString& aName) override { return _to GetName(aName); }                                 \
  NS_IMETHOD GetParticleType(PRUint16* aParticleType) override { return _to GetParticleType(aParticleType); }  \
  NS_IMETHOD GetMinOccurs(PRUint32* aMinOccurs) override { return _to GetMinOccurs(aMinOccurs); }              \
  NS_IMETHOD GetMaxOccurs(PRUint32* aMaxOccurs) override { return _to GetMaxOccurs(aMaxOccurs); }

#define NS_ISCHEMAMODELGROUP_IID \
  { 0x2be758bb, 0x5f93, 0x4d91, { 0x85, 0x6a, 0xe4, 0x9a, 0xcb, 0xd8, 0x1e, 0x6a } }

// A sequence, choice or all of particles. GetElementByName looks through
// nested groups too.
class nsISchemaModelGroup : public nsISchemaParticle {
 public:
  // A group is itself a particle, with its own minOccurs and maxOccurs, which apply to the group
  // as a whole and not to its members one by one.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMAMODELGROUP_IID)

  enum : PRUint16 {
    // Under all, the members may come in any order; under sequence they come in the declared
    // order; under choice one of them is taken. A check that keeps a running position in the list
    // therefore fits the sequence alone.
    COMPOSITOR_ALL = 1,
    COMPOSITOR_SEQUENCE = 2,
    COMPOSITOR_CHOICE = 3
  };

  NS_IMETHOD GetCompositor(PRUint16* aCompositor) = 0;
  NS_IMETHOD GetParticleCount(PRUint32* aParticleCount) = 0;
  // Gives this group's direct members. For a sequence of a and a choice of b and c, the members
  // are a and the choice, so b and c are reached by going into the second one.
  NS_IMETHOD GetParticle(PRUint32 aIndex, nsISchemaParticle** aResult) = 0;
  // Says that the element occurs somewhere below, not where or how often: the groups in between,
  // with their compositors and occurrence limits, do not show in the result. Walk the particles
  // where these matter.
  NS_IMETHOD GetElementByName(const nsAString& aName, nsISchemaElement** aResult) = 0;
};

#define NS_DECL_NSISCHEMAMODELGROUP                                                          \
  NS_IMETHOD GetCompositor(PRUint16* aCompositor) override;                                  \
  NS_IMETHOD GetParticleCount(PRUint32* aParticleCount) override;                            \
  NS_IMETHOD GetParticle(PRUint32 aIndex, nsISchemaParticle** aResult) override;             \
  NS_IMETHOD GetElementByName(const nsAString& aName, nsISchemaElement** aResult) override;

#define NS_FORWARD_NSISCHEMAMODELGROUP(_to)                                                                                                  \
  NS_IMETHOD GetCompositor(PRUint16* aCompositor) override { return _to GetCompositor(aCompositor); }                                        \
  NS_IMETHOD GetParticleCount(PRUint32* aParticleCount) override { return _to GetParticleCount(aParticleCount); }                            \
  NS_IMETHOD GetParticle(PRUint32 aIndex, nsISchemaParticle** aResult) override { return _to GetParticle(aIndex, aResult); }                 \
  NS_IMETHOD GetElementByName(const nsAString& aName, nsISchemaElement** aResult) override { return _to GetElementByName(aName, aResult); }

#define NS_ISCHEMAANYPARTICLE_IID \
  { 0xbf7ae8f3, 0x5ddb, 0x47eb, { 0xa9, 0xfc, 0xc2, 0x85, 0x5d, 0x0a, 0x09, 0x79 } }

// An element wildcard.
class nsISchemaAnyParticle : public nsISchemaParticle {
 public:
  // Found in content beside elements and groups: it stands for elements that the schema does not
  // name, so a lookup by element name cannot tell that the content would accept one.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMAANYPARTICLE_IID)

  enum : PRUint16 {
    // Strict demands a declaration for the matched element and checks against it, skip does no
    // check beyond well-formed XML, and lax checks when a declaration can be found and otherwise
    // accepts.
    PROCESS_STRICT = 1,
    PROCESS_SKIP = 2,
    PROCESS_LAX = 3
  };

  NS_IMETHOD GetProcess(PRUint16* aProcess) = 0;
  // Which namespaces the matched element may come from. In XML Schema this may be a keyword such
  // as ##any or ##other or a list of namespaces, so comparing it with a single namespace is not
  // enough.
  NS_IMETHOD GetNamespace(nsAString& aNamespace) = 0;
};

#define NS_DECL_NSISCHEMAANYPARTICLE                        \
  NS_IMETHOD GetProcess(PRUint16* aProcess) override;       \
  NS_IMETHOD GetNamespace(nsAString& aNamespace) override;

#define NS_FORWARD_NSISCHEMAANYPARTICLE(_to)                                                        \
  NS_IMETHOD GetProcess(PRUint16* aProcess) override { return _to GetProcess(aProcess); }           \
  NS_IMETHOD GetNamespace(nsAString& aNamespace) override { return _to GetNamespace(aNamespace); }

#define NS_ISCHEMAELEMENT_IID \
  { 0xf6fd1acf, 0x1de2, 0x4414, { 0xa8, 0x41, 0x28, 0x0b, 0xa7, 0x41, 0x67, 0x10 } }

// An element declaration.
class nsISchemaElement : public nsISchemaParticle {
 public:
  // Being a particle, an element has its name and occurrence limits from nsISchemaParticle; the
  // methods here add what concerns its value.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMAELEMENT_IID)

  NS_IMETHOD GetType(nsISchemaType** aType) = 0;
  // An empty string can be a real default in XML Schema, so an empty result alone does not show
  // that no default was declared. Default and fixed exclude each other in one declaration.
  NS_IMETHOD GetDefaultValue(nsAString& aDefaultValue) = 0;
  NS_IMETHOD GetFixedValue(nsAString& aFixedValue) = 0;
  // A nillable element may be sent with xsi:nil="true" and no content even where its type does not
  // allow empty content, so test for nil before checking the content against the type.
  NS_IMETHOD GetNillable(PRBool* aNillable) = 0;
  // An abstract element may not appear in a document itself; an element that can be substituted
  // for it appears instead. This is apart from GetAbstract on the element's type, so both may have
  // to be asked.
  NS_IMETHOD GetAbstract(PRBool* aAbstract) = 0;
};

#define NS_DECL_NSISCHEMAELEMENT                                  \
  NS_IMETHOD GetType(nsISchemaType** aType) override;             \
  NS_IMETHOD GetDefaultValue(nsAString& aDefaultValue) override;  \
  NS_IMETHOD GetFixedValue(nsAString& aFixedValue) override;      \
  NS_IMETHOD GetNillable(PRBool* aNillable) override;             \
  NS_IMETHOD GetAbstract(PRBool* aAbstract) override;

#define NS_FORWARD_NSISCHEMAELEMENT(_to)                                                                        \
  NS_IMETHOD GetType(nsISchemaType** aType) override { return _to GetType(aType); }                             \
  NS_IMETHOD GetDefaultValue(nsAString& aDefaultValue) override { return _to GetDefaultValue(aDefaultValue); }  \
  NS_IMETHOD GetFixedValue(nsAString& aFixedValue) override { return _to GetFixedValue(aFixedValue); }          \
  NS_IMETHOD GetNillable(PRBool* aNillable) override { return _to GetNillable(aNillable); }                     \
  NS_IMETHOD GetAbstract(PRBool* aAbstract) override { return _to GetAbstract(aAbstract); }

#define NS_ISCHEMAATTRIBUTECOMPONENT_IID \
  { 0xc2b73ef5, 0x8729, 0x428d, { 0xb5, 0x5c, 0x6b, 0xc0, 0xdd, 0x55, 0x08, 0x81 } }

// An attribute, a group of them or an attribute wildcard.
class nsISchemaAttributeComponent : public nsISchemaComponent {
 public:
  // The attribute counterpart of nsISchemaParticle: a common base for entries of different kinds,
  // but without occurrence limits, because an attribute appears at most once on an element.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMAATTRIBUTECOMPONENT_IID)

  enum : PRUint16 {
    // The same pattern as for particles: query for nsISchemaAttribute on this number,
    // nsISchemaAttributeGroup on the next and nsISchemaAnyAttribute on the last.
    COMPONENT_TYPE_ATTRIBUTE = 1,
    COMPONENT_TYPE_GROUP = 2,
    COMPONENT_TYPE_ANY = 3
  };

  NS_IMETHOD GetName(nsAString& aName) = 0;
  NS_IMETHOD GetComponentType(PRUint16* aComponentType) = 0;
};

#define NS_DECL_NSISCHEMAATTRIBUTECOMPONENT                        \
  NS_IMETHOD GetName(nsAString& aName) override;                   \
  NS_IMETHOD GetComponentType(PRUint16* aComponentType) override;

#define NS_FORWARD_NSISCHEMAATTRIBUTECOMPONENT(_to)                                                                \
  NS_IMETHOD GetName(nsAString& aName) override { return _to GetName(aName); }                                     \
  NS_IMETHOD GetComponentType(PRUint16* aComponentType) override { return _to GetComponentType(aComponentType); }

#define NS_ISCHEMAATTRIBUTE_IID \
  { 0x3f91eacc, 0x2f3f, 0x44b4, { 0xb6, 0xc4, 0xf5, 0x22, 0x4d, 0x5c, 0x55, 0x54 } }

// An attribute declaration; its type is always simple.
class nsISchemaAttribute : public nsISchemaAttributeComponent {
 public:
  // GetType below gives an nsISchemaSimpleType, so no GetSchemaType check is needed before
  // GetSimpleType, in contrast to an element's type.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMAATTRIBUTE_IID)

  enum : PRUint16 {
    USE_OPTIONAL = 1,
    // Not the same as a missing declaration: a restriction uses it to take away an attribute that
    // the base type allows. Code that lists the permitted attributes has to leave such an entry
    // out.
    USE_PROHIBITED = 2,
    USE_REQUIRED = 3
  };

  NS_IMETHOD GetType(nsISchemaSimpleType** aType) = 0;
  // A default supplies the value when the attribute is absent. A fixed value does so too, and in
  // addition an attribute that is present must have that value.
  NS_IMETHOD GetDefaultValue(nsAString& aDefaultValue) = 0;
  NS_IMETHOD GetFixedValue(nsAString& aFixedValue) = 0;
  NS_IMETHOD GetUse(PRUint16* aUse) = 0;
};

#define NS_DECL_NSISCHEMAATTRIBUTE                                \
  NS_IMETHOD GetType(nsISchemaSimpleType** aType) override;       \
  NS_IMETHOD GetDefaultValue(nsAString& aDefaultValue) override;  \
  NS_IMETHOD GetFixedValue(nsAString& aFixedValue) override;      \
  NS_IMETHOD GetUse(PRUint16* aUse) override;

#define NS_FORWARD_NSISCHEMAATTRIBUTE(_to)                                                                      \
  NS_IMETHOD GetType(nsISchemaSimpleType** aType) override { return _to GetType(aType); }                       \
  NS_IMETHOD GetDefaultValue(nsAString& aDefaultValue) override { return _to GetDefaultValue(aDefaultValue); }  \
  NS_IMETHOD GetFixedValue(nsAString& aFixedValue) override { return _to GetFixedValue(aFixedValue); }          \
  NS_IMETHOD GetUse(PRUint16* aUse) override { return _to GetUse(aUse); }

#define NS_ISCHEMAATTRIBUTEGROUP_IID \
  { 0x1aa83769, 0x2ce7, 0x4d59, { 0x9e, 0x2c, 0x16, 0xc4, 0x7b, 0x54, 0xe8, 0xdb } }

// A named group of attribute declarations.
class nsISchemaAttributeGroup : public nsISchemaAttributeComponent {
 public:
  // Derives from the component base and also contains components, so a group may contain further
  // groups, and code that collects attributes has to recurse.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMAATTRIBUTEGROUP_IID)

  NS_IMETHOD GetAttributeCount(PRUint32* aAttributeCount) = 0;
  // Same signature as on nsISchemaComplexType, so a walker written for a type's entries can be
  // used for a group's once the source interface is known.
  NS_IMETHOD GetAttributeByIndex(PRUint32 aIndex, nsISchemaAttributeComponent** aResult) = 0;
  NS_IMETHOD GetAttributeByName(const nsAString& aName, nsISchemaAttributeComponent** aResult) = 0;
};

#define NS_DECL_NSISCHEMAATTRIBUTEGROUP                                                                   \
  NS_IMETHOD GetAttributeCount(PRUint32* aAttributeCount) override;                                       \
  NS_IMETHOD GetAttributeByIndex(PRUint32 aIndex, nsISchemaAttributeComponent** aResult) override;        \
  NS_IMETHOD GetAttributeByName(const nsAString& aName, nsISchemaAttributeComponent** aResult) override;

#define NS_FORWARD_NSISCHEMAATTRIBUTEGROUP(_to)                                                                                                             \
  NS_IMETHOD GetAttributeCount(PRUint32* aAttributeCount) override { return _to GetAttributeCount(aAttributeCount); }                                       \
  NS_IMETHOD GetAttributeByIndex(PRUint32 aIndex, nsISchemaAttributeComponent** aResult) override { return _to GetAttributeByIndex(aIndex, aResult); }      \
  NS_IMETHOD GetAttributeByName(const nsAString& aName, nsISchemaAttributeComponent** aResult) override { return _to GetAttributeByName(aName, aResult); }

#define NS_ISCHEMAANYATTRIBUTE_IID \
  { 0x8875355f, 0xc904, 0x4718, { 0xa7, 0xc2, 0x11, 0x51, 0xbc, 0x72, 0xd9, 0xfd } }

// An attribute wildcard.
class nsISchemaAnyAttribute : public nsISchemaAttributeComponent {
 public:
  // Allows attributes that the schema does not name; as with the element wildcard, a lookup by
  // attribute name does not reveal this.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMAANYATTRIBUTE_IID)

  enum : PRUint16 {
    // Same names and values as in nsISchemaAnyParticle, but a separate enum in an unrelated
    // interface. The two sets must be changed together if code handles both wildcards by number.
    PROCESS_STRICT = 1,
    PROCESS_SKIP = 2,
    PROCESS_LAX = 3
  };

  NS_IMETHOD GetProcess(PRUint16* aProcess) = 0;
  NS_IMETHOD GetNamespace(nsAString& aNamespace) = 0;
};

#define NS_DECL_NSISCHEMAANYATTRIBUTE                       \
  NS_IMETHOD GetProcess(PRUint16* aProcess) override;       \
  NS_IMETHOD GetNamespace(nsAString& aNamespace) override;

#define NS_FORWARD_NSISCHEMAANYATTRIBUTE(_to)                                                       \
  NS_IMETHOD GetProcess(PRUint16* aProcess) override { return _to GetProcess(aProcess); }           \
  NS_IMETHOD GetNamespace(nsAString& aNamespace) override { return _to GetNamespace(aNamespace); }

#define NS_ISCHEMACOLLECTION_IID \
  { 0x6024ad17, 0x259e, 0x4376, { 0x89, 0xcd, 0x1f, 0x4b, 0x9a, 0x19, 0xc7, 0x0e } }

// Schemas by target namespace, and declarations by name and namespace.
// A namespace it does not know fails with
// NS_ERROR_SCHEMA_UNKNOWN_TARGET_NAMESPACE, a name it does not know in a
// known namespace with the error of that kind of lookup (for types
// NS_ERROR_SCHEMA_UNKNOWN_TYPE).
class nsISchemaCollection : public nsISupports {
 public:
  // Derives from nsISupports directly, so a collection has no Resolve or Clear of its own; those
  // belong to the schemas and their parts.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISCHEMACOLLECTION_IID)

  NS_IMETHOD GetSchema(const nsAString& aTargetNamespace, nsISchema** aResult) = 0;
  // The name comes first and the namespace second. Both are strings of the same type, so swapped
  // arguments compile and show up only as a failed lookup.
  NS_IMETHOD GetElement(const nsAString& aName, const nsAString& aNamespace, nsISchemaElement** aResult) = 0;
  NS_IMETHOD GetAttribute(const nsAString& aName, const nsAString& aNamespace, nsISchemaAttribute** aResult) = 0;
  // An unknown namespace and an unknown name give different errors, so a caller can tell a schema
  // that was not loaded from a misspelt type. The result may be simple or complex; read
  // GetSchemaType next.
  NS_IMETHOD GetType(const nsAString& aName, const nsAString& aNamespace, nsISchemaType** aResult) = 0;
};

// An implementing class needs this macro and the nsISupports declarations, and none of the other
// macros above.
#define NS_DECL_NSISCHEMACOLLECTION                                                                                     \
  NS_IMETHOD GetSchema(const nsAString& aTargetNamespace, nsISchema** aResult) override;                                \
  NS_IMETHOD GetElement(const nsAString& aName, const nsAString& aNamespace, nsISchemaElement** aResult) override;      \
  NS_IMETHOD GetAttribute(const nsAString& aName, const nsAString& aNamespace, nsISchemaAttribute** aResult) override;  \
  NS_IMETHOD GetType(const nsAString& aName, const nsAString& aNamespace, nsISchemaType** aResult) override;

// Lets a collection pass lookups on to another one. It forwards without a fallback: a class that
// wants to try its own schemas first and the inner collection second has to write the methods out.
#define NS_FORWARD_NSISCHEMACOLLECTION(_to)                                                                                                                                     \
  NS_IMETHOD GetSchema(const nsAString& aTargetNamespace, nsISchema** aResult) override { return _to GetSchema(aTargetNamespace, aResult); }                                    \
  NS_IMETHOD GetElement(const nsAString& aName, const nsAString& aNamespace, nsISchemaElement** aResult) override { return _to GetElement(aName, aNamespace, aResult); }        \
  NS_IMETHOD GetAttribute(const nsAString& aName, const nsAString& aNamespace, nsISchemaAttribute** aResult) override { return _to GetAttribute(aName, aNamespace, aResult); }  \
  NS_IMETHOD GetType(const nsAString& aName, const nsAString& aNamespace, nsISchemaType** aResult) override { return _to GetType(aName, aNamespace, aResult); }

#endif  // OV_PLATFORM_NSISCHEMA_H_
