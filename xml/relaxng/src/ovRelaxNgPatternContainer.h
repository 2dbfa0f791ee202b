// Base of the classes with exactly one content pattern (grammar, start,
// define, element, attribute, oneOrMore): the content, the node's own
// bounds, and the implicit group that two or more children form.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGPATTERNCONTAINER_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGPATTERNCONTAINER_H_

#include <atomic>

#include "xml/relaxng/src/ovRelaxNgNodeContainer.h"

class ovRelaxNgPatternContainer : public ovRelaxNgNodeContainer, public ovIRelaxNgOccurrence {
 public:
  NS_IMETHOD AddChild(nsISupports* aChild) override;
  NS_IMETHOD Resolve(ovRelaxNgResolveContext* aContext) override;

  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) override;
  NS_IMETHOD GetChildMinOccurs(PRUint32 aMin, PRUint32* aResult) override;
  NS_IMETHOD GetChildMaxOccurs(PRUint32 aMax, PRUint32* aResult) override;
  NS_IMETHOD SetMinOccurs(PRUint32 aMin) override;
  NS_IMETHOD SetMaxOccurs(PRUint32 aMax) override;

 protected:
  ovRelaxNgPatternContainer() = default;
  ~ovRelaxNgPatternContainer() override = default;

  nsCOMPtr<ovIRelaxNgPattern> mContent;
  // Set by the walk; read by any thread once the load is done.
  std::atomic<PRUint32> mMinOccurs{1};
  std::atomic<PRUint32> mMaxOccurs{1};
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGPATTERNCONTAINER_H_
