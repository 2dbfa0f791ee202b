// The invitation client (see ovIInviteClientService.h). Invites go to the
// registrar at reliability 3; the registrar answers each accepted one with
// a PeerResource packet that names no request.
//
// The registrar sends that answer before it acknowledges the Invite, so
// every invitation waits from the moment it is sent: the answers are
// matched to the invitations in the order they went out, a refused one
// leaves the line when its failed status comes, and a success status only
// confirms. PeerResource is taken only from the registrar's identity;
// anyone else gets OV_ERROR_SECURITY_NOTAUTHORIZED and no listener hears
// of it.
//
// The line of waiting invitations has its own lock; listeners are called
// through their proxies with no lock held.
#ifndef OV_PEER_CONTACTS_OVINVITECLIENTSERVICE_H_
#define OV_PEER_CONTACTS_OVINVITECLIENTSERVICE_H_

#include <deque>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIInviteClientService.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"

class ovIXmlPacket;

class ovInviteClientService final : public ovIInviteClientService,
                                    public ovIPacketReceiveListener,
                                    public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  OV_DECL_OVIINVITECLIENTSERVICE
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVIPACKETSTATUSLISTENER

  ovInviteClientService();
  // Invitations sent and not yet answered or refused (tests).
  size_t WaitingCount();

 private:
  ~ovInviteClientService() = default;
  struct Waiting {
    nsCOMPtr<ovIXmlPacket> mPacket;
    nsCOMPtr<ovIOperationListener> mListener;  // the caller's proxy
  };
  nsresult Send(ovIXmlPacket* aPacket, ovIOperationListener* aListener);
  // The listener of the invitation sent with aPacket, out of the line;
  // null when it is no longer there.
  nsCOMPtr<ovIOperationListener> TakeWaiting(ovIXmlPacket* aPacket);

  ovMutex mLock;
  nsCString mNamespace OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  std::deque<Waiting> mWaiting OV_GUARDED_BY(mLock);
};

#endif  // OV_PEER_CONTACTS_OVINVITECLIENTSERVICE_H_
