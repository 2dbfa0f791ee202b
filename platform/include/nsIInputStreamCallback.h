// Told that an asynchronous input stream can be read (or has closed).
#ifndef OV_PLATFORM_NSIINPUTSTREAMCALLBACK_H_
#define OV_PLATFORM_NSIINPUTSTREAMCALLBACK_H_

#include "nsISupports.h"

class nsIAsyncInputStream;

#define NS_IINPUTSTREAMCALLBACK_IID \
  { 0x1360d5d7, 0xa294, 0x42c1, { 0x97, 0xb0, 0x28, 0x92, 0xe4, 0xdd, 0x00, 0x49 } }

class nsIInputStreamCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IINPUTSTREAMCALLBACK_IID)

  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream* aStream) = 0;
};

#define NS_DECL_NSIINPUTSTREAMCALLBACK \
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream* aStream) override;

#endif  // OV_PLATFORM_NSIINPUTSTREAMCALLBACK_H_
