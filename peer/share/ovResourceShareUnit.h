// Shares one resource and every item below it with one contact: a
// self-notifying background process (see ovIResourceShareService.h). Made
// by the resource share service; its steps run on the runner's thread,
// the acknowledgements come on the channel's.
#ifndef OV_PEER_SHARE_OVRESOURCESHAREUNIT_H_
#define OV_PEER_SHARE_OVRESOURCESHAREUNIT_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIPacketChannelService.h"
#include "ovIPacketSender.h"
#include "core/src/ovLocks.h"

class nsISimpleEnumerator;
class ovIResource;
class ovIXmlDocument;

class ovResourceShareUnit final : public ovIBackgroundProcessControl,
                                  public ovIBackgroundProcess,
                                  public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVIBACKGROUNDPROCESS
  OV_DECL_OVIPACKETSTATUSLISTENER

  ovResourceShareUnit();

  nsresult Init(ovIResource* aPeer, ovIResource* aResource);

  // The resource's XML as it travels: without "TorrentFileInfo" when its
  // "TorrentInfo" names no tracker (a copy then; the resource is not
  // changed).
  static nsresult ShareXml(ovIResource* aResource, ovIXmlDocument** aResult);

 private:
  ~ovResourceShareUnit();

  nsresult SendResource(ovIResource* aResource);

  ovMutex mLock;
  nsCOMPtr<ovIBackgroundProcessRunner> mRunner;
  nsCString mPeerId;
  nsCString mCommonName;
  nsCOMPtr<ovIPacketOutputChannel> mChannel;
  nsCOMPtr<ovIResource> mPeer;
  nsCOMPtr<ovIResource> mPending;
  nsCOMPtr<ovIResource> mLast;
  nsCOMPtr<nsISimpleEnumerator> mItems;
  PRUint32 mUnacknowledged = 0;
};

#endif  // OV_PEER_SHARE_OVRESOURCESHAREUNIT_H_
