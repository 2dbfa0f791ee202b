// Namespaces of peer services and their listeners (see
// ovINamespacePacketDispatcher.h).
#ifndef OV_NETWORK_SESSION_SRC_OVNAMESPACEPACKETDISPATCHER_H_
#define OV_NETWORK_SESSION_SRC_OVNAMESPACEPACKETDISPATCHER_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/src/ovLocks.h"
#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsCOMPtr.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovINetworkContext.h"
#include "ovIPacketReceiveListener.h"
#include "ovISessionService.h"

// Calls to services, session listeners and sessions are made with mLock released; the filter's
// AddListener and RemoveKey are called with it held, so a filter must not call back into the
// dispatcher from them.
class ovNamespacePacketDispatcher final : public ovINamespacePacketDispatcher, public ovISessionListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISESSIONLISTENER
  NS_IMETHOD Init(ovINetworkContext* aContext, ovISessionService* aSessionService) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD RegisterNamespace(const nsACString& aNamespace, ovINetworkService* aService,
                               ovIPacketReceiveListener* aListener, ovISessionListener* aSessionListener) override;
  NS_IMETHOD UnregisterNamespace(const nsACString& aNamespace) override;
  // The caller owns the added reference; an unknown namespace gives NS_ERROR_NOT_AVAILABLE and a
  // null result.
  NS_IMETHOD GetService(const nsACString& aNamespace, ovINetworkService** aResult) override;
  NS_IMETHOD StartService(const char* aContractID) override;
  NS_IMETHOD StartServiceAndQuery(const char* aContractID, const nsIID& aIID, void** aResult) override;
  NS_IMETHOD StopService(const char* aContractID) override;

  ovNamespacePacketDispatcher() = default;

 private:
  // Private, so that an instance ends through Release and not through a plain delete.
  ~ovNamespacePacketDispatcher() = default;
  using SessionListeners = std::vector<std::pair<std::string, nsCOMPtr<ovISessionListener>>>;

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISessionService> mSessionService OV_GUARDED_BY(mLock);
  // Null until Init has made it; RegisterNamespace and UnregisterNamespace answer
  // NS_ERROR_NOT_INITIALIZED until then. The same instance is attached to each opened session.
  nsCOMPtr<ovIPacketFilter> mFilter OV_GUARDED_BY(mLock);
  // At most one entry for a namespace.
  SessionListeners mSessionListeners OV_GUARDED_BY(mLock);  // registration order
  // Also holds services that registered without a packet listener.
  std::map<std::string, nsCOMPtr<ovINetworkService>> mServices OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_SESSION_SRC_OVNAMESPACEPACKETDISPATCHER_H_
