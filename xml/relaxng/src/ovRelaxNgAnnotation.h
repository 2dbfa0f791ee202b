// A foreign element of a grammar: its namespace, local name, text and
// attribute bag, and the patterns written inside it. It resolves its
// children with empty content allowed and is never replaced; it is no
// schema model group.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGANNOTATION_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGANNOTATION_H_

#include "ovIMutablePropertyBag.h"
#include "xml/relaxng/src/ovRelaxNgModelGroup.h"

class ovRelaxNgAnnotation final : public ovRelaxNgModelGroup, public ovIRelaxNgAnnotation, public ovIRelaxNgTextContent {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_ANNOTATION)
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetName(nsACString& aResult) override;
  NS_IMETHOD GetName(nsAString& aName) override { return ovRelaxNgModelGroup::GetName(aName); }
  NS_IMETHOD GetAttributes(ovIMutablePropertyBag** aResult) override;
  NS_IMETHOD GetText(nsACString& aResult) override;
  NS_IMETHOD GetChildren(nsISimpleEnumerator** aResult) override { return ovRelaxNgModelGroup::GetChildren(aResult); }
  NS_IMETHOD GetAttribute(const nsACString& aName, nsACString& aResult) override;
  NS_IMETHOD SetText(const nsACString& aText) override;

  NS_IMETHOD Resolve(ovRelaxNgResolveContext* aContext) override;
  NS_IMETHOD Resolve(nsIWebServiceErrorHandler* aHandler) override { return ovRelaxNgModelGroup::Resolve(aHandler); }
  NS_IMETHOD GetReplacement(ovIRelaxNgPattern** aResult) override;

  ovRelaxNgAnnotation(const nsACString& aNamespace, const nsACString& aName, const nsACString& aText,
                      ovIMutablePropertyBag* aAttributes);

 protected:
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgAnnotation*>(this); }
  int SplicedKind() const override { return -1; }

 private:
  ~ovRelaxNgAnnotation() override = default;

  const nsCString mNamespace;
  const nsCString mLocalName;
  nsCString mText;
  nsCOMPtr<ovIMutablePropertyBag> mAttributes;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGANNOTATION_H_
