// One peer wire message in a buffer of its own size (see
// ovIBTPeerConnectionPacket.h). Initialised once, by InitForReceive or
// InitForSend; a second one answers NS_ERROR_UNEXPECTED and changes
// nothing.
#ifndef OV_BITTORRENT_SRC_OVBTPEERCONNECTIONPACKET_H_
#define OV_BITTORRENT_SRC_OVBTPEERCONNECTIONPACKET_H_

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "ovIBTPeerConnectionPacket.h"

class ovBTPeerConnection;
class ovBTPeerConnectionPacket;

// Run once the message has been written, on the connection's thread.
using ovBTPacketSentAction = nsresult (*)(ovBTPeerConnection* aConnection, ovBTPeerConnectionPacket* aPacket);

class ovBTPeerConnectionPacket final : public ovIBTPeerConnectionPacket {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBTPEERCONNECTIONPACKET

  ovBTPeerConnectionPacket() = default;

  nsresult InitForReceive(PRUint32 aPacketSize);
  // aConnection is not owned: the connection owns its packets.
  nsresult InitForSend(PRUint32 aPacketSize, ovBTPeerConnection* aConnection, ovBTPacketSentAction aSentAction,
                       nsISupports* aClosure);

 private:
  ~ovBTPeerConnectionPacket();
  nsresult MakeBuffer(PRUint32 aPacketSize);
  static nsresult StreamAccessCallback(nsIInputStream* aInStream, void* aClosure, const char* aFromSegment,
                                       PRUint32 aToOffset, PRUint32 aCount, PRUint32* aWriteCount);

  PRUint32 mPacketSize = 0;
  PRInt32 mPacketType = TYPE_UNKNOWN;
  bool mInputTaken = false;
  nsCOMPtr<nsIInputStream> mInput;
  nsCOMPtr<nsIOutputStream> mOutput;
  ovBTPeerConnection* mConnection = nullptr;
  ovBTPacketSentAction mSentAction = nullptr;
  nsCOMPtr<nsISupports> mClosure;
  PRUint32 mStatDataSize = 0;
};

#endif  // OV_BITTORRENT_SRC_OVBTPEERCONNECTIONPACKET_H_
