// The channel of one property's text (and of the other texts the protocol
// handler serves): an input-stream channel that does the work, passing its
// events on with this channel as the request. It says it has no cache. Used
// on the thread that opens it.
#ifndef OV_PROTOCOL_SRC_OVPROPERTYCHANNEL_H_
#define OV_PROTOCOL_SRC_OVPROPERTYCHANNEL_H_

#include "nsCOMPtr.h"
#include "nsICachingChannel.h"
#include "nsIInputStreamChannel.h"
#include "nsIStreamListener.h"

class ovPropertyChannel final : public nsIInputStreamChannel, public nsIStreamListener, public nsICachingChannel {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  NS_DECL_NSICHANNEL
  NS_DECL_NSIINPUTSTREAMCHANNEL
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER
  NS_DECL_NSICACHINGCHANNEL

  ovPropertyChannel() = default;
  // Makes the inner channel; fails when it cannot be made.
  nsresult Init();

 private:
  ~ovPropertyChannel() = default;

  nsCOMPtr<nsIInputStreamChannel> mInner;
  nsCOMPtr<nsIStreamListener> mListener;
};

#endif  // OV_PROTOCOL_SRC_OVPROPERTYCHANNEL_H_
