#include "NetworkDoubles.h"

#include "nsCOMPtr.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIUserCredentials.h"

namespace ovtest {

NS_IMPL_ISUPPORTS(TransportRegistryDouble, ovISocketTransportRegistry)
NS_IMETHODIMP TransportRegistryDouble::Init() { return RecordNetworkCall("registry.Init"); }

NS_IMPL_ISUPPORTS(HostInfoDouble, ovIHostInfoService)
NS_IMETHODIMP HostInfoDouble::GetHostInfo(const char*, nsISupports**) { return NS_ERROR_NOT_AVAILABLE; }
NS_IMETHODIMP HostInfoDouble::Shutdown() { return RecordNetworkCall("hostinfo.Shutdown"); }

NS_IMPL_ISUPPORTS(NetworkContextDouble, ovINetworkContext)
NS_IMETHODIMP NetworkContextDouble::SetBufferLevel(PRInt32 aLevel) {
  return RecordNetworkCall("context.SetBufferLevel(" + std::to_string(aLevel) + ")");
}
NS_IMETHODIMP NetworkContextDouble::SetLocalAddress(const nsACString& aAddress) {
  return RecordNetworkCall(std::string("context.SetLocalAddress(") + nsCString(aAddress).get() + ")");
}
NS_IMETHODIMP NetworkContextDouble::SetHttpsTunnellingPort(PRInt32 aPort) {
  return RecordNetworkCall("context.SetHttpsTunnellingPort(" + std::to_string(aPort) + ")");
}
NS_IMETHODIMP NetworkContextDouble::SetReuseAddress(PRBool aReuse) {
  return RecordNetworkCall(std::string("context.SetReuseAddress(") + (aReuse ? "true" : "false") + ")");
}
NS_IMETHODIMP NetworkContextDouble::Init(ovIUserCredentials* aCredentials, PRInt32 aPort) {
  nsCOMPtr<ovIUserCredentials> service = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
  const char* which = !aCredentials ? "none" : (aCredentials == service ? "credentials" : "other");
  return RecordNetworkCall(std::string("context.Init(") + which + "," + std::to_string(aPort) + ")");
}
NS_IMETHODIMP NetworkContextDouble::Close() { return RecordNetworkCall("context.Close"); }

}  // namespace ovtest
