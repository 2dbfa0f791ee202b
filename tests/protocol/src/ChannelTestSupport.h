// The product scheme's channels over the download fixture: a listener that
// records each delivery (offset, count, the bytes read), and the thread.
#ifndef OV_TESTS_PROTOCOL_SRC_CHANNELTESTSUPPORT_H_
#define OV_TESTS_PROTOCOL_SRC_CHANNELTESTSUPPORT_H_

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nsIInputStream.h"
#include "nsIRequest.h"
#include "nsIStreamListener.h"

namespace channeltest {

class DeliveryRecorder final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER

  // (offset, count) of each delivery, in order.
  std::vector<std::pair<PRUint32, PRUint32>> mDeliveries;
  std::string mData;
  int mStarts = 0;
  int mStops = 0;
  nsresult mStopStatus = NS_OK;
  // The start came first, the stop last, every call on the recorder's
  // thread, each delivery read whole, and the request was the channel.
  bool mInOrder = true;
  bool mOwnThread = true;
  bool mReadWhole = true;
  nsIRequest* mExpectedRequest = nullptr;
  bool mRequestWasChannel = true;

 private:
  ~DeliveryRecorder() = default;
  void Check(nsIRequest* aRequest);
  std::thread::id mThread = std::this_thread::get_id();
};

}  // namespace channeltest

#endif  // OV_TESTS_PROTOCOL_SRC_CHANNELTESTSUPPORT_H_
