// Two clauses of which one must hold (see ovIResourceQuery.h).
#ifndef OV_RESOURCE_SRC_OVQUERYORCONDITION_H_
#define OV_RESOURCE_SRC_OVQUERYORCONDITION_H_

#include "nsCOMPtr.h"
#include "ovIResourceQuery.h"

// Joins two clauses that may themselves be compound, since they are held only as ovIQueryClause.
// Both references are strong and const, so a tree built from these objects keeps its branches
// alive and unchanged.
class ovQueryOrCondition final : public ovIQueryOrCondition {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD ToXml(ovIXmlDocument** aResult) override;
  NS_IMETHOD GetClause1(ovIQueryClause** aResult) override;
  NS_IMETHOD GetClause2(ovIQueryClause** aResult) override;

  ovQueryOrCondition(ovIQueryClause* aClause1, ovIQueryClause* aClause2) : mClause1(aClause1), mClause2(aClause2) {}

 private:
  ~ovQueryOrCondition() = default;
  const nsCOMPtr<ovIQueryClause> mClause1;
  const nsCOMPtr<ovIQueryClause> mClause2;
};

#endif  // OV_RESOURCE_SRC_OVQUERYORCONDITION_H_
