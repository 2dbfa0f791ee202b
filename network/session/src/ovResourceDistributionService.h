// The resource distribution service (see ovIResourceDistributionService.h):
// the asking side's pending queries and both sides' packet handlers.
#ifndef OV_NETWORK_SESSION_SRC_OVRESOURCEDISTRIBUTIONSERVICE_H_
#define OV_NETWORK_SESSION_SRC_OVRESOURCEDISTRIBUTIONSERVICE_H_

#include <atomic>
#include <string>
#include <unordered_map>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovINetworkContext.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"
#include "ovIResourceDistributionService.h"

class ovIPeerIdentification;
class ovIResource;
class ovIXmlDocument;
class ovIXmlPacket;

class ovResourceDistributionService final : public ovIResourceDistributionService,
                                            public ovIPacketStatusListener,
                                            public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVIPACKETSTATUSLISTENER
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  NS_IMETHOD SetServing(PRUint32 aServing) override;
  NS_IMETHOD QueryResources(const nsACString& aPeerId, ovIResourceQuery* aQuery,
                            ovIResourceDistributionListener* aListener) override;

  ovResourceDistributionService() = default;

  size_t PendingCount();
  // The most resources one answer holds: the setting, read for each answer.
  static PRUint32 MaxResults();

  // The answering side's reading of a request: the query of its "Query"
  // child, its first condition checked (a "Name" condition must be one
  // whole valid user name), the packet's "Offset" and "Limit" applied.
  static nsresult ReadRequest(ovIXmlPacket* aPacket, ovIResourceQuery** aResult);
  // The asking side's import of one resource element answered by the
  // contact whose Peer id is aPeerId: NS_ERROR_ILLEGAL_VALUE for what that
  // contact may not store or change here.
  static nsresult ImportElement(ovIXmlDocument* aElement, const nsACString& aPeerId, ovIResource** aResult);
  // Whether aResource may be answered to the contact whose Peer id is
  // aPeerId: of a shared type, and shared with it or owned by it.
  static nsresult MayAnswer(ovIResource* aResource, const nsACString& aPeerId, bool* aResult);
  // The established contact of the identity aCommonName: its Peer
  // resource's id, or OV_ERROR_SECURITY_NOTAUTHORIZED.
  static nsresult ContactPeerId(const nsACString& aCommonName, nsACString& aPeerId);

 private:
  ~ovResourceDistributionService() = default;
  struct Pending {
    nsCOMPtr<ovIResourceDistributionListener> mListener;
    nsCString mPeer;  // the identity asked
  };
  nsCOMPtr<ovINetworkContext> Context();
  nsresult Send(ovINetworkContext* aContext, const nsACString& aPeerId, ovIXmlPacket* aRequest);
  nsresult Answer(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult OnResult(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult OnCompleted(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  // The pending entry of aId asked of aPeer (any peer when null).
  nsresult Lookup(const nsACString& aId, ovIPeerIdentification* aPeer, bool aRemove, Pending& aResult);

  std::atomic<PRUint32> mServing{0};
  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  nsCString mNamespace OV_GUARDED_BY(mLock);
  // Reached from the dispatcher's thread and from callers' threads.
  std::unordered_map<std::string, Pending> mPending OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_SESSION_SRC_OVRESOURCEDISTRIBUTIONSERVICE_H_
