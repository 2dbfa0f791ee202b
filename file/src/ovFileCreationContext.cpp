#include "file/src/ovFileCreationContext.h"

#define OV_LOG_MODULE "file"

NS_IMPL_ISUPPORTS(ovFileCreationContext, ovIFileCreationContext, ovIResourceCreationContext)

NS_IMETHODIMP ovFileCreationContext::GetDescription(nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!mType) return NS_ERROR_UNEXPECTED;
  return mType.CopyTo(aResult);
}

NS_IMETHODIMP ovFileCreationContext::GetFile(nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!mFile) return NS_ERROR_UNEXPECTED;
  return mFile.CopyTo(aResult);
}

NS_IMETHODIMP ovFileCreationContext::GetMIMEType(nsACString& aResult) {
  aResult.Assign(mMIMEType);
  return NS_OK;
}
