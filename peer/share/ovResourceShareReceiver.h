// Stores what one contact shares over one packet channel. Made by the
// resource share service for each accepted channel; its packets come one
// after another on "ovelandi.background" through an asynchronous listener.
//
// What a contact may do: only Message, FileList, Link and File resources
// (and types derived from them) are stored; a stored resource of another
// type is never touched. A stored resource's values change only from its
// owner (the Peer its id names) or from the contact whose copy was stored
// (the first in its "SharedBy"); any other contact's copy only adds that
// contact to "SharedBy". A refused sender (no Peer, or relation "denied") gets
// NS_ERROR_ABORT for every packet and nothing is stored.
#ifndef OV_PEER_SHARE_OVRESOURCESHARERECEIVER_H_
#define OV_PEER_SHARE_OVRESOURCESHARERECEIVER_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIPacketReceiveListener.h"
#include "ovIResourceShareService.h"

class ovIResource;
class ovIXmlDocument;

class ovResourceShareReceiver final : public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER

  ovResourceShareReceiver();

  // Once, before the channel is accepted. aListener may be null (it is
  // called as given: the service hands in its main-thread proxy).
  nsresult Init(ovIResourceShareListener* aListener, const nsACString& aPeerId);

  // The owner of a resource: "ovelandi:" and the first number of its id,
  // for an id with fields after that number. NS_ERROR_NOT_AVAILABLE when
  // the id does not begin with "ovelandi:" and a number, NS_ERROR_FAILURE
  // when nothing follows the number.
  static nsresult OwnerFromId(const nsACString& aId, nsACString& aOwner);
  // Stored "Version" against incoming, compared unsigned: -1, 0 or 1.
  static int CompareVersions(PRInt64 aStored, PRInt64 aIncoming);
  // 20-byte digests; NS_ERROR_FAILURE for a value of another length. Two
  // absent values are equal, one absent differs.
  static nsresult CompareHashes(ovIResource* aFirst, ovIResource* aSecond, bool* aEqual);
  static bool IsShareable(ovIResource* aResource);
  // Whether aPeerId may change the stored aStored (whose id is aId): it
  // owns it, or its copy was the one stored (the first in "SharedBy").
  static nsresult MayChange(ovIResource* aStored, const nsACString& aId, const nsACString& aPeerId, bool* aResult);
  // Nested documents are written into the objects of their ids: none of
  // aIncoming's may name a stored resource that is not already a child of
  // aStored (null: not stored). NS_ERROR_ILLEGAL_VALUE when one does.
  static nsresult CheckChildren(ovIResource* aIncoming, ovIResource* aStored, const nsACString& aPeerId,
                                int aDepth = 0);

 private:
  ~ovResourceShareReceiver();

  nsresult StoreResource(ovIXmlDocument* aElement);
  nsresult RecordSharer(ovIResource* aResource, bool aChanged, bool aUpdated);

  nsCString mIdentification;  // the channel's name of the sender
  nsCString mPeerId;          // the sender's Peer id
  nsCOMPtr<ovIResource> mPeer;
  nsCOMPtr<ovIResource> mRoot;
  nsCOMPtr<ovIResourceShareListener> mListener;
};

#endif  // OV_PEER_SHARE_OVRESOURCESHARERECEIVER_H_
