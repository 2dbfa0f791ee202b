// The platform HTTP channel the authenticators are handed for a CONNECT
// through the proxy: request operations and response headers come from
// the HTTP client channel that carries the CONNECT, the URI is "https://"
// and its request target, the method "CONNECT"; everything else is
// NS_ERROR_NOT_IMPLEMENTED. Used on the channel's thread only.
#ifndef OV_P2P_TCP_HTTPPROXY_OVHTTPPROXYMOCKCHANNEL_H_
#define OV_P2P_TCP_HTTPPROXY_OVHTTPPROXYMOCKCHANNEL_H_

#include "nsCOMPtr.h"
#include "nsIHttpChannel.h"
#include "ovIHttpClientChannel.h"

class ovHTTPProxyMockChannel final : public nsIHttpChannel {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  NS_DECL_NSICHANNEL
  NS_DECL_NSIHTTPCHANNEL

  explicit ovHTTPProxyMockChannel(ovIHttpClientChannel* aChannel) : mChannel(aChannel) {}

 private:
  ~ovHTTPProxyMockChannel() = default;

  nsCOMPtr<ovIHttpClientChannel> mChannel;
};

#endif  // OV_P2P_TCP_HTTPPROXY_OVHTTPPROXYMOCKCHANNEL_H_
