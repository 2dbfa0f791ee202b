// A channel over an input stream the caller supplies
// ("@mozilla.org/network/input-stream-channel;1"): give it a URI and the
// stream before opening. Open hands out that stream; AsyncOpen pumps it to
// the listener. Content type and length are what the caller sets (the
// length is -1 until set).
#ifndef OV_PLATFORM_NSIINPUTSTREAMCHANNEL_H_
#define OV_PLATFORM_NSIINPUTSTREAMCHANNEL_H_

#include "nsIChannel.h"

#define NS_IINPUTSTREAMCHANNEL_IID \
  { 0x674682c1, 0x27d9, 0x49aa, { 0x9d, 0xf6, 0x8b, 0x15, 0xe0, 0xe9, 0x12, 0x3e } }

class nsIInputStreamChannel : public nsIChannel {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IINPUTSTREAMCHANNEL_IID)

  // Sets both the URI and the original URI.
  NS_IMETHOD SetURI(nsIURI* aURI) = 0;
  NS_IMETHOD GetContentStream(nsIInputStream** aContentStream) = 0;
  NS_IMETHOD SetContentStream(nsIInputStream* aContentStream) = 0;
};

#define NS_DECL_NSIINPUTSTREAMCHANNEL                                          \
  NS_IMETHOD SetURI(nsIURI* aURI) override;                                    \
  NS_IMETHOD GetContentStream(nsIInputStream** aContentStream) override;       \
  NS_IMETHOD SetContentStream(nsIInputStream* aContentStream) override;

#endif  // OV_PLATFORM_NSIINPUTSTREAMCHANNEL_H_
