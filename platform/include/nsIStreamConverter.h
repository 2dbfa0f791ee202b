// Turns a stream of one type into a stream of another. Convert does it at
// once, returning the converted stream; AsyncConvertData prepares the
// converter as a listener: the data given to it (OnStartRequest,
// OnDataAvailable..., OnStopRequest) reaches aListener converted, with
// aContext in place of the context of each incoming call. Converters are
// components "@mozilla.org/streamconv;1?from=<type>&to=<type>".
#ifndef OV_PLATFORM_NSISTREAMCONVERTER_H_
#define OV_PLATFORM_NSISTREAMCONVERTER_H_

#include "nsIStreamListener.h"

class nsIInputStream;

#define NS_ISTREAMCONVERTER_IID \
  { 0xb4af83b9, 0x5085, 0x474b, { 0x94, 0xb2, 0x95, 0x83, 0xc9, 0x26, 0x2d, 0xbf } }

#define NS_ISTREAMCONVERTER_KEY "@mozilla.org/streamconv;1"

class nsIStreamConverter : public nsIStreamListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTREAMCONVERTER_IID)

  NS_IMETHOD Convert(nsIInputStream* aFromStream, const char* aFromType, const char* aToType, nsISupports* aContext,
                     nsIInputStream** aResult) = 0;
  NS_IMETHOD AsyncConvertData(const char* aFromType, const char* aToType, nsIStreamListener* aListener,
                              nsISupports* aContext) = 0;
};

#define NS_DECL_NSISTREAMCONVERTER                                                                     \
  NS_IMETHOD Convert(nsIInputStream* aFromStream, const char* aFromType, const char* aToType,          \
                     nsISupports* aContext, nsIInputStream** aResult) override;                        \
  NS_IMETHOD AsyncConvertData(const char* aFromType, const char* aToType, nsIStreamListener* aListener, \
                              nsISupports* aContext) override;

#endif  // OV_PLATFORM_NSISTREAMCONVERTER_H_
