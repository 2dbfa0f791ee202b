#include "p2p/tcp/relay/ovRelayServerService.h"

#include <cstring>
#include <new>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "ovINetworkContext.h"
#include "ovISocketTransport.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/relay/ovRelayServerProtocol.h"

#define OV_LOG_MODULE "relay_server"

PRUint32 OV_RecognizeSignature(const char* aBytes, PRUint32 aLength, const char* aSignature) {
  const size_t length = strlen(aSignature);
  // Bytes that already differ are refused however few, or a short
  // stranger would wait on the shared port for ever.
  const size_t compared = aLength < length ? aLength : length;
  if (compared && (!aBytes || memcmp(aBytes, aSignature, compared) != 0)) return OV_PROTOCOL_REFUSE;
  return compared < length ? OV_PROTOCOL_NEED_MORE : OV_PROTOCOL_ACCEPT;
}

NS_IMPL_ISUPPORTS(ovRelayServerService, ovIRelayServerService, ovIProtocolServerListener, ovIRelayTieCounter)

ovRelayServerService::ovRelayServerService() {
  mRelays = do_CreateInstance(OV_REFERENCEINDICATOR_CONTRACTID);
  mBinds = do_CreateInstance(OV_REFERENCEINDICATOR_CONTRACTID);
}

NS_IMETHODIMP ovRelayServerService::GetReferenceCount(PRUint32* aCount) { return GetRelayCount(aCount); }

NS_IMETHODIMP ovRelayServerService::GetRelayCount(PRUint32* aCount) {
  NS_ENSURE_TRUE(aCount, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mRelays, NS_ERROR_NOT_AVAILABLE);
  return mRelays->GetReferenceCount(aCount);
}

NS_IMETHODIMP ovRelayServerService::GetBoundUserCount(PRUint32* aCount) {
  NS_ENSURE_TRUE(aCount, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mBinds, NS_ERROR_NOT_AVAILABLE);
  return mBinds->GetReferenceCount(aCount);
}

NS_IMETHODIMP ovRelayServerService::GetTieCount(PRInt32* aCount) {
  NS_ENSURE_TRUE(aCount, NS_ERROR_INVALID_ARG);
  PRUint32 count = 0;
  nsresult rv = GetBoundUserCount(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  *aCount = PRInt32(count);
  return NS_OK;
}

nsresult ovRelayServerService::TakeRelayReference(nsISupports** aReference) {
  NS_ENSURE_TRUE(mRelays, NS_ERROR_NOT_AVAILABLE);
  return mRelays->GetReference(aReference);
}

nsresult ovRelayServerService::TakeBindReference(nsISupports** aReference) {
  NS_ENSURE_TRUE(mBinds, NS_ERROR_NOT_AVAILABLE);
  return mBinds->GetReference(aReference);
}

NS_IMETHODIMP ovRelayServerService::Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) {
  NS_ENSURE_TRUE(aVerdict, NS_ERROR_INVALID_ARG);
  *aVerdict = OV_RecognizeSignature(aBytes, aLength, OV_RELAY_SERVER_SIGNATURE);
  return NS_OK;
}

NS_IMETHODIMP ovRelayServerService::Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) {
  NS_ENSURE_TRUE(aServer && aSocketWrapper, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context;
  nsresult rv = aServer->GetNetworkContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISocketTransport> transport;
  rv = OV_RelayAttachTransport(context, aSocketWrapper, getter_AddRefs(transport));
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovRelayServerProtocol> protocol = new (std::nothrow) ovRelayServerProtocol(this);
  NS_ENSURE_TRUE_LOGGED(protocol, "protocol", NS_ERROR_OUT_OF_MEMORY);
  rv = protocol->StartRequestLeg(context, transport);
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Relay server channel not started, result 0x%08x", unsigned(rv));
  return NS_OK;
}

NS_IMETHODIMP ovRelayServerService::GetProtocolName(nsACString& aName) {
  aName.AssignLiteral("relayserver");
  return NS_OK;
}
