#include "ContextDouble.h"

#include "nsISocketTransport.h"

namespace sessiontest {

// QueryInterface answers for these three, so a holder of the context can reach its registry or its
// interface requestor from the same object.
NS_IMPL_ISUPPORTS(ContextDouble, ovINetworkContext, ovIInterfaceRegistry, nsIInterfaceRequestor)

NS_IMETHODIMP ContextDouble::RegisterInterface(const nsIID& aIID, nsISupports* aObject) {
  std::lock_guard<std::mutex> lock(mLock);
  for (auto& entry : mInterfaces) {
    // A second registration under the same ID is refused and the first object stays, so the list
    // holds at most one entry per ID.
    if (entry.first.Equals(aIID)) return NS_ERROR_ALREADY_INITIALIZED;
  }
  mInterfaces.emplace_back(aIID, aObject);
  return NS_OK;
}

NS_IMETHODIMP ContextDouble::UnregisterInterface(const nsIID& aIID) {
  // Declared before the guard, so it is destroyed after it. Dropping the last reference can run a
  // destructor that calls back into this registry, and std::mutex is not recursive.
  nsCOMPtr<nsISupports> dropped;  // released outside the lock
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mInterfaces.begin(); it != mInterfaces.end(); ++it) {
    if (it->first.Equals(aIID)) {
      // The swap leaves null in the entry, so erase releases nothing while the lock is held.
      dropped.swap(it->second);
      mInterfaces.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ContextDouble::GetInterface(const nsIID& aIID, void** aResult) {
  // The strong reference keeps the object alive if another thread unregisters it between the
  // search and the QueryInterface below, which runs unlocked so that the object may use the
  // registry itself.
  nsCOMPtr<nsISupports> object;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (auto& entry : mInterfaces) {
      if (entry.first.Equals(aIID)) object = entry.second;
    }
  }
  // Reached for an unknown ID and also for an ID registered with a null object.
  if (!object) return NS_ERROR_NO_INTERFACE;
  return object->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP ContextDouble::GetEventQueue(nsIEventQueue** aEventQueue) {
  NS_ADDREF(*aEventQueue = mQueue);
  return NS_OK;
}
NS_IMETHODIMP ContextDouble::GetShutdownReference(nsISupports** aReference) {
  *aReference = nullptr;
  return NS_OK;
}
NS_IMETHODIMP ContextDouble::GetRunState(PRInt32* aRunState) {
  *aRunState = mRunState;
  return NS_OK;
}
NS_IMETHODIMP ContextDouble::Init(ovIUserCredentials* aCredentials, PRInt32 aPort) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::Close() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::GetWorkOnline(PRBool* aWorkOnline) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::SetWorkOnline(PRBool aWorkOnline) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::Connect(const char* aPeer, const char* aMechanismName, PRUint32 aFlags, nsISupports* aContext, nsISocketTransport** aTransport) {
  std::lock_guard<std::mutex> lock(mLock);
  mConnects.push_back({aPeer ? aPeer : "", aMechanismName ? aMechanismName : "", aContext != nullptr});
  return NS_ERROR_NOT_IMPLEMENTED;
}
std::vector<ContextDouble::ConnectCall> ContextDouble::Connects() {
  std::lock_guard<std::mutex> lock(mLock);
  return mConnects;
}
NS_IMETHODIMP ContextDouble::CloseAllConnections() {
  ++mConnectionsClosed;
  return NS_OK;
}
NS_IMETHODIMP ContextDouble::GetProtocolServer(ovIProtocolServer** aServer) {
  if (!mProtocolServer) return NS_ERROR_NOT_IMPLEMENTED;
  NS_ADDREF(*aServer = mProtocolServer);
  return NS_OK;
}
NS_IMETHODIMP ContextDouble::GetUserCredentials(ovIUserCredentials** aCredentials) {
  if (!mCredentials) return NS_ERROR_NOT_IMPLEMENTED;
  NS_ADDREF(*aCredentials = mCredentials);
  return NS_OK;
}
NS_IMETHODIMP ContextDouble::GetConnectionReference(nsISupports** aReference) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::GetLocalAddress(nsACString& aAddress) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::SetLocalAddress(const nsACString& aAddress) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::GetUdpPort(PRInt32* aPort) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::SetUdpPort(PRInt32 aPort) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::GetPort(PRInt32* aPort) {
  if (mPort.load() < 0) return NS_ERROR_NOT_IMPLEMENTED;
  *aPort = mPort.load();
  return NS_OK;
}
NS_IMETHODIMP ContextDouble::SetPort(PRInt32 aPort) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::GetHttpsTunnellingPort(PRInt32* aPort) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::SetHttpsTunnellingPort(PRInt32 aPort) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::GetExternalUdpPort(PRInt32* aPort) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::SetExternalUdpPort(PRInt32 aPort) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::GetExternalTcpPort(PRInt32* aPort) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::SetExternalTcpPort(PRInt32 aPort) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::GetReuseAddress(PRBool* aReuse) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::SetReuseAddress(PRBool aReuse) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::GetBufferLevel(PRInt32* aLevel) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::SetBufferLevel(PRInt32 aLevel) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::GetThisHostSetup(ovIHostInfoStructure** aSetup) {
  if (!mThisHostSetup) return NS_ERROR_NOT_IMPLEMENTED;
  NS_ADDREF(*aSetup = mThisHostSetup);
  return NS_OK;
}
NS_IMETHODIMP ContextDouble::SetThisHostSetup(ovIHostInfoStructure* aSetup) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ContextDouble::SubscribeThisHostSetup(ovIOperationListener* aListener) { return NS_ERROR_NOT_IMPLEMENTED; }

}  // namespace sessiontest
