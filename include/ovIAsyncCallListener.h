// The completion of an asynchronous call: the finished operation is named
// by a label ("ovIMailClientProtocol"), its outcome by aStatus. Called once
// per call, on the queue the caller named (through a proxy).
#ifndef OV_INCLUDE_OVIASYNCCALLLISTENER_H_
#define OV_INCLUDE_OVIASYNCCALLLISTENER_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_IASYNCCALLLISTENER_IID \
  { 0x6f2d8a41, 0x93c7, 0x4e15, { 0xb2, 0x0e, 0x5a, 0x71, 0xc4, 0x38, 0x9d, 0x06 } }

class ovIAsyncCallListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IASYNCCALLLISTENER_IID)
  NS_IMETHOD OnCallComplete(nsISupports* aSubject, nsISupports* aContext, const nsACString& aCall,
                            nsresult aStatus) = 0;
};

#define OV_DECL_OVIASYNCCALLLISTENER                                                                    \
  NS_IMETHOD OnCallComplete(nsISupports* aSubject, nsISupports* aContext, const nsACString& aCall, \
                            nsresult aStatus) override;

#endif  // OV_INCLUDE_OVIASYNCCALLLISTENER_H_
