// The torrent context's record of one peer of a torrent: a named peer
// (peer id and contact id) or an anonymous one known only by its address
// ("a.b.c.d:port@internet") until a handshake names it (Identify).
//
// Used only on the torrent context's thread (the network context's event
// queue); no lock, the reference count is atomic. Init and InitAnonymous
// each refuse a second initialisation; failed calls change nothing.
#ifndef OV_INCLUDE_OVIBTPEER_H_
#define OV_INCLUDE_OVIBTPEER_H_

#include "nsISupports.h"
#include "nsString.h"
#include "prtime.h"

class nsIEventTarget;

#define OV_IBTPEER_IID \
  { 0x5d0e8b3a, 0x41c2, 0x4f67, { 0x9a, 0x2e, 0x7c, 0x11, 0x83, 0x4b, 0x90, 0x6d } }

class ovIBTPeer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTPEER_IID)

  NS_IMETHOD GetPeerID(nsACString& aPeerID) = 0;
  NS_IMETHOD GetContactID(nsACString& aContactID) = 0;
  NS_IMETHOD SetContactID(const nsACString& aContactID) = 0;
  NS_IMETHOD GetIsConnected(PRBool* aIsConnected) = 0;
  NS_IMETHOD GetIsAnonymous(PRBool* aIsAnonymous) = 0;
  NS_IMETHOD GetLastConnectionFailureTimestamp(PRTime* aLastConnectionFailureTimestamp) = 0;
  NS_IMETHOD GetDoNotUse(PRBool* aDoNotUse) = 0;
  NS_IMETHOD SetDoNotUse(PRBool aDoNotUse) = 0;
  NS_IMETHOD Init(const nsACString& aPeerID) = 0;
  NS_IMETHOD InitAnonymous() = 0;
  NS_IMETHOD HasContactID(PRBool* _retval) = 0;
  NS_IMETHOD Identify(const nsACString& aPeerID) = 0;
  // Starts an outgoing handshake; the outcome reaches the context's peer
  // management, which then calls OnConnected or OnConnectFailed.
  NS_IMETHOD Connect(nsIEventTarget* aTarget, nsISupports* aTorrentContext) = 0;
  NS_IMETHOD OnConnected() = 0;
  NS_IMETHOD OnDisconnected() = 0;
  NS_IMETHOD OnConnectFailed() = 0;
  NS_IMETHOD MarkForRemoval() = 0;
  NS_IMETHOD IsMarkedForRemoval(PRBool* _retval) = 0;
};

#endif  // OV_INCLUDE_OVIBTPEER_H_
