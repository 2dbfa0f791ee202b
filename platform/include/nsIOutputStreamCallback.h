// Told that an asynchronous output stream can be written (or has closed).
#ifndef OV_PLATFORM_NSIOUTPUTSTREAMCALLBACK_H_
#define OV_PLATFORM_NSIOUTPUTSTREAMCALLBACK_H_

#include "nsISupports.h"

class nsIAsyncOutputStream;

#define NS_IOUTPUTSTREAMCALLBACK_IID \
  { 0x4a326449, 0xe00e, 0x4563, { 0xb7, 0x67, 0x3e, 0x4f, 0xdc, 0xe1, 0x43, 0x54 } }

class nsIOutputStreamCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IOUTPUTSTREAMCALLBACK_IID)

  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream* aStream) = 0;
};

#define NS_DECL_NSIOUTPUTSTREAMCALLBACK \
  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream* aStream) override;

#endif  // OV_PLATFORM_NSIOUTPUTSTREAMCALLBACK_H_
