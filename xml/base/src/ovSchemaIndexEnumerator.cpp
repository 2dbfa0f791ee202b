/*
 * Steps through the property list of a shared type index, giving out declarations or their names.
 * HasMoreElements does the moving and GetNext only reads the current place, so the two must be
 * called in turn; both interfaces share that one place.
 */
#include "xml/base/src/ovSchemaIndexEnumerator.h"

#include <utility>

#include "xml/base/src/ovSchemaTypeIndex.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovSchemaIndexEnumerator, nsISimpleEnumerator, nsIUTF8StringEnumerator)

ovSchemaIndexEnumerator::ovSchemaIndexEnumerator(std::shared_ptr<const ovSchemaTypeIndex> aIndex)
    : mIndex(std::move(aIndex)) {}

NS_IMETHODIMP ovSchemaIndexEnumerator::HasMoreElements(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  if (mNext < mIndex->Properties().size()) {
    // With two properties, calling this twice before GetNext skips the first one.
    mCurrent = mNext++;
    *aResult = PR_TRUE;
    return NS_OK;
  }
  // The end may be a failure recorded in the index, not just a plain "no more".
  return mIndex->PropertiesEnd();
}

NS_IMETHODIMP ovSchemaIndexEnumerator::GetNext(nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Fails before the first HasMoreElements, while mCurrent is still SIZE_MAX.
  NS_ENSURE_TRUE(mCurrent < mIndex->Properties().size(), NS_ERROR_FAILURE);
  return CallQueryInterface(mIndex->Properties()[mCurrent].mElement.get(), aResult);
}

NS_IMETHODIMP ovSchemaIndexEnumerator::HasMore(PRBool* aResult) { return HasMoreElements(aResult); }

NS_IMETHODIMP ovSchemaIndexEnumerator::GetNext(nsACString& aResult) {
  NS_ENSURE_TRUE(mCurrent < mIndex->Properties().size(), NS_ERROR_FAILURE);
  const ovSchemaTypeIndex::Property& property = mIndex->Properties()[mCurrent];
  if (NS_FAILED(property.mNameRv)) return property.mNameRv;
  aResult.Assign(property.mName);
  return NS_OK;
}
