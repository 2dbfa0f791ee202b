/*
 * Hands out the type fixed at construction; a context built with a null type answers
 * NS_ERROR_UNEXPECTED instead of a null description.
 */
#include "resource/src/ovResourceCreationContext.h"

#include "ovLog.h"

#define OV_LOG_MODULE "resourcefactory"

NS_IMPL_ISUPPORTS(ovResourceCreationContext, ovIResourceCreationContext)

NS_IMETHODIMP ovResourceCreationContext::GetDescription(nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(mType, NS_ERROR_UNEXPECTED);
  return mType.CopyTo(aResult);
}
