// Top level of the start-up chain, `@ovelandi/peer/startup;1` (created at
// "xpcom-startup"): reads the network settings from the preferences into
// the network level, starts only in a peer process (preference
// "ovelandi.instance" missing, empty or "peer") and answers the quit
// request. Init brings up the peer services in a fixed order; a service
// whose component is not built yet is skipped with a log line. Shutdown,
// and an Init that fails, stop and shut down the services it started in
// the reverse order, before the lower levels close.
#ifndef OV_PEER_STARTUP_OVPEERSTARTUP_H_
#define OV_PEER_STARTUP_OVPEERSTARTUP_H_

#include "nsCOMPtr.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovIStartupCondition.h"
#include "peer/storage/ovLocalPacketStorage.h"
#include "workbench/static/ovWorkbenchStartup.h"

#define OV_PEERSTARTUP_CONTRACTID "@ovelandi/peer/startup;1"

#include <string>
#include <vector>

class nsIPrefBranch;
class ovINamespacePacketDispatcher;
class ovINetworkContext;
class ovIProtocolServer;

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

  // The namespace services in the order they start.
  static const char* const kServices[15];
  // Whether the component behind a contract ID is built (unknown: false).
  static bool ComponentBuilt(const char* aContractID);

 private:
  ~ovPeerStartup() override = default;

  nsresult ReadPreferences();
  nsresult StartHostInfo(ovINetworkContext* aContext);
  nsresult AddServerEntry(const char* aIdentity, const char* aPreference, const char* aDefault,
                          bool aResolver);
  nsresult InitPeerServices(ovINetworkContext* aContext, ovIProtocolServer* aProtocolServer);
  nsresult StartServices(ovINamespacePacketDispatcher* aDispatcher);
  nsresult StartService(ovINamespacePacketDispatcher* aDispatcher, const char* aContractID);
  void StopServices();

  PRBool mWorkOnline = PR_TRUE;
  // Lives through its registrations; kept to close it when Init fails.
  nsRefPtr<ovLocalPacketStorage> mPacketStorage;
  // The services started and not yet stopped, in start order.
  struct Started {
    std::string mContractID;
    nsCOMPtr<ovINetworkService> mService;
  };
  std::vector<Started> mStarted;
};

#endif  // OV_PEER_STARTUP_OVPEERSTARTUP_H_
