#include "operator/ovRegistrarService.h"

#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "registrar"

NS_IMPL_ISUPPORTS1(ovRegistrarService, nsISupports)

nsresult ovRegistrarService::Start(ovINetworkContext* aContext, ovIProtocolServer* aServer) {
  NS_ENSURE_ARG_POINTER(aContext);
  NS_ENSURE_ARG_POINTER(aServer);
  mContext = aContext;
  // The registrar's binary-packet handlers register with aServer here.
  return NS_OK;
}

nsresult ovRegistrarService::Stop() {
  mContext = nullptr;
  return NS_OK;
}
