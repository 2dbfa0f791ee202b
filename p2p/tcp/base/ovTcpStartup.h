// Brings the TCP transport up and down with the network context's topics
// (main thread only): at network pre-init the polling socket service
// (registered in the context's registry) and the listen socket, bound to
// the protocol server; the listen ports open at pre-work-online (the main
// port falls back from 36000 to 35990) and close at pre-work-offline; at
// network post-close everything goes. At pre-init it also builds the TLS
// model sockets and registers the SSL server with the protocol server; a
// network cut clears the TLS session cache, and a user's registration
// reconfigures the server model with the new certificate. It also makes
// the tunnel map set (registered in the context's registry) and registers
// "mux" (200) before "direct" and "tcpauto"; a network cut closes every
// tunnel. The relay objects are not part of this build.
#ifndef OV_P2P_TCP_BASE_OVTCPSTARTUP_H_
#define OV_P2P_TCP_BASE_OVTCPSTARTUP_H_

#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "ovINetworkContext.h"
#include "p2p/tcp/base/ovTcpListenSocket.h"

class ovTcpStartup final : public ovObserveSubscriber {
 public:
  ovTcpStartup();

  // The main port after the last pre-work-online.
  PRInt32 Port() const { return mPort; }

 private:
  ~ovTcpStartup() override = default;
  static nsresult OnPreInit(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnPostClose(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnPreWorkOnline(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnPreWorkOffline(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnCut(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnPreRegistration(void* aOwner, nsISupports* aSubject, const char* aTopic,
                                    const PRUnichar* aData);
  static nsresult OnDiscovered(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult PreInit(nsISupports* aSubject);
  nsresult PostClose(nsISupports* aSubject);
  nsresult PreWorkOnline();
  nsresult PreWorkOffline();
  nsresult Discovered(nsISupports* aSubject);
  nsresult PreRegistration();

  nsCOMPtr<ovTcpListenSocket> mLSS;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  PRInt32 mPort = 0;
  PRInt32 mSecondPort = 0;
  PRBool mReuseAddress = PR_FALSE;
  bool mSecondPortListening = false;
};

#endif  // OV_P2P_TCP_BASE_OVTCPSTARTUP_H_
