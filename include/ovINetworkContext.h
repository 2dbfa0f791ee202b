// The network context, `@ovelandi/network/network-context;1` (a service):
// the run state of the network layer (0 uninitialised, 1 running, 2
// stopped: closed or offline) with its topic triples, the socket thread on
// which every socket transport runs, the protocol server of the shared
// port, the connection manager behind Connect, the shutdown and connection
// locks, an interface registry (nsIInterfaceRequestor/ovIInterfaceRegistry)
// and this host's setup with its subscribers.
//
// Init, Close and SetWorkOnline run on the main thread (observers are
// notified on the calling thread, work offline ends on the main thread);
// the other methods may be called from any thread. The fourteen integer
// settings (UdpPort .. BufferLevel) are read and written without a lock
// and always succeed. SetLocalAddress takes empty text or a numeric
// address (anything else: NS_ERROR_INVALID_ARG, the old value stays).
#ifndef OV_INCLUDE_OVINETWORKCONTEXT_H_
#define OV_INCLUDE_OVINETWORKCONTEXT_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIEventQueue;
class nsISocketTransport;
class ovIHostInfoStructure;
class ovIOperationListener;
class ovIProtocolServer;
class ovIUserCredentials;

#define OV_NETWORKCONTEXT_CONTRACTID "@ovelandi/network/network-context;1"
#define OV_INETWORKCONTEXT_IID \
  { 0x5ecf2a3a, 0x28ad, 0x4cd6, { 0x90, 0xc1, 0x5f, 0x50, 0x4b, 0x99, 0x5b, 0xad } }
#define OV_IINTERFACEREGISTRY_IID \
  { 0x6d04535d, 0x7fc6, 0x4a82, { 0xb0, 0xd3, 0x5d, 0x46, 0x15, 0x14, 0x67, 0xe2 } }

#define OV_RUNSTATE_UNINITIALIZED 0
#define OV_RUNSTATE_RUNNING 1
#define OV_RUNSTATE_STOPPED 2

class ovINetworkContext : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_INETWORKCONTEXT_IID)

  NS_IMETHOD Init(ovIUserCredentials* aCredentials, PRInt32 aPort) = 0;
  NS_IMETHOD Close() = 0;
  NS_IMETHOD GetWorkOnline(PRBool* aWorkOnline) = 0;
  NS_IMETHOD SetWorkOnline(PRBool aWorkOnline) = 0;
  // A socket transport at once, connected later; aMechanismName null, empty
  // or "default" takes the default mechanism.
  NS_IMETHOD Connect(const char* aPeer, const char* aMechanismName, PRUint32 aFlags, nsISupports* aContext,
                     nsISocketTransport** aTransport) = 0;
  NS_IMETHOD CloseAllConnections() = 0;
  NS_IMETHOD GetProtocolServer(ovIProtocolServer** aServer) = 0;
  NS_IMETHOD GetUserCredentials(ovIUserCredentials** aCredentials) = 0;
  NS_IMETHOD GetEventQueue(nsIEventQueue** aEventQueue) = 0;
  NS_IMETHOD GetShutdownReference(nsISupports** aReference) = 0;
  NS_IMETHOD GetConnectionReference(nsISupports** aReference) = 0;
  NS_IMETHOD GetRunState(PRInt32* aRunState) = 0;
  NS_IMETHOD GetLocalAddress(nsACString& aAddress) = 0;
  NS_IMETHOD SetLocalAddress(const nsACString& aAddress) = 0;
  NS_IMETHOD GetUdpPort(PRInt32* aPort) = 0;
  NS_IMETHOD SetUdpPort(PRInt32 aPort) = 0;
  NS_IMETHOD GetPort(PRInt32* aPort) = 0;
  NS_IMETHOD SetPort(PRInt32 aPort) = 0;
  NS_IMETHOD GetHttpsTunnellingPort(PRInt32* aPort) = 0;
  NS_IMETHOD SetHttpsTunnellingPort(PRInt32 aPort) = 0;
  NS_IMETHOD GetExternalUdpPort(PRInt32* aPort) = 0;
  NS_IMETHOD SetExternalUdpPort(PRInt32 aPort) = 0;
  NS_IMETHOD GetExternalTcpPort(PRInt32* aPort) = 0;
  NS_IMETHOD SetExternalTcpPort(PRInt32 aPort) = 0;
  NS_IMETHOD GetReuseAddress(PRBool* aReuse) = 0;
  NS_IMETHOD SetReuseAddress(PRBool aReuse) = 0;
  NS_IMETHOD GetBufferLevel(PRInt32* aLevel) = 0;
  NS_IMETHOD SetBufferLevel(PRInt32 aLevel) = 0;
  NS_IMETHOD GetThisHostSetup(ovIHostInfoStructure** aSetup) = 0;
  NS_IMETHOD SetThisHostSetup(ovIHostInfoStructure* aSetup) = 0;
  // Called once with the setup ("ovINetworkContext.subscribeThisHostSetup"),
  // at once when it exists; Close ends waiting subscribers with
  // OV_ERROR_NETWORK_NOT_RUNNING.
  NS_IMETHOD SubscribeThisHostSetup(ovIOperationListener* aListener) = 0;
};

// Shared objects published by interface ID; GetInterface of the context's
// nsIInterfaceRequestor finds them.
class ovIInterfaceRegistry : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IINTERFACEREGISTRY_IID)
  // NS_ERROR_ALREADY_INITIALIZED when aIID is registered already.
  NS_IMETHOD RegisterInterface(const nsIID& aIID, nsISupports* aObject) = 0;
  NS_IMETHOD UnregisterInterface(const nsIID& aIID) = 0;
};

#define OV_DECL_OVINETWORKCONTEXT                                                                   \
  NS_IMETHOD Init(ovIUserCredentials* aCredentials, PRInt32 aPort) override;                        \
  NS_IMETHOD Close() override;                                                                      \
  NS_IMETHOD GetWorkOnline(PRBool* aWorkOnline) override;                                           \
  NS_IMETHOD SetWorkOnline(PRBool aWorkOnline) override;                                            \
  NS_IMETHOD Connect(const char* aPeer, const char* aMechanismName, PRUint32 aFlags, nsISupports* aContext, \
                     nsISocketTransport** aTransport) override;                                     \
  NS_IMETHOD CloseAllConnections() override;                                                        \
  NS_IMETHOD GetProtocolServer(ovIProtocolServer** aServer) override;                               \
  NS_IMETHOD GetUserCredentials(ovIUserCredentials** aCredentials) override;                        \
  NS_IMETHOD GetEventQueue(nsIEventQueue** aEventQueue) override;                                   \
  NS_IMETHOD GetShutdownReference(nsISupports** aReference) override;                               \
  NS_IMETHOD GetConnectionReference(nsISupports** aReference) override;                             \
  NS_IMETHOD GetRunState(PRInt32* aRunState) override;                                              \
  NS_IMETHOD GetLocalAddress(nsACString& aAddress) override;                                        \
  NS_IMETHOD SetLocalAddress(const nsACString& aAddress) override;                                  \
  NS_IMETHOD GetUdpPort(PRInt32* aPort) override;                                                   \
  NS_IMETHOD SetUdpPort(PRInt32 aPort) override;                                                    \
  NS_IMETHOD GetPort(PRInt32* aPort) override;                                                      \
  NS_IMETHOD SetPort(PRInt32 aPort) override;                                                       \
  NS_IMETHOD GetHttpsTunnellingPort(PRInt32* aPort) override;                                       \
  NS_IMETHOD SetHttpsTunnellingPort(PRInt32 aPort) override;                                        \
  NS_IMETHOD GetExternalUdpPort(PRInt32* aPort) override;                                           \
  NS_IMETHOD SetExternalUdpPort(PRInt32 aPort) override;                                            \
  NS_IMETHOD GetExternalTcpPort(PRInt32* aPort) override;                                           \
  NS_IMETHOD SetExternalTcpPort(PRInt32 aPort) override;                                            \
  NS_IMETHOD GetReuseAddress(PRBool* aReuse) override;                                              \
  NS_IMETHOD SetReuseAddress(PRBool aReuse) override;                                               \
  NS_IMETHOD GetBufferLevel(PRInt32* aLevel) override;                                              \
  NS_IMETHOD SetBufferLevel(PRInt32 aLevel) override;                                               \
  NS_IMETHOD GetThisHostSetup(ovIHostInfoStructure** aSetup) override;                              \
  NS_IMETHOD SetThisHostSetup(ovIHostInfoStructure* aSetup) override;                               \
  NS_IMETHOD SubscribeThisHostSetup(ovIOperationListener* aListener) override;

#define OV_DECL_OVIINTERFACEREGISTRY                                                \
  NS_IMETHOD RegisterInterface(const nsIID& aIID, nsISupports* aObject) override;   \
  NS_IMETHOD UnregisterInterface(const nsIID& aIID) override;

#endif  // OV_INCLUDE_OVINETWORKCONTEXT_H_
