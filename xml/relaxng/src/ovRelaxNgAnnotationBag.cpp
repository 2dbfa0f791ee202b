/*
 * Creates the property bag on the first request and hands the same one to later callers; after a
 * failed creation the next call tries again.
 */
#include "xml/relaxng/src/ovRelaxNgAnnotationBag.h"

#include "nsComponentManagerUtils.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovRelaxNgAnnotationBag, ovIRelaxNgAnnotationBag)

NS_IMETHODIMP ovRelaxNgAnnotationBag::GetProperties(ovIMutablePropertyBag** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  if (!mProperties) {
    nsresult rv = NS_OK;
    mProperties = do_CreateInstance(OV_MUTABLEPROPERTYBAG_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return nsCOMPtr<ovIMutablePropertyBag>(mProperties).CopyTo(aResult);
}
