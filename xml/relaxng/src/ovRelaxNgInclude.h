// An include: the resolved href and the grammar read from it. Children
// written inside the include go to that grammar (so they override its own
// start and definitions); the including grammar merges it when the include
// element ends.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGINCLUDE_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGINCLUDE_H_

#include "ovIRelaxNgGrammar.h"
#include "xml/relaxng/src/ovRelaxNgNodeContainer.h"

class ovRelaxNgInclude final : public ovRelaxNgNodeContainer, public ovIRelaxNgInclude {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_INCLUDE)
  NS_IMETHOD GetGrammar(ovIRelaxNgGrammar** aResult) override;
  NS_IMETHOD AddChild(nsISupports* aChild) override;
  NS_IMETHOD Resolve(ovRelaxNgResolveContext*) override { return NS_OK; }

  ovRelaxNgInclude(const nsACString& aHref, ovIRelaxNgGrammar* aGrammar) : mHref(aHref), mGrammar(aGrammar) {}

 protected:
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgInclude*>(this); }

 private:
  ~ovRelaxNgInclude() override = default;

  const nsCString mHref;
  const nsCOMPtr<ovIRelaxNgGrammar> mGrammar;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGINCLUDE_H_
