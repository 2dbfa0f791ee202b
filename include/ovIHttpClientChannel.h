// One HTTP/1.1 request over the system's own connections,
// `@ovelandi/protocol/http-client-channel;1`: a platform channel whose
// connection comes from the network context's Connect (a peer identifier
// and a connection mechanism) instead of a host and port.
//
// The request is the method, the path and the caller's headers in the order
// they were first set; the channel adds no header of its own and sends no
// body. Texts that would break the request (CR, LF, NUL, blanks in the
// method or path, a header name that is not a token) are refused with
// NS_ERROR_INVALID_ARG when set, and a request longer than 4095 bytes by
// AsyncOpen, before anything is sent.
//
// The response head must end within 1024 bytes (else NS_ERROR_FAILURE); a
// malformed head, a Content-Length that is not one decimal value, or any
// Transfer-Encoding fails with OV_ERROR_HTTP_BAD_RESPONSE. A 2xx response
// without Content-Length is read to the close. A status outside 200-299
// ends as OV_ERROR_HTTP_STATUS(status). After a successful AsyncOpen the
// listener hears OnStartRequest and OnStopRequest exactly once each (the
// load group, when set, AddRequest and RemoveRequest once each).
//
// Keep-alive: a request header "Connection" or "Proxy-Connection" with the
// value "Keep-Alive" keeps the connection for the next AsyncOpen, unless the
// response says "close", ends by the close, or any failure but 407 ends it.
//
// Threads: every call and every listener callback belong to the network
// context's socket thread (post work there); the channel has no lock. The
// channel owns its transport until it is dropped or released.
#ifndef OV_INCLUDE_OVIHTTPCLIENTCHANNEL_H_
#define OV_INCLUDE_OVIHTTPCLIENTCHANNEL_H_

#include "nsIChannel.h"
#include "nsString.h"

class nsISocketTransport;
class ovINetworkContext;

#define OV_HTTPCLIENTCHANNEL_CONTRACTID "@ovelandi/protocol/http-client-channel;1"
#define OV_IHTTPCLIENTCHANNEL_IID \
  { 0x8c41f2d6, 0x0e7b, 0x4a93, { 0xb5, 0x6d, 0x1f, 0x93, 0x2e, 0x7c, 0xa0, 0x58 } }

class ovIHttpClientChannel : public nsIChannel {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHTTPCLIENTCHANNEL_IID)
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) = 0;
  NS_IMETHOD SetRequestMethod(const nsACString& aMethod) = 0;
  // The connection mechanism for Connect ("default" unless set).
  NS_IMETHOD SetMechanismName(const nsACString& aName) = 0;
  NS_IMETHOD GetTargetURI(nsIURI** aURI) = 0;
  // The URI's user name and host become the peer, its path the request path.
  NS_IMETHOD SetURI(nsIURI* aURI) = 0;
  NS_IMETHOD GetRequestPath(nsACString& aPath) = 0;
  NS_IMETHOD SetRequestPath(const nsACString& aPath) = 0;
  NS_IMETHOD GetPeer(nsACString& aPeer) = 0;
  NS_IMETHOD SetPeer(const nsACString& aPeer) = 0;
  // A later value for the same name replaces the earlier one.
  NS_IMETHOD SetRequestHeader(const nsACString& aName, const nsACString& aValue) = 0;
  // Of the last response, by name ignoring case; NS_ERROR_NOT_AVAILABLE
  // when absent. A repeated header gives its last value, except the
  // challenges ("Proxy-Authenticate", "WWW-Authenticate"): all of them, in
  // order, joined by "\n".
  NS_IMETHOD GetResponseHeader(const nsACString& aName, nsACString& aValue) = 0;
  // NS_ERROR_NOT_AVAILABLE while the channel holds no connection.
  NS_IMETHOD GetTransport(nsISocketTransport** aTransport) = 0;
};

#define OV_DECL_OVIHTTPCLIENTCHANNEL                                                      \
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) override;                           \
  NS_IMETHOD SetRequestMethod(const nsACString& aMethod) override;                        \
  NS_IMETHOD SetMechanismName(const nsACString& aName) override;                          \
  NS_IMETHOD GetTargetURI(nsIURI** aURI) override;                                        \
  NS_IMETHOD SetURI(nsIURI* aURI) override;                                               \
  NS_IMETHOD GetRequestPath(nsACString& aPath) override;                                  \
  NS_IMETHOD SetRequestPath(const nsACString& aPath) override;                            \
  NS_IMETHOD GetPeer(nsACString& aPeer) override;                                         \
  NS_IMETHOD SetPeer(const nsACString& aPeer) override;                                   \
  NS_IMETHOD SetRequestHeader(const nsACString& aName, const nsACString& aValue) override; \
  NS_IMETHOD GetResponseHeader(const nsACString& aName, nsACString& aValue) override;     \
  NS_IMETHOD GetTransport(nsISocketTransport** aTransport) override;

#endif  // OV_INCLUDE_OVIHTTPCLIENTCHANNEL_H_
