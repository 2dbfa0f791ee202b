// The adapter of the type "Resource", root of every adapter chain: a new
// resource gets "Version" 0 and, once the user has a certificate, its
// alternative name as "OwnerId"; deleting drops the stored state. It has no
// base adapter (one given is ignored) and no state; any thread.
#ifndef OV_RESOURCE_SRC_OVRESOURCEADAPTER_H_
#define OV_RESOURCE_SRC_OVRESOURCEADAPTER_H_

#include "ovIResourceAdapter.h"

class ovResourceAdapter final : public ovIResourceAdapter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEADAPTER

  ovResourceAdapter() = default;

 private:
  ~ovResourceAdapter() = default;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEADAPTER_H_
