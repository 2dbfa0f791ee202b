/*
 * Wraps a payload in a signed envelope and sends a copy to each recipient, with the hub as the
 * fallback road. SendPacket calls GetReady for the context, credentials and hub session, builds
 * and signs one envelope, then loops over mRecipients: a Datagram first tries
 * ovMulticastDeliverer::SendDirect, while an Offline envelope goes straight to the hub. Recipients
 * are kept between sends, so a second SendPacket reaches the same ones again. With no recipients,
 * a send that gets through these steps succeeds without anything leaving.
 */
#include "network/session/src/ovMulticastSender.h"

#include <new>

#include "network/session/src/ovMulticastDeliverer.h"
#include "network/session/src/ovPacketChannelService.h"
#include "network/session/src/ovXmlPacket.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovISessionService.h"
#include "ovIUserCredentials.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovIXmlPacketSigner.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "xml_multicast"

namespace {

// Reports an envelope's status to the caller with the payload in its place.
class PayloadStatus final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  PayloadStatus(ovIPacketStatusListener* aListener, ovIXmlPacket* aPayload)
      : mListener(aListener), mPayload(aPayload) {}
  // The envelope is left out of the call, as the caller knows only the payload it passed in.
  NS_IMETHOD OnPacketStatus(ovIPacketSender* aSender, ovIXmlPacket*, nsresult aStatus) override {
    return mListener->OnPacketStatus(aSender, mPayload, aStatus);
  }

 private:
  ~PayloadStatus() = default;
  nsCOMPtr<ovIPacketStatusListener> mListener;
  nsCOMPtr<ovIXmlPacket> mPayload;
};
NS_IMPL_ISUPPORTS(PayloadStatus, ovIPacketStatusListener)

}  // namespace

NS_IMPL_ISUPPORTS(ovMulticastSender, ovIMulticastSender, ovIPacketSender)

NS_IMETHODIMP ovMulticastSender::SetTimeout(PRUint32) { return NS_OK; }

NS_IMETHODIMP ovMulticastSender::SetOfflineHub(const nsACString& aIdentity) {
  // The cached session belongs to the old hub; dropping it makes the next GetReady fetch one for
  // the new identity. Setting the same hub again keeps it.
  if (!mOfflineHub.Equals(aIdentity)) mHubSession = nullptr;
  mOfflineHub.Assign(aIdentity);
  return NS_OK;
}

// Duplicates are not filtered: a peer added twice is sent two copies.
NS_IMETHODIMP ovMulticastSender::AddRecipient(const nsACString& aPeerId) {
  mRecipients.emplace_back(aPeerId.BeginReading(), aPeerId.Length());
  return NS_OK;
}

// Fills in only what is missing, so later sends reuse what was found, but asks for the run state
// every time, as it can change between sends.
nsresult ovMulticastSender::GetReady() {
  nsresult rv = NS_OK;
  if (!mContext) {
    mContext = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  PRInt32 state = 0;
  rv = mContext->GetRunState(&state);
  NS_ENSURE_SUCCESS(rv, rv);
  if (state == 2) return OV_ERROR_NETWORK_CLOSING;
  if (!mCredentials) {
    mCredentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // An empty name stands for the default hub and has to be replaced before GetSession uses it.
  if (mOfflineHub.IsEmpty()) mOfflineHub.AssignLiteral(OV_OFFLINE_HUB_IDENTITY);
  if (!mHubSession) {
    nsCOMPtr<ovISessionService> sessions = do_GetInterface(mContext, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(sessions, "sessions", NS_ERROR_NOT_AVAILABLE);
    rv = sessions->GetSession(mOfflineHub, getter_AddRefs(mHubSession));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(mHubSession, "hub session", NS_ERROR_NOT_AVAILABLE);
  }
  return NS_OK;
}

NS_IMETHODIMP ovMulticastSender::SendPacket(ovIXmlPacket* aPayload, ovIPacketStatusListener* aListener,
                                            PRUint32 aFlags) {
  NS_ENSURE_TRUE_LOGGED(aPayload, "aPacket", NS_ERROR_INVALID_ARG);
  nsresult rv = GetReady();
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Multicast sender is not ready, result=0x%08x",
                   static_cast<unsigned>(rv));
    return rv;
  }
  const bool offline = (aFlags & OV_MULTICAST_OFFLINE_FLAG) != 0;
  // The Offline flag shares the argument with the reliability, so it is masked out before the rest
  // goes to the hub session.
  const PRUint32 hubReliability = aFlags & ~OV_MULTICAST_OFFLINE_FLAG;

  nsCOMPtr<ovXmlPacket> envelope = new (std::nothrow) ovXmlPacket();
  NS_ENSURE_TRUE_LOGGED(envelope, "envelope", NS_ERROR_OUT_OF_MEMORY);
  rv = envelope->Init(nsCString(OV_MULTICAST_NAMESPACE),
                      nsCString(offline ? OV_MULTICAST_OFFLINE : OV_MULTICAST_DATAGRAM));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlChildList> children;
  rv = envelope->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(children, "children", NS_ERROR_FAILURE);
  rv = children->Add(aPayload);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = envelope->SetCargo(aPayload);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacketSigner> signer = do_CreateInstance(OV_XMLPACKETSIGNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Signed once, before the loop: the recipient is written into each copy later and is not covered
  // by the signature, so one signature serves them all.
  rv = signer->SignPacket(aPayload, envelope);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIPacketStatusListener> wrapper;
  if (aListener) {
    wrapper = new (std::nothrow) PayloadStatus(aListener, aPayload);
    NS_ENSURE_TRUE_LOGGED(wrapper, "wrapper", NS_ERROR_OUT_OF_MEMORY);
  }
  nsCString userId;
  mCredentials->GetUserId(userId);
  // Each recipient gets its own copy: a session may serialise a packet
  // after SendPacket returns and keeps its acknowledgement state in it, so
  // one object rewritten per recipient would leave with the last To.
  for (const std::string& recipient : mRecipients) {
    nsCOMPtr<ovIXmlPacket> copy;
    rv = envelope->Clone(getter_AddRefs(copy));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = copy->SetCargo(aPayload);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = ovPacketChannelService::WriteText(copy, OV_MULTICAST_TO, nsCString(recipient.c_str()));
    NS_ENSURE_SUCCESS(rv, rv);
    if (!offline) {
      nsCOMPtr<ovMulticastDeliverer> direct = new (std::nothrow) ovMulticastDeliverer(mContext, copy, userId);
      NS_ENSURE_TRUE_LOGGED(direct, "deliverer", NS_ERROR_OUT_OF_MEMORY);
      // A direct send that succeeds ends this recipient's turn; any failure falls through to the
      // hub.
      if (NS_SUCCEEDED(direct->SendDirect())) continue;
    }
    rv = mHubSession->SendPacket(copy, wrapper, hubReliability);
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Envelope for %s failed to send, result=0x%08x", recipient.c_str(),
                     static_cast<unsigned>(rv));
      // Stops at the first hub failure: with recipients A, B and C, a failure for B leaves A's
      // copy sent and C untried, and calling again sends to A once more.
      return rv;
    }
  }
  return NS_OK;
}
