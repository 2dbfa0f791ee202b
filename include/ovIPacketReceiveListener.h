// Receiving XML packets: the listener a session's packet filters call, the
// filters themselves, and the listener that moves the handling to another
// thread.
//
// A session calls its filters and their listeners on the network context's
// socket thread, never holding a lock of its own. A listener returns
// OV_ERROR_UNKNOWN_PACKET when it did not take the packet, and
// OV_SUCCESS_PACKET_POSTED when it took it and will have it acknowledged
// later (the session then does not acknowledge it); any other result is
// the packet's handling result, sent back to a level-3 sender. A listener
// that consumed the packet marks it sent, which ends the filter loop.
#ifndef OV_INCLUDE_OVIPACKETRECEIVELISTENER_H_
#define OV_INCLUDE_OVIPACKETRECEIVELISTENER_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIPacketSender;
class ovIPeerIdentification;
class ovIXmlPacket;
struct PRThread;

#define OV_RAWPACKETFILTER_CONTRACTID "@ovelandi/network/raw-packet-filter;1"
#define OV_NAMESPACEPACKETFILTER_CONTRACTID "@ovelandi/namespace-packet-filter;1"
#define OV_PACKETIDFILTER_CONTRACTID "@ovelandi/id-packet-filter;1"
// The contract's spelling is kept as peers and modules already use it.
#define OV_ASYNCPACKETRECEIVELISTENER_CONTRACTID "@ovelandi/netowrk/async-packet-receive-listener;1"

#define OV_IPACKETRECEIVELISTENER_IID \
  { 0x317c65d9, 0xa129, 0x4320, { 0x81, 0x82, 0x9e, 0x6b, 0xb3, 0xdd, 0xc2, 0xaa } }

// aSession is the session's referent (answers ovISession); aPeer may be null.
class ovIPacketReceiveListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPACKETRECEIVELISTENER_IID)
  NS_IMETHOD OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) = 0;
};

#define OV_DECL_OVIPACKETRECEIVELISTENER \
  NS_IMETHOD OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) override;

#define OV_IPACKETFILTER_IID \
  { 0x81ee8e90, 0x22d3, 0x4720, { 0xa2, 0xe8, 0x6e, 0x49, 0xaf, 0x7e, 0x99, 0x6f } }

// Filters run in ascending priority compared unsigned: packet id 100,
// namespace 200, raw 0xFFFFFFFF. Their tables have their own lock; any
// thread may add and remove listeners while packets are dispatched.
class ovIPacketFilter : public ovIPacketReceiveListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPACKETFILTER_IID)
  NS_IMETHOD GetPriority(PRUint32* aResult) = 0;
  NS_IMETHOD AddListener(const nsACString& aKey, ovIPacketReceiveListener* aListener) = 0;
  NS_IMETHOD RemoveListener(ovIPacketReceiveListener* aListener) = 0;
  NS_IMETHOD RemoveKey(const nsACString& aKey) = 0;
};

#define OV_DECL_OVIPACKETFILTER                                                             \
  NS_IMETHOD GetPriority(PRUint32* aResult) override;                                       \
  NS_IMETHOD AddListener(const nsACString& aKey, ovIPacketReceiveListener* aListener) override; \
  NS_IMETHOD RemoveListener(ovIPacketReceiveListener* aListener) override;                  \
  NS_IMETHOD RemoveKey(const nsACString& aKey) override;

#define OV_IPACKETCHANNELLISTENER_IID \
  { 0xa271689a, 0x2729, 0x440a, { 0xad, 0x4c, 0xf9, 0x45, 0x1a, 0xde, 0xf8, 0xa2 } }

class ovIPacketChannelListener : public ovIPacketReceiveListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPACKETCHANNELLISTENER_IID)
  NS_IMETHOD OnChannelClosed(nsISupports* aChannel, nsresult aStatus) = 0;
};

#define OV_DECL_OVIPACKETCHANNELLISTENER NS_IMETHOD OnChannelClosed(nsISupports* aChannel, nsresult aStatus) override;

#define OV_IASYNCPACKETRECEIVELISTENER_IID \
  { 0x23b25233, 0x71e7, 0x44df, { 0xb3, 0xcd, 0x17, 0xac, 0xc5, 0x3d, 0x21, 0x52 } }

// Posts each packet (and each channel close) to aThread's event queue and
// there calls the target, then acknowledges the packet with the target's
// result. Init once before use; the listener keeps the target.
class ovIAsyncPacketReceiveListener : public ovIPacketChannelListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IASYNCPACKETRECEIVELISTENER_IID)
  NS_IMETHOD Init(ovIPacketReceiveListener* aTarget, PRThread* aThread) = 0;
};

#define OV_DECL_OVIASYNCPACKETRECEIVELISTENER \
  NS_IMETHOD Init(ovIPacketReceiveListener* aTarget, PRThread* aThread) override;

#endif  // OV_INCLUDE_OVIPACKETRECEIVELISTENER_H_
