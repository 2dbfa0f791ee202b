// The base of test stand-ins for the relation service: every operation
// answers NS_ERROR_NOT_IMPLEMENTED until a stand-in overrides the ones its
// case needs. No nsISupports of its own: the stand-in implements it.
#ifndef OV_TESTS_PEER_CONTACTS_RELATIONSERVICEDOUBLEBASE_H_
#define OV_TESTS_PEER_CONTACTS_RELATIONSERVICEDOUBLEBASE_H_

#include "ovIPeerRelationService.h"

namespace peertest {

class RelationServiceDoubleBase : public ovIPeerRelationService {
 public:
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Shutdown() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Start() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Stop() override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Here and in the other getters the out parameter is left untouched, so a caller has to check
  // the result before reading it.
  NS_IMETHOD GetNamespace(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD PrearrangeRelation(ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RequestRelation(ovIResource*, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AcceptRelation(ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD DeclineRelation(ovIResource*, PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD BreakRelation(ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RequestRelationCertificate(ovINetworkService*, ovIXmlPacket**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetRelationCertificate(ovIResource*, ovICertificate**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD VerifyRelationCertificate(ovICertificate*, ovICertificate*, PRBool*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }

 protected:
  virtual ~RelationServiceDoubleBase() = default;
};

}  // namespace peertest

#endif  // OV_TESTS_PEER_CONTACTS_RELATIONSERVICEDOUBLEBASE_H_
