// A sequence of patterns (group, and the implicit group of several children);
// a group added to a group is spliced into it.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGGROUP_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGGROUP_H_

#include "xml/relaxng/src/ovRelaxNgModelGroup.h"

class ovRelaxNgGroup final : public ovRelaxNgModelGroup, public ovIRelaxNgGroup {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_GROUP)
  NS_IMETHOD GetChildren(nsISimpleEnumerator** aResult) override { return ovRelaxNgModelGroup::GetChildren(aResult); }

  ovRelaxNgGroup() = default;

 protected:
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgGroup*>(this); }
  int SplicedKind() const override { return OV_RELAXNG_KIND_GROUP; }

 private:
  nsresult QueryOwn(REFNSIID aIID, void** aInstancePtr);
  ~ovRelaxNgGroup() override = default;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGGROUP_H_
