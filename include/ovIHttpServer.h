// The HTTP server, `@ovelandi/protocol/http-server;1`: the protocol
// server's plug-in ("http") for the shared port. It recognises requests by
// their method, makes a shaped socket transport and a server channel for
// each accepted connection, and dispatches every complete request to its
// event sink, on the dispatch queue when one is set. Set-up calls
// (RegisterWith, SetEventSink) belong to start-up; Recognize and Accept
// come from the protocol server on the socket thread.
#ifndef OV_INCLUDE_OVIHTTPSERVER_H_
#define OV_INCLUDE_OVIHTTPSERVER_H_

#include "nsISupports.h"

class nsIEventQueue;
class ovIHttpServerChannel;
class ovIHttpServerEventSink;
class ovIProtocolServer;

#define OV_HTTPSERVER_CONTRACTID "@ovelandi/protocol/http-server;1"
#define OV_IHTTPSERVER_IID \
  { 0x5f2c8e14, 0xa7d3, 0x4b69, { 0x9c, 0x02, 0xe8, 0x41, 0x6d, 0xb5, 0x73, 0x2a } }

class ovIHttpServer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHTTPSERVER_IID)
  NS_IMETHOD RegisterWith(ovIProtocolServer* aServer) = 0;
  NS_IMETHOD NotImplemented() = 0;
  // aQueue may be null: requests are then handled on the socket thread.
  NS_IMETHOD SetEventSink(ovIHttpServerEventSink* aSink, nsIEventQueue* aQueue) = 0;
  // Copied by each new channel; nothing else reads it.
  NS_IMETHOD GetChannelAttribute(PRInt32* aValue) = 0;
  NS_IMETHOD SetChannelAttribute(PRInt32 aValue) = 0;
  // Called by a channel with a complete request.
  NS_IMETHOD Dispatch(ovIHttpServerChannel* aChannel) = 0;
};

#define OV_DECL_OVIHTTPSERVER                                                        \
  NS_IMETHOD RegisterWith(ovIProtocolServer* aServer) override;                      \
  NS_IMETHOD NotImplemented() override;                                              \
  NS_IMETHOD SetEventSink(ovIHttpServerEventSink* aSink, nsIEventQueue* aQueue) override; \
  NS_IMETHOD GetChannelAttribute(PRInt32* aValue) override;                          \
  NS_IMETHOD SetChannelAttribute(PRInt32 aValue) override;                           \
  NS_IMETHOD Dispatch(ovIHttpServerChannel* aChannel) override;

#endif  // OV_INCLUDE_OVIHTTPSERVER_H_
