// The XML packet: a document with its delivery state (see ovIXmlPacket.h).
#ifndef OV_NETWORK_SESSION_SRC_OVXMLPACKET_H_
#define OV_NETWORK_SESSION_SRC_OVXMLPACKET_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIPacketSender.h"
#include "ovITimerHandle.h"
#include "ovIXmlPacket.h"

class ovXmlPacket final : public ovIXmlPacket {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROPERTYBAG
  OV_DECL_OVIMUTABLEPROPERTYBAG
  OV_DECL_OVISCHEMAPROPERTYBAG
  OV_DECL_OVIXMLDOCUMENT
  OV_DECL_OVIXMLPACKET

  ovXmlPacket();

 private:
  ~ovXmlPacket();

  nsCOMPtr<ovIPacketStatusListener> mSendCallback;
  nsCOMPtr<ovIXmlDocument> mDocument;
  nsCOMPtr<nsISupports> mContext;
  nsCOMPtr<ovIPacketSender> mAckSession;
  nsCOMPtr<ovITimerHandle> mTimerContext;
  nsCOMPtr<nsISupports> mCargo;
  PRUint32 mAckID = 0;
  PRUint32 mSendReliability = 1;
  PRUint32 mFlags = 0;
  nsresult mAckStatus = NS_OK;
  PRBool mIsAcknowledge = PR_FALSE;
  ovMutex mLock;
  PRBool mIsSent OV_GUARDED_BY(mLock) = PR_FALSE;
  nsCString mAckMessage;
};

#endif  // OV_NETWORK_SESSION_SRC_OVXMLPACKET_H_
