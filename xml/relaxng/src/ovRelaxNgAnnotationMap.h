// The annotations stored on a node, by qualified-name key, in the order of
// their last addition, with the node's annotation bag made from their
// texts. A member of every pattern class. Written only while the grammar is
// read and resolved; mLock lets other threads read an element's
// annotations (and make its bag) afterwards.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGANNOTATIONMAP_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGANNOTATIONMAP_H_

#include "core/src/ovLocks.h"
#include "core/src/ovOrderedHashtable.h"
#include "nsCOMPtr.h"
#include "ovIRelaxNgNode.h"

class ovRelaxNgAnnotationMap {
 public:
  ovRelaxNgAnnotationMap() = default;
  ovRelaxNgAnnotationMap(const ovRelaxNgAnnotationMap&) = delete;
  ovRelaxNgAnnotationMap& operator=(const ovRelaxNgAnnotationMap&) = delete;

  nsresult Add(ovIRelaxNgAnnotation* aAnnotation);
  nsresult Get(const nsACString& aNamespace, const nsACString& aLocalName, ovIRelaxNgAnnotation** aResult);
  nsresult CopyTo(ovIRelaxNgNodeContainer* aTarget, PRBool aInheritedOnly);
  nsresult GetBag(ovIRelaxNgAnnotationBag** aResult);

 private:
  ovMutex mLock;
  ovOrderedHashtable mAnnotations OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIRelaxNgAnnotationBag> mBag OV_GUARDED_BY(mLock);
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGANNOTATIONMAP_H_
