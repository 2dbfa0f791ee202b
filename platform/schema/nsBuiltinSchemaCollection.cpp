/*
 * Answers lookups of built-in types in the XML Schema namespace. A static list of names and type
 * numbers is turned, on the first lookup that needs it, into a hash table of type objects that all
 * collections in the process share. GetType checks the namespace, then finds the name in that
 * table and returns the shared object with a reference added. Schemas, elements and attributes are
 * not held, so requests for them end in an error that tells the known namespace from an unknown
 * one.
 */
#include "nsBuiltinSchemaCollection.h"

#include <new>
#include <string>
#include <unordered_map>

#include "nsCOMPtr.h"
#include "nsIGenericFactory.h"
#include "nsPlatformComponents.h"
#include "nsSchemaBuiltinType.h"

#define OV_LOG_MODULE "schema"

namespace {

typedef nsISchemaBuiltinType BT;

struct BuiltinName {
  const char* mName;
  PRUint16 mNumber;
};

// A type can be found only if it has a row here. Names are matched exactly, with case: "Name" is
// found, "name" is not.
const BuiltinName kBuiltinNames[] = {
    {"anyType", BT::BUILTIN_TYPE_ANYTYPE},
    {"string", BT::BUILTIN_TYPE_STRING},
    {"normalizedString", BT::BUILTIN_TYPE_NORMALIZED_STRING},
    {"token", BT::BUILTIN_TYPE_TOKEN},
    {"byte", BT::BUILTIN_TYPE_BYTE},
    {"unsignedByte", BT::BUILTIN_TYPE_UNSIGNEDBYTE},
    {"base64Binary", BT::BUILTIN_TYPE_BASE64BINARY},
    {"hexBinary", BT::BUILTIN_TYPE_HEXBINARY},
    {"integer", BT::BUILTIN_TYPE_INTEGER},
    {"positiveInteger", BT::BUILTIN_TYPE_POSITIVEINTEGER},
    {"negativeInteger", BT::BUILTIN_TYPE_NEGATIVEINTEGER},
    {"nonNegativeInteger", BT::BUILTIN_TYPE_NONNEGATIVEINTEGER},
    {"nonPositiveInteger", BT::BUILTIN_TYPE_NONPOSITIVEINTEGER},
    {"int", BT::BUILTIN_TYPE_INT},
    {"unsignedInt", BT::BUILTIN_TYPE_UNSIGNEDINT},
    {"long", BT::BUILTIN_TYPE_LONG},
    {"unsignedLong", BT::BUILTIN_TYPE_UNSIGNEDLONG},
    {"short", BT::BUILTIN_TYPE_SHORT},
    {"unsignedShort", BT::BUILTIN_TYPE_UNSIGNEDSHORT},
    {"decimal", BT::BUILTIN_TYPE_DECIMAL},
    {"float", BT::BUILTIN_TYPE_FLOAT},
    {"double", BT::BUILTIN_TYPE_DOUBLE},
    {"boolean", BT::BUILTIN_TYPE_BOOLEAN},
    {"time", BT::BUILTIN_TYPE_TIME},
    {"dateTime", BT::BUILTIN_TYPE_DATETIME},
    {"duration", BT::BUILTIN_TYPE_DURATION},
    {"date", BT::BUILTIN_TYPE_DATE},
    {"gMonth", BT::BUILTIN_TYPE_GMONTH},
    {"gYear", BT::BUILTIN_TYPE_GYEAR},
    {"gYearMonth", BT::BUILTIN_TYPE_GYEARMONTH},
    {"gDay", BT::BUILTIN_TYPE_GDAY},
    {"gMonthDay", BT::BUILTIN_TYPE_GMONTHDAY},
    {"Name", BT::BUILTIN_TYPE_NAME},
    {"QName", BT::BUILTIN_TYPE_QNAME},
    {"NCName", BT::BUILTIN_TYPE_NCNAME},
    {"anyURI", BT::BUILTIN_TYPE_ANYURI},
    {"language", BT::BUILTIN_TYPE_LANGUAGE},
    {"ID", BT::BUILTIN_TYPE_ID},
    {"IDREF", BT::BUILTIN_TYPE_IDREF},
    {"IDREFS", BT::BUILTIN_TYPE_IDREFS},
    {"ENTITY", BT::BUILTIN_TYPE_ENTITY},
    {"ENTITIES", BT::BUILTIN_TYPE_ENTITIES},
    {"NOTATION", BT::BUILTIN_TYPE_NOTATION},
    {"NMTOKEN", BT::BUILTIN_TYPE_NMTOKEN},
    {"NMTOKENS", BT::BUILTIN_TYPE_NMTOKENS},
};

// The keys are UTF-16 because lookups arrive as nsAString; the values are strong references, so
// the types live at least as long as the table.
typedef std::unordered_map<std::u16string, nsCOMPtr<nsISchemaBuiltinType>> TypeTable;

// Built once, on first use, and never changed: readers need no lock.
const TypeTable& BuiltinTypes() {
  // The language guards the initialization of a local static, so threads that arrive together wait
  // and then see one finished table.
  static const TypeTable table = [] {
    TypeTable t;
    for (const BuiltinName& n : kBuiltinNames) {
      nsString name = NS_ConvertASCIItoUTF16(n.mName);
      // emplace keeps the first entry for a name, so a second row with the same name would have no
      // effect.
      t.emplace(name.Storage(), nsCOMPtr<nsISchemaBuiltinType>(new nsSchemaBuiltinType(n.mNumber, n.mName)));
    }
    return t;
  }();
  return table;
}

bool IsSchemaNamespace(const nsAString& aNamespace) {
  return aNamespace.EqualsLiteral(NS_SCHEMA_2001_NAMESPACE);
}

}  // namespace

NS_IMPL_ISUPPORTS(nsBuiltinSchemaCollection, nsISchemaCollection)

nsISchemaBuiltinType* nsBuiltinSchemaCollection::FindBuiltinType(const nsAString& aName) {
  const TypeTable& table = BuiltinTypes();
  auto it = table.find(aName.Storage());
  // The pointer is borrowed from the table, or null for an unknown name; a caller that passes it
  // on must add a reference, as GetType does.
  return it == table.end() ? nullptr : it->second.get();
}

NS_IMETHODIMP nsBuiltinSchemaCollection::GetSchema(const nsAString& aTargetNamespace, nsISchema** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Both answers are errors: NS_ERROR_NOT_AVAILABLE says the namespace is known but there is no
  // schema object to give.
  return IsSchemaNamespace(aTargetNamespace) ? NS_ERROR_NOT_AVAILABLE : NS_ERROR_SCHEMA_UNKNOWN_TARGET_NAMESPACE;
}

NS_IMETHODIMP nsBuiltinSchemaCollection::GetElement(const nsAString& aName, const nsAString& aNamespace,
                                                    nsISchemaElement** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // aName plays no part: the namespace alone picks the error.
  return IsSchemaNamespace(aNamespace) ? NS_ERROR_NOT_AVAILABLE : NS_ERROR_SCHEMA_UNKNOWN_TARGET_NAMESPACE;
}

NS_IMETHODIMP nsBuiltinSchemaCollection::GetAttribute(const nsAString& aName, const nsAString& aNamespace,
                                                      nsISchemaAttribute** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  return IsSchemaNamespace(aNamespace) ? NS_ERROR_NOT_AVAILABLE : NS_ERROR_SCHEMA_UNKNOWN_TARGET_NAMESPACE;
}

NS_IMETHODIMP nsBuiltinSchemaCollection::GetType(const nsAString& aName, const nsAString& aNamespace,
                                                 nsISchemaType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // The namespace is tested first, so "string" in another namespace reports an unknown namespace,
  // and "strin" in the schema namespace an unknown type.
  if (!IsSchemaNamespace(aNamespace)) return NS_ERROR_SCHEMA_UNKNOWN_TARGET_NAMESPACE;
  nsISchemaBuiltinType* type = FindBuiltinType(aName);
  if (!type) return NS_ERROR_SCHEMA_UNKNOWN_TYPE;
  *aResult = type;
  // This reference belongs to the caller; without it the caller's release would use up the one the
  // table holds.
  type->AddRef();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsBuiltinSchemaCollection)
NS_PLATFORM_COMPONENT(BuiltinSchemaCollection, "Built-in Schema Collection", NS_BUILTINSCHEMACOLLECTION_CID,
                      NS_BUILTINSCHEMACOLLECTION_CONTRACTID, nsBuiltinSchemaCollectionConstructor);
