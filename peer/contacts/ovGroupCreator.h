// Gives a new account its default contact groups: at the first
// "ovelandi-peer-pre-registration" of the run, when the database holds no
// PeerList, it makes two named by the peer bundle's "FriendsGroup" and
// "FamilyGroup", in that order. Made and Init-ed by the peer start-up;
// called on the thread that fires the topic.
#ifndef OV_PEER_CONTACTS_OVGROUPCREATOR_H_
#define OV_PEER_CONTACTS_OVGROUPCREATOR_H_

#include "nsIObserver.h"

class ovGroupCreator final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVER

  ovGroupCreator();
  nsresult Init();

 private:
  ~ovGroupCreator() = default;
  nsresult HasGroups(bool* aResult);
  nsresult CreateDefaultGroups();
};

#endif  // OV_PEER_CONTACTS_OVGROUPCREATOR_H_
