// The creation context of a query list: its type is the list type whose
// items are of the queried type; the List adapter stores the query.
#ifndef OV_RESOURCE_SRC_OVQUERYCREATIONCONTEXT_H_
#define OV_RESOURCE_SRC_OVQUERYCREATIONCONTEXT_H_

#include "nsCOMPtr.h"
#include "ovIResourceFactory.h"
#include "ovIResourceQuery.h"

class ovQueryCreationContext final : public ovIQueryCreationContext {
 public:
  NS_DECL_ISUPPORTS
  explicit ovQueryCreationContext(ovIResourceQuery* aQuery) : mQuery(aQuery) {}
  NS_IMETHOD GetDescription(nsISchemaComplexType** aResult) override;
  NS_IMETHOD GetQuery(ovIResourceQuery** aResult) override;

 private:
  ~ovQueryCreationContext() = default;
  const nsCOMPtr<ovIResourceQuery> mQuery;
};

#endif  // OV_RESOURCE_SRC_OVQUERYCREATIONCONTEXT_H_
