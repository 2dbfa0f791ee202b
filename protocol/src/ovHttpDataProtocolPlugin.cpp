/*
 * Serves HTTP downloads to the registrar: an append is reported to its listener before the call
 * returns, the other answers are constants, and CreateProtocolInstance makes the object that does
 * the transfer.
 */
#include "ovHttpDataProtocolPlugin.h"

#include <new>

#include "ovIOperationListener.h"
#include "ovIResource.h"
#include "ovLog.h"
#include "protocol/src/ovHttpDataTransferProtocol.h"

#define OV_LOG_MODULE "http_download"

NS_IMPL_ISUPPORTS1(ovHttpDataProtocolPlugin, ovIDataProtocolPlugin)

NS_IMETHODIMP ovHttpDataProtocolPlugin::appendProtocolInformation(ovIResource* aResource,
                                                                  ovIOperationListener* aListener) {
  NS_ENSURE_ARG_POINTER(aListener);
  // The listener runs inside this call, so a caller must be ready for the report before the method
  // returns and must not hold a lock the listener takes.
  aListener->OnAsyncResult(aResource, nullptr, OV_DATAPROTOCOLPLUGIN_APPEND_OPERATION, NS_OK);
  return NS_OK;
}

NS_IMETHODIMP ovHttpDataProtocolPlugin::RemoveProtocolInformation(ovIResource*) { return NS_OK; }

NS_IMETHODIMP ovHttpDataProtocolPlugin::GetAvailability(ovIResource*, PRInt32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = OV_AVAILABILITY_USABLE;
  return NS_OK;
}

NS_IMETHODIMP ovHttpDataProtocolPlugin::HasProtocolInformation(ovIResource*, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovHttpDataProtocolPlugin::CreateProtocolInstance(ovIResource*, ovIDataTransferProtocol** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  // The resource is not used here: the caller receives the reference and has to call Init with the
  // resource before the object can download.
  nsCOMPtr<ovIDataTransferProtocol> protocol = new (std::nothrow) ovHttpDataTransferProtocol();
  NS_ENSURE_TRUE(protocol, NS_ERROR_OUT_OF_MEMORY);
  *aResult = protocol.forget().take();
  return NS_OK;
}
