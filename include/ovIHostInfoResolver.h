// A resolver of host information structures: the client of one resolver
// host (named by its identity), created by the host information service
// from "@ovelandi/network/host-resolver-client;1?domain=" plus the domain
// of that identity, and reporting to the service's
// ovIHostInfoResolverListener. Reports may come on the socket thread, never
// inside the call that caused them for the null resolver; callers hold no
// lock of theirs across these calls.
#ifndef OV_INCLUDE_OVIHOSTINFORESOLVER_H_
#define OV_INCLUDE_OVIHOSTINFORESOLVER_H_

#include "nsISupports.h"

class ovIHostInfoStructure;
class ovIHostInfoResolver;

#define OV_HOSTINFORESOLVER_CONTRACTID_PREFIX "@ovelandi/network/host-resolver-client;1?domain="

#define OV_IHOSTINFORESOLVERLISTENER_IID \
  { 0x4d4af4dd, 0xf5bb, 0x4e1b, { 0xa3, 0x83, 0xcc, 0x31, 0x39, 0x54, 0x6d, 0xb3 } }

class ovIHostInfoResolverListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHOSTINFORESOLVERLISTENER_IID)

  // The resolver's connection is gone; it must be created again to be used.
  NS_IMETHOD OnResolverClosed(ovIHostInfoResolver* aResolver) = 0;
  // The answer to Query(aPeer): a snapshot of the cached structure, or null
  // with a failure status.
  NS_IMETHOD OnQueryResult(const char* aPeer, nsresult aStatus, ovIHostInfoStructure* aStructure) = 0;
  // The answer to Upload: the next notify period in seconds, -1 to keep it.
  NS_IMETHOD OnUploadResult(nsresult aStatus, PRInt32 aNotifyPeriod) = 0;
};

#define OV_DECL_OVIHOSTINFORESOLVERLISTENER                                                              \
  NS_IMETHOD OnResolverClosed(ovIHostInfoResolver* aResolver) override;                                  \
  NS_IMETHOD OnQueryResult(const char* aPeer, nsresult aStatus, ovIHostInfoStructure* aStructure) override; \
  NS_IMETHOD OnUploadResult(nsresult aStatus, PRInt32 aNotifyPeriod) override;

#define OV_IHOSTINFORESOLVER_IID \
  { 0xac81deb5, 0xca01, 0x4739, { 0x98, 0xfa, 0x34, 0x49, 0xa8, 0xcc, 0x47, 0xc6 } }

class ovIHostInfoResolver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHOSTINFORESOLVER_IID)

  // The resolver name given to Init (the caller frees it with nsMemory).
  NS_IMETHOD GetDomain(char** aDomain) = 0;
  // Connects to the resolver host; the resolver holds aListener until it
  // reports that it closed.
  NS_IMETHOD Init(const char* aResolverName, ovIHostInfoResolverListener* aListener) = 0;
  NS_IMETHOD Query(const char* aPeer) = 0;
  NS_IMETHOD Upload(ovIHostInfoStructure* aStructure) = 0;
  NS_IMETHOD Close() = 0;
};

#define OV_DECL_OVIHOSTINFORESOLVER                                                                \
  NS_IMETHOD GetDomain(char** aDomain) override;                                                   \
  NS_IMETHOD Init(const char* aResolverName, ovIHostInfoResolverListener* aListener) override;     \
  NS_IMETHOD Query(const char* aPeer) override;                                                    \
  NS_IMETHOD Upload(ovIHostInfoStructure* aStructure) override;                                    \
  NS_IMETHOD Close() override;

#endif  // OV_INCLUDE_OVIHOSTINFORESOLVER_H_
