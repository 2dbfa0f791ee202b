// The plain creation context: the type to create, fixed at construction.
#ifndef OV_RESOURCE_SRC_OVRESOURCECREATIONCONTEXT_H_
#define OV_RESOURCE_SRC_OVRESOURCECREATIONCONTEXT_H_

#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "ovIResourceFactory.h"

class ovResourceCreationContext final : public ovIResourceCreationContext {
 public:
  NS_DECL_ISUPPORTS
  explicit ovResourceCreationContext(nsISchemaComplexType* aType) : mType(aType) {}
  NS_IMETHOD GetDescription(nsISchemaComplexType** aResult) override;

 private:
  ~ovResourceCreationContext() = default;
  const nsCOMPtr<nsISchemaComplexType> mType;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCECREATIONCONTEXT_H_
