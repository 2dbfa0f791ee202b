/*
 * Takes one envelope to its recipient in at most two tries. Deliver first calls SendDirect, and on
 * any failure asks for the recipient's host information with itself as listener; OnAsyncResult
 * then passes the answer to SendToServer and acknowledges the received envelope with what that
 * returned. SendDirect and Deliver both read the text under OV_MULTICAST_TO, so it must be set
 * before either call. A caller that wants no second try uses SendDirect alone.
 */
#include "network/session/src/ovMulticastDeliverer.h"

#include <cstring>

#include "network/session/src/ovPacketChannelService.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIMulticastSender.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "ovIXmlPacket.h"

#define OV_LOG_MODULE "xml_multicast"

namespace {
// Must equal the operation name the host information service passes back, or OnAsyncResult ignores
// the answer and the envelope is never acknowledged.
const char kHostInfoOperation[] = "ovIHostInfoService.getHostInfoStructure";
}  // namespace

NS_IMPL_ISUPPORTS(ovMulticastDeliverer, ovIOperationListener)

ovMulticastDeliverer::ovMulticastDeliverer(ovINetworkContext* aContext, ovIXmlPacket* aEnvelope,
                                           const nsACString& aUserId, ovIXmlPacket* aReceived)
    : mContext(aContext), mEnvelope(aEnvelope), mReceived(aReceived), mUserId(aUserId) {}

nsresult ovMulticastDeliverer::SendDirect() {
  nsCString to;
  nsresult rv = ovPacketChannelService::ReadText(mEnvelope, OV_MULTICAST_TO, to);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(mContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(sessions, "sessions", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovISession> session;
  rv = sessions->FindSession(to, getter_AddRefs(session));
  // A failed lookup and a missing session become one error, as the callers react to any failure
  // alike, by taking another road.
  if (NS_FAILED(rv) || !session) return NS_ERROR_NOT_AVAILABLE;
  return session->SendPacket(mEnvelope, nullptr, 0);
}

nsresult ovMulticastDeliverer::Deliver() {
  if (NS_SUCCEEDED(SendDirect())) return NS_OK;
  nsCString to;
  // An envelope whose recipient cannot be read fails SendDirect too, and stops here with its error
  // before a query goes out.
  nsresult rv = ovPacketChannelService::ReadText(mEnvelope, OV_MULTICAST_TO, to);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hosts->GetHostInfoStructure(to.get(), this);
  NS_ENSURE_SUCCESS(rv, rv);
  return OV_SUCCESS_PACKET_POSTED;
}

NS_IMETHODIMP ovMulticastDeliverer::OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aOperation,
                                                  nsresult aStatus) {
  if (!aOperation || std::strcmp(aOperation, kHostInfoOperation) != 0) return NS_OK;
  nsCOMPtr<ovIHostInfoStructure> info = do_QueryInterface(aResult);
  // A null or unsuitable result leaves info null, which SendToServer turns into a failure. The
  // outcome travels in the acknowledgement, while this method answers NS_OK.
  nsresult outcome = SendToServer(info, aStatus);
  // The sender learns whether the envelope went on, not only that it came.
  nsCOMPtr<ovIXmlPacket> received = std::move(mReceived);
  if (received) received->CreateAckPacket(outcome);
  return NS_OK;
}

nsresult ovMulticastDeliverer::SendToServer(ovIHostInfoStructure* aInfo, nsresult aStatus) {
  if (NS_FAILED(aStatus) || !aInfo) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "No host information for the recipient, envelope dropped, result=0x%08x",
                   static_cast<unsigned>(aStatus));
    // aStatus is only logged: a success status without an object also ends here, and returning it
    // would acknowledge a dropped envelope as sent.
    return OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE;
  }
  nsCString server;
  nsresult rv = aInfo->GetRandevueServer(server);
  NS_ENSURE_SUCCESS(rv, rv);
  // This node cannot reach the recipient any better than it just did.
  if (server.IsEmpty() || server.Equals(mUserId)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No road on for the recipient, envelope dropped");
    return OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE;
  }
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(mContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(sessions, "sessions", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovISession> session;
  rv = sessions->GetSession(server, getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(session, "session", NS_ERROR_NOT_AVAILABLE);
  return session->SendPacket(mEnvelope, nullptr, 0);
}
