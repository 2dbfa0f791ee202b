// Known peer record (ovIBTPeer). Outgoing connections go through an
// ovBTPeerConnector, the seam to the handshake handler and the host
// information of the network context, which the record does not own.
#ifndef OV_BITTORRENT_SRC_OVBTPEER_H_
#define OV_BITTORRENT_SRC_OVBTPEER_H_

#include "nsCOMPtr.h"
#include "ovIBTPeer.h"

// What Connect needs of the network side. Called on the context's thread.
class ovBTPeerConnector {
 public:
  virtual ~ovBTPeerConnector() = default;
  // The contact id names a public address: make it directly reachable
  // (its global TCP address accessible) before connecting.
  virtual nsresult MarkDirectlyReachable(const nsACString& aContactID) = 0;
  // Starts an outgoing handshake towards aContactID expecting aPeerID
  // (empty and aAnonymous true for an anonymous peer).
  virtual nsresult StartOutgoing(const nsACString& aContactID, const nsACString& aPeerID, PRBool aAnonymous,
                                 nsIEventTarget* aTarget, nsISupports* aTorrentContext) = 0;
};

class ovBTPeer final : public ovIBTPeer {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetPeerID(nsACString& aPeerID) override;
  NS_IMETHOD GetContactID(nsACString& aContactID) override;
  NS_IMETHOD SetContactID(const nsACString& aContactID) override;
  NS_IMETHOD GetIsConnected(PRBool* aIsConnected) override;
  NS_IMETHOD GetIsAnonymous(PRBool* aIsAnonymous) override;
  NS_IMETHOD GetLastConnectionFailureTimestamp(PRTime* aLastConnectionFailureTimestamp) override;
  NS_IMETHOD GetDoNotUse(PRBool* aDoNotUse) override;
  NS_IMETHOD SetDoNotUse(PRBool aDoNotUse) override;
  NS_IMETHOD Init(const nsACString& aPeerID) override;
  NS_IMETHOD InitAnonymous() override;
  NS_IMETHOD HasContactID(PRBool* _retval) override;
  NS_IMETHOD Identify(const nsACString& aPeerID) override;
  NS_IMETHOD Connect(nsIEventTarget* aTarget, nsISupports* aTorrentContext) override;
  NS_IMETHOD OnConnected() override;
  NS_IMETHOD OnDisconnected() override;
  NS_IMETHOD OnConnectFailed() override;
  NS_IMETHOD MarkForRemoval() override;
  NS_IMETHOD IsMarkedForRemoval(PRBool* _retval) override;

  // The connector is not owned; it outlives the record (the context's).
  explicit ovBTPeer(ovBTPeerConnector* aConnector) : mConnector(aConnector) {}

  // True when the contact id's last nine characters are "@internet".
  static bool IsInternetAddress(const nsACString& aContactID);

 private:
  ~ovBTPeer() = default;

  ovBTPeerConnector* mConnector;
  bool mInitialized = false;
  bool mHasContactID = false;
  bool mAnonymous = false;
  bool mMarkedForRemoval = false;
  bool mDoNotUse = false;
  bool mConnected = false;
  nsCString mPeerID;
  nsCString mContactID;
  PRTime mLastFailure = 0;
};

#endif  // OV_BITTORRENT_SRC_OVBTPEER_H_
