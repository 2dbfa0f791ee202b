// A named definition: its content (an implicit group of several children
// is named after the definition). Never content itself; the walk reaches
// its content only through references.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGDEFINE_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGDEFINE_H_

#include "xml/relaxng/src/ovRelaxNgPatternContainer.h"

class ovRelaxNgDefine final : public ovRelaxNgPatternContainer, public ovIRelaxNgDefine {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_DEFINE)
  NS_IMETHOD GetName(nsACString& aResult) override;
  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) override;
  NS_IMETHOD AddChild(nsISupports* aChild) override;

  explicit ovRelaxNgDefine(const nsACString& aName) : mName(aName) {}

 protected:
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgDefine*>(this); }

 private:
  ~ovRelaxNgDefine() override = default;

  const nsCString mName;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGDEFINE_H_
