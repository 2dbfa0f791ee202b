/*
 * Answers the type, file and MIME type held for a resource being created, and gathers local
 * information in mKept until TakeLocalInfo hands it over.
 */
#include "file/src/ovFileCreationContext.h"

#define OV_LOG_MODULE "file"

NS_IMPL_ISUPPORTS(ovFileCreationContext, ovIFileCreationContext, ovIResourceCreationContext, ovILocalInfoCollector)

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

nsresult ovFileCreationContext::KeepLocalInfo(ovIResource* aInfo) {
  NS_ENSURE_ARG(aInfo);
  // The failure tells the caller that the information was not taken and is still its own to store.
  if (!mCollects) return NS_ERROR_NOT_AVAILABLE;
  mKept.emplace_back(aInfo);
  return NS_OK;
}

std::vector<nsCOMPtr<ovIResource>> ovFileCreationContext::TakeLocalInfo() {
  std::vector<nsCOMPtr<ovIResource>> kept;
  // The swap empties mKept, so a second call returns nothing twice.
  kept.swap(mKept);
  return kept;
}
