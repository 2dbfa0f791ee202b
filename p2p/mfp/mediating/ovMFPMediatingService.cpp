/*
 * Serves both ends of mediation: it takes in connections that begin with the mediation signature,
 * opens outgoing conversations, and passes forwarded hellos to the MFP service. An incoming
 * connection goes through Recognize and then Accept, which wraps the socket in a transport and
 * gives it to a new conversation with this service as its listener. That conversation reports back
 * through OnHelloRecieved and OnFinished, and the latter takes it out of mAccepted. Conversations
 * begun by Mediate report to the caller's listener instead and never enter that list.
 */
#include "p2p/mfp/mediating/ovMFPMediatingService.h"

#include <prmem.h>
#include <prnetdb.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoStructure.h"
#include "ovIMFPService.h"
#include "ovINetworkContext.h"
#include "ovISocketTransport.h"
#include "ovISocketWrapper.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "p2p/mfp/mediating/ovMFPMediatingProtocol.h"

#define OV_LOG_MODULE "mfpmediating"

NS_IMPL_ISUPPORTS(ovMFPMediatingService, ovIMFPMediatingService, ovIProtocolServerListener, ovIMFPMediatingListener)

size_t ovMFPMediatingService::AcceptedCount() {
  ovMutexLock lock(mLock);
  return mAccepted.size();
}

// Matches by pointer and returns false for a conversation that is not in the list, so dropping the
// same one twice does no harm. Locals are destroyed in reverse order, so dropped must stay
// declared before lock.
bool ovMFPMediatingService::DropAccepted(ovIMFPMediatingProtocol* aProtocol) {
  nsCOMPtr<ovIMFPMediatingProtocol> dropped;
  ovMutexLock lock(mLock);
  auto found = std::find_if(mAccepted.begin(), mAccepted.end(),
                            [aProtocol](const nsCOMPtr<ovIMFPMediatingProtocol>& aKept) { return aKept == aProtocol; });
  if (found == mAccepted.end()) return false;
  // Released after the lock: the last reference may go with it.
  dropped.swap(*found);
  mAccepted.erase(found);
  return true;
}

// The length is tested before the pointer, so a null aBytes is accepted while too few bytes have
// come in. A short prefix asks for more even when it already differs from the signature; only a
// full-length comparison refuses.
NS_IMETHODIMP ovMFPMediatingService::Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) {
  NS_ENSURE_TRUE_LOGGED(aVerdict, "aVerdict", NS_ERROR_NULL_POINTER);
  if (aLength < OV_MFP_MEDIATION_SIGNATURE_LENGTH) {
    *aVerdict = OV_PROTOCOL_NEED_MORE;
    return NS_OK;
  }
  NS_ENSURE_TRUE_LOGGED(aBytes, "aBytes", NS_ERROR_NULL_POINTER);
  *aVerdict = memcmp(aBytes, OV_MFP_MEDIATION_SIGNATURE, OV_MFP_MEDIATION_SIGNATURE_LENGTH) == 0 ? OV_PROTOCOL_ACCEPT
                                                                                                 : OV_PROTOCOL_REFUSE;
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingService::GetProtocolName(nsACString& aName) {
  aName.Assign("MFP mediating");
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingService::Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) {
  NS_ENSURE_TRUE_LOGGED(aServer, "protocolServer", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aSocketWrapper, "fdwrapper", NS_ERROR_NULL_POINTER);
  nsresult rv;
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context;
  rv = aServer->GetNetworkContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  context->GetEventQueue(getter_AddRefs(queue));
  rv = transport->Init(queue);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = transport->Attach(aSocketWrapper);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMFPMediatingProtocol> mediator = do_CreateInstance(OV_MFPMEDIATINGPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_TRUE_LOGGED(mediator, "mediator", NS_ERROR_OUT_OF_MEMORY);
  rv = mediator->Init(context, this);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Kept before Accept is called: the conversation may finish on the socket thread before Accept
    // returns, and OnFinished must find it here. Added afterwards, a finished conversation would
    // stay in the list. The block ends the lock first, because OnFinished takes mLock again
    // through DropAccepted.
    ovMutexLock lock(mLock);
    mAccepted.push_back(mediator);
  }
  rv = mediator->Accept(transport);
  if (NS_FAILED(rv)) {
    DropAccepted(mediator);
    // Nothing read from it is handled: the connection goes.
    transport->Close(rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Accepted protocol %p", static_cast<void*>(mediator.get()));
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatingService::Mediate(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aResponder,
                                             ovIMFPMediatingListener* aListener, ovIMFPMediatingHello* aHello) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "nc", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aResponder, "responder", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aListener, "listener", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aHello, "hello", NS_ERROR_NULL_POINTER);
  nsCString mediatorName;
  nsresult rv = aResponder->GetRandevueServer(mediatorName);
  // Whatever the reason the name can't be read, the caller is told that the peer is inaccessible,
  // since there is no mediator to ask.
  NS_ENSURE_SUCCESS(rv, OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString myName;
  rv = credentials->GetUserId(myName);
  NS_ENSURE_SUCCESS(rv, rv);
  // A user who is the responder's own mediator would be sending the request to himself, so this
  // ends as inaccessible too.
  NS_ENSURE_TRUE_LOGGED(!(myName == mediatorName), "!(myName == mediatorName)",
                        OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
  nsCOMPtr<ovIMFPMediatingProtocol> mediator = do_CreateInstance(OV_MFPMEDIATINGPROTOCOL_CONTRACTID, &rv);
  NS_ENSURE_TRUE_LOGGED(mediator, "mediator", NS_ERROR_OUT_OF_MEMORY);
  rv = mediator->Init(aNetworkContext, aListener);
  NS_ENSURE_SUCCESS(rv, rv);
  // The service keeps no reference of its own: the local one goes on return, and from then on the
  // packet protocol, which has the conversation as its listener, keeps it alive.
  return mediator->Request(aResponder, aHello);
}

NS_IMETHODIMP ovMFPMediatingService::OnHelloRecieved(ovIMFPMediatingProtocol* aProtocol, ovIMFPMediatingHello* aHello) {
  NS_ENSURE_TRUE_LOGGED(aProtocol, "protocol", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aHello, "hello", NS_ERROR_NULL_POINTER);
  nsresult rv;
  nsCOMPtr<ovIMFPService> mfp = do_GetService(OV_MFPSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 version = 0;
  rv = aHello->GetVersion(&version);
  NS_ENSURE_SUCCESS(rv, rv);
  PRNetAddr address;
  rv = aHello->GetInitiatorAddr(&address);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint8* tag = nullptr;
  PRUint32 tagSize = 0;
  // The tag is this method's to release with PR_Free, so each path from here on, including the
  // refusal of a non-IPv4 address, has to free it.
  rv = aHello->GetTag(&tag, &tagSize);
  NS_ENSURE_SUCCESS(rv, rv);
  // The buffer is zeroed and its last byte is withheld from the conversion, so the text stays
  // terminated.
  char text[OV_MFP_HELLO_MAX_ADDRESS] = {};
  if (PR_NetAddrToString(&address, text, sizeof text - 1) != PR_SUCCESS) strcpy(text, "?");
  std::string hex;
  static const char kDigits[] = "0123456789abcdef";
  // High half first, two digits a byte: 0x3f is logged as "3f".
  for (PRUint32 i = 0; i < tagSize; ++i) {
    hex.push_back(kDigits[tag[i] >> 4]);
    hex.push_back(kDigits[tag[i] & 15]);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Got hello ver %d, tag %s, from %s", int(version), hex.c_str(), text);
  // The engine speaks IPv4 only: another address would be cut to a wrong one.
  if (address.raw.family != PR_AF_INET) {
    PR_Free(tag);
    NS_ENSURE_TRUE_LOGGED(false, "initiator address is IPv4", NS_ERROR_INVALID_ARG);
  }
  rv = mfp->SendExternalHello(version, tag, PRInt32(tagSize), &address);
  // Freed before rv is looked at, so that a failed send doesn't leak the tag.
  PR_Free(tag);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The status only changes what is logged; the conversation is dropped after success and failure
// alike.
NS_IMETHODIMP ovMFPMediatingService::OnFinished(ovIMFPMediatingProtocol* aProtocol, nsresult aStatus) {
  if (NS_FAILED(aStatus)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Protocol %p finished with 0x%08x", static_cast<void*>(aProtocol),
                unsigned(aStatus));
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Protocol %p finished", static_cast<void*>(aProtocol));
  }
  DropAccepted(aProtocol);
  return NS_OK;
}
