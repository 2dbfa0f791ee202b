/*
 * Routes the HTTP server's data requests to one publish protocol per requested hash. At start-up
 * the service registers itself with the server's event sink, then gives the registrar its plug-in.
 * OnRequest looks the request up in mProtocols: a hit goes to that protocol's ServeRequest, a miss
 * to HandleFirstRequest of a new one. mLock covers the table alone and is released before a
 * protocol is called or a reference taken out of the table is dropped.
 */
#include "ovHttpPublishService.h"

#include <new>

#include "nsServiceManagerUtils.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIHttpServerChannel.h"
#include "ovLog.h"
#include "protocol/src/ovHttpDataProtocolPlugin.h"
#include "protocol/src/ovHttpPublishProtocol.h"

#define OV_LOG_MODULE "http_upload"

NS_IMPL_ADDREF(ovHttpPublishService)
NS_IMPL_RELEASE(ovHttpPublishService)
NS_INTERFACE_MAP_BEGIN(ovHttpPublishService)
  NS_INTERFACE_MAP_ENTRY(ovIHttpServerRequestHandler)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIHttpServerRequestHandler)
NS_INTERFACE_MAP_END

ovHttpPublishService::ovHttpPublishService() { Subscribe("ovelandi-startup", this, &ovHttpPublishService::OnTopic); }

nsresult ovHttpPublishService::OnTopic(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovHttpPublishService*>(aOwner)->OnStartup();
}

nsresult ovHttpPublishService::OnStartup() {
  nsresult rv;
  nsCOMPtr<ovIHttpServerEventSink> sink = do_GetService(OV_HTTPSERVEREVENTSINK_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = sink->RegisterHandler(this, NS_LITERAL_CSTRING("GET"), NS_LITERAL_CSTRING("datarequest"), nsCString());
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDataProtocolPlugin> plugin = new (std::nothrow) ovHttpDataProtocolPlugin();
  NS_ENSURE_TRUE(plugin, NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<ovIDataProtocolRegistrar> registrar = do_GetService(OV_DATAPROTOCOLREGISTRAR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = registrar->RegisterPlugin(plugin);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovHttpPublishService::OnRequest(ovIHttpServerChannel* aChannel, const nsACString&,
                                              const nsACString& aName, const nsACString& aValue) {
  NS_ENSURE_ARG_POINTER(aChannel);
  // The table key is the argument's name followed directly by its value: "datarequest" with "ab12"
  // gives "datarequestab12".
  nsCString key(aName);
  key.Append(aValue);
  // This reference keeps the protocol alive through ServeRequest even if RemoveProtocol takes it
  // out of the table meanwhile.
  nsCOMPtr<nsISupports> found;
  {
    ovMutexLock lock(mLock);
    auto entry = mProtocols.find(std::string(key.BeginReading(), key.Length()));
    if (entry != mProtocols.end()) found = entry->second;
  }
  nsresult rv;
  if (found) {
    PRBool added = PR_FALSE;
    // The cast goes through ovITimerCallback because the protocol has two interface bases;
    // AddProtocol stored that one, so the way back must use it too.
    rv = static_cast<ovHttpPublishProtocol*>(static_cast<ovITimerCallback*>(found.get()))
             ->ServeRequest(aChannel, &added);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  // The new protocol is not entered in the table here; that takes a call to AddProtocol with the
  // same key.
  nsRefPtr<ovHttpPublishProtocol> protocol = new (std::nothrow) ovHttpPublishProtocol(key, this);
  NS_ENSURE_TRUE(protocol, NS_ERROR_OUT_OF_MEMORY);
  rv = protocol->HandleFirstRequest(aChannel, aName, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovHttpPublishService::AddProtocol(const nsACString& aKey, ovHttpPublishProtocol* aProtocol) {
  nsCOMPtr<nsISupports> protocol = static_cast<ovITimerCallback*>(aProtocol);
  nsCOMPtr<nsISupports> replaced;
  ovMutexLock lock(mLock);
  auto& slot = mProtocols[std::string(aKey.BeginReading(), aKey.Length())];
  replaced.swap(slot);
  slot = protocol;
  lock.Unlock();  // the replaced protocol may go with its last reference
  return NS_OK;
}

// Removes the entry only if it still holds this very protocol. If A was replaced by B under the
// same key, a late removal by A finds B and leaves it in place.
void ovHttpPublishService::RemoveProtocol(const nsACString& aKey, ovHttpPublishProtocol* aProtocol) {
  nsCOMPtr<nsISupports> gone;
  ovMutexLock lock(mLock);
  auto entry = mProtocols.find(std::string(aKey.BeginReading(), aKey.Length()));
  if (entry == mProtocols.end() || entry->second != static_cast<ovITimerCallback*>(aProtocol)) return;
  gone.swap(entry->second);
  mProtocols.erase(entry);
  lock.Unlock();
}

size_t ovHttpPublishService::ProtocolCount() {
  ovMutexLock lock(mLock);
  return mProtocols.size();
}
