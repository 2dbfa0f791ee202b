// Resource queries, `@ovelandi/resource/query;1` (a new object each):
// resources of an item type (and its derived types) filtered by a clause
// of conditions on their properties, or-conditions of two clauses and
// sub-clauses over joined types (the metadata), ordered and cut to a page.
// The database service executes them; the SQL generator reads them through
// these interfaces. Queries travel as XML ("Query" with "QueryCondition"
// and "QueryOrCondition" children, the resource namespace); reading one
// bounds or-condition nesting and the conditions of a query, since peers
// send them. No lock: one thread at a time.
#ifndef OV_INCLUDE_OVIRESOURCEQUERY_H_
#define OV_INCLUDE_OVIRESOURCEQUERY_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISchemaComplexType;
class nsISchemaElement;
class nsISimpleEnumerator;
class nsIStorageStream;
class ovIDateTime;
class ovIResourceDesc;
class ovIXmlDocument;

#define OV_RESOURCEQUERY_CONTRACTID "@ovelandi/resource/query;1"
#define OV_RESOURCEQUERY_CID \
  { 0x64e20400, 0xedbe, 0x45f0, { 0xa3, 0xb6, 0x73, 0xfc, 0x2a, 0x23, 0x17, 0xc2 } }

// Operators of a condition.
enum : PRUint16 {
  OV_QUERY_EQUAL = 1,
  OV_QUERY_NOT_EQUAL = 2,
  OV_QUERY_GREATER = 3,
  OV_QUERY_LESS = 4,
  OV_QUERY_GREATER_OR_EQUAL = 5,
  OV_QUERY_LESS_OR_EQUAL = 6,
  OV_QUERY_LIKE = 7,
  OV_QUERY_NOT_LIKE = 8
};
// Ordering directions; any other value orders ascending.
enum : PRUint16 { OV_QUERY_DESCENDING = 2 };

// Bounds on a query read from XML.
constexpr PRUint32 OV_QUERY_MAX_OR_NESTING = 16;
constexpr PRUint32 OV_QUERY_MAX_CONDITIONS = 256;

#define OV_IQUERYCLAUSE_IID \
  { 0x39a7adee, 0x95fe, 0x4777, { 0xa1, 0xdc, 0x04, 0xb3, 0xbf, 0x77, 0x87, 0x25 } }

#define OV_QUERYCLAUSE_METHODS(_end)                                                                            \
  /* NS_ERROR_NOT_INITIALIZED while the clause has no type. */                                                 \
  NS_IMETHOD GetComplexType(nsISchemaComplexType** aResult) _end;                                              \
  /* Snapshots: conditions (single and or-conditions, all must hold), sub-clauses. */                          \
  NS_IMETHOD GetConditions(nsISimpleEnumerator** aResult) _end;                                                \
  NS_IMETHOD GetClauses(nsISimpleEnumerator** aResult) _end;                                                   \
  NS_IMETHOD IsEmpty(PRBool* aResult) _end;                                                                    \
  /* Appends each condition's document to aDocument's children. */                                             \
  NS_IMETHOD ToXml(ovIXmlDocument* aDocument) _end;                                                            \
  NS_IMETHOD FromXml(ovIXmlDocument* aDocument) _end;                                                          \
  /* The property is looked up in the type and its bases; an unknown one fails. */                             \
  NS_IMETHOD AddCondition(const nsACString& aName, PRUint16 aOperator, const nsACString& aValue) _end;          \
  /* The value escaped for LIKE: backslash, then "%" and "_". */                                               \
  NS_IMETHOD AddEscapedCondition(const nsACString& aName, PRUint16 aOperator, const nsACString& aValue) _end;   \
  NS_IMETHOD AddInt64Condition(const nsACString& aName, PRUint16 aOperator, PRInt64 aValue) _end;              \
  NS_IMETHOD AddDoubleCondition(const nsACString& aName, PRUint16 aOperator, double aValue) _end;              \
  NS_IMETHOD AddBoolCondition(const nsACString& aName, PRUint16 aOperator, PRBool aValue) _end;                \
  NS_IMETHOD AddDateTimeCondition(const nsACString& aName, PRUint16 aOperator, ovIDateTime* aValue) _end;      \
  NS_IMETHOD AddBinaryCondition(const nsACString& aName, PRUint16 aOperator, nsIStorageStream* aValue) _end;   \
  /* A new sub-clause over the metadata type of the clause's (described) type. */                              \
  NS_IMETHOD CreateMetadataSubquery(ovIQueryClause** aResult) _end;                                            \
  NS_IMETHOD AddClause(ovIQueryClause* aClause) _end;                                                          \
  NS_IMETHOD AddOrCondition(ovIQueryClause* aClause1, ovIQueryClause* aClause2) _end;

class ovIQueryClause : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IQUERYCLAUSE_IID)
  OV_QUERYCLAUSE_METHODS(= 0)
};

#define OV_IRESOURCEQUERY_IID \
  { 0xa6364033, 0x5494, 0x48c3, { 0xb1, 0x9c, 0x9c, 0xf5, 0xa1, 0x83, 0xaa, 0xe2 } }

// The clause operations act on the root clause (NS_ERROR_NULL_POINTER
// while no item type is set); ToXml/FromXml here are the query's own.
class ovIResourceQuery : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEQUERY_IID)
  NS_IMETHOD GetRootClause(ovIQueryClause** aResult) = 0;
  // NS_ERROR_NOT_INITIALIZED without item type.
  NS_IMETHOD ToXml(ovIXmlDocument** aResult) = 0;
  // NS_ERROR_ALREADY_INITIALIZED once the item type is set.
  NS_IMETHOD FromXml(ovIXmlDocument* aDocument) = 0;
  NS_IMETHOD GetOffset(PRUint32* aResult) = 0;
  NS_IMETHOD SetOffset(PRUint32 aOffset) = 0;
  // 0: no limit.
  NS_IMETHOD GetLimit(PRUint32* aResult) = 0;
  NS_IMETHOD SetLimit(PRUint32 aLimit) = 0;
  // Null with success for a plain item type.
  NS_IMETHOD GetItemDesc(ovIResourceDesc** aResult) = 0;
  // Sets the item type with a new, empty root clause.
  NS_IMETHOD SetItemDesc(ovIResourceDesc* aDesc) = 0;
  // The same for a type without description (TorrentInfo, BitTorrentStats).
  NS_IMETHOD SetItemType(nsISchemaComplexType* aType) = 0;
  NS_IMETHOD GetItemType(nsISchemaComplexType** aResult) = 0;
  // The term goes into ORDER BY as it is.
  NS_IMETHOD AddOrdering(const nsACString& aTerm, PRUint16 aDirection) = 0;
  NS_IMETHOD GetOrderingCount(PRUint32* aResult) = 0;
  NS_IMETHOD GetOrdering(PRUint32 aIndex, PRUint16* aDirection, nsACString& aTerm) = 0;
  // A new clause of the item type, attached to nothing (for or-conditions).
  NS_IMETHOD CreateClause(ovIQueryClause** aResult) = 0;
};

#define OV_IQUERYCONDITION_IID \
  { 0xc7689392, 0x634f, 0x40e4, { 0xb0, 0x1e, 0x7e, 0xa1, 0xc4, 0xe7, 0xf7, 0x91 } }

// One condition on a property, fixed at construction.
class ovIQueryCondition : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IQUERYCONDITION_IID)
  NS_IMETHOD ToXml(ovIXmlDocument** aResult) = 0;
  NS_IMETHOD GetElement(nsISchemaElement** aResult) = 0;
  // The type of the chain that declares the property.
  NS_IMETHOD GetDeclaringType(nsISchemaComplexType** aResult) = 0;
  NS_IMETHOD GetOperator(PRUint16* aResult) = 0;
  NS_IMETHOD GetValue(nsACString& aResult) = 0;
};

#define OV_IQUERYORCONDITION_IID \
  { 0xc0d799fd, 0x8ada, 0x425c, { 0xb4, 0xed, 0x20, 0xe9, 0x28, 0xc6, 0x2e, 0x29 } }

// Two clauses of which one must hold.
class ovIQueryOrCondition : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IQUERYORCONDITION_IID)
  NS_IMETHOD ToXml(ovIXmlDocument** aResult) = 0;
  NS_IMETHOD GetClause1(ovIQueryClause** aResult) = 0;
  NS_IMETHOD GetClause2(ovIQueryClause** aResult) = 0;
};

#endif  // OV_INCLUDE_OVIRESOURCEQUERY_H_
