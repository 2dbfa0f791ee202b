// The XML packet: a document with its delivery state (see ovIXmlPacket.h).
#ifndef OV_NETWORK_SESSION_SRC_OVXMLPACKET_H_
#define OV_NETWORK_SESSION_SRC_OVXMLPACKET_H_

#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIPacketSender.h"
#include "ovITimerHandle.h"
#include "ovIXmlPacket.h"
#include "xml/base/src/ovXmlDocument.h"

// Answers QueryInterface for the object itself: the stream takes a packet
// of its own kind in its compact form without a copy (SerializeCompact).
#define OV_XMLPACKET_IMPL_IID \
  { 0x187db239, 0x5076, 0x4be4, { 0x9a, 0x06, 0x20, 0x46, 0x58, 0x28, 0x33, 0x2d } }

class ovXmlPacket final : public ovIXmlPacket {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_XMLPACKET_IMPL_IID)
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROPERTYBAG
  OV_DECL_OVIMUTABLEPROPERTYBAG
  OV_DECL_OVISCHEMAPROPERTYBAG
  OV_DECL_OVIXMLDOCUMENT
  OV_DECL_OVIXMLPACKET

  ovXmlPacket();

  // ovXmlDocument::SerializeCompact of the packet's document.
  nsresult SerializeCompact(std::string& aBytes, bool* aForeign);
  // For the stream that wrote the packet and keeps its memory a while:
  // when aHeld references are all there are, no one else can reach the
  // packet, and its references to other objects (callback, session,
  // context, timer, cargo) are let go now; true then. Only the document is
  // left. Call on the thread that holds those references.
  bool LetGoLinksIfHeldOnlyBy(nsrefcnt aHeld);
  // The document's namespace and name in place (empty without a document).
  const nsACString& Namespace() const;
  const nsACString& Name() const;

 private:
  ~ovXmlPacket();

  nsCOMPtr<ovIPacketStatusListener> mSendCallback;
  nsRefPtr<ovXmlDocument> mDocument;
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
