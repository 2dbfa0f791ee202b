// Remote resource queries, `@ovelandi/netresource/resource-distribution-service;1`,
// a network service on "urn:Ovelandi:Resource.Distribution.Service" started
// through the namespace dispatcher by the peer level.
//
// The asking side sends a resource query to a contact (QueryResources) and
// imports every resource of the answer into its own database, one
// QueryResult packet each, until QueryCompleted. The answering side runs
// the query only while serving is on (off at creation; the preference
// "ovelandi.resource_distribution.serving" switches it on at Init), only
// for an established contact, and only over what that contact may see:
// resources of the shared types that this user shared with it or that it
// owns. One answer holds at most "ovelandi.resource_distribution.max_results"
// resources (default 1,000).
//
// What an answer may change here: only resources of the shared types; a
// stored one only when the answering contact owns it or its copy was the
// one stored. A refused element is skipped (logged) and the rest imported.
//
// Threads: QueryResources and SetServing may be called on any thread.
// Packets are handled on the dispatcher's thread, and the listener is
// called there: OnResource once per imported resource, then exactly one
// OnQueryCompleted per pending query (0 after results, NS_ERROR_NOT_AVAILABLE
// when nothing matched, the send failure when the request never arrived).
// The service holds the listener until then.
#ifndef OV_INCLUDE_OVIRESOURCEDISTRIBUTIONSERVICE_H_
#define OV_INCLUDE_OVIRESOURCEDISTRIBUTIONSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovINamespacePacketDispatcher.h"

class ovIResource;
class ovIResourceQuery;

#define OV_RESOURCEDISTRIBUTIONSERVICE_CONTRACTID "@ovelandi/netresource/resource-distribution-service;1"
#define OV_RESOURCE_DISTRIBUTION_NAMESPACE "urn:Ovelandi:Resource.Distribution.Service"
#define OV_RESOURCE_DISTRIBUTION_SERVING_PREF "resource_distribution.serving"
#define OV_RESOURCE_DISTRIBUTION_MAX_RESULTS_PREF "resource_distribution.max_results"
#define OV_RESOURCE_DISTRIBUTION_DEFAULT_MAX_RESULTS 1000

#define OV_IRESOURCEDISTRIBUTIONLISTENER_IID \
  { 0x5b1c2f60, 0x8e4d, 0x4a71, { 0x9c, 0x33, 0x0d, 0x6e, 0x41, 0x7a, 0xb2, 0x19 } }

class ovIResourceDistributionListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEDISTRIBUTIONLISTENER_IID)
  // aResource is stored already.
  NS_IMETHOD OnResource(ovIResource* aResource) = 0;
  NS_IMETHOD OnQueryCompleted(nsresult aStatus) = 0;
};

#define OV_IRESOURCEDISTRIBUTIONSERVICE_IID \
  { 0x2d7e9a14, 0x63b0, 0x4f8c, { 0xa5, 0x1e, 0x77, 0xc0, 0x3b, 0x9d, 0x58, 0xe6 } }

class ovIResourceDistributionService : public ovINetworkService {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEDISTRIBUTIONSERVICE_IID)
  NS_IMETHOD SetServing(PRUint32 aServing) = 0;
  // aPeerId is the contact's identity (its certificate's common name).
  // A failure is returned and the query is not pending then (no
  // OnQueryCompleted follows, unless the session reported the request's
  // failed status before it returned).
  NS_IMETHOD QueryResources(const nsACString& aPeerId, ovIResourceQuery* aQuery,
                            ovIResourceDistributionListener* aListener) = 0;
};

#endif  // OV_INCLUDE_OVIRESOURCEDISTRIBUTIONSERVICE_H_
