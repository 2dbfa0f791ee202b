// The adapter of the type "List": after its base adapter's OnCreate, a list
// made for a query (an ovIQueryCreationContext) gets the query as a Query
// child resource. Deleting a list drops its own stored state; handing its
// items to the background unpersister is not built yet, so a list that
// still has items is refused (nothing deleted). One thread at a time per
// adapter for SetBaseAdapter (the description manager calls it once, right
// after creation); the rest any thread.
#ifndef OV_RESOURCE_SRC_OVRESOURCELISTADAPTER_H_
#define OV_RESOURCE_SRC_OVRESOURCELISTADAPTER_H_

#include "nsCOMPtr.h"
#include "ovIResourceAdapter.h"

class ovResourceListAdapter final : public ovIResourceAdapter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEADAPTER

  ovResourceListAdapter() = default;

 private:
  ~ovResourceListAdapter() = default;
  nsCOMPtr<ovIResourceAdapter> mBase;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCELISTADAPTER_H_
