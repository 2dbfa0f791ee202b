#include "StunTestSupport.h"

#include <gtest/gtest.h>

#include "network/core/src/ovHostInfoStructureMutable.h"
#include "ovIIPAddress.h"

namespace ovtest {

NS_IMPL_ISUPPORTS(ThisHostDouble, ovIHostInfoService)

ThisHostDouble::ThisHostDouble() { Reset(); }

void ThisHostDouble::Reset() { mThisHost = new ovHostInfoStructureMutable(nullptr, nsCString("this-host")); }

nsCOMPtr<ovIHostInfoStructure> ThisHostDouble::Snapshot() {
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  mThisHost->GetHostInfoStructure(getter_AddRefs(snapshot));
  return snapshot;
}

NS_IMETHODIMP ThisHostDouble::EditThisHostInfoStructure(PRBool, ovIHostInfoStructureMutable** aView) {
  *aView = mThisHost;
  NS_ADDREF(*aView);
  return NS_OK;
}
NS_IMETHODIMP ThisHostDouble::Init(ovINetworkContext*, PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::Shutdown() { return NS_OK; }
NS_IMETHODIMP ThisHostDouble::GetNotifyPeriod(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::SetNotifyPeriod(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::StartNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::StopNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::GetHostInfoStructure(const char*, ovIOperationListener*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::GetCachedHostInfoStructure(const char* aPeer, ovIHostInfoStructure** aResult) {
  nsCOMPtr<ovIHostInfoStructureMutable> made = new ovHostInfoStructureMutable(nullptr, nsCString(aPeer));
  return made->GetHostInfoStructure(aResult);
}
NS_IMETHODIMP ThisHostDouble::EditHostInfoStructure(const char*, ovIHostInfoStructureMutable**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ThisHostDouble::CreateHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) {
  NS_ADDREF(*aView = new ovHostInfoStructureMutable(nullptr, nsCString(aPeer)));
  return NS_OK;
}
NS_IMETHODIMP ThisHostDouble::DeleteHostInfoStructure(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::InvalidateHostInfoStructure(const char*, PRUint32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::PurgeInvalidated() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::UploadHostInfoStructure(ovIHostInfoStructure*, ovIOperationListener*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ThisHostDouble::RegisterResolver(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::UnregisterResolver(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(RecordingCallback, ovINetStateCallback)

NS_IMETHODIMP RecordingCallback::OnDiscover(nsresult aStatus) {
  mStatus = aStatus;
  ++mCalls;
  return NS_OK;
}

std::string AddressText(ovIIPAddress* aAddress) {
  if (!aAddress) return "(none)";
  nsCString text;
  aAddress->ToString(text);
  PRBool accessible = PR_FALSE;
  aAddress->GetAccessible(&accessible);
  return std::string(text.get()) + (accessible ? " accessible" : " hidden");
}

}  // namespace ovtest
