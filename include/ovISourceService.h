// The source exchange, `@ovelandi/protocol/source-service;1` (a service
// started through the namespace dispatcher in
// "urn:Ovelandi:Source.Exchange.Service"): which peers hold a resource's
// data (its "Source" child of the metadata, one "PeerCommonName" value per
// peer), the SourceRequest and SourceUpdate packets that exchange them,
// votes against sources that failed to serve (three within 600 s disable a
// source for 900 s), and the source providers of the transfers.
//
// Threads: any thread may call. Packets are handled on the thread that
// delivers them ("ovelandi.background" for accepted channels). The caller
// owns what it gets. Peers are bounded: a resource keeps at most
// OV_SOURCE_CACHE_LIMIT names, and only user names ("name@domain") are
// taken from a peer's update.
#ifndef OV_INCLUDE_OVISOURCESERVICE_H_
#define OV_INCLUDE_OVISOURCESERVICE_H_

#include "nsString.h"
#include "ovINamespacePacketDispatcher.h"

class ovIPacketSender;
class ovIResource;
class ovISourceProvider;

#define OV_SOURCESERVICE_CONTRACTID "@ovelandi/protocol/source-service;1"
#define OV_SOURCE_EXCHANGE_NAMESPACE "urn:Ovelandi:Source.Exchange.Service"
// The most source names one resource's cache holds.
#define OV_SOURCE_CACHE_LIMIT 256u

#define OV_ISOURCESERVICE_IID \
  { 0x96add80d, 0xc00a, 0x419d, { 0xaf, 0x43, 0xb6, 0xb6, 0x5c, 0xcc, 0xcb, 0x93 } }

class ovISourceService : public ovINetworkService {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISOURCESERVICE_IID)
  // One vote against the peer.
  NS_IMETHOD DisvalueSource(const nsACString& aSource) = 0;
  // Stores aSource in the resource's cache and tells its mediator.
  NS_IMETHOD AddSource(ovIResource* aResource, const nsACString& aSource) = 0;
  // The resource's cached names to aSender, asking for at least level 2.
  NS_IMETHOD SendSourceUpdate(ovIPacketSender* aSender, ovIResource* aResource) = 0;
  // A new provider over the resource's mediator.
  NS_IMETHOD GetSourceProvider(ovIResource* aResource, ovISourceProvider** aResult) = 0;
};

#define OV_DECL_OVISOURCESERVICE                                                       \
  NS_IMETHOD DisvalueSource(const nsACString& aSource) override;                       \
  NS_IMETHOD AddSource(ovIResource* aResource, const nsACString& aSource) override;    \
  NS_IMETHOD SendSourceUpdate(ovIPacketSender* aSender, ovIResource* aResource) override; \
  NS_IMETHOD GetSourceProvider(ovIResource* aResource, ovISourceProvider** aResult) override;

#endif  // OV_INCLUDE_OVISOURCESERVICE_H_
