// The request handlers of the HTTP server,
// `@ovelandi/protocol/http-server-event-sink;1`: a request is dispatched by
// its method and the first query pair of its URI ("?name=value"): first to
// the handler registered for (method, name), else to the one registered for
// (method, name, value); when neither is, the URI's path without its
// leading "/" is tried as the name the same way, with the query's first
// value ("/accountrestore?code=c" reaches (GET, "accountrestore") with "c"). Registration may happen on any thread (each table
// has its own lock); HandleRequest runs on the server's dispatch queue, or
// on the socket thread when the server has none, and calls the handler
// without a lock held.
#ifndef OV_INCLUDE_OVIHTTPSERVEREVENTSINK_H_
#define OV_INCLUDE_OVIHTTPSERVEREVENTSINK_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIHttpServerChannel;

#define OV_HTTPSERVEREVENTSINK_CONTRACTID "@ovelandi/protocol/http-server-event-sink;1"
#define OV_IHTTPSERVEREVENTSINK_IID \
  { 0x9a41c2d7, 0x6b05, 0x4e38, { 0xb1, 0x7c, 0x52, 0xe9, 0x0d, 0x3f, 0xa6, 0x84 } }
#define OV_IHTTPSERVERREQUESTHANDLER_IID \
  { 0x2d85f6a3, 0x14c9, 0x4b7e, { 0x8f, 0x60, 0xc3, 0x1e, 0x97, 0x5a, 0x28, 0xd1 } }

class ovIHttpServerRequestHandler : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHTTPSERVERREQUESTHANDLER_IID)
  // Sets up and sends the response (ovIHttpServerChannel::SendResponse); a
  // failure makes the sink answer "500 Internal Error (<code>)".
  NS_IMETHOD OnRequest(ovIHttpServerChannel* aChannel, const nsACString& aRequestURI, const nsACString& aName,
                       const nsACString& aValue) = 0;
};

class ovIHttpServerEventSink : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHTTPSERVEREVENTSINK_IID)
  // An empty value registers for any value; a second registration for the
  // same key replaces the first. The sink holds the handler.
  NS_IMETHOD RegisterHandler(ovIHttpServerRequestHandler* aHandler, const nsACString& aMethod,
                             const nsACString& aName, const nsACString& aValue) = 0;
  NS_IMETHOD UnregisterHandler(ovIHttpServerRequestHandler* aHandler) = 0;
  // Without a handler: "400 Bad Request" and NS_ERROR_NOT_AVAILABLE.
  NS_IMETHOD HandleRequest(ovIHttpServerChannel* aChannel) = 0;
};

#define OV_DECL_OVIHTTPSERVERREQUESTHANDLER                                                       \
  NS_IMETHOD OnRequest(ovIHttpServerChannel* aChannel, const nsACString& aRequestURI, const nsACString& aName, \
                       const nsACString& aValue) override;
#define OV_DECL_OVIHTTPSERVEREVENTSINK                                                                    \
  NS_IMETHOD RegisterHandler(ovIHttpServerRequestHandler* aHandler, const nsACString& aMethod,            \
                             const nsACString& aName, const nsACString& aValue) override;                 \
  NS_IMETHOD UnregisterHandler(ovIHttpServerRequestHandler* aHandler) override;                           \
  NS_IMETHOD HandleRequest(ovIHttpServerChannel* aChannel) override;

#endif  // OV_INCLUDE_OVIHTTPSERVEREVENTSINK_H_
