// Told of an HTTP redirect before anything more happens: OnRedirect gets
// the channel that was answered with the redirect and a new channel for
// its Location, not opened. A failure (NS_ERROR_ABORT, say) vetoes it and
// becomes the redirected channel's status. The platform's http: channel
// never follows a redirect: one that is not vetoed stays the answer. Found
// through the channel's notification callbacks; called on the channel's
// thread.
#ifndef OV_PLATFORM_NSIHTTPEVENTSINK_H_
#define OV_PLATFORM_NSIHTTPEVENTSINK_H_

#include "nsISupports.h"

class nsIChannel;
class nsIHttpChannel;

#define NS_IHTTPEVENTSINK_IID \
  { 0x9475a6af, 0x6352, 0x4251, { 0x90, 0xf9, 0xd6, 0x5b, 0x1f, 0x2d, 0x8e, 0x3c } }

class nsIHttpEventSink : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IHTTPEVENTSINK_IID)

  NS_IMETHOD OnRedirect(nsIHttpChannel* aHttpChannel, nsIChannel* aNewChannel) = 0;
};

#define NS_DECL_NSIHTTPEVENTSINK \
  NS_IMETHOD OnRedirect(nsIHttpChannel* aHttpChannel, nsIChannel* aNewChannel) override;

#endif  // OV_PLATFORM_NSIHTTPEVENTSINK_H_
