#include "mail/src/ovMailServerService.h"

#include "mail/src/ovMailServerProtocol.h"
#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIMailServerService.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mail"

NS_IMPL_ISUPPORTS(ovMailServerService, ovINetworkService, ovIPacketChannelAcceptor)

NS_IMETHODIMP ovMailServerService::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_ILLEGAL_VALUE);
  nsresult rv;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPrefBranch> branch;
  rv = prefs->GetBranch("ovelandi.", getter_AddRefs(branch));
  NS_ENSURE_SUCCESS(rv, rv);
  char* host = nullptr;
  rv = branch->GetCharPref(OV_MAIL_SMTP_SERVER_PREF, &host);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(host, "smtp_server", NS_ERROR_UNEXPECTED);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Mail server service inited, SMTP server is %s", host);
  ovMutexLock lock(mLock);
  mSmtpHost.Assign(host);
  nsMemory::Free(host);
  mNetworkContext = aNetworkContext;
  return NS_OK;
}

NS_IMETHODIMP ovMailServerService::Shutdown() { return NS_OK; }

NS_IMETHODIMP ovMailServerService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  return OV_RegisterServiceNamespace(context, nsCString(OV_MAIL_NAMESPACE), this, nullptr);
}

NS_IMETHODIMP ovMailServerService::Stop() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  return OV_UnregisterServiceNamespace(context, nsCString(OV_MAIL_NAMESPACE));
}

NS_IMETHODIMP ovMailServerService::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral(OV_MAIL_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovMailServerService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aResult", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  *aResult = nullptr;
  if (mNetworkContext) return mNetworkContext.CopyTo(aResult);
  return NS_OK;
}

NS_IMETHODIMP ovMailServerService::AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString&) {
  NS_ENSURE_TRUE_LOGGED(aChannel, "channel", NS_ERROR_NULL_POINTER);
  nsCString peer;
  nsresult rv = aChannel->GetPeerId(peer);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Reading the channel's peer failed with 0x%08x", unsigned(rv));
    return rv;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Accepted channel from %s", peer.get());
  nsCString host;
  {
    ovMutexLock lock(mLock);
    host = mSmtpHost;
  }
  nsRefPtr<ovMailServerProtocol> protocol = new (std::nothrow) ovMailServerProtocol();
  NS_ENSURE_TRUE_LOGGED(protocol, "protocol", NS_ERROR_OUT_OF_MEMORY);
  // The channel holds the protocol from here on.
  return protocol->Init(host, aChannel);
}
