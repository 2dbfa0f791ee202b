// Told when a request starts and when it stops: OnStartRequest once, then
// (after any data) OnStopRequest once with the request's final status. A
// failure from OnStartRequest cancels the request with that failure (the
// stop still comes). aContext is the object the caller gave when starting.
#ifndef OV_PLATFORM_NSIREQUESTOBSERVER_H_
#define OV_PLATFORM_NSIREQUESTOBSERVER_H_

#include "nsISupports.h"

class nsIRequest;

#define NS_IREQUESTOBSERVER_IID \
  { 0x84aef832, 0xf91c, 0x4cec, { 0xaa, 0x62, 0x35, 0x72, 0xa8, 0x94, 0x0b, 0x26 } }

class nsIRequestObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IREQUESTOBSERVER_IID)

  NS_IMETHOD OnStartRequest(nsIRequest* aRequest, nsISupports* aContext) = 0;
  NS_IMETHOD OnStopRequest(nsIRequest* aRequest, nsISupports* aContext, nsresult aStatusCode) = 0;
};

#define NS_DECL_NSIREQUESTOBSERVER                                                  \
  NS_IMETHOD OnStartRequest(nsIRequest* aRequest, nsISupports* aContext) override;  \
  NS_IMETHOD OnStopRequest(nsIRequest* aRequest, nsISupports* aContext,             \
                           nsresult aStatusCode) override;

#endif  // OV_PLATFORM_NSIREQUESTOBSERVER_H_
