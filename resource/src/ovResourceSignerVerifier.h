// Signs resources and checks them against their stored signatures (see
// include/ovIResourceSigner.h).
#ifndef OV_RESOURCE_SRC_OVRESOURCESIGNERVERIFIER_H_
#define OV_RESOURCE_SRC_OVRESOURCESIGNERVERIFIER_H_

#include "nsCOMPtr.h"
#include "ovIResourceSigner.h"

class ovResourceSignerVerifier final : public ovIResourceSigner {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCESIGNER

  ovResourceSignerVerifier() = default;

 private:
  ~ovResourceSignerVerifier() = default;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCESIGNERVERIFIER_H_
