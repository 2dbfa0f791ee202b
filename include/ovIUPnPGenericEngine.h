// The router port forwarding engine,
// `@ovelandi/upnp/upnp-port-forwarding-engine;1`: a list of planned
// mappings, committed to the Internet gateway device one at a time by a
// short-lived "AddMap" worker (the most recently planned first), and the
// list of committed ones, removed in reverse by "DelMap" workers. Any
// thread may call; one operation of each kind runs at a time (another is
// refused with NS_ERROR_IN_PROGRESS). An operation that started completes
// exactly once, on a worker thread, with OnAsyncResult(engine, null,
// "ovIUPnPGenericEngine.commitIGDPortMappings" or
// "ovIUPnPGenericEngine.deleteAllIGDPortMappings", status): a commit with 0
// when at least one of its mappings was made, a deletion with 0 once every
// committed mapping was tried (a router that refuses a removal does not
// stop it; NS_ERROR_FAILURE only when a worker could not start, the rest
// then stays committed). A mapping counts as committed only when the
// router made it.
#ifndef OV_INCLUDE_OVIUPNPGENERICENGINE_H_
#define OV_INCLUDE_OVIUPNPGENERICENGINE_H_

#include "nsISupports.h"
// After nsISupports.h: NSPR's headers must follow the platform's PRUnichar.
#include <prio.h>

class ovIOperationListener;

#define OV_UPNPENGINE_CONTRACTID "@ovelandi/upnp/upnp-port-forwarding-engine;1"
#define OV_IUPNPGENERICENGINE_IID \
  { 0x7f3b09d8, 0x2e61, 0x4c5a, { 0xb4, 0x9d, 0x18, 0x6a, 0xe7, 0x53, 0xc0, 0x2f } }

#define OV_UPNP_COMMIT_OPERATION "ovIUPnPGenericEngine.commitIGDPortMappings"
#define OV_UPNP_DELETE_OPERATION "ovIUPnPGenericEngine.deleteAllIGDPortMappings"
#define OV_UPNP_MAPPING_DESCRIPTION "Ovelandi automatic port"

class ovIUPnPGenericEngine : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IUPNPGENERICENGINE_IID)
  // aProtocol "TCP" or "UDP"; the local address is kept as text.
  NS_IMETHOD PlanPortMapping(PRInt32 aInternalPort, PRInt32 aExternalPort, const PRNetAddr* aLocalAddress,
                             const char* aProtocol) = 0;
  // NS_ERROR_NOT_INITIALIZED with nothing planned, NS_ERROR_FAILURE when
  // the worker cannot start: no completion then.
  NS_IMETHOD CommitIGDPortMappings(ovIOperationListener* aCallback) = 0;
  // The same failures with nothing committed.
  NS_IMETHOD DeleteAllIGDPortMappings(ovIOperationListener* aCallback) = 0;
  // The external port of the committed mapping of that protocol, -1 when
  // none is in place.
  NS_IMETHOD GetCommittedPort(const char* aProtocol, PRInt32* aExternalPort) = 0;
};

#define OV_DECL_OVIUPNPGENERICENGINE                                                                       \
  NS_IMETHOD PlanPortMapping(PRInt32 aInternalPort, PRInt32 aExternalPort, const PRNetAddr* aLocalAddress,  \
                             const char* aProtocol) override;                                               \
  NS_IMETHOD CommitIGDPortMappings(ovIOperationListener* aCallback) override;                               \
  NS_IMETHOD DeleteAllIGDPortMappings(ovIOperationListener* aCallback) override;                            \
  NS_IMETHOD GetCommittedPort(const char* aProtocol, PRInt32* aExternalPort) override;

#endif  // OV_INCLUDE_OVIUPNPGENERICENGINE_H_
