// A name that resolution gives to a pattern: a data type reached through a
// reference is named after the reference. Plain atomic count.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGNAME_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGNAME_H_

#include "ovIRelaxNgNode.h"
#include "xml/relaxng/src/ovRelaxNgAnnotationMap.h"

class ovRelaxNgName final : public ovIRelaxNgName {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetKind(PRUint16* aKind) override;
  NS_IMETHOD GetAnnotation(const nsACString& aNamespace, const nsACString& aLocalName,
                           ovIRelaxNgAnnotation** aResult) override;
  NS_IMETHOD GetName(nsACString& aResult) override;

  explicit ovRelaxNgName(const nsACString& aName) : mName(aName) {}

 private:
  ~ovRelaxNgName() = default;

  const nsCString mName;
  ovRelaxNgAnnotationMap mAnnotations;  // stays empty
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGNAME_H_
