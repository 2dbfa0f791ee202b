#include "StunTestSupport.h"

#include <gtest/gtest.h>

#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsIComponentRegistrar.h"
#include "nsXPCOM.h"
#include "nsIFactory.h"
#include "nsServiceManagerUtils.h"
#include "ovIIPAddress.h"

namespace ovtest {

namespace {

class ServiceFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit ServiceFactory(nsISupports* aService) : mService(aService) {}
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    // Aggregation cannot work here, since the object already exists and cannot take an outer
    // object.
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    // Nothing is created: each request is a QueryInterface on the held object, which also adds the
    // caller's reference.
    return mService->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~ServiceFactory() = default;
  nsCOMPtr<nsISupports> mService;
};
NS_IMPL_ISUPPORTS(ServiceFactory, nsIFactory)

}  // namespace

void RegisterServiceDouble(const char* aContractID, nsISupports* aService) {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  // Every registration needs its own class id, so a counter fills the last group, padded to twelve
  // digits: the first call gives 000000000001, the twelfth 000000000012. Decimal digits are valid
  // hex, so Parse accepts them.
  static int sCount = 0;
  const std::string number = std::to_string(++sCount);
  std::string text = "{7a3c9e10-0000-4000-8000-" + std::string(12 - number.size(), '0') + number + "}";
  nsID cid;
  ASSERT_TRUE(cid.Parse(text.c_str()));
  nsCOMPtr<nsIFactory> factory = new ServiceFactory(aService);
  ASSERT_EQ(registrar->RegisterFactory(cid, "stun test double", aContractID, factory), NS_OK);
}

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
  // The caller receives the shared structure itself with a reference of its own, so its edits show
  // up in the next Snapshot.
  NS_ADDREF(*aView);
  return NS_OK;
}
// The calls these tests don't need report an error, so code that starts to depend on one notices
// instead of going on with unset results.
NS_IMETHODIMP ThisHostDouble::Init(ovINetworkContext*, PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::Shutdown() { return NS_OK; }
NS_IMETHODIMP ThisHostDouble::GetNotifyPeriod(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::SetNotifyPeriod(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::StartNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::StopNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::GetHostInfoStructure(const char*, ovIOperationListener*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::GetCachedHostInfoStructure(const char* aPeer, ovIHostInfoStructure** aResult) {
  // Nothing is cached: two calls for one peer build two separate structures.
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
  // The status is stored before the count goes up, so a waiter that sees mCalls above zero reads
  // the status of that call.
  mStatus = aStatus;
  ++mCalls;
  return NS_OK;
}

std::string AddressText(ovIIPAddress* aAddress) {
  if (!aAddress) return "(none)";
  nsCString text;
  aAddress->ToString(text);
  // Starts as false, so a getter that fails without writing reads as "hidden".
  PRBool accessible = PR_FALSE;
  aAddress->GetAccessible(&accessible);
  return std::string(text.get()) + (accessible ? " accessible" : " hidden");
}

}  // namespace ovtest
