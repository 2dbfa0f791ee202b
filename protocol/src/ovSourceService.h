// The source exchange of the local peer (see ovISourceService.h).
//
// Locks: mMediatorsLock guards the mediators table and the get-or-create
// of "Source" children; a mediator's own locks are only taken inside it
// (GetSourceProvider, ReleaseMediator), never the other way round.
// mDSILock guards the votes and comes after every mediator lock (the
// mediators ask IsSourceDisabled holding theirs). mLock guards the context
// and the namespace. Nothing is held while the store, the packet layer or
// the presence service is called, but for the cases above.
#ifndef OV_PROTOCOL_SRC_OVSOURCESERVICE_H_
#define OV_PROTOCOL_SRC_OVSOURCESERVICE_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovINetworkContext.h"
#include "ovIPacketChannelService.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"
#include "ovIPresenceService.h"
#include "ovISourceService.h"
#include "ovITimerCallback.h"
#include "protocol/src/ovDisvaluedSourceInfo.h"

class ovIXmlPacket;
class ovSourceProviderMediator;

// QueryInterface answers this for the service object itself: the
// transfers of this library ask it for a source's votes.
#define OV_SOURCESERVICE_IMPL_IID \
  { 0x5b1f0c3e, 0x8d27, 0x4a61, { 0x9e, 0x4c, 0x2f, 0x71, 0xd0, 0x38, 0xa6, 0x15 } }

class ovSourceService final : public ovISourceService,
                              public ovIPacketReceiveListener,
                              public ovIPacketChannelAcceptor,
                              public ovIPresenceListener,
                              public ovITimerCallback {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_SOURCESERVICE_IMPL_IID)
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aNetworkContext) override;
  OV_DECL_OVISOURCESERVICE
  OV_DECL_OVIPACKETRECEIVELISTENER
  NS_IMETHOD AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) override;
  NS_IMETHOD OnPresenceChanged(ovIPeerPresence* aPresence) override;
  NS_IMETHOD OnTimer(const char* aName, nsISupports* aSubject) override;

  ovSourceService();

  // What the mediators call.
  nsresult SendSourceRequest(const nsACString& aPeer, const nsACString& aResourceId,
                             ovIPacketStatusListener* aCallback);
  nsresult IsSourceDisabled(const nsACString& aSource, bool* aResult);
  void ReleaseMediator(ovSourceProviderMediator* aMediator);

  // The mediator of a resource id, null when there is none.
  already_AddRefed<ovSourceProviderMediator> FindMediator(const nsACString& aResourceId);
  // Number of vote records held.
  PRUint32 VoteRecordCount();

 private:
  ~ovSourceService();

  nsresult HandleSourceRequest(ovIPacketSender* aSender, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult HandleSourceUpdate(ovIPacketSender* aSender, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult SendUpdate(ovIPacketSender* aSender, ovIResource* aResource, PRUint32 aFlags);
  nsresult BuildSourceUpdate(ovIResource* aResource, ovIXmlPacket** aResult);
  // Stores what fits of aNames and hands back every name the cache now
  // holds of them (new or already there), for the mediator.
  nsresult StoreSources(ovIResource* aResource, const std::vector<nsCString>& aNames,
                        std::vector<nsCString>& aKept);
  nsresult TellMediator(const nsACString& aResourceId, const std::vector<nsCString>& aNames);
  nsresult ScheduleCleanup();
  void DSICleanup();

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCString mNamespace OV_GUARDED_BY(mLock);

  ovMutex mMediatorsLock OV_ACQUIRED_BEFORE(mDSILock);
  std::unordered_map<std::string, nsRefPtr<ovSourceProviderMediator>> mMediators OV_GUARDED_BY(mMediatorsLock);

  ovMutex mDSILock;
  std::unordered_map<std::string, ovDisvaluedSourceInfo> mDSI OV_GUARDED_BY(mDSILock);
};

#endif  // OV_PROTOCOL_SRC_OVSOURCESERVICE_H_
