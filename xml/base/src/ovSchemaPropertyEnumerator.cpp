/*
 * Walks the element declarations of a complex type or model group one at a time, bases first.
 * SetComplexType or SetModelGroup binds the walk; HasMoreElements then does the moving and GetNext
 * only hands out the declaration it stopped at, so an extra HasMoreElements skips one. A base or
 * inner group is walked by the enumerator in mNested, to which calls are passed on until it runs
 * dry. With flags of 0 simple elements are returned and complex ones go to the listeners; with
 * other flags only complex ones are returned.
 */
#include "xml/base/src/ovSchemaPropertyEnumerator.h"

#include <algorithm>
#include <new>

#include "xml/base/src/ovSchemaKeyEnumerator.h"
#include "xml/base/src/ovXmlSchemaUtils.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovSchemaPropertyEnumerator, ovISchemaPropertyEnumerator, nsISimpleEnumerator)

namespace {

// Compares plain pointers, so path and object must both come from ovXmlSchemaUtils::Identity. The
// path holds no references.
bool OnPath(const std::vector<nsISupports*>& aPath, nsISupports* aObject) {
  return std::find(aPath.begin(), aPath.end(), aObject) != aPath.end();
}

}  // namespace

// The path is copied, not shared, so what a nested walk adds is gone when it ends. A group used
// twice side by side is therefore walked twice; only one inside itself is refused.
nsRefPtr<ovSchemaPropertyEnumerator> ovSchemaPropertyEnumerator::MakeNested() {
  nsRefPtr<ovSchemaPropertyEnumerator> nested = new (std::nothrow) ovSchemaPropertyEnumerator();
  if (!nested) return nested;
  nested->mFlags = mFlags;
  nested->mListeners = mListeners;
  nested->mPath = mPath;
  return nested;
}

NS_IMETHODIMP ovSchemaPropertyEnumerator::SetComplexType(nsISchemaComplexType* aType) {
  NS_ENSURE_ARG(aType);
  nsISupports* identity = ovXmlSchemaUtils::Identity(aType);
  // A base chain that leads back into itself.
  NS_ENSURE_TRUE(!OnPath(mPath, identity), NS_ERROR_FAILURE);
  // Group and base are both read before a member changes, so a getter that fails leaves the
  // enumerator as it was.
  nsCOMPtr<nsISchemaModelGroup> group;
  nsresult rv = aType->GetModelGroup(getter_AddRefs(group));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISchemaType> base;
  rv = aType->GetBaseType(getter_AddRefs(base));
  if (NS_FAILED(rv)) return rv;

  mComplexType = aType;
  mModelGroup = group;
  mIndex = 0;
  mNested = nullptr;
  mCurrent = nullptr;
  // Neither setter clears the path: binding again to a type already on it fails.
  mPath.push_back(identity);
  if (group) mPath.push_back(ovXmlSchemaUtils::Identity(group));
  if (!base) return NS_OK;

  nsCOMPtr<nsISchemaComplexType> complexBase = do_QueryInterface(base, &rv);
  if (NS_FAILED(rv)) return rv;
  nsRefPtr<ovSchemaPropertyEnumerator> nested = MakeNested();
  NS_ENSURE_TRUE(nested, NS_ERROR_OUT_OF_MEMORY);
  // The nested call sets up its own base in turn, so the whole chain is checked before the first
  // element. For C based on B based on A, C holds B and B holds A, and the declarations come out
  // as A's, B's, then C's.
  rv = nested->SetComplexType(complexBase);
  if (NS_FAILED(rv)) return rv;
  mNested = nested;
  return NS_OK;
}

NS_IMETHODIMP ovSchemaPropertyEnumerator::SetModelGroup(nsISchemaModelGroup* aGroup) {
  NS_ENSURE_ARG(aGroup);
  mComplexType = nullptr;
  mModelGroup = aGroup;
  mIndex = 0;
  mNested = nullptr;
  mCurrent = nullptr;
  mPath.push_back(ovXmlSchemaUtils::Identity(aGroup));
  return NS_OK;
}

nsresult ovSchemaPropertyEnumerator::EnterModelGroup(nsISchemaModelGroup* aGroup) {
  // A group that contains itself, directly or through others.
  NS_ENSURE_TRUE(!OnPath(mPath, ovXmlSchemaUtils::Identity(aGroup)), NS_ERROR_FAILURE);
  nsRefPtr<ovSchemaPropertyEnumerator> nested = MakeNested();
  NS_ENSURE_TRUE(nested, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = nested->SetModelGroup(aGroup);
  if (NS_FAILED(rv)) return rv;
  mNested = nested;
  return NS_OK;
}

NS_IMETHODIMP ovSchemaPropertyEnumerator::HasMoreElements(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  NS_ENSURE_TRUE(mModelGroup || mNested, NS_ERROR_FAILURE);
  PRUint32 count = 0;
  if (mModelGroup) {
    nsresult rv = mModelGroup->GetParticleCount(&count);
    if (NS_FAILED(rv)) return rv;
  }
  for (;;) {
    if (mNested) {
      PRBool more = PR_FALSE;
      nsresult rv = mNested->HasMoreElements(&more);
      if (NS_FAILED(rv)) return rv;
      if (more) {
        *aResult = PR_TRUE;
        return NS_OK;
      }
      mNested = nullptr;
    }
    // Without a group of its own the type leaves count at 0, so this return also keeps a null
    // mModelGroup from being used below.
    if (mIndex >= count) return NS_OK;

    nsCOMPtr<nsISchemaParticle> particle;
    nsresult rv = mModelGroup->GetParticle(mIndex++, getter_AddRefs(particle));
    if (NS_FAILED(rv)) return rv;
    if (nsCOMPtr<nsISchemaModelGroup> group = do_QueryInterface(particle)) {
      rv = EnterModelGroup(group);
      if (NS_FAILED(rv)) return rv;
      continue;
    }
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(particle, &rv);
    if (NS_FAILED(rv)) return rv;  // a wildcard
    mCurrent = element;
    nsCOMPtr<nsISchemaType> type;
    rv = element->GetType(getter_AddRefs(type));
    if (NS_FAILED(rv)) return rv;
    PRUint16 kind = 0;
    if (type && NS_FAILED(type->GetSchemaType(&kind))) kind = 0;
    if (kind == nsISchemaType::SCHEMA_TYPE_SIMPLE && mFlags == 0) {
      *aResult = PR_TRUE;
      return NS_OK;
    }
    if (kind == nsISchemaType::SCHEMA_TYPE_COMPLEX) {
      if (mFlags != 0) {
        *aResult = PR_TRUE;
        return NS_OK;
      }
      // A copy, so a listener may add or remove listeners from AppendChild without upsetting this
      // loop.
      Listeners listeners = mListeners;
      for (const auto& listener : listeners) listener->AppendChild(element);
    }
  }
}

NS_IMETHODIMP ovSchemaPropertyEnumerator::GetNext(nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (mNested) return mNested->GetNext(aResult);
  NS_ENSURE_TRUE(mCurrent, NS_ERROR_FAILURE);
  return CallQueryInterface(mCurrent.get(), aResult);
}

NS_IMETHODIMP ovSchemaPropertyEnumerator::GetFlags(PRInt32* aFlags) {
  NS_ENSURE_ARG_POINTER(aFlags);
  *aFlags = mFlags;
  return NS_OK;
}

NS_IMETHODIMP ovSchemaPropertyEnumerator::SetFlags(PRInt32 aFlags) {
  mFlags = aFlags;
  if (mNested) mNested->SetFlags(aFlags);
  return NS_OK;
}

NS_IMETHODIMP ovSchemaPropertyEnumerator::GetKeyEnumerator(nsIUTF8StringEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<nsIUTF8StringEnumerator> keys = new (std::nothrow) ovSchemaKeyEnumerator(this);
  NS_ENSURE_TRUE(keys, NS_ERROR_OUT_OF_MEMORY);
  *aResult = keys.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovSchemaPropertyEnumerator::GetComplexType(nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // During a base's walk the answer is that base; a nested group's enumerator has no type, so
  // inside one it is null.
  if (mNested) return mNested->GetComplexType(aResult);
  *aResult = nsCOMPtr<nsISchemaComplexType>(mComplexType).forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovSchemaPropertyEnumerator::AddListener(ovISchemaChildListener* aListener) {
  NS_ENSURE_ARG(aListener);
  mListeners.emplace_back(aListener);
  if (mNested) mNested->AddListener(aListener);
  return NS_OK;
}

NS_IMETHODIMP ovSchemaPropertyEnumerator::RemoveListener(ovISchemaChildListener* aListener) {
  // Only the first match goes, so a listener added twice must be removed twice.
  auto found = std::find(mListeners.begin(), mListeners.end(), aListener);
  if (found == mListeners.end()) return NS_ERROR_NOT_AVAILABLE;
  mListeners.erase(found);
  if (mNested) mNested->RemoveListener(aListener);
  return NS_OK;
}
