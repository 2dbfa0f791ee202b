// One framed peer wire message (4-byte big-endian length, id, payload) in
// a buffer of exactly its size, filled through the output stream and read
// through the input stream; neither end ever waits (a read gives at most
// what the buffer holds, a write takes at most the room left).
//
// GetPacketType looks at the id byte in place without consuming it: 254
// for a keep-alive (a 4-byte frame), 0..8 or 253 once the id byte is in,
// NS_ERROR_NOT_AVAILABLE before that, for any other id, and for good once
// the input stream has been handed out (read the type first). The closure
// of a piece message is the ovIBTDataRequest it answers; NotifySent runs
// the action its sender attached, if any.
//
// No lock: a packet lives on the thread of the connection that owns it.
#ifndef OV_INCLUDE_OVIBTPEERCONNECTIONPACKET_H_
#define OV_INCLUDE_OVIBTPEERCONNECTIONPACKET_H_

#include "nsISupports.h"

class nsIInputStream;
class nsIOutputStream;

#define OV_IBTPEERCONNECTIONPACKET_IID \
  { 0x9a3e51d2, 0x6c07, 0x4b8f, { 0xa4, 0x12, 0x3f, 0x88, 0x0c, 0x5e, 0x27, 0xb9 } }

class ovIBTPeerConnectionPacket : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTPEERCONNECTIONPACKET_IID)

  enum : PRInt32 { TYPE_DICTIONARY = 253, TYPE_KEEPALIVE = 254, TYPE_UNKNOWN = 255 };

  NS_IMETHOD GetPacketType(PRInt32* aPacketType) = 0;
  NS_IMETHOD GetStatDataSize(PRUint32* aStatDataSize) = 0;
  NS_IMETHOD SetStatDataSize(PRUint32 aStatDataSize) = 0;
  NS_IMETHOD GetPacketSize(PRUint32* aPacketSize) = 0;
  NS_IMETHOD GetInputStream(nsIInputStream** _retval) = 0;
  NS_IMETHOD GetOutputStream(nsIOutputStream** _retval) = 0;
  NS_IMETHOD GetClosure(nsISupports** _retval) = 0;
  NS_IMETHOD NotifySent() = 0;
};

#define OV_DECL_OVIBTPEERCONNECTIONPACKET                          \
  NS_IMETHOD GetPacketType(PRInt32* aPacketType) override;         \
  NS_IMETHOD GetStatDataSize(PRUint32* aStatDataSize) override;    \
  NS_IMETHOD SetStatDataSize(PRUint32 aStatDataSize) override;     \
  NS_IMETHOD GetPacketSize(PRUint32* aPacketSize) override;        \
  NS_IMETHOD GetInputStream(nsIInputStream** _retval) override;    \
  NS_IMETHOD GetOutputStream(nsIOutputStream** _retval) override;  \
  NS_IMETHOD GetClosure(nsISupports** _retval) override;           \
  NS_IMETHOD NotifySent() override;

#endif  // OV_INCLUDE_OVIBTPEERCONNECTIONPACKET_H_
