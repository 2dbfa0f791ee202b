// Sending XML packets with a reliability word, and hearing their outcome.
// The reliability word: bits 0-15 the level (0 no report, 1 the write
// result, 2 acknowledged on arrival, 3 acknowledged with the receiver's
// result; above 3 as 0), bit 16 (OV_PACKET_OFFLINE_ALLOWED) allows offline
// delivery and raises a level below 2 to 2; other bits travel untouched in
// the packet's flags.
//
// SendPacket and SetTimeout may be called on any thread. The sender keeps
// the status listener until the packet's final status, which it reports
// exactly once, on the network context's socket thread.
#ifndef OV_INCLUDE_OVIPACKETSENDER_H_
#define OV_INCLUDE_OVIPACKETSENDER_H_

#include "nsISupports.h"

class ovIXmlPacket;
class ovIPacketStatusListener;

#define OV_PACKET_LEVEL_MASK 0xFFFFu
#define OV_PACKET_OFFLINE_ALLOWED 0x10000u

#define OV_IPACKETSENDER_IID \
  { 0x8f8fd319, 0xf59a, 0x4be8, { 0xbb, 0x7d, 0xbe, 0x80, 0x91, 0xa8, 0x5a, 0x83 } }

class ovIPacketSender : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPACKETSENDER_IID)
  // aListener may be null; a null packet is NS_ERROR_INVALID_ARG.
  NS_IMETHOD SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aReliability) = 0;
  // Acknowledgement time-out for packets sent afterwards.
  NS_IMETHOD SetTimeout(PRUint32 aMilliseconds) = 0;
};

#define OV_DECL_OVIPACKETSENDER                                                                             \
  NS_IMETHOD SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aReliability) override; \
  NS_IMETHOD SetTimeout(PRUint32 aMilliseconds) override;

#define OV_IPACKETSTATUSLISTENER_IID \
  { 0x6c1e2a4d, 0x93b0, 0x4f7e, { 0x8a, 0x51, 0x0d, 0x2c, 0x7e, 0x94, 0x3b, 0x18 } }

// Told a packet's final status once; aSender is null when the session
// reports a packet left pending at its close.
class ovIPacketStatusListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPACKETSTATUSLISTENER_IID)
  NS_IMETHOD OnPacketStatus(ovIPacketSender* aSender, ovIXmlPacket* aPacket, nsresult aStatus) = 0;
};

#define OV_DECL_OVIPACKETSTATUSLISTENER \
  NS_IMETHOD OnPacketStatus(ovIPacketSender* aSender, ovIXmlPacket* aPacket, nsresult aStatus) override;

#endif  // OV_INCLUDE_OVIPACKETSENDER_H_
