// The SSL server, `@ovelandi/network/ssl-server;1`: the shared port's
// protocol listener for TLS. It recognises a TLS client hello (record
// versions 3.1 to 3.3, client versions 3.1 to 3.3) or an SSL 2 compatible
// hello, starts the server handshake on the connection (SetSSL) and hands
// it back to the protocol server, which recognises the decrypted stream
// again. The server model is reconfigured from the user credentials at
// most once per interval (3 hours) when connections are accepted, so a
// renewed certificate is picked up.
//
// Init runs on the main thread (TCP start-up); Recognize and Accept run on
// the protocol server's thread; mLock guards the members.
#ifndef OV_P2P_TCP_SSL_OVSSLSERVER_H_
#define OV_P2P_TCP_SSL_OVSSLSERVER_H_

#include <prinrval.h>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovIUserCredentials.h"

class ovSSLServer final : public ovIProtocolServerListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROTOCOLSERVERLISTENER

  ovSSLServer() = default;
  nsresult Init(ovINetworkContext* aNetworkContext);

  // The verdict on the first bytes of a connection (OV_PROTOCOL_REFUSE,
  // _NEED_MORE or _ACCEPT).
  static PRUint32 RecognizeHello(const unsigned char* aBytes, PRUint32 aLength);
  // For tests: the interval after which an Accept reconfigures, and the
  // number of reconfigurations done by Accept.
  void SetReconfigureInterval(PRIntervalTime aInterval);
  PRUint32 Reconfigurations();
  // For tests without a network context: what stands for it when a
  // connection is secured (its TLS environment).
  void SetTlsContext(nsISupports* aContext);

 private:
  ~ovSSLServer() override = default;

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  // The network context, unless a test gave another.
  nsCOMPtr<nsISupports> mTlsContext OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIUserCredentials> mCredentials OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mEventQueue OV_GUARDED_BY(mLock);
  PRIntervalTime mLastReconfigure OV_GUARDED_BY(mLock) = 0;
  bool mReconfigureTimeSet OV_GUARDED_BY(mLock) = false;
  PRIntervalTime mReconfigureInterval OV_GUARDED_BY(mLock) = PR_SecondsToInterval(3 * 3600);
  PRUint32 mReconfigurations OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_P2P_TCP_SSL_OVSSLSERVER_H_
