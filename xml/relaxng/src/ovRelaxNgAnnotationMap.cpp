/*
 * Stores annotations under a qualified-name key and derives from them a cached bag of their texts.
 * Add discards the cached bag, so the next GetBag builds a new one from the current table. CopyTo
 * clones the annotations onto another node, working unlocked from a snapshot, whereas GetBag keeps
 * mLock for the whole fill.
 */
#include "xml/relaxng/src/ovRelaxNgAnnotationMap.h"

#include <new>
#include <vector>

#include "nsComponentManagerUtils.h"
#include "ovIMutablePropertyBag.h"
#include "ovIThreadsafeVariant.h"
#include "xml/base/src/ovQualifiedName.h"
#include "xml/relaxng/src/ovRelaxNgAnnotation.h"
#include "xml/relaxng/src/ovRelaxNgAnnotationBag.h"

#define OV_LOG_MODULE "xml"

nsresult ovRelaxNgAnnotationMap::Add(ovIRelaxNgAnnotation* aAnnotation) {
  NS_ENSURE_ARG(aAnnotation);
  nsCString ns, name;
  nsresult rv = aAnnotation->GetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aAnnotation->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  // The key joins namespace and name, so equal local names from different namespaces stay apart.
  ovQualifiedName key(ns, name);
  // Both holders are declared before the lock and so are destroyed after it: the displaced
  // annotation and the stale bag are released with mLock free.
  nsCOMPtr<nsISupports> replaced;
  nsCOMPtr<ovIRelaxNgAnnotationBag> bag;
  ovMutexLock lock(mLock);
  if (!mAnnotations.Put(key.Key(), aAnnotation, &replaced)) return NS_ERROR_FAILURE;
  mBag.swap(bag);
  return NS_OK;
}

nsresult ovRelaxNgAnnotationMap::Get(const nsACString& aNamespace, const nsACString& aLocalName,
                                     ovIRelaxNgAnnotation** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovQualifiedName key(aNamespace, aLocalName);
  nsCOMPtr<nsISupports> found;
  {
    ovMutexLock lock(mLock);
    found = mAnnotations.Get(key.Key());
  }
  if (!found) return NS_ERROR_NOT_AVAILABLE;
  return CallQueryInterface(found, aResult);
}

// Without aInheritedOnly a failure is reported as NS_ERROR_FAILURE; with it the copy just ends
// with NS_OK. Either way earlier copies stay on the target: if the second of three annotations
// fails, the first has been added and the third is not tried.
nsresult ovRelaxNgAnnotationMap::CopyTo(ovIRelaxNgNodeContainer* aTarget, PRBool aInheritedOnly) {
  NS_ENSURE_ARG(aTarget);
  // The snapshot holds references, so the calls to the annotations and to aTarget below need no
  // lock.
  std::vector<nsCOMPtr<ovIRelaxNgAnnotation>> all;
  {
    ovMutexLock lock(mLock);
    mAnnotations.ForEachInOrder([&](const std::string&, nsISupports* aValue) {
      all.push_back(nsCOMPtr<ovIRelaxNgAnnotation>(do_QueryInterface(aValue)));
    });
  }
  for (const nsCOMPtr<ovIRelaxNgAnnotation>& annotation : all) {
    nsCString ns, name, text;
    nsCOMPtr<ovIMutablePropertyBag> attributes;
    if (!annotation || NS_FAILED(annotation->GetNamespace(ns)) || NS_FAILED(annotation->GetName(name)) ||
        NS_FAILED(annotation->GetText(text)) || NS_FAILED(annotation->GetAttributes(getter_AddRefs(attributes))))
      return aInheritedOnly ? NS_OK : NS_ERROR_FAILURE;
    // The copy shares the original's attribute bag, and patterns written inside the original are
    // not carried over.
    nsRefPtr<ovRelaxNgAnnotation> copy = new (std::nothrow) ovRelaxNgAnnotation(ns, name, text, attributes);
    if (!copy) return aInheritedOnly ? NS_OK : NS_ERROR_FAILURE;
    if (aInheritedOnly) {
      nsCString inherit;
      // Only the exact text "true" passes; a missing attribute or a value such as "TRUE" skips
      // this annotation and goes on to the next.
      if (NS_FAILED(copy->GetAttribute(nsCString("inherit"), inherit)) || !inherit.EqualsLiteral("true")) continue;
    }
    if (NS_FAILED(aTarget->AddAnnotation(copy))) return aInheritedOnly ? NS_OK : NS_ERROR_FAILURE;
  }
  return NS_OK;
}

nsresult ovRelaxNgAnnotationMap::GetBag(ovIRelaxNgAnnotationBag** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovMutexLock lock(mLock);
  if (mBag) return nsCOMPtr<ovIRelaxNgAnnotationBag>(mBag).CopyTo(aResult);
  nsRefPtr<ovRelaxNgAnnotationBag> bag = new (std::nothrow) ovRelaxNgAnnotationBag();
  NS_ENSURE_TRUE(bag, NS_ERROR_OUT_OF_MEMORY);
  // The holder is cached before it is filled: a fill that stops leaves it
  // partly filled, as later askers then see it.
  mBag = bag;
  nsCOMPtr<ovIMutablePropertyBag> properties;
  nsresult rv = bag->GetProperties(getter_AddRefs(properties));
  NS_ENSURE_SUCCESS(rv, rv);
  nsresult fill = NS_OK;
  mAnnotations.ForEachInOrder([&](const std::string& aKey, nsISupports* aValue) {
    // The walk cannot be stopped from the callback, so after a failure the remaining calls return
    // at once and the first error is kept.
    if (NS_FAILED(fill)) return;
    nsCOMPtr<ovIRelaxNgAnnotation> annotation = do_QueryInterface(aValue);
    nsCString text;
    if (!annotation || NS_FAILED(annotation->GetText(text))) {
      fill = NS_ERROR_FAILURE;
      return;
    }
    // Each text gets its own variant, stored under the same key that Add used for the annotation.
    nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
    if (!value || NS_FAILED(value->SetAsAUTF8String(text)) ||
        NS_FAILED(properties->SetProperty(nsCString(aKey.c_str()), value)))
      fill = NS_ERROR_FAILURE;
  });
  NS_ENSURE_SUCCESS(fill, fill);
  return nsCOMPtr<ovIRelaxNgAnnotationBag>(mBag).CopyTo(aResult);
}
