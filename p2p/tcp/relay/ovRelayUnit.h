// Pumps bytes both ways between two connected sockets, 4096 bytes at a
// time, without looking at them; the hub's relay server runs one per
// relayed pair. Start runs on a thread with an event queue (the socket
// thread): both copies and their callbacks run there. The first copy to
// end closes both sides with its status, so one side closing closes the
// other within one copy callback. The held object (the relay server's
// count) lives as long as the unit. Close may be called from any thread.
#ifndef OV_P2P_TCP_RELAY_OVRELAYUNIT_H_
#define OV_P2P_TCP_RELAY_OVRELAYUNIT_H_

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "ovISocketTransport.h"
#include "ovISocketWrapper.h"
#include "core/src/ovLocks.h"

#define OV_RELAYUNIT_CONTRACTID "@ovelandi/network/relay-unit;1"
#define OV_IRELAYUNIT_IID \
  { 0x6a1f3c52, 0x9d0e, 0x4b7a, { 0x8e, 0x21, 0x5c, 0x44, 0x0b, 0x93, 0xd7, 0x1e } }

class ovIRelayUnit : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAYUNIT_IID)
  // aSize is not used: the copies always move 4096-byte chunks.
  NS_IMETHOD Init(ovISocketWrapper* aSideA, ovISocketWrapper* aSideB, PRUint32 aSize) = 0;
  NS_IMETHOD Start() = 0;
  NS_IMETHOD Close() = 0;
};

class ovRelayUnit final : public ovIRelayUnit {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovISocketWrapper* aSideA, ovISocketWrapper* aSideB, PRUint32 aSize) override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Close() override;

  ovRelayUnit() = default;
  explicit ovRelayUnit(nsISupports* aHeld) : mHeld(aHeld) {}

 private:
  ~ovRelayUnit() override;
  static void CopyCallback(void* aClosure, nsresult aStatus);
  void OnCopyEnded(nsresult aStatus);
  static void PeerOf(ovISocketTransport* aTransport, nsACString& aPeer);

  nsCOMPtr<nsISupports> mHeld;
  ovMutex mLock;
  nsCOMPtr<ovISocketTransport> mSideA OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISocketTransport> mSideB OV_GUARDED_BY(mLock);
  nsresult mCloseStatus OV_GUARDED_BY(mLock) = NS_OK;
};

#endif  // OV_P2P_TCP_RELAY_OVRELAYUNIT_H_
