// Lists holding an item that matches a query (see
// include/ovIResourceItemQuery.h).
#ifndef OV_RESOURCE_SRC_OVRESOURCELISTQUERY_H_
#define OV_RESOURCE_SRC_OVRESOURCELISTQUERY_H_

#include "nsCOMPtr.h"
#include "ovIResourceItemQuery.h"

// Forwards the general query calls to mInner, which describes the list, and makes the query for
// its items on first request.
class ovResourceListQuery final : public ovIResourceListQuery {
 public:
  NS_DECL_ISUPPORTS
  OV_FORWARD_OVIRESOURCEQUERY(mInner)
  NS_IMETHOD GetItemQuery(ovIResourceQuery** aResult) override;

  ovResourceListQuery() = default;
  nsresult Init();

 private:
  ~ovResourceListQuery() = default;
  // Null until Init succeeds; the forwarded calls and GetItemQuery rely on it.
  nsCOMPtr<ovIResourceQuery> mInner;
  nsCOMPtr<ovIResourceQuery> mItemQuery;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCELISTQUERY_H_
