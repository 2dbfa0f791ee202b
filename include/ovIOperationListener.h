// The system's completion callback: aOperation names the finished
// interface method (such as "ovINetworkContext.subscribeThisHostSetup")
// and the receiver dispatches on it. Called on whatever thread the
// operation finishes on; callers that need their own thread wrap it in an
// asynchronous proxy (the forwarding class lives beside the network
// context).
#ifndef OV_INCLUDE_OVIOPERATIONLISTENER_H_
#define OV_INCLUDE_OVIOPERATIONLISTENER_H_

#include "nsISupports.h"

#define OV_IOPERATIONLISTENER_IID \
  { 0x88ee2266, 0x86eb, 0x440b, { 0xb0, 0x0e, 0xd7, 0x52, 0x65, 0xdb, 0x77, 0x03 } }

class ovIOperationListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IOPERATIONLISTENER_IID)
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports* aContext, const char* aOperation,
                           nsresult aStatus) = 0;
};

#define OV_DECL_OVIOPERATIONLISTENER                                                        \
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports* aContext, const char* aOperation, \
                           nsresult aStatus) override;

#endif  // OV_INCLUDE_OVIOPERATIONLISTENER_H_
