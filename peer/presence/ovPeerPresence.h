// One contact's presence: the presence service's table entry and the
// copies it hands out. An entry is changed only under the presence
// service's lock; a copy (Snapshot) carries no listeners and never changes.
#ifndef OV_PEER_PRESENCE_OVPEERPRESENCE_H_
#define OV_PEER_PRESENCE_OVPEERPRESENCE_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIPresenceService.h"

class ovPeerPresence final : public ovIPeerPresence {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetPeerCommonName(nsACString& aResult) override;
  NS_IMETHOD GetPeerPresenceStatus(PRInt32* aResult) override;
  NS_IMETHOD GetPeerPreviousPresenceStatus(PRInt32* aResult) override;
  NS_IMETHOD GetPeerPresenceStatusDescription(nsACString& aResult) override;
  NS_IMETHOD GetPeer(ovIResource** aResult) override;

  explicit ovPeerPresence(const nsACString& aCommonName);
  already_AddRefed<ovPeerPresence> Snapshot() const;

  // Guarded by the presence service's lock.
  nsCString mCommonName;
  std::vector<nsCOMPtr<ovIPresenceListener>> mListeners;
  PRInt32 mStatus = OV_PRESENCE_UNDETERMINED;
  PRInt32 mPreviousStatus = OV_PRESENCE_UNDETERMINED;
  nsCString mDescription;
  PRInt32 mSessionCount = 0;

 private:
  ~ovPeerPresence() = default;
};

#endif  // OV_PEER_PRESENCE_OVPEERPRESENCE_H_
