// The resource share service, `@ovelandi/protocol/resource-share-service;1`,
// namespace "urn:Ovelandi:ResourceShare.Service": sends shares to peers
// through share units and stores what contacts share. ShareWithPeer makes
// one unit (a background process) that sends aResource and its items to
// aPeer; the caller adds its sink and starts it. A unit ends with the
// recipient's Peer as the item of OnFinish, NS_ERROR_ABORT when the peer
// refused silently. Any thread.
#ifndef OV_INCLUDE_OVIRESOURCESHARESERVICE_H_
#define OV_INCLUDE_OVIRESOURCESHARESERVICE_H_

#include "ovIBackgroundProcessControl.h"
#include "ovINamespacePacketDispatcher.h"

class ovIResource;
class ovIResourceShareListener;

#define OV_RESOURCESHARESERVICE_CONTRACTID "@ovelandi/protocol/resource-share-service;1"

#define OV_IRESOURCESHARESERVICE_IID \
  { 0x27609847, 0x3a04, 0x444c, { 0x89, 0x25, 0x11, 0xe6, 0x7e, 0xcf, 0x1e, 0x18 } }

class ovIResourceShareService : public ovINetworkService {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCESHARESERVICE_IID)

  NS_IMETHOD ShareWithPeer(ovIResource* aPeer, ovIResource* aResource, ovIBackgroundProcessControl** aUnit) = 0;
  NS_IMETHOD SetShareListener(ovIResourceShareListener* aListener) = 0;
};

#define OV_DECL_OVIRESOURCESHARESERVICE                                                                    \
  NS_IMETHOD ShareWithPeer(ovIResource* aPeer, ovIResource* aResource, ovIBackgroundProcessControl** aUnit) override; \
  NS_IMETHOD SetShareListener(ovIResourceShareListener* aListener) override;

#endif  // OV_INCLUDE_OVIRESOURCESHARESERVICE_H_
