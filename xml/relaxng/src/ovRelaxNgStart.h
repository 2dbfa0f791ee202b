// A grammar's start: exactly one content pattern.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGSTART_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGSTART_H_

#include "xml/relaxng/src/ovRelaxNgPatternContainer.h"

// Resolution and occurrence bounds come unchanged from the container; only reading and adding
// content are stricter here.
class ovRelaxNgStart final : public ovRelaxNgPatternContainer, public ovIRelaxNgStart {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_START)
  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) override;
  NS_IMETHOD AddChild(nsISupports* aChild) override;

  ovRelaxNgStart() = default;

 protected:
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgStart*>(this); }

 private:
  // Private, so outside code can neither delete a start nor place one on the stack.
  ~ovRelaxNgStart() override = default;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGSTART_H_
