/*
 * Builds a connected pair of XMPP protocols over loopback sockets each time a protocol is asked
 * for. CreateProtocol gives one end to mAcceptor and returns the other to the caller, both running
 * on the socket thread's queue. That thread is held as a raw pointer and must outlive the factory.
 */
#include "LoopbackProtocolFactory.h"

#include <gtest/gtest.h>

#include "LoopbackSocket.h"
#include "network/core/src/ovPeerIdentification.h"
#include "network/session/src/ovXmppProtocol.h"
#include "nsComponentManagerUtils.h"
#include "ovIConnectionMechanism.h"
#include "ovISocketTransport.h"

namespace sessiontest {

namespace {

nsCOMPtr<ovISocketTransport> TransportOver(ovtest::QueueThread* aThread, ovISocketWrapper* aWrapper) {
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID);
  EXPECT_EQ(transport->Init(aThread->Queue()), NS_OK);
  // The wrapper is handed in as if a connection mechanism had just succeeded, which gives the
  // transport its socket without any real connecting.
  nsCOMPtr<ovIConnectionMechanismListener> attach = do_QueryInterface(transport);
  EXPECT_EQ(attach->OnMechanismResult(nullptr, NS_OK, aWrapper), NS_OK);
  return transport;
}

}  // namespace

NS_IMPL_ISUPPORTS(LoopbackProtocolFactory, ovIXmlProtocolFactory, ovIProtocolServerListener)

NS_IMETHODIMP LoopbackProtocolFactory::SetSessionAcceptor(ovISessionAcceptor* aAcceptor) {
  // Records just whether an acceptor was given; the one used by CreateProtocol is mAcceptor, which
  // is set separately.
  mAcceptorSet = aAcceptor != nullptr;
  return NS_OK;
}

NS_IMETHODIMP LoopbackProtocolFactory::CreateProtocol(ovINetworkContext*, const nsACString& aPeerID,
                                                      ovIXmlProtocol** aResult) {
  // Counted before anything can fail, so failed attempts are included.
  ++mCreated;
  nsCOMPtr<ovtest::LoopbackSocket> a, b;
  ovtest::NewSocketPair(a, b);
  nsCOMPtr<ovIPeerIdentification> them = new ovPeerIdentification(aPeerID, nullptr);
  a->SetPeerIdentification(them);
  if (!mAnonymousCaller) {
    nsCOMPtr<ovIPeerIdentification> us = new ovPeerIdentification(nsCString(mCaller.c_str()), nullptr);
    b->SetPeerIdentification(us);
  }
  // The accepting end is started first, so it is in place before the connecting end is
  // initialised.
  nsCOMPtr<ovXmppProtocol> accepting = new ovXmppProtocol();
  nsresult rv = accepting->StartAccepting(mAcceptor, TransportOver(mSocketThread, b), mSocketThread->Queue());
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovXmppProtocol> connecting = new ovXmppProtocol();
  rv = connecting->InitConnecting(TransportOver(mSocketThread, a), mSocketThread->Queue());
  if (NS_FAILED(rv)) return rv;
  NS_ADDREF(*aResult = connecting);
  return NS_OK;
}

}  // namespace sessiontest
