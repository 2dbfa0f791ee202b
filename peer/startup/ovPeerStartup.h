// Top level of the start-up chain, `@ovelandi/peer/startup;1` (created at
// "xpcom-startup"): reads the network settings from the preferences into
// the network level, starts only in a peer process (preference
// "ovelandi.instance" missing, empty or "peer") and answers the quit
// request. It starts the host information service with the super hub as
// resolver; the other peer services join this level later.
#ifndef OV_PEER_STARTUP_OVPEERSTARTUP_H_
#define OV_PEER_STARTUP_OVPEERSTARTUP_H_

#include "ovIStartupCondition.h"
#include "workbench/static/ovWorkbenchStartup.h"

#define OV_PEERSTARTUP_CONTRACTID "@ovelandi/peer/startup;1"

class nsIPrefBranch;
class ovINetworkContext;

class ovPeerStartup final : public ovWorkbenchStartup, public ovIStartupCondition {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ovWorkbenchStartup::AddRef(); }
  NS_IMETHOD_(nsrefcnt) Release() override { return ovWorkbenchStartup::Release(); }
  OV_DECL_OVISTARTUPCONDITION

  // The network context's port.
  static constexpr PRInt32 kPort = 36000;

  NS_IMETHOD Init() override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD OnQuitApplicationRequested(nsISupportsPRBool* aCancelQuit) override;
  NS_IMETHOD GetState(PRUint32* aState) override;

  // What Init gave the network level, for the checks of the chain.
  const nsCString& LocalAddress() const { return mLocalAddress; }
  PRInt32 Port() const { return mPort; }
  PRInt32 HttpsTunnellingPort() const { return mHttpsTunnellingPort; }
  PRBool ReuseAddress() const { return mReuseAddress; }
  PRInt32 BufferLevel() const { return mBufferLevel; }
  PRBool WorkOnline() const { return mWorkOnline; }

 private:
  ~ovPeerStartup() override = default;

  nsresult ReadPreferences();
  nsresult StartHostInfo(ovINetworkContext* aContext);

  PRBool mWorkOnline = PR_TRUE;
};

#endif  // OV_PEER_STARTUP_OVPEERSTARTUP_H_
