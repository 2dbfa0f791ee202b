/*
 * Turns each request for a protocol into a live connection inside the process: it makes a socket
 * pair, starts an accepting protocol on end b for mAcceptor and returns a connecting protocol on
 * end a. Both protocols use the queue of mSocketThread, and mAcceptor is read at each call, so it
 * has to be set before the first session is asked for.
 */
#include "LoopbackProtocolFactory.h"

#include "LoopbackSocket.h"
#include "SocketTransportSupport.h"
#include "network/core/src/ovPeerIdentification.h"
#include "network/session/src/ovXmppProtocol.h"
#include "ovISocketTransport.h"

namespace sessiontest {

NS_IMPL_ISUPPORTS(LoopbackProtocolFactory, ovIXmlProtocolFactory, ovIProtocolServerListener)

NS_IMETHODIMP LoopbackProtocolFactory::SetSessionAcceptor(ovISessionAcceptor* aAcceptor) {
  mAcceptorSet = aAcceptor != nullptr;
  return NS_OK;
}

NS_IMETHODIMP LoopbackProtocolFactory::CreateProtocol(ovINetworkContext*, const nsACString& aPeerID,
                                                      ovIXmlProtocol** aResult) {
  ++mCreated;
  nsCOMPtr<ovtest::LoopbackSocket> a, b;
  ovtest::NewSocketPair(a, b);
  nsCOMPtr<ovIPeerIdentification> them = new ovPeerIdentification(aPeerID, nullptr);
  // Each end carries the identity of the party across from it: a names the asked peer, b names the
  // caller.
  a->SetPeerIdentification(them);
  if (!mAnonymousCaller) {
    nsCOMPtr<ovIPeerIdentification> us = new ovPeerIdentification(nsCString(mCaller.c_str()), nullptr);
    b->SetPeerIdentification(us);
  }
  nsCOMPtr<ovXmppProtocol> accepting = new ovXmppProtocol();
  nsresult rv =
      accepting->StartAccepting(mAcceptor, ovtest::TransportOver(b, mSocketThread->Queue()), mSocketThread->Queue());
  // A failure returns before aResult is written, yet mCreated has already counted the attempt.
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovXmppProtocol> connecting = new ovXmppProtocol();
  rv = connecting->InitConnecting(ovtest::TransportOver(a, mSocketThread->Queue()), mSocketThread->Queue());
  if (NS_FAILED(rv)) return rv;
  NS_ADDREF(*aResult = connecting);
  return NS_OK;
}

}  // namespace sessiontest
