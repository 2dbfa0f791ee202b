// One of several patterns: its particles have minOccurs 0, it keeps one
// empty child, and a choice added to a choice is spliced into it.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGCHOICE_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGCHOICE_H_

#include "xml/relaxng/src/ovRelaxNgModelGroup.h"

class ovRelaxNgChoice final : public ovRelaxNgModelGroup, public ovIRelaxNgChoice {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_CHOICE)
  NS_IMETHOD GetChildren(nsISimpleEnumerator** aResult) override { return ovRelaxNgModelGroup::GetChildren(aResult); }
  NS_IMETHOD GetChildMinOccurs(PRUint32 aMin, PRUint32* aResult) override {
    if (!aResult) return NS_ERROR_INVALID_POINTER;
    *aResult = 0;
    return NS_OK;
  }

  ovRelaxNgChoice() = default;

 protected:
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgChoice*>(this); }
  int SplicedKind() const override { return OV_RELAXNG_KIND_CHOICE; }
  PRUint16 Compositor() const override { return COMPOSITOR_CHOICE; }

 private:
  nsresult QueryOwn(REFNSIID aIID, void** aInstancePtr);
  ~ovRelaxNgChoice() override = default;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGCHOICE_H_
