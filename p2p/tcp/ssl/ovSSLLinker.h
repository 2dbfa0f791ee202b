// The SSL linker (see include/ovILinker.h): one TLS handshake on a
// descriptor wrapper, bounded by a time-out. The poll request is for
// writing: NSS's own poll layer turns it into a wait for reading while the
// handshake expects the peer, so each event is a step NSS can take.
#ifndef OV_P2P_TCP_SSL_OVSSLLINKER_H_
#define OV_P2P_TCP_SSL_OVSSLLINKER_H_

#include "p2p/tcp/ssl/ovLinkerBase.h"

class ovSSLLinker final : public ovLinkerBase {
 public:
  NS_IMETHOD Start() override;
  OV_DECL_OVISOCKETWRAPPERLISTENER

  ovSSLLinker(ovISocketWrapper* aConnection, nsIEventQueue* aQueue, PRUint32 aTimeoutMs,
              ovILinkerListener* aListener);

 private:
  ~ovSSLLinker() override = default;
  void Report(ovILinkerListener* aListener, ovISocketWrapper* aConnection, nsresult aStatus) override;
  const char* TimeoutText() const override { return "SSL connect timeout"; }
};

#endif  // OV_P2P_TCP_SSL_OVSSLLINKER_H_
