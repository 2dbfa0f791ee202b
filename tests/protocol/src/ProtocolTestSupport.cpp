/*
 * Provides doubles for the data-transfer tests: a plug-in whose answers come from fields the test
 * sets, the protocol instances it makes, and a listener that stores completions. The plug-in
 * passes its name to the instance it creates and InstanceNames reads it back through GetName, so a
 * test compares the chosen plug-ins as plain strings. Appends may run on a pool thread while the
 * test thread looks on, hence the atomic counters and the lock around the stored calls.
 */
#include "ProtocolTestSupport.h"

#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundThreadPool.h"

namespace prototest {

NS_IMPL_THREADSAFE_ISUPPORTS2(NamedInstance, ovIDataTransferProtocol, nsIRequest)

NS_IMETHODIMP NamedInstance::GetName(nsACString& aName) {
  aName.Assign(mName.c_str());
  return NS_OK;
}
NS_IMETHODIMP NamedInstance::IsPending(PRBool* aResult) {
  *aResult = PR_FALSE;
  return NS_OK;
}
NS_IMETHODIMP NamedInstance::GetStatus(nsresult* aStatus) {
  *aStatus = OV_DOWNLOAD_IDLE;
  return NS_OK;
}
NS_IMETHODIMP NamedInstance::Cancel(nsresult) { return NS_OK; }
NS_IMETHODIMP NamedInstance::Suspend() { return NS_OK; }
NS_IMETHODIMP NamedInstance::Resume() { return NS_OK; }
NS_IMETHODIMP NamedInstance::GetLoadGroup(nsILoadGroup** aResult) {
  *aResult = nullptr;
  return NS_OK;
}
NS_IMETHODIMP NamedInstance::SetLoadGroup(nsILoadGroup*) { return NS_OK; }
NS_IMETHODIMP NamedInstance::GetLoadFlags(nsLoadFlags* aResult) {
  *aResult = 0;
  return NS_OK;
}
NS_IMETHODIMP NamedInstance::SetLoadFlags(nsLoadFlags) { return NS_OK; }
NS_IMETHODIMP NamedInstance::SetObserver(ovIDataTransferProtocolObserver*, nsISupports*) { return NS_OK; }
NS_IMETHODIMP NamedInstance::Init(ovIResource*) { return NS_OK; }
NS_IMETHODIMP NamedInstance::GetDownloadedBytes(PRUint64* aResult) {
  *aResult = 0;
  return NS_OK;
}

NS_IMPL_THREADSAFE_ISUPPORTS1(ScriptedPlugin, ovIDataProtocolPlugin)

NS_IMETHODIMP ScriptedPlugin::appendProtocolInformation(ovIResource* aResource, ovIOperationListener* aListener) {
  // Counted before the scripted failure is looked at, so a refused append counts too.
  ++mAppends;
  nsresult rv;
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  nsCOMPtr<nsIEventQueue> queue;
  if (pool) pool->GetEventQueue(OV_BACKGROUND_THREAD_NAME, getter_AddRefs(queue));
  PRBool onBackground = PR_FALSE;
  // The flag starts true and is cleared here but not set again, so one call off the background
  // thread stays visible. A missing pool or queue, or a failing query, counts as off the thread.
  if (!queue || NS_FAILED(queue->IsOnCurrentThread(&onBackground)) || !onBackground) mAppendOnBackground = false;
  // The hook runs before both results are read, so it can change the outcome of this very call.
  if (mDuringAppend) mDuringAppend();
  if (NS_FAILED(mAppendCallResult)) return mAppendCallResult;
  // Completes from inside the call, on the caller's thread: 2 tells the listener twice, 0 not at
  // all.
  for (int i = 0; i < mCompletions; ++i)
    aListener->OnAsyncResult(aResource, nullptr, OV_DATAPROTOCOLPLUGIN_APPEND_OPERATION, mAppendResult);
  return NS_OK;
}
NS_IMETHODIMP ScriptedPlugin::RemoveProtocolInformation(ovIResource*) {
  ++mRemoves;
  return mRemoveResult;
}
NS_IMETHODIMP ScriptedPlugin::GetAvailability(ovIResource*, PRInt32* aResult) {
  *aResult = mAvailability;
  // The value is written even beside a failure, which lets a test check that the registrar ignores
  // it.
  return mAvailabilityResult;
}
NS_IMETHODIMP ScriptedPlugin::HasProtocolInformation(ovIResource*, PRBool* aResult) {
  *aResult = mHasInfo;
  return mHasInfoResult;
}
NS_IMETHODIMP ScriptedPlugin::CreateProtocolInstance(ovIResource*, ovIDataTransferProtocol** aResult) {
  *aResult = nullptr;
  if (NS_FAILED(mCreateResult)) return mCreateResult;
  NS_ADDREF(*aResult = new NamedInstance(mName));
  return NS_OK;
}

NS_IMPL_THREADSAFE_ISUPPORTS1(RecordingListener, ovIOperationListener)

NS_IMETHODIMP RecordingListener::OnAsyncResult(nsISupports* aSubject, nsISupports* aData, const char* aOperation,
                                               nsresult aStatus) {
  std::lock_guard<std::mutex> lock(mLock);
  mCalls.push_back({aSubject, aData, aOperation ? aOperation : "", aStatus});
  return NS_OK;
}
std::vector<RecordingListener::Call> RecordingListener::Calls() {
  std::lock_guard<std::mutex> lock(mLock);
  return mCalls;
}
size_t RecordingListener::Count() {
  std::lock_guard<std::mutex> lock(mLock);
  return mCalls.size();
}

std::vector<std::string> InstanceNames(nsISimpleEnumerator* aInstances) {
  std::vector<std::string> names;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(aInstances->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(aInstances->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<ovIDataTransferProtocol> instance = do_QueryInterface(next);
    nsCString name;
    // An item that is no protocol instance gives an empty name and so keeps its place in the list.
    if (instance) instance->GetName(name);
    names.emplace_back(name.get());
  }
  return names;
}

}  // namespace prototest
