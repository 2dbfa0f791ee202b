// Patterns in any order; reported as a sequence. An interleave added to
// an interleave is spliced into it.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGINTERLEAVE_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGINTERLEAVE_H_

#include "xml/relaxng/src/ovRelaxNgModelGroup.h"

class ovRelaxNgInterleave final : public ovRelaxNgModelGroup, public ovIRelaxNgInterleave {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_INTERLEAVE)
  NS_IMETHOD GetChildren(nsISimpleEnumerator** aResult) override { return ovRelaxNgModelGroup::GetChildren(aResult); }

  ovRelaxNgInterleave() = default;

 protected:
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgInterleave*>(this); }
  int SplicedKind() const override { return OV_RELAXNG_KIND_INTERLEAVE; }

 private:
  nsresult QueryOwn(REFNSIID aIID, void** aInstancePtr);
  ~ovRelaxNgInterleave() override = default;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGINTERLEAVE_H_
