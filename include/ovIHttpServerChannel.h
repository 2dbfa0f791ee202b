// One HTTP/1.1 connection accepted by the HTTP server,
// `@ovelandi/network/http-server-channel;1`. Made by ovIHttpServer::Accept;
// it reads requests, hands each complete one to the server for dispatch and
// writes the response the handler sets up. Every method is called on the
// network context's socket thread or on the server's dispatch queue, never
// on both at once (a request is dispatched only while the channel waits for
// its response). The channel holds its transport until Close.
#ifndef OV_INCLUDE_OVIHTTPSERVERCHANNEL_H_
#define OV_INCLUDE_OVIHTTPSERVERCHANNEL_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIInputStream;
class nsIRequestObserver;
class ovIHttpServerChannel;

#define OV_HTTPSERVERCHANNEL_CONTRACTID "@ovelandi/network/http-server-channel;1"
#define OV_IHTTPSERVERCHANNEL_IID \
  { 0x6e0f3b52, 0x9d1a, 0x4c7e, { 0xa4, 0x3b, 0x21, 0x5c, 0x8f, 0x70, 0xd2, 0x19 } }
#define OV_IHTTPSERVERCHANNELCLOSELISTENER_IID \
  { 0x0b7d4e91, 0x3c62, 0x4f8a, { 0x9e, 0x15, 0x7a, 0x2d, 0x64, 0xc8, 0x01, 0x5b } }

class ovIHttpServerChannelCloseListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHTTPSERVERCHANNELCLOSELISTENER_IID)
  NS_IMETHOD OnChannelClosed(ovIHttpServerChannel* aChannel) = 0;
};

class ovIHttpServerChannel : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHTTPSERVERCHANNEL_IID)
  // The body to send: a non-empty type sets "Content-Type"; a length of
  // -1 sends no "Content-Length" and the connection closes after it.
  NS_IMETHOD SetResponseStream(nsIInputStream* aStream, const nsACString& aContentType, PRInt64 aLength) = 0;
  NS_IMETHOD GetUploadStream(nsIInputStream** aStream) = 0;
  // Told OnStartRequest (null request, the content as context) before the
  // content is written and OnStopRequest after it or at Close.
  NS_IMETHOD SetResponseObserver(nsIRequestObserver* aObserver) = 0;
  NS_IMETHOD GetRequestMethod(nsACString& aMethod) = 0;
  NS_IMETHOD GetRequestURI(nsACString& aURI) = 0;
  NS_IMETHOD GetSecurityInfo(nsISupports** aInfo) = 0;
  // NS_ERROR_NOT_AVAILABLE (class not available) when absent.
  NS_IMETHOD GetRequestHeader(const nsACString& aName, nsACString& aValue) = 0;
  NS_IMETHOD NotImplemented1() = 0;
  // Null without a body.
  NS_IMETHOD GetRequestBody(nsIInputStream** aBody) = 0;
  NS_IMETHOD SetCloseListener(ovIHttpServerChannelCloseListener* aListener) = 0;
  // NS_BASE_STREAM_CLOSED once the channel has no transport.
  NS_IMETHOD SendResponse() = 0;
  NS_IMETHOD Close() = 0;
  NS_IMETHOD GetPeerSecurity(nsISupports** aSecurity) = 0;
  NS_IMETHOD GetResponseStatus(PRInt32* aResponseStatus) = 0;
  NS_IMETHOD SetResponseStatus(PRInt32 aResponseStatus) = 0;
  NS_IMETHOD GetResponseStatusText(nsACString& aText) = 0;
  NS_IMETHOD SetResponseStatusText(const nsACString& aText) = 0;
  NS_IMETHOD GetRequestSucceeded(PRInt32* aRequestSucceeded) = 0;
  NS_IMETHOD SetRequestSucceeded(PRInt32 aRequestSucceeded) = 0;
  NS_IMETHOD GetResponseHeader(const nsACString& aName, nsACString& aValue) = 0;
  // With aMerge an existing value gets the new one after a blank; an empty
  // value removes the header.
  NS_IMETHOD SetResponseHeader(const nsACString& aName, const nsACString& aValue, PRBool aMerge) = 0;
  NS_IMETHOD NotImplemented2() = 0;
};

#define OV_DECL_OVIHTTPSERVERCHANNEL                                                                        \
  NS_IMETHOD SetResponseStream(nsIInputStream* aStream, const nsACString& aContentType, PRInt64 aLength) override; \
  NS_IMETHOD GetUploadStream(nsIInputStream** aStream) override;                                            \
  NS_IMETHOD SetResponseObserver(nsIRequestObserver* aObserver) override;                                   \
  NS_IMETHOD GetRequestMethod(nsACString& aMethod) override;                                                \
  NS_IMETHOD GetRequestURI(nsACString& aURI) override;                                                      \
  NS_IMETHOD GetSecurityInfo(nsISupports** aInfo) override;                                                 \
  NS_IMETHOD GetRequestHeader(const nsACString& aName, nsACString& aValue) override;                        \
  NS_IMETHOD NotImplemented1() override;                                                                    \
  NS_IMETHOD GetRequestBody(nsIInputStream** aBody) override;                                               \
  NS_IMETHOD SetCloseListener(ovIHttpServerChannelCloseListener* aListener) override;                       \
  NS_IMETHOD SendResponse() override;                                                                       \
  NS_IMETHOD Close() override;                                                                              \
  NS_IMETHOD GetPeerSecurity(nsISupports** aSecurity) override;                                             \
  NS_IMETHOD GetResponseStatus(PRInt32* aResponseStatus) override;                                          \
  NS_IMETHOD SetResponseStatus(PRInt32 aResponseStatus) override;                                           \
  NS_IMETHOD GetResponseStatusText(nsACString& aText) override;                                             \
  NS_IMETHOD SetResponseStatusText(const nsACString& aText) override;                                       \
  NS_IMETHOD GetRequestSucceeded(PRInt32* aRequestSucceeded) override;                                      \
  NS_IMETHOD SetRequestSucceeded(PRInt32 aRequestSucceeded) override;                                       \
  NS_IMETHOD GetResponseHeader(const nsACString& aName, nsACString& aValue) override;                       \
  NS_IMETHOD SetResponseHeader(const nsACString& aName, const nsACString& aValue, PRBool aMerge) override;   \
  NS_IMETHOD NotImplemented2() override;

#endif  // OV_INCLUDE_OVIHTTPSERVERCHANNEL_H_
