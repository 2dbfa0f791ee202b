// The host information service, `@ovelandi/network/host-info-service;1`
// (a service): the one cache of host information structures, resolved from
// the hubs by per-domain resolvers, and the publisher of this host's own
// structure. Asynchronous answers come through ovIOperationListener with
// "ovIHostInfoService.getHostInfoStructure" and
// "ovIHostInfoService.uploadHostInfoStructure"; listeners are called with
// no lock of the service held, a cached answer inside GetHostInfoStructure.
// Shutdown drops caches, resolvers, pending queries and timers, tells every
// pending caller once with NS_ERROR_NOT_AVAILABLE and always succeeds. Any
// thread, except that a thread holding an editor of a structure must let
// go of it before it calls the service again.
#ifndef OV_INCLUDE_OVIHOSTINFOSERVICE_H_
#define OV_INCLUDE_OVIHOSTINFOSERVICE_H_

#include "nsISupports.h"

class ovIHostInfoStructure;
class ovIHostInfoStructureMutable;
class ovINetworkContext;
class ovIOperationListener;

#define OV_HOSTINFOSERVICE_CONTRACTID "@ovelandi/network/host-info-service;1"
#define OV_IHOSTINFOSERVICE_IID \
  { 0xddfe9d2f, 0x1989, 0x4f5e, { 0x9f, 0xdf, 0x61, 0x29, 0x93, 0x09, 0xc1, 0x2c } }

class ovIHostInfoService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHOSTINFOSERVICE_IID)

  NS_IMETHOD Init(ovINetworkContext* aNetworkContext, PRBool aStartCleanup) = 0;
  NS_IMETHOD Shutdown() = 0;
  NS_IMETHOD GetNotifyPeriod(PRInt32* aNotifyPeriod) = 0;
  NS_IMETHOD SetNotifyPeriod(PRInt32 aNotifyPeriod) = 0;
  NS_IMETHOD StartNotification() = 0;
  NS_IMETHOD StopNotification() = 0;
  NS_IMETHOD GetHostInfoStructure(const char* aPeer, ovIOperationListener* aCallback) = 0;
  NS_IMETHOD GetCachedHostInfoStructure(const char* aPeer, ovIHostInfoStructure** _retval) = 0;
  // The cached structure (made when absent) under a locked editor.
  NS_IMETHOD EditHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) = 0;
  NS_IMETHOD CreateHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) = 0;
  NS_IMETHOD EditThisHostInfoStructure(PRBool aDetach, ovIHostInfoStructureMutable** aView) = 0;
  NS_IMETHOD DeleteHostInfoStructure(const char* aPeer) = 0;
  NS_IMETHOD InvalidateHostInfoStructure(const char* aPeer, PRUint32 aMilliseconds) = 0;
  NS_IMETHOD PurgeInvalidated() = 0;
  NS_IMETHOD UploadHostInfoStructure(ovIHostInfoStructure* aStructure, ovIOperationListener* aCallback) = 0;
  NS_IMETHOD RegisterResolver(const char* aResolverName) = 0;
  NS_IMETHOD UnregisterResolver(const char* aResolverName) = 0;
};

#define OV_DECL_OVIHOSTINFOSERVICE                                                                   \
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext, PRBool aStartCleanup) override;                \
  NS_IMETHOD Shutdown() override;                                                                    \
  NS_IMETHOD GetNotifyPeriod(PRInt32* aNotifyPeriod) override;                                       \
  NS_IMETHOD SetNotifyPeriod(PRInt32 aNotifyPeriod) override;                                        \
  NS_IMETHOD StartNotification() override;                                                           \
  NS_IMETHOD StopNotification() override;                                                            \
  NS_IMETHOD GetHostInfoStructure(const char* aPeer, ovIOperationListener* aCallback) override;      \
  NS_IMETHOD GetCachedHostInfoStructure(const char* aPeer, ovIHostInfoStructure** _retval) override; \
  NS_IMETHOD EditHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) override; \
  NS_IMETHOD CreateHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) override; \
  NS_IMETHOD EditThisHostInfoStructure(PRBool aDetach, ovIHostInfoStructureMutable** aView) override; \
  NS_IMETHOD DeleteHostInfoStructure(const char* aPeer) override;                                    \
  NS_IMETHOD InvalidateHostInfoStructure(const char* aPeer, PRUint32 aMilliseconds) override;        \
  NS_IMETHOD PurgeInvalidated() override;                                                            \
  NS_IMETHOD UploadHostInfoStructure(ovIHostInfoStructure* aStructure, ovIOperationListener* aCallback) override; \
  NS_IMETHOD RegisterResolver(const char* aResolverName) override;                                   \
  NS_IMETHOD UnregisterResolver(const char* aResolverName) override;

#endif  // OV_INCLUDE_OVIHOSTINFOSERVICE_H_
