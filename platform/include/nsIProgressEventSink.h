// Told how far a request has come: OnProgress with the bytes so far and
// the total (a negative or zero total when unknown), OnStatus with a status
// code and an optional argument text. The caller's thread; receivers that
// need their own wrap themselves in an asynchronous proxy.
#ifndef OV_PLATFORM_NSIPROGRESSEVENTSINK_H_
#define OV_PLATFORM_NSIPROGRESSEVENTSINK_H_

#include "nsISupports.h"

class nsIRequest;

#define NS_IPROGRESSEVENTSINK_IID \
  { 0xd974c99e, 0x4148, 0x4df9, { 0x8d, 0x98, 0xde, 0x83, 0x4a, 0x2f, 0x61, 0x69 } }

class nsIProgressEventSink : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROGRESSEVENTSINK_IID)

  NS_IMETHOD OnProgress(nsIRequest* aRequest, nsISupports* aContext, PRUint64 aProgress, PRUint64 aProgressMax) = 0;
  NS_IMETHOD OnStatus(nsIRequest* aRequest, nsISupports* aContext, nsresult aStatus, const PRUnichar* aStatusArg) = 0;
};

#define NS_DECL_NSIPROGRESSEVENTSINK                                                                       \
  NS_IMETHOD OnProgress(nsIRequest* aRequest, nsISupports* aContext, PRUint64 aProgress,                   \
                        PRUint64 aProgressMax) override;                                                   \
  NS_IMETHOD OnStatus(nsIRequest* aRequest, nsISupports* aContext, nsresult aStatus,                       \
                      const PRUnichar* aStatusArg) override;

#endif  // OV_PLATFORM_NSIPROGRESSEVENTSINK_H_
