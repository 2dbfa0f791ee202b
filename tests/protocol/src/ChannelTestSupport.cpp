/*
 * Judges a channel's calls to its stream listener as they come. The three callbacks first pass
 * through Check, which tests the thread, the request and that no stop has come before, and then do
 * their own bookkeeping. They only ever turn the flags false, so one bad call stays visible
 * however many good ones follow.
 */
#include "ChannelTestSupport.h"

#include <algorithm>

namespace channeltest {

NS_IMPL_ISUPPORTS(DeliveryRecorder, nsIStreamListener, nsIRequestObserver)

void DeliveryRecorder::Check(nsIRequest* aRequest) {
  if (std::this_thread::get_id() != mThread) mOwnThread = false;
  if (mExpectedRequest && aRequest != mExpectedRequest) mRequestWasChannel = false;
  if (mStops > 0) mInOrder = false;
}

NS_IMETHODIMP DeliveryRecorder::OnStartRequest(nsIRequest* aRequest, nsISupports*) {
  Check(aRequest);
  if (mStarts > 0 || !mDeliveries.empty()) mInOrder = false;
  ++mStarts;
  return NS_OK;
}

NS_IMETHODIMP DeliveryRecorder::OnDataAvailable(nsIRequest* aRequest, nsISupports*, nsIInputStream* aInputStream,
                                                PRUint32 aOffset, PRUint32 aCount) {
  Check(aRequest);
  if (mStarts != 1) mInOrder = false;
  mDeliveries.emplace_back(aOffset, aCount);
  std::string chunk(aCount, '\0');
  PRUint32 got = 0;
  // A read may give fewer bytes than asked, so got adds them up. With full reads, a delivery of
  // 10000 bytes takes 4096, 4096 and 1808.
  while (got < aCount) {
    PRUint32 read = 0;
    // In small reads, as a page's parser takes them.
    nsresult rv = aInputStream->Read(chunk.data() + got, std::min<PRUint32>(4096, aCount - got), &read);
    if (NS_FAILED(rv)) return rv;
    if (read == 0) break;
    got += read;
  }
  if (got != aCount) mReadWhole = false;
  mData.append(chunk, 0, got);
  return NS_OK;
}

NS_IMETHODIMP DeliveryRecorder::OnStopRequest(nsIRequest* aRequest, nsISupports*, nsresult aStatusCode) {
  Check(aRequest);
  ++mStops;
  mStopStatus = aStatusCode;
  return NS_OK;
}

}  // namespace channeltest
