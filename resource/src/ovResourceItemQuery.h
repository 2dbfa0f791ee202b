// The items of one list, or of no list (see include/ovIResourceItemQuery.h).
#ifndef OV_RESOURCE_SRC_OVRESOURCEITEMQUERY_H_
#define OV_RESOURCE_SRC_OVRESOURCEITEMQUERY_H_

#include "nsCOMPtr.h"
#include "ovIResource.h"
#include "ovIResourceItemQuery.h"

// Answers the general query calls through mInner and keeps just the list itself.
class ovResourceItemQuery final : public ovIResourceItemQuery {
 public:
  NS_DECL_ISUPPORTS
  OV_FORWARD_OVIRESOURCEQUERY(mInner)
  NS_IMETHOD GetList(ovIResource** aResult) override;
  NS_IMETHOD SetList(ovIResource* aList) override;

  ovResourceItemQuery() = default;
  // Must succeed before a forwarded query call is made, since mInner is null until then.
  nsresult Init();

 private:
  ~ovResourceItemQuery() = default;
  nsCOMPtr<ovIResourceQuery> mInner;
  nsCOMPtr<ovIResource> mList;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEITEMQUERY_H_
