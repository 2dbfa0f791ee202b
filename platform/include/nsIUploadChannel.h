// A channel that sends a body with its request. SetUploadStream hands the
// channel aStream, of exactly aContentLength bytes (64-bit, so bodies of
// 4 GiB and more), sent with aContentType as its Content-Type (none when
// empty); an http: channel then makes a PUT unless the method is set
// afterwards. Called before the channel is opened, on its thread; the
// stream is read on the channel's own exchange thread from the open on, so
// the caller must not read it any more. A negative length is refused with
// NS_ERROR_INVALID_ARG. A stream that ends before aContentLength bytes
// fails the request with NS_BASE_STREAM_CLOSED; bytes beyond it are not
// read.
#ifndef OV_PLATFORM_NSIUPLOADCHANNEL_H_
#define OV_PLATFORM_NSIUPLOADCHANNEL_H_

#include "nsIInputStream.h"
#include "nsISupports.h"
#include "nsString.h"

#define NS_IUPLOADCHANNEL_IID \
  { 0x3bd4d1c2, 0x5e7a, 0x4f0b, { 0x9a, 0x61, 0x2c, 0x7e, 0x44, 0xd0, 0x18, 0x6f } }

class nsIUploadChannel : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IUPLOADCHANNEL_IID)

  NS_IMETHOD SetUploadStream(nsIInputStream* aStream, const nsACString& aContentType, PRInt64 aContentLength) = 0;
  NS_IMETHOD GetUploadStream(nsIInputStream** aStream) = 0;
};

#define NS_DECL_NSIUPLOADCHANNEL                                                                          \
  NS_IMETHOD SetUploadStream(nsIInputStream* aStream, const nsACString& aContentType,                     \
                             PRInt64 aContentLength) override;                                            \
  NS_IMETHOD GetUploadStream(nsIInputStream** aStream) override;

#endif  // OV_PLATFORM_NSIUPLOADCHANNEL_H_
