// The annotation texts of a node as a property bag, made on first use.
// One thread at a time (the bag itself is locked).
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGANNOTATIONBAG_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGANNOTATIONBAG_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIMutablePropertyBag.h"
#include "ovIRelaxNgNode.h"

class ovRelaxNgAnnotationBag final : public ovIRelaxNgAnnotationBag {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Reserved() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetProperties(ovIMutablePropertyBag** aResult) override;

  ovRelaxNgAnnotationBag() = default;

 private:
  ~ovRelaxNgAnnotationBag() = default;

  ovMutex mLock;
  nsCOMPtr<ovIMutablePropertyBag> mProperties OV_GUARDED_BY(mLock);
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGANNOTATIONBAG_H_
