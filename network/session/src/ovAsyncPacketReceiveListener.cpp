/*
 * Passes packets and channel closures on to a target listener on a chosen thread. Init finds that
 * thread's event queue; each later call posts a function to it and returns without waiting for the
 * target. The target's result therefore goes into the packet's acknowledgement instead of back to
 * the caller.
 */
#include "network/session/src/ovAsyncPacketReceiveListener.h"

#include "network/core/src/ovPostedFunction.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovIPacketSender.h"
#include "ovIPeerIdentification.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "xml_session"

NS_IMPL_ISUPPORTS(ovAsyncPacketReceiveListener, ovIAsyncPacketReceiveListener, ovIPacketChannelListener,
                  ovIPacketReceiveListener)

NS_IMETHODIMP ovAsyncPacketReceiveListener::Init(ovIPacketReceiveListener* aTarget, PRThread* aThread) {
  NS_ENSURE_TRUE(aTarget, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(aThread, NS_ERROR_NULL_POINTER);
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = service->GetThreadEventQueue(aThread, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(queue, NS_ERROR_NOT_AVAILABLE);
  // Stored only after every step has succeeded, so a failed first Init leaves the other methods
  // answering NS_ERROR_NOT_INITIALIZED.
  mQueue = queue;
  mTarget = aTarget;
  return NS_OK;
}

NS_IMETHODIMP ovAsyncPacketReceiveListener::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                             ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE(mQueue && mTarget, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIPacketSender> session = aSession;
  nsCOMPtr<ovIXmlPacket> packet = aPacket;
  nsCOMPtr<ovIPeerIdentification> peer = aPeer;
  // The captured references keep this listener and the arguments alive until the posted function
  // has run.
  nsCOMPtr<ovIAsyncPacketReceiveListener> self = this;
  nsresult rv = OV_PostFunction(mQueue, [self, session, packet, peer] {
    auto* listener = static_cast<ovAsyncPacketReceiveListener*>(self.get());
    // Someone on the way consumed it already: not handled twice, not acknowledged twice.
    PRBool sent = PR_FALSE;
    packet->GetIsSent(&sent);
    if (sent) return;
    nsresult result = listener->mTarget->OnPacketReceived(session, packet, peer);
    // The result is known only here, on the target's thread, long after the caller got its return
    // value.
    packet->CreateAckPacket(result);
  });
  NS_ENSURE_SUCCESS(rv, rv);
  // A distinct success code: the packet is queued, and its outcome is not known yet.
  return OV_SUCCESS_PACKET_POSTED;
}

NS_IMETHODIMP ovAsyncPacketReceiveListener::OnChannelClosed(nsISupports* aChannel, nsresult aStatus) {
  NS_ENSURE_TRUE(mQueue && mTarget, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsISupports> channel = aChannel;
  nsCOMPtr<ovIAsyncPacketReceiveListener> self = this;
  nsresult rv = OV_PostFunction(mQueue, [self, channel, aStatus] {
    auto* listener = static_cast<ovAsyncPacketReceiveListener*>(self.get());
    nsCOMPtr<ovIPacketChannelListener> target = do_QueryInterface(listener->mTarget);
    // The target need not listen for closures; without that interface the event is dropped.
    if (!target) return;
    target->OnChannelClosed(channel, aStatus);
  });
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
