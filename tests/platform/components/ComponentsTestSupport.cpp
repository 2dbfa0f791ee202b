/*
 * Backs the component tests with a factory that forwards to a caller's function, observers that
 * record or count their notifications, and distinct class IDs.
 */
#include "ComponentsTestSupport.h"

namespace ovtest {

NS_IMPL_ISUPPORTS(FunctionFactory, nsIFactory)

NS_IMETHODIMP FunctionFactory::CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  ++mCalls;
  return mCreate(aOuter, aIID, aResult);
}

NS_IMETHODIMP FunctionFactory::LockFactory(PRBool) { return NS_OK; }

std::atomic<int> RecordingObserver::sLive{0};

NS_IMPL_ISUPPORTS(RecordingObserver, nsIObserver, nsISupportsWeakReference)

NS_IMETHODIMP RecordingObserver::Observe(nsISupports*, const char* aTopic, const PRUnichar* aData) {
  mTopics.emplace_back(aTopic);
  mData.emplace_back(aData ? aData : u"<null>");
  if (mLog) mLog->push_back(mName + ":" + aTopic);
  if (mOnObserve) mOnObserve(this, aTopic);
  return NS_OK;
}

NS_IMPL_ISUPPORTS(PlainObserver, nsIObserver)

NS_IMETHODIMP PlainObserver::Observe(nsISupports*, const char*, const PRUnichar*) {
  ++mCalls;
  return NS_OK;
}

nsCID MakeTestCID() {
  // Only the first field varies, so IDs stay distinct until the 32-bit counter wraps: the first
  // call takes 0x51000000, the next 0x51000001. The atomic add keeps concurrent callers apart.
  static std::atomic<PRUint32> counter{0x51000000};
  nsCID cid = {counter.fetch_add(1), 0x7e57, 0x4c1d, {0x9a, 0x11, 0x0b, 0x5e, 0xc0, 0xde, 0x00, 0x01}};
  return cid;
}

}  // namespace ovtest
