// The TCP linker (see include/ovILinker.h): one non-blocking connect on a
// descriptor wrapper, bounded by a time-out.
#ifndef OV_P2P_TCP_SSL_OVTCPLINKER_H_
#define OV_P2P_TCP_SSL_OVTCPLINKER_H_

#include "p2p/tcp/ssl/ovLinkerBase.h"

class ovTCPLinker final : public ovLinkerBase {
 public:
  NS_IMETHOD Start() override;
  OV_DECL_OVISOCKETWRAPPERLISTENER

  ovTCPLinker(ovISocketWrapper* aConnection, const PRNetAddr& aAddress, nsIEventQueue* aQueue, PRUint32 aTimeoutMs,
              ovILinkerListener* aListener);

 private:
  ~ovTCPLinker() override = default;
  void Report(ovILinkerListener* aListener, ovISocketWrapper* aConnection, nsresult aStatus) override;
  const char* TimeoutText() const override { return "Tcp timeout"; }

  const PRNetAddr mAddress;
};

#endif  // OV_P2P_TCP_SSL_OVTCPLINKER_H_
