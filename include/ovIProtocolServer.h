// The protocol server of the shared port,
// `@ovelandi/network/protocol-server;1`: every accepted connection is
// peeked at and handed to the registered protocol listener that
// recognises its first bytes (later registrations are asked first), or by
// name. Recognition, waiting and accepting run on the network context's
// socket thread; OnSocketAccepted may be called from any thread (the listen
// sockets' threads). RegisterProtocol is called during start-up only.
// At most 256 connections (16 per remote address) wait in recognition;
// the oldest beyond that is closed, sparing TLS handshakes under way while
// others wait. A TCP connection that a protocol took and that no
// certificate names is a stranger: at most 32 live at once (the oldest is
// cut off), and each is cut off once it has been quiet, no byte either
// way, for the preference "ovelandi.unauthenticated_idle_limit" (seconds,
// 60 by default). Cut off means shut down below its protocol, which then
// reads the end and closes it as usual.
#ifndef OV_INCLUDE_OVIPROTOCOLSERVER_H_
#define OV_INCLUDE_OVIPROTOCOLSERVER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIEventQueue;
class ovINetworkContext;
class ovIProtocolServer;
class ovISocketWrapper;

#define OV_PROTOCOLSERVER_CONTRACTID "@ovelandi/network/protocol-server;1"
#define OV_IACCEPTEDSOCKETLISTENER_IID \
  { 0x65e33935, 0x1186, 0x4269, { 0xa7, 0x4d, 0x3c, 0xd4, 0x70, 0x56, 0x21, 0x2b } }
#define OV_IPROTOCOLSERVER_IID \
  { 0x75aed183, 0x52f6, 0x41d4, { 0xbd, 0xf2, 0xfa, 0xf7, 0xf2, 0x81, 0x1f, 0x27 } }
#define OV_IPROTOCOLSERVERLISTENER_IID \
  { 0x9cf13dd5, 0x65f7, 0x4805, { 0xb9, 0xd1, 0x1e, 0xc6, 0xe4, 0x6d, 0x75, 0x68 } }
#define OV_IPROTOCOLSERVERCALLBACK_IID \
  { 0x2c06e367, 0x3f4e, 0x410d, { 0xb7, 0x6f, 0xbd, 0x15, 0x25, 0x96, 0x61, 0xf1 } }

// Verdicts of Recognize.
#define OV_PROTOCOL_REFUSE 0u
#define OV_PROTOCOL_NEED_MORE 1u
#define OV_PROTOCOL_ACCEPT 2u
// Accept only when nobody accepts and nobody needs more data.
#define OV_PROTOCOL_FALLBACK 3u

class ovIAcceptedSocketListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IACCEPTEDSOCKETLISTENER_IID)
  // A failure makes the listen socket drop the connection.
  NS_IMETHOD OnSocketAccepted(ovISocketWrapper* aSocketWrapper) = 0;
  NS_IMETHOD OnStopListening() = 0;
};

class ovIProtocolServerListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROTOCOLSERVERLISTENER_IID)
  NS_IMETHOD Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) = 0;
  // Takes the connection over; it reads the stream from its first byte.
  NS_IMETHOD Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) = 0;
  NS_IMETHOD GetProtocolName(nsACString& aName) = 0;
};

class ovIProtocolServerCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROTOCOLSERVERCALLBACK_IID)
  NS_IMETHOD OnEventQueue(ovIProtocolServer* aServer, nsIEventQueue* aEventQueue) = 0;
};

class ovIProtocolServer : public ovIAcceptedSocketListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROTOCOLSERVER_IID)
  NS_IMETHOD Clear() = 0;
  NS_IMETHOD RegisterProtocol(ovIProtocolServerListener* aListener) = 0;
  // NS_ERROR_NOT_AVAILABLE when no listener has that name.
  NS_IMETHOD AcceptByName(const char* aProtocolName, ovISocketWrapper* aSocketWrapper) = 0;
  NS_IMETHOD CallWithEventQueue(ovIProtocolServerCallback* aCallback) = 0;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aNetworkContext) = 0;
};

#define OV_DECL_OVIACCEPTEDSOCKETLISTENER                                \
  NS_IMETHOD OnSocketAccepted(ovISocketWrapper* aSocketWrapper) override; \
  NS_IMETHOD OnStopListening() override;

#define OV_DECL_OVIPROTOCOLSERVER                                                          \
  NS_IMETHOD Clear() override;                                                             \
  NS_IMETHOD RegisterProtocol(ovIProtocolServerListener* aListener) override;              \
  NS_IMETHOD AcceptByName(const char* aProtocolName, ovISocketWrapper* aSocketWrapper) override; \
  NS_IMETHOD CallWithEventQueue(ovIProtocolServerCallback* aCallback) override;            \
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aNetworkContext) override;

#define OV_DECL_OVIPROTOCOLSERVERLISTENER                                                  \
  NS_IMETHOD Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) override; \
  NS_IMETHOD Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) override; \
  NS_IMETHOD GetProtocolName(nsACString& aName) override;

#endif  // OV_INCLUDE_OVIPROTOCOLSERVER_H_
