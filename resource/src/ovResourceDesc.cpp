/*
 * Answers for one described type from three sources: the facts given to Init, the schema type Init
 * finds, to which the schema calls are forwarded, and other descriptions asked of the manager by
 * name. Init must succeed first, because the forwarding methods use mType unchecked. Base, item
 * and list descriptions are looked up on first use and remembered, the base strongly, the other
 * two weakly. Adapter lookups go to the manager each time, while type handlers are a list of this
 * object's own, under mLock.
 */
#include "resource/src/ovResourceDesc.h"

#include "nsEnumeratorUtils.h"
#include "nsISupportsPrimitives.h"
#include "ovIRelaxNgNode.h"
#include "ovIResourceAdapter.h"
#include "ovIResourceDescManager.h"
#include "ovLog.h"

#define OV_LOG_MODULE "resource"

// Weak reference support matters here: GetItemDesc and GetListDesc remember other descriptions
// through do_GetWeakReference, which gives null for an object that lacks it.
OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovResourceDesc, ovIResourceDesc, nsISchemaComplexType, nsISchemaType,
                                      nsISchemaComponent, ovISchemaIndexedType)

ovResourceDesc::ovResourceDesc(nsIWeakReference* aManager) : mManager(aManager) {}

// The type is reached through the schema element named typeName, not through a type of that name.
// The facts are moved in before the lookups, so a failed Init leaves them filled and mType null.
// An element whose type is not complex fails at the last query.
nsresult ovResourceDesc::Init(Facts&& aFacts) {
  NS_ENSURE_TRUE(aFacts.schema, NS_ERROR_UNEXPECTED);
  mFacts = std::move(aFacts);
  nsCOMPtr<nsISchemaElement> element;
  nsresult rv = mFacts.schema->GetElementByName(NS_ConvertUTF8toUTF16(mFacts.typeName), getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(element, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsISchemaType> type;
  rv = element->GetType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  mType = do_QueryInterface(type, &rv);
  return rv;
}

// Null tells the caller that there is no index to use. The cast picks one of the several
// interfaces this object inherits, so the index sees the description itself and not mType.
std::shared_ptr<const ovSchemaTypeIndex> ovResourceDesc::GetIndex() {
  if (!mType) return nullptr;  // not initialised: walked, and failing, as before
  return mIndex.Get(static_cast<nsISchemaComplexType*>(this));
}

// The manager is held weakly, so a description does not keep it alive; once it is gone, lookups
// that need it fail. The strong reference handed back keeps it alive for the length of the
// caller's work.
nsresult ovResourceDesc::Manager(nsCOMPtr<ovIResourceDescManager>& aManager) {
  aManager = do_QueryReferent(mManager);
  NS_ENSURE_TRUE(aManager, NS_ERROR_UNEXPECTED);
  return NS_OK;
}

// The forwarded schema operations.
NS_IMETHODIMP ovResourceDesc::GetTargetNamespace(nsAString& aResult) { return mType->GetTargetNamespace(aResult); }
NS_IMETHODIMP ovResourceDesc::Resolve(nsIWebServiceErrorHandler* aHandler) { return mType->Resolve(aHandler); }
NS_IMETHODIMP ovResourceDesc::Clear() { return mType->Clear(); }
NS_IMETHODIMP ovResourceDesc::GetName(nsAString& aResult) { return mType->GetName(aResult); }
NS_IMETHODIMP ovResourceDesc::GetSchemaType(PRUint16* aResult) { return mType->GetSchemaType(aResult); }
NS_IMETHODIMP ovResourceDesc::GetContentModel(PRUint16* aResult) { return mType->GetContentModel(aResult); }
NS_IMETHODIMP ovResourceDesc::GetDerivation(PRUint16* aResult) { return mType->GetDerivation(aResult); }
NS_IMETHODIMP ovResourceDesc::GetBaseType(nsISchemaType** aResult) { return mType->GetBaseType(aResult); }
NS_IMETHODIMP ovResourceDesc::GetSimpleBaseType(nsISchemaSimpleType** aResult) {
  return mType->GetSimpleBaseType(aResult);
}
NS_IMETHODIMP ovResourceDesc::GetModelGroup(nsISchemaModelGroup** aResult) { return mType->GetModelGroup(aResult); }
NS_IMETHODIMP ovResourceDesc::GetAttributeCount(PRUint32* aResult) { return mType->GetAttributeCount(aResult); }
NS_IMETHODIMP ovResourceDesc::GetAttributeByIndex(PRUint32 aIndex, nsISchemaAttributeComponent** aResult) {
  return mType->GetAttributeByIndex(aIndex, aResult);
}
NS_IMETHODIMP ovResourceDesc::GetAttributeByName(const nsAString& aName, nsISchemaAttributeComponent** aResult) {
  return mType->GetAttributeByName(aName, aResult);
}
NS_IMETHODIMP ovResourceDesc::GetAbstract(PRBool* aResult) { return mType->GetAbstract(aResult); }
NS_IMETHODIMP ovResourceDesc::GetIsArray(PRBool* aResult) { return mType->GetIsArray(aResult); }
NS_IMETHODIMP ovResourceDesc::GetArrayType(nsISchemaType** aResult) { return mType->GetArrayType(aResult); }
NS_IMETHODIMP ovResourceDesc::GetArrayDimension(PRUint32* aResult) { return mType->GetArrayDimension(aResult); }

NS_IMETHODIMP ovResourceDesc::GetTypeName(nsACString& aResult) {
  aResult.Assign(mFacts.typeName);
  return NS_OK;
}
NS_IMETHODIMP ovResourceDesc::GetTitle(nsACString& aResult) {
  aResult.Assign(mFacts.title);
  return NS_OK;
}
NS_IMETHODIMP ovResourceDesc::GetDescription(nsACString& aResult) {
  aResult.Assign(mFacts.description);
  return NS_OK;
}
NS_IMETHODIMP ovResourceDesc::GetIcon(nsACString& aResult) {
  aResult.Assign(mFacts.icon);
  return NS_OK;
}
NS_IMETHODIMP ovResourceDesc::GetSchema(nsISchema** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return nsCOMPtr<nsISchema>(mFacts.schema).CopyTo(aResult);
}
NS_IMETHODIMP ovResourceDesc::GetMetadataName(nsACString& aResult) {
  aResult.Assign(mFacts.metadataName);
  return NS_OK;
}
NS_IMETHODIMP ovResourceDesc::GetMetadataType(nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return nsCOMPtr<nsISchemaComplexType>(mFacts.metadataType).CopyTo(aResult);
}

NS_IMETHODIMP ovResourceDesc::GetBaseDesc(ovIResourceDesc** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!mBase) {
    nsCOMPtr<nsISchemaType> base;
    nsresult rv = mType->GetBaseType(getter_AddRefs(base));
    // A missing base is the normal end of the chain and gives null with NS_OK, so callers must
    // test the pointer as well as the code. A failing GetBaseType is treated the same way.
    if (NS_FAILED(rv) || !base) return NS_OK;
    nsString name;
    rv = base->GetName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResourceDescManager> manager;
    rv = Manager(manager);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = manager->GetDescription(NS_ConvertUTF16toUTF8(name), getter_AddRefs(mBase));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return nsCOMPtr<ovIResourceDesc>(mBase).CopyTo(aResult);
}

// An item name is what marks a list type; any other type gets null with NS_OK. On the first call,
// or after the remembered item has died, the weak reference yields null and the manager is asked
// again.
NS_IMETHODIMP ovResourceDesc::GetItemDesc(ovIResourceDesc** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (mFacts.itemName.IsEmpty()) return NS_OK;
  nsCOMPtr<ovIResourceDesc> item = do_QueryReferent(mItem);
  if (!item) {
    nsCOMPtr<ovIResourceDescManager> manager;
    nsresult rv = Manager(manager);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = manager->GetDescription(mFacts.itemName, getter_AddRefs(item));
    NS_ENSURE_SUCCESS(rv, rv);
    mItem = do_GetWeakReference(item);
  }
  return item.CopyTo(aResult);
}

// A list type gets null, having no list of its own. Otherwise the description whose item is this
// one is searched for, then the base is asked. With B derived from A and a single list L of A, B
// finds no list naming it, asks A, and returns L.
NS_IMETHODIMP ovResourceDesc::GetListDesc(ovIResourceDesc** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!mFacts.itemName.IsEmpty()) return NS_OK;
  nsCOMPtr<ovIResourceDesc> list = do_QueryReferent(mList);
  if (!list && !mListKnown) {
    nsCOMPtr<ovIResourceDescManager> manager;
    nsresult rv = Manager(manager);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISimpleEnumerator> all;
    rv = manager->GetDescriptions(getter_AddRefs(all));
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool more = PR_FALSE;
    while (!list && NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      rv = all->GetNext(getter_AddRefs(next));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIResourceDesc> candidate = do_QueryInterface(next);
      nsCOMPtr<ovIResourceDesc> item;
      // Objects are compared, not names, so a match relies on the manager giving out this same
      // object for the item name. A candidate whose item lookup fails is passed over and the
      // search goes on.
      if (candidate && NS_SUCCEEDED(candidate->GetItemDesc(getter_AddRefs(item))) &&
          item == static_cast<ovIResourceDesc*>(this))
        list = candidate;
    }
    if (!list) {
      nsCOMPtr<ovIResourceDesc> base;
      rv = GetBaseDesc(getter_AddRefs(base));
      NS_ENSURE_SUCCESS(rv, rv);
      if (base) {
        rv = base->GetListDesc(getter_AddRefs(list));
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
    mList = nullptr;
    if (list) mList = do_GetWeakReference(list);
    // Set even when nothing was found, so a type without a list does not go through all
    // descriptions on each call. The error returns above leave it false, and the next call
    // searches again.
    mListKnown = true;
  }
  return list.CopyTo(aResult);
}

// The manager must also implement ovIResourceAdapterProvider; the adapter is not remembered here.
NS_IMETHODIMP ovResourceDesc::GetAdapter(ovIResourceAdapter** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIResourceDescManager> manager;
  nsresult rv = Manager(manager);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceAdapterProvider> provider = do_QueryInterface(manager, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return provider->GetAdapter(this, aResult);
}

// The enumerator walks a copy that holds its own references, so handlers added or removed later
// neither disturb it nor show up in it.
NS_IMETHODIMP ovResourceDesc::GetTypeHandlers(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::vector<nsCOMPtr<nsISupports>> snapshot;
  {
    ovMutexLock lock(mLock);
    snapshot = mHandlers;
  }
  return NS_NewArrayEnumerator(aResult, std::move(snapshot));
}

// The walk starts at this object, so a type counts as its own descendant. For C derived from B
// derived from A, asking C about A matches at depth 2. A null argument gives false.
NS_IMETHODIMP ovResourceDesc::IsDescendantOf(ovIResourceDesc* aDesc, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  nsCOMPtr<ovIResourceDesc> current = this;
  // A chain longer than the table's descriptions would be a cycle.
  for (int depth = 0; current && depth < 256; ++depth) {
    if (current == aDesc) {
      *aResult = PR_TRUE;
      return NS_OK;
    }
    nsCOMPtr<ovIResourceDesc> base;
    nsresult rv = current->GetBaseDesc(getter_AddRefs(base));
    NS_ENSURE_SUCCESS(rv, rv);
    current = base;
  }
  // Still non-null only when 256 steps neither matched nor reached the root, which is reported as
  // an error and not as a plain false.
  return current ? NS_ERROR_FAILURE : NS_OK;
}

// Base types first, so the most basic declaration of a name wins.
nsresult ovResourceDesc::FindElement(nsISchemaComplexType* aType, const nsACString& aName,
                                     nsISchemaElement** aResult) {
  NS_ENSURE_NO_OBJECT;
  // A type without metadata arrives here as null and answers as an unknown property does.
  NS_ENSURE_TRUE(aType, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsISchemaComplexType> type = aType;
  std::vector<nsCOMPtr<nsISchemaComplexType>> chain;
  // Reaching 256 types just stops the collecting; unlike IsDescendantOf, the search then goes on
  // with what was gathered.
  while (type && chain.size() < 256) {
    chain.push_back(type);
    nsCOMPtr<nsISchemaType> base;
    if (NS_FAILED(type->GetBaseType(getter_AddRefs(base))) || !base) break;
    nsresult rv = NS_OK;
    // A base that is not a complex type ends the lookup with the query's error, before any group
    // is searched.
    type = do_QueryInterface(base, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  const NS_ConvertUTF8toUTF16 name(aName);
  // The chain was gathered from the derived end, hence the reverse walk. For C, B, A it looks in A
  // first; a name declared in both A and C yields A's element.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    nsCOMPtr<nsISchemaModelGroup> group;
    nsresult rv = (*it)->GetModelGroup(getter_AddRefs(group));
    if (NS_FAILED(rv) || !group) continue;
    nsCOMPtr<nsISchemaElement> element;
    rv = group->GetElementByName(name, getter_AddRefs(element));
    if (NS_SUCCEEDED(rv) && element) {
      return element.CopyTo(aResult);
    }
  }
  // The schema's groups fail a missing name in their own way; callers
  // tell an unknown property by this code.
  return NS_ERROR_NOT_AVAILABLE;
}

// Follows the schema's own base types, not GetBaseDesc, so it works without the manager.
NS_IMETHODIMP ovResourceDesc::GetPropertyElement(const nsACString& aName, nsISchemaElement** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  return FindElement(mType, aName, aResult);
}

NS_IMETHODIMP ovResourceDesc::GetMetadataPropertyElement(const nsACString& aName, nsISchemaElement** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  return FindElement(mFacts.metadataType, aName, aResult);
}

nsresult ovResourceDesc::Annotation(nsISchemaElement* aElement, const nsACString& aNamespace,
                                    const nsACString& aLocalName, nsACString& aResult) {
  NS_ENSURE_NO_OBJECT;
  nsresult rv = NS_OK;
  nsCOMPtr<ovIRelaxNgElementAnnotations> annotations = do_QueryInterface(aElement, &rv);
  // An element that cannot carry annotations is reported by the same code as an unknown property.
  if (NS_FAILED(rv)) return NS_ERROR_NOT_AVAILABLE;
  return annotations->GetAnnotationText(aNamespace, aLocalName, aResult);
}

// The annotation is read only from the element FindElement settles on. When a derived type
// declares the name again with its own annotation, the one on the most basic declaration still
// counts.
NS_IMETHODIMP ovResourceDesc::GetPropertyAnnotation(const nsACString& aName, const nsACString& aNamespace,
                                                    const nsACString& aLocalName, nsACString& aResult) {
  nsCOMPtr<nsISchemaElement> element;
  nsresult rv = GetPropertyElement(aName, getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  return Annotation(element, aNamespace, aLocalName, aResult);
}

NS_IMETHODIMP ovResourceDesc::GetMetadataPropertyAnnotation(const nsACString& aName, const nsACString& aNamespace,
                                                            const nsACString& aLocalName, nsACString& aResult) {
  nsCOMPtr<nsISchemaElement> element;
  nsresult rv = GetMetadataPropertyElement(aName, getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  return Annotation(element, aNamespace, aLocalName, aResult);
}

// Duplicates are not checked: a handler added twice is listed twice, and RemoveTypeHandler takes
// out one entry per call.
NS_IMETHODIMP ovResourceDesc::AddTypeHandler(nsISupports* aHandler) {
  NS_ENSURE_ARG(aHandler);
  ovMutexLock lock(mLock);
  mHandlers.emplace_back(aHandler);
  return NS_OK;
}

NS_IMETHODIMP ovResourceDesc::RemoveTypeHandler(nsISupports* aHandler) {
  NS_ENSURE_ARG(aHandler);
  ovMutexLock lock(mLock);
  for (auto it = mHandlers.begin(); it != mHandlers.end(); ++it) {
    if (*it == aHandler) {
      mHandlers.erase(it);
      // Leaves at once, since erase has invalidated the iterator.
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovResourceDesc::GetTypeHandler(const nsACString& aName, nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  {
    ovMutexLock lock(mLock);
    for (const nsCOMPtr<nsISupports>& handler : mHandlers) {
      // A handler's name is its nsISupportsCString data. One without that interface can be reached
      // only through GetTypeHandlers. Among equal names, the one added first is returned.
      nsCOMPtr<nsISupportsCString> named = do_QueryInterface(handler);
      nsCString name;
      if (named && NS_SUCCEEDED(named->GetData(name)) && name.Equals(aName))
        return nsCOMPtr<nsISupports>(handler).CopyTo(aResult);
    }
  }
  // Own handlers come before inherited ones, so a derived type can replace a handler of its base.
  // The lock has been released by now, so this object's lock is not held while the base takes its
  // own.
  nsCOMPtr<ovIResourceDesc> base;
  nsresult rv = GetBaseDesc(getter_AddRefs(base));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!base) return NS_ERROR_NOT_AVAILABLE;
  return base->GetTypeHandler(aName, aResult);
}
