// The receiving half of a tunnel's master connection as a push parser:
// bytes go in as they arrive, in pieces of any size, and come out as the
// signature check, whole headers and payload bytes handed to the sink. The
// states are the tunnel's receive states: 1 signature (acceptor), 2 header,
// 3 payload, 4 sweep (payload nobody takes). A header is held until it is
// whole, the second word of a long one included; a payload frame of length
// 0 is a frame like any other and moves nothing. One owner calls it, on one
// thread; the sink is called from inside Consume.
#ifndef OV_P2P_TCP_SMUX_OVSMUXFRAMEREADER_H_
#define OV_P2P_TCP_SMUX_OVSMUXFRAMEREADER_H_

#include "nsError.h"
#include "p2p/tcp/smux/ovSMUXPacket.h"

class ovSMUXFrameReader {
 public:
  enum State { kSignature = 1, kHeader = 2, kPayload = 3, kSweep = 4 };

  class Sink {
   public:
    // A whole header. For a payload frame with a length, *aDeliver (false on
    // entry) says whether its bytes go to OnPayload or are swept. A failure
    // is the master connection's: Consume stops and returns it.
    virtual nsresult OnHeader(const ovSMUXHeader& aHeader, bool* aDeliver) = 0;
    // Payload bytes of the frame being delivered: *aTaken of them were
    // taken. Taking none with NS_BASE_STREAM_WOULD_BLOCK holds the reader
    // back (the channel has no room); any other failure is the channel's:
    // the rest of the frame is swept.
    virtual nsresult OnPayload(PRUint8 aChannel, const char* aBytes, PRUint32 aCount, PRUint32* aTaken) = 0;
    // The frame being delivered is complete.
    virtual void OnPayloadDone(PRUint8 aChannel) = 0;

   protected:
    ~Sink() = default;
  };

  explicit ovSMUXFrameReader(Sink* aSink) : mSink(aSink) {}

  // An acceptor's reader first checks the opener's signature of the kind.
  void Start(bool aExpectSignature, bool aRobust);
  // Takes bytes from aBytes, *aTaken of them. NS_OK: all were taken.
  // NS_BASE_STREAM_WOULD_BLOCK: the sink holds back payload; the rest
  // waits. Any other failure ends the master connection (a wrong
  // signature is NS_ERROR_UNEXPECTED); the reader takes nothing after it.
  nsresult Consume(const char* aBytes, PRUint32 aCount, PRUint32* aTaken);
  // The payload being delivered goes to the sweep instead (its channel
  // closed from above).
  void SweepRest();

  State GetState() const { return mState; }
  // Bytes left of the current payload or sweep.
  PRUint32 Remaining() const { return mRemaining; }
  // The channel whose payload is being delivered (state 3).
  PRUint8 Channel() const { return mChannel; }
  // Bytes that must arrive before the reader can move on: the rest of the
  // signature or header, else 1.
  PRUint32 Wanted() const;

 private:
  nsresult TakeHeader();

  Sink* mSink;
  State mState = kHeader;
  bool mRobust = false;
  nsresult mFailure = NS_OK;
  unsigned char mHeld[ovSMUXPacket::kMaxHeaderLength > 21 ? ovSMUXPacket::kMaxHeaderLength : 21] = {};
  PRUint32 mHeldCount = 0;
  PRUint32 mRemaining = 0;
  PRUint8 mChannel = 0;
};

#endif  // OV_P2P_TCP_SMUX_OVSMUXFRAMEREADER_H_
