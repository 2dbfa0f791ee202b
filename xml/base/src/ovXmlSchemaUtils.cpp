/*
 * Finds element declarations in the XML Schema object model and maps simple types to variant
 * types. Searches by namespace and name meet in SearchGroup, which walks model groups and, when
 * told to descend, the types of the elements in them. In these recursive searches
 * NS_ERROR_NOT_AVAILABLE means "not here, go on", while success or any other error ends the whole
 * search at once. Searches that start from a type ask its index first and walk only when there is
 * none or it cannot answer. Visited lists and paths belong to one call, so calls on different
 * threads share nothing here.
 */
#include "xml/base/src/ovXmlSchemaUtils.h"

#include <algorithm>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIVariant.h"
#include "ovIProxySchema.h"
#include "ovIVariantUtils.h"
#include "xml/base/src/ovSchemaTypeIndex.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovXmlSchemaUtils, ovIXmlSchemaUtils)

namespace {

// The local name is compared first, so the namespace is fetched only for elements whose name
// already fits. A getter that fails counts as no match, not as an error of the search.
bool Matches(nsISchemaElement* aElement, const nsAString& aNamespace, const nsAString& aName) {
  // Searches run for every element read: the texts reuse their storage.
  thread_local nsString tName, tNamespace;
  if (NS_FAILED(aElement->GetName(tName)) || !tName.Equals(aName)) return false;
  return NS_SUCCEEDED(aElement->GetTargetNamespace(tNamespace)) && tNamespace.Equals(aNamespace);
}

template <class List>
bool OnPath(const List& aPath, nsISupports* aObject) {
  return std::find(aPath.begin(), aPath.end(), aObject) != aPath.end();
}

}  // namespace

ovIXmlSchemaUtils* ovXmlSchemaUtils::Shared() {
  // The language runs a static local's initialiser once even when threads race to it. The pointer
  // is returned without a reference for the caller, who must not release it as if it had one.
  static ovIXmlSchemaUtils* const sShared = [] {
    ovXmlSchemaUtils* utils = new ovXmlSchemaUtils();
    utils->AddRef();  // kept to the end of the process
    return static_cast<ovIXmlSchemaUtils*>(utils);
  }();
  return sShared;
}

nsISupports* ovXmlSchemaUtils::Identity(nsISupports* aObject) {
  if (!aObject) return nullptr;
  // XPCOM requires every query for nsISupports on one object to give the same pointer, which makes
  // it fit for comparing. The reference is dropped on return, so the result is valid only while
  // the caller keeps the object alive.
  nsCOMPtr<nsISupports> canonical = do_QueryInterface(aObject);
  return canonical.get();
}

namespace {

// Within one search, types and groups are compared through the one
// interface they were reached by: the pointer itself identifies them.
nsISupports* Same(nsISupports* aObject) { return aObject; }

}  // namespace

// Types without a variant counterpart reach the default case, which leaves *aResult unwritten.
nsresult ovXmlSchemaUtils::VariantTypeOf(PRUint16 aBuiltin, PRUint16* aResult) {
  using B = nsISchemaBuiltinType;
  using D = nsIDataType;
  switch (aBuiltin) {
    case B::BUILTIN_TYPE_STRING:
    case B::BUILTIN_TYPE_NORMALIZED_STRING:
    case B::BUILTIN_TYPE_TOKEN:
    case B::BUILTIN_TYPE_NAME:
    case B::BUILTIN_TYPE_QNAME:
    case B::BUILTIN_TYPE_NCNAME:
    case B::BUILTIN_TYPE_ANYURI:
    case B::BUILTIN_TYPE_LANGUAGE:
      *aResult = D::VTYPE_CSTRING;
      return NS_OK;
    case B::BUILTIN_TYPE_BYTE:
      *aResult = D::VTYPE_INT8;
      return NS_OK;
    case B::BUILTIN_TYPE_UNSIGNEDBYTE:
      *aResult = D::VTYPE_UINT8;
      return NS_OK;
    case B::BUILTIN_TYPE_BASE64BINARY:
    case B::BUILTIN_TYPE_HEXBINARY:
      *aResult = OV_VTYPE_BINARY;
      return NS_OK;
    // XML Schema sets no bound on INTEGER, and the negative kinds need a sign, so these take the
    // signed 64-bit type; the kinds that cannot be negative take the unsigned one below.
    case B::BUILTIN_TYPE_INTEGER:
    case B::BUILTIN_TYPE_NEGATIVEINTEGER:
    case B::BUILTIN_TYPE_NONPOSITIVEINTEGER:
    case B::BUILTIN_TYPE_LONG:
      *aResult = D::VTYPE_INT64;
      return NS_OK;
    case B::BUILTIN_TYPE_POSITIVEINTEGER:
    case B::BUILTIN_TYPE_NONNEGATIVEINTEGER:
    case B::BUILTIN_TYPE_UNSIGNEDLONG:
      *aResult = D::VTYPE_UINT64;
      return NS_OK;
    case B::BUILTIN_TYPE_INT:
      *aResult = D::VTYPE_INT32;
      return NS_OK;
    case B::BUILTIN_TYPE_UNSIGNEDINT:
      *aResult = D::VTYPE_UINT32;
      return NS_OK;
    case B::BUILTIN_TYPE_SHORT:
      *aResult = D::VTYPE_INT16;
      return NS_OK;
    case B::BUILTIN_TYPE_UNSIGNEDSHORT:
      *aResult = D::VTYPE_UINT16;
      return NS_OK;
    // DECIMAL shares the single-precision type with FLOAT; only DOUBLE maps to VTYPE_DOUBLE.
    case B::BUILTIN_TYPE_DECIMAL:
    case B::BUILTIN_TYPE_FLOAT:
      *aResult = D::VTYPE_FLOAT;
      return NS_OK;
    case B::BUILTIN_TYPE_DOUBLE:
      *aResult = D::VTYPE_DOUBLE;
      return NS_OK;
    case B::BUILTIN_TYPE_BOOLEAN:
      *aResult = D::VTYPE_BOOL;
      return NS_OK;
    case B::BUILTIN_TYPE_TIME:
    case B::BUILTIN_TYPE_DATETIME:
    case B::BUILTIN_TYPE_DATE:
      *aResult = OV_VTYPE_DATETIME;
      return NS_OK;
    default:
      return NS_ERROR_NOT_IMPLEMENTED;
  }
}

nsresult ovXmlSchemaUtils::SearchElementType(nsISchemaElement* aElement, const nsAString& aNamespace,
                                             const nsAString& aName, Visited& aVisited, nsISchemaElement** aResult) {
  nsCOMPtr<nsISchemaType> type;
  nsresult rv = aElement->GetType(getter_AddRefs(type));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type);
  // An element with a simple type, or with no type at all, has no children to search. That is an
  // ordinary miss, so the caller moves on to its next particle.
  if (!complex) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISchemaModelGroup> group;
  rv = complex->GetModelGroup(getter_AddRefs(group));
  if (NS_FAILED(rv)) return rv;
  if (!group) return NS_ERROR_NOT_AVAILABLE;
  return SearchGroup(group, aNamespace, aName, true, aVisited, aResult);
}

// Walks the particles depth first, in declaration order. Groups are added to aVisited and not
// removed, so each is walked once per search; this ends recursive models. Say group G holds
// element a, whose type has G as its group, and then element b. A descending search for b enters
// G, goes into a's type, meets G again and gets NS_ERROR_NOT_AVAILABLE, then continues in the
// outer loop at i = 1 and finds b.
nsresult ovXmlSchemaUtils::SearchGroup(nsISchemaModelGroup* aGroup, const nsAString& aNamespace,
                                       const nsAString& aName, bool aDescend, Visited& aVisited,
                                       nsISchemaElement** aResult) {
  nsISupports* identity = Same(aGroup);
  if (OnPath(aVisited, identity)) return NS_ERROR_NOT_AVAILABLE;
  aVisited.push_back(identity);
  PRUint32 count = 0;
  nsresult rv = aGroup->GetParticleCount(&count);
  if (NS_FAILED(rv)) return rv;
  for (PRUint32 i = 0; i < count; ++i) {
    nsCOMPtr<nsISchemaParticle> particle;
    rv = aGroup->GetParticle(i, getter_AddRefs(particle));
    if (NS_FAILED(rv)) return rv;
    // A particle that is neither an element nor a model group matches neither branch and is passed
    // over.
    if (nsCOMPtr<nsISchemaElement> element = do_QueryInterface(particle)) {
      if (Matches(element, aNamespace, aName)) {
        *aResult = element.forget().take();
        return NS_OK;
      }
      // Descending happens before the next particle is looked at, so a match nested in an earlier
      // element wins over a later sibling. With particles x (whose type contains b) and b, a
      // search for b returns the one inside x.
      if (aDescend) {
        rv = SearchElementType(element, aNamespace, aName, aVisited, aResult);
        // Anything but a miss goes straight up: either *aResult is set, or a real error must not
        // be hidden by a later match.
        if (rv != NS_ERROR_NOT_AVAILABLE) return rv;
      }
    } else if (nsCOMPtr<nsISchemaModelGroup> nested = do_QueryInterface(particle)) {
      // Nested groups are entered even when aDescend is false, since their elements are still
      // children of the same type; the flag only governs element types.
      rv = SearchGroup(nested, aNamespace, aName, aDescend, aVisited, aResult);
      if (rv != NS_ERROR_NOT_AVAILABLE) return rv;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

// Recurses to the base type before searching the type's own group, so inherited elements come
// first and win over one of the same name declared further down. If D extends B, aPath grows to D,
// B; B's group is searched, then D's.
nsresult ovXmlSchemaUtils::SearchTypeChain(nsISchemaComplexType* aType, const nsAString& aNamespace,
                                           const nsAString& aName, Path& aPath,
                                           Visited& aVisited, nsISchemaElement** aResult) {
  nsISupports* identity = Same(aType);
  // A type that is its own ancestor is a broken schema and fails the search, unlike a repeated
  // group, which is merely skipped.
  NS_ENSURE_TRUE(!OnPath(aPath, identity), NS_ERROR_FAILURE);
  aPath.push_back(identity);
  nsCOMPtr<nsISchemaType> base;
  nsresult rv = aType->GetBaseType(getter_AddRefs(base));
  if (NS_FAILED(rv)) return rv;
  // A missing base or a simple one gives a null query result and ends the chain here; the type's
  // own group is still searched.
  if (nsCOMPtr<nsISchemaComplexType> complexBase = do_QueryInterface(base)) {
    rv = SearchTypeChain(complexBase, aNamespace, aName, aPath, aVisited, aResult);
    if (rv != NS_ERROR_NOT_AVAILABLE) return rv;
  }
  nsCOMPtr<nsISchemaModelGroup> group;
  rv = aType->GetModelGroup(getter_AddRefs(group));
  if (NS_FAILED(rv)) return rv;
  if (!group) return NS_ERROR_NOT_AVAILABLE;
  // No descent: only elements that are direct children of the type count, not those inside the
  // children's types.
  return SearchGroup(group, aNamespace, aName, false, aVisited, aResult);
}

NS_IMETHODIMP ovXmlSchemaUtils::FindElementInType(nsISchemaComplexType* aType, const nsAString& aNamespace,
                                                  const nsAString& aName, nsISchemaElement** aResult) {
  NS_ENSURE_ARG(aType);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Typed documents ask for every element they read: a type that keeps
  // an index answers from it instead of a walk.
  if (std::shared_ptr<const ovSchemaTypeIndex> index = ovSchemaTypeIndex::Of(aType))
    return index->Find(aNamespace, aName, aResult);
  Path path;
  Visited visited;
  return SearchTypeChain(aType, aNamespace, aName, path, visited, aResult);
}

// Looks up by name alone, ignoring the namespace, and can also report which type in the chain
// supplied the element. aDeclaringType may be null.
NS_IMETHODIMP ovXmlSchemaUtils::FindElement(nsISchemaComplexType* aType, const nsAString& aName,
                                            nsISchemaComplexType** aDeclaringType, nsISchemaElement** aResult) {
  NS_ENSURE_ARG(aType);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (aDeclaringType) *aDeclaringType = nullptr;
  nsresult rv = NS_OK;
  if (std::shared_ptr<const ovSchemaTypeIndex> index = ovSchemaTypeIndex::Of(aType)) {
    // FindByName returns whether the index could answer at all, with the outcome in rv. When it
    // returns false, the walk below decides.
    if (index->FindByName(aName, aDeclaringType, aResult, &rv)) return rv;
  }
  return SearchByName(aType, aName, aDeclaringType, aResult);
}

// Goes from the type towards its bases, the reverse of SearchTypeChain, so here the most derived
// declaration of a name wins. It is a loop, because nothing has to be done after a base has been
// searched.
nsresult ovXmlSchemaUtils::SearchByName(nsISchemaComplexType* aType, const nsAString& aName,
                                        nsISchemaComplexType** aDeclaringType, nsISchemaElement** aResult) {
  *aResult = nullptr;
  if (aDeclaringType) *aDeclaringType = nullptr;
  Path path;
  nsCOMPtr<nsISchemaComplexType> current = aType;
  for (;;) {
    nsISupports* identity = Same(current);
    NS_ENSURE_TRUE(!OnPath(path, identity), NS_ERROR_FAILURE);
    path.push_back(identity);
    nsCOMPtr<nsISchemaModelGroup> group;
    nsresult rv = current->GetModelGroup(getter_AddRefs(group));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsISchemaElement> element;
    // Inside this loop NS_ERROR_FAILURE stands for "not in this type". A type without a group, a
    // lookup that fails with that code and one that succeeds with a null element are all brought
    // to it; any other error ends the search.
    rv = group ? group->GetElementByName(aName, getter_AddRefs(element)) : NS_ERROR_FAILURE;
    if (NS_SUCCEEDED(rv) && element) {
      *aResult = element.forget().take();
      // The temporary takes a second reference for the caller, as current releases its own on
      // return.
      if (aDeclaringType) *aDeclaringType = nsCOMPtr<nsISchemaComplexType>(current).forget().take();
      return NS_OK;
    }
    if (NS_SUCCEEDED(rv)) rv = NS_ERROR_FAILURE;
    if (rv != NS_ERROR_FAILURE) return rv;
    nsCOMPtr<nsISchemaType> base;
    rv = current->GetBaseType(getter_AddRefs(base));
    if (NS_FAILED(rv)) return rv;
    // Running out of bases is the plain miss, NS_ERROR_NOT_AVAILABLE. A base that is not a complex
    // type instead returns the error of the failed query below.
    if (!base) return NS_ERROR_NOT_AVAILABLE;
    nsCOMPtr<nsISchemaComplexType> complexBase = do_QueryInterface(base, &rv);
    if (NS_FAILED(rv)) return rv;
    current = complexBase;
  }
}

NS_IMETHODIMP ovXmlSchemaUtils::FindElementInGroup(nsISchemaModelGroup* aGroup, const nsAString& aNamespace,
                                                   const nsAString& aName, nsISchemaElement** aResult) {
  NS_ENSURE_ARG(aGroup);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  Visited visited;
  // Searches the group and the groups nested in it, but not the types of the elements found there.
  return SearchGroup(aGroup, aNamespace, aName, false, visited, aResult);
}

NS_IMETHODIMP ovXmlSchemaUtils::FindElementInSchema(nsISchema* aSchema, const nsAString& aNamespace,
                                                    const nsAString& aName, nsISchemaElement** aResult) {
  NS_ENSURE_ARG(aSchema);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // A proxy schema holds one element per name: the one its table finds is
  // the only one the scan below could match first, without asking every
  // element for its name (the document element of every parse is found so).
  if (nsCOMPtr<ovIProxySchema> proxy = do_QueryInterface(aSchema)) {
    nsCOMPtr<nsISchemaElement> named;
    // The name alone does not settle it: the namespace is checked too, and when it differs the
    // full scan below still runs, including the search of nested elements.
    if (NS_SUCCEEDED(aSchema->GetElementByName(aName, getter_AddRefs(named))) && named &&
        Matches(named, aNamespace, aName)) {
      *aResult = named.forget().take();
      return NS_OK;
    }
  }
  PRUint32 count = 0;
  nsresult rv = aSchema->GetElementCount(&count);
  if (NS_FAILED(rv)) return rv;
  // A global element of the name wins over every nested one, wherever it
  // stands; only then are the global elements' types searched.
  std::vector<nsCOMPtr<nsISchemaElement>> globals;
  globals.reserve(count);
  for (PRUint32 i = 0; i < count; ++i) {
    nsCOMPtr<nsISchemaElement> element;
    rv = aSchema->GetElementByIndex(i, getter_AddRefs(element));
    if (NS_FAILED(rv)) return rv;
    if (Matches(element, aNamespace, aName)) {
      *aResult = element.forget().take();
      return NS_OK;
    }
    // Kept for the second pass, which can then run without asking the schema for each element
    // again.
    globals.push_back(std::move(element));
  }
  // One list serves all globals: a group reached from several of them is walked only the first
  // time, as it held no match then and would hold none now.
  Visited visited;
  for (const auto& element : globals) {
    rv = SearchElementType(element, aNamespace, aName, visited, aResult);
    if (rv != NS_ERROR_NOT_AVAILABLE) return rv;
  }
  return NS_ERROR_NOT_AVAILABLE;
}

// Takes a built-in type, or a restriction directly over one. A single step is followed: if the
// base is not itself a built-in type, the error of the failed query is returned, as it is for a
// simple type that is neither.
NS_IMETHODIMP ovXmlSchemaUtils::GetVariantType(nsISchemaSimpleType* aType, PRUint16* aResult) {
  NS_ENSURE_ARG(aType);
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv;
  nsCOMPtr<nsISchemaBuiltinType> builtin = do_QueryInterface(aType);
  if (!builtin) {
    nsCOMPtr<nsISchemaRestrictionType> restriction = do_QueryInterface(aType, &rv);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsISchemaSimpleType> base;
    rv = restriction->GetBaseType(getter_AddRefs(base));
    if (NS_FAILED(rv)) return rv;
    builtin = do_QueryInterface(base, &rv);
    if (NS_FAILED(rv)) return rv;
  }
  PRUint16 number = 0;
  rv = builtin->GetBuiltinType(&number);
  if (NS_FAILED(rv)) return rv;
  return VariantTypeOf(number, aResult);
}

// Each out pointer may be null, and that value is then skipped. The element must have a simple
// type even when only the occurrence bounds are asked for. An error part way leaves the values
// written before it in place.
NS_IMETHODIMP ovXmlSchemaUtils::GetElementInfo(nsISchemaElement* aElement, PRUint16* aDataType, PRUint32* aMinOccurs,
                                               PRUint32* aMaxOccurs) {
  NS_ENSURE_ARG(aElement);
  nsCOMPtr<nsISchemaType> type;
  nsresult rv = aElement->GetType(getter_AddRefs(type));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISchemaSimpleType> simple = do_QueryInterface(type, &rv);
  if (NS_FAILED(rv)) return rv;
  if (aDataType) {
    rv = GetVariantType(simple, aDataType);
    if (NS_FAILED(rv)) return rv;
  }
  if (aMinOccurs) {
    rv = aElement->GetMinOccurs(aMinOccurs);
    if (NS_FAILED(rv)) return rv;
  }
  if (aMaxOccurs) {
    rv = aElement->GetMaxOccurs(aMaxOccurs);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP ovXmlSchemaUtils::GetName(nsISchemaComponent* aComponent, nsACString& aResult) {
  NS_ENSURE_ARG(aComponent);
  nsString name;
  nsresult rv;
  // Elements and model groups are particles, so they are caught by the first query; types are
  // asked next, and other components give NS_ERROR_NO_INTERFACE. aResult is written only on
  // success.
  if (nsCOMPtr<nsISchemaParticle> particle = do_QueryInterface(aComponent)) {
    rv = particle->GetName(name);
  } else if (nsCOMPtr<nsISchemaType> type = do_QueryInterface(aComponent)) {
    rv = type->GetName(name);
  } else {
    return NS_ERROR_NO_INTERFACE;
  }
  if (NS_FAILED(rv)) return rv;
  CopyUTF16toUTF8(name, aResult);
  return NS_OK;
}
