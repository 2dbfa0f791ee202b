// A channel: one load of the resource a URI names. Set it up (callbacks,
// content type hints), then read it once, either synchronously with Open
// (an input stream the caller reads and closes) or with AsyncOpen, which
// delivers OnStartRequest, OnDataAvailable and OnStopRequest to the
// listener on the thread that called AsyncOpen (its event queue must run).
// The request handed to the listener is the channel. A channel that cannot
// be opened at all fails Open/AsyncOpen at once and calls no listener;
// once AsyncOpen has succeeded, every failure arrives as the status of
// OnStopRequest. A second Open/AsyncOpen gives NS_ERROR_IN_PROGRESS (while
// pending) or NS_ERROR_ALREADY_OPENED.
#ifndef OV_PLATFORM_NSICHANNEL_H_
#define OV_PLATFORM_NSICHANNEL_H_

#include "nsIRequest.h"
#include "nsString.h"

class nsIInputStream;
class nsIInterfaceRequestor;
class nsIStreamListener;
class nsIURI;

#define NS_ICHANNEL_IID \
  { 0x4012022c, 0x70df, 0x417b, { 0xbb, 0xa4, 0x87, 0x4d, 0xb3, 0x93, 0x92, 0x2a } }

class nsIChannel : public nsIRequest {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICHANNEL_IID)

  // Load flags a channel adds to those of nsIRequest.
  enum : PRUint32 {
    LOAD_DOCUMENT_URI = 1u << 16,
    LOAD_RETARGETED_DOCUMENT_URI = 1u << 17,
    LOAD_REPLACE = 1u << 18,
    LOAD_INITIAL_DOCUMENT_URI = 1u << 19,
    LOAD_TARGETED = 1u << 20
  };

  // The URI the channel was made for (a chrome: URL for a chrome channel,
  // whose URI is then the file: URL it maps to).
  NS_IMETHOD GetOriginalURI(nsIURI** aOriginalURI) = 0;
  NS_IMETHOD SetOriginalURI(nsIURI* aOriginalURI) = 0;
  NS_IMETHOD GetURI(nsIURI** aURI) = 0;
  NS_IMETHOD GetOwner(nsISupports** aOwner) = 0;
  NS_IMETHOD SetOwner(nsISupports* aOwner) = 0;
  NS_IMETHOD GetNotificationCallbacks(nsIInterfaceRequestor** aCallbacks) = 0;
  NS_IMETHOD SetNotificationCallbacks(nsIInterfaceRequestor* aCallbacks) = 0;
  // Null for channels that carry no transport security.
  NS_IMETHOD GetSecurityInfo(nsISupports** aSecurityInfo) = 0;
  // A MIME type such as "text/plain", lower case; a value set before
  // opening is kept as the type.
  NS_IMETHOD GetContentType(nsACString& aContentType) = 0;
  NS_IMETHOD SetContentType(const nsACString& aContentType) = 0;
  NS_IMETHOD GetContentCharset(nsACString& aContentCharset) = 0;
  NS_IMETHOD SetContentCharset(const nsACString& aContentCharset) = 0;
  // -1 when unknown (or larger than 2^31 - 1).
  NS_IMETHOD GetContentLength(PRInt32* aContentLength) = 0;
  NS_IMETHOD SetContentLength(PRInt32 aContentLength) = 0;
  NS_IMETHOD Open(nsIInputStream** aResult) = 0;
  NS_IMETHOD AsyncOpen(nsIStreamListener* aListener, nsISupports* aContext) = 0;
};

#define NS_DECL_NSICHANNEL                                                             \
  NS_IMETHOD GetOriginalURI(nsIURI** aOriginalURI) override;                           \
  NS_IMETHOD SetOriginalURI(nsIURI* aOriginalURI) override;                            \
  NS_IMETHOD GetURI(nsIURI** aURI) override;                                           \
  NS_IMETHOD GetOwner(nsISupports** aOwner) override;                                  \
  NS_IMETHOD SetOwner(nsISupports* aOwner) override;                                   \
  NS_IMETHOD GetNotificationCallbacks(nsIInterfaceRequestor** aCallbacks) override;    \
  NS_IMETHOD SetNotificationCallbacks(nsIInterfaceRequestor* aCallbacks) override;     \
  NS_IMETHOD GetSecurityInfo(nsISupports** aSecurityInfo) override;                    \
  NS_IMETHOD GetContentType(nsACString& aContentType) override;                        \
  NS_IMETHOD SetContentType(const nsACString& aContentType) override;                  \
  NS_IMETHOD GetContentCharset(nsACString& aContentCharset) override;                  \
  NS_IMETHOD SetContentCharset(const nsACString& aContentCharset) override;            \
  NS_IMETHOD GetContentLength(PRInt32* aContentLength) override;                       \
  NS_IMETHOD SetContentLength(PRInt32 aContentLength) override;                        \
  NS_IMETHOD Open(nsIInputStream** aResult) override;                                  \
  NS_IMETHOD AsyncOpen(nsIStreamListener* aListener, nsISupports* aContext) override;

// Passes every operation to _to (an expression such as mInner->).
#define NS_FORWARD_NSICHANNEL(_to)                                                                       \
  NS_IMETHOD GetOriginalURI(nsIURI** aOriginalURI) override { return _to GetOriginalURI(aOriginalURI); } \
  NS_IMETHOD SetOriginalURI(nsIURI* aOriginalURI) override { return _to SetOriginalURI(aOriginalURI); }  \
  NS_IMETHOD GetURI(nsIURI** aURI) override { return _to GetURI(aURI); }                                 \
  NS_IMETHOD GetOwner(nsISupports** aOwner) override { return _to GetOwner(aOwner); }                    \
  NS_IMETHOD SetOwner(nsISupports* aOwner) override { return _to SetOwner(aOwner); }                     \
  NS_IMETHOD GetNotificationCallbacks(nsIInterfaceRequestor** aCallbacks) override {                     \
    return _to GetNotificationCallbacks(aCallbacks);                                                     \
  }                                                                                                      \
  NS_IMETHOD SetNotificationCallbacks(nsIInterfaceRequestor* aCallbacks) override {                      \
    return _to SetNotificationCallbacks(aCallbacks);                                                     \
  }                                                                                                      \
  NS_IMETHOD GetSecurityInfo(nsISupports** aSecurityInfo) override { return _to GetSecurityInfo(aSecurityInfo); } \
  NS_IMETHOD GetContentType(nsACString& aContentType) override { return _to GetContentType(aContentType); } \
  NS_IMETHOD SetContentType(const nsACString& aContentType) override { return _to SetContentType(aContentType); } \
  NS_IMETHOD GetContentCharset(nsACString& aContentCharset) override {                                   \
    return _to GetContentCharset(aContentCharset);                                                       \
  }                                                                                                      \
  NS_IMETHOD SetContentCharset(const nsACString& aContentCharset) override {                             \
    return _to SetContentCharset(aContentCharset);                                                       \
  }                                                                                                      \
  NS_IMETHOD GetContentLength(PRInt32* aContentLength) override { return _to GetContentLength(aContentLength); } \
  NS_IMETHOD SetContentLength(PRInt32 aContentLength) override { return _to SetContentLength(aContentLength); } \
  NS_IMETHOD Open(nsIInputStream** aResult) override { return _to Open(aResult); }                       \
  NS_IMETHOD AsyncOpen(nsIStreamListener* aListener, nsISupports* aContext) override {                   \
    return _to AsyncOpen(aListener, aContext);                                                           \
  }

#endif  // OV_PLATFORM_NSICHANNEL_H_
