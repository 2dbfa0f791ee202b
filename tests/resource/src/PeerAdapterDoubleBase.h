// The base of test stand-ins for the Peer adapter: every operation answers
// NS_ERROR_NOT_IMPLEMENTED until a stand-in overrides the ones its case
// needs. No nsISupports of its own: the stand-in implements it.
#ifndef OV_TESTS_RESOURCE_SRC_PEERADAPTERDOUBLEBASE_H_
#define OV_TESTS_RESOURCE_SRC_PEERADAPTERDOUBLEBASE_H_

#include "ovIPeerAdapter.h"

namespace restest {

// Two kinds of refusal live here: most methods say the operation is not offered, while the two
// peer lookups near the end say that no peer was found. Neither kind touches the out-parameter.
class PeerAdapterDoubleBase : public ovIPeerAdapter {
 public:
  NS_IMETHOD GetBaseAdapter(ovIResourceAdapter**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetBaseAdapter(ovIResourceAdapter*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD OnCreate(ovIResource*, nsISupports*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetComputedProperty(ovIResource*, const nsACString&, nsISupports**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetCustomData(ovIResource*, const nsACString&, nsIURI*, nsIChannel**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD Unpersist(ovIResource*, PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD LoadCache() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerCertificate(ovIResource*, ovICertificate**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsEmailOnly(ovIResource*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD EnumerateGroups(nsISimpleEnumerator**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetGroupByName(const nsACString&, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerGroup(ovIResource*, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetMyPeer(ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // This lookup and the next answer NS_ERROR_NOT_AVAILABLE, a plain miss, instead of
  // NS_ERROR_NOT_IMPLEMENTED. A caller that tells the two codes apart takes its "unknown peer"
  // path without any override.
  NS_IMETHOD GetPeerByCommonName(const nsACString&, ovIResource**) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD GetPeerByCertificate(ovICertificate*, ovIResource**) override { return NS_ERROR_NOT_AVAILABLE; }

 protected:
  // Protected and virtual: deletion goes through the derived class's Release.
  virtual ~PeerAdapterDoubleBase() = default;
};

}  // namespace restest

#endif  // OV_TESTS_RESOURCE_SRC_PEERADAPTERDOUBLEBASE_H_
