// Stands in for `@ovelandi/peer/relation-service;1` in the Peer adapter's
// tests: records the relations broken (and what the store held at that
// moment), hands out the relation certificate set per common name and
// verifies a shown certificate by its common name's entry. Any thread.
#ifndef OV_TESTS_PEER_CONTACTS_RELATIONSERVICEDOUBLE_H_
#define OV_TESTS_PEER_CONTACTS_RELATIONSERVICEDOUBLE_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovICertificate.h"
#include "RelationServiceDoubleBase.h"
#include "ovIResource.h"

namespace peertest {

class RelationServiceDouble final : public RelationServiceDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD BreakRelation(ovIResource* aPeer) override {
    nsCString name;
    if (aPeer) aPeer->GetProperty(nsCString("CommonName"), name);
    std::lock_guard<std::mutex> lock(mLock);
    mBroken.push_back(name.get());
    if (mOnBreak) mOnBreak(aPeer);
    return mBreakResult;
  }
  NS_IMETHOD GetRelationCertificate(ovIResource* aPeer, ovICertificate** aResult) override {
    nsCString name;
    if (aPeer) aPeer->GetProperty(nsCString("CommonName"), name);
    std::lock_guard<std::mutex> lock(mLock);
    auto found = mIssuedToMe.find(name.get());
    if (found == mIssuedToMe.end()) return NS_ERROR_NOT_AVAILABLE;
    return found->second.CopyTo(aResult);
  }
  NS_IMETHOD VerifyRelationCertificate(ovICertificate* aSender, ovICertificate* aRelation, PRBool* aResult) override {
    *aResult = PR_FALSE;
    nsCString sender, relation;
    if (!aSender || !aRelation || NS_FAILED(aSender->GetCommonName(sender)) ||
        NS_FAILED(aRelation->GetCommonName(relation)))
      return NS_OK;
    std::lock_guard<std::mutex> lock(mLock);
    *aResult = mTrusted.count(sender.get()) && mTrusted[sender.get()] == relation.get();
    ++mVerified;
    return NS_OK;
  }

  std::mutex mLock;
  std::vector<std::string> mBroken;
  std::function<void(ovIResource*)> mOnBreak;
  nsresult mBreakResult = NS_OK;
  // Relation certificates this user holds, by the contact's common name.
  std::map<std::string, nsCOMPtr<ovICertificate>> mIssuedToMe;
  // Sender's common name -> the common name of the certificate it must show.
  std::map<std::string, std::string> mTrusted;
  int mVerified = 0;

 private:
  ~RelationServiceDouble() = default;
};


}  // namespace peertest

#endif  // OV_TESTS_PEER_CONTACTS_RELATIONSERVICEDOUBLE_H_
