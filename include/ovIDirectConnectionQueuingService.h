// The direct connection queuing service,
// "@ovelandi/tcp/direct-connection-queuing-service;1" (a service): every
// direct connection attempt of the process waits here, at most
// OV_DIRECT_MAX_ACTIVE_ATTEMPTS of them active at once. An attempt is a
// queue item (ovIQueueItem): told OnActivated on its own event queue when
// its turn comes, and it leaves with Remove once it has a result. Any
// thread.
#ifndef OV_INCLUDE_OVIDIRECTCONNECTIONQUEUINGSERVICE_H_
#define OV_INCLUDE_OVIDIRECTCONNECTIONQUEUINGSERVICE_H_

#include "nsISupports.h"

class ovIQueueItem;

#define OV_DIRECTCONNECTIONQUEUINGSERVICE_CONTRACTID "@ovelandi/tcp/direct-connection-queuing-service;1"
#define OV_DIRECT_MAX_ACTIVE_ATTEMPTS 8

#define OV_IDIRECTCONNECTIONQUEUINGSERVICE_IID \
  { 0x5e2a77c1, 0x93b4, 0x4f0d, { 0x8c, 0x1e, 0x6a, 0x25, 0xf0, 0x3b, 0x9d, 0x44 } }

class ovIDirectConnectionQueuingService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDIRECTCONNECTIONQUEUINGSERVICE_IID)
  // Creates the queue; a later Init keeps the queue and its attempts.
  NS_IMETHOD Init() = 0;
  // NS_ERROR_NOT_INITIALIZED before Init.
  NS_IMETHOD Enqueue(ovIQueueItem* aItem) = 0;
  NS_IMETHOD Remove(ovIQueueItem* aItem) = 0;
};

#define OV_DECL_OVIDIRECTCONNECTIONQUEUINGSERVICE \
  NS_IMETHOD Init() override;                     \
  NS_IMETHOD Enqueue(ovIQueueItem* aItem) override; \
  NS_IMETHOD Remove(ovIQueueItem* aItem) override;

#endif  // OV_INCLUDE_OVIDIRECTCONNECTIONQUEUINGSERVICE_H_
