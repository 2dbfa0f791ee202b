// An element pattern as an element declaration: its type is the simple
// type of its content or a complex type made for it (kept once made), and
// a child marked "super" in the schema-extensions namespace names its base
// type instead of being content. Built, resolved and typed on the loader's
// thread; the type is made during resolution, before the element is
// registered, so other threads only read it.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGELEMENT_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGELEMENT_H_

#include "nsISchema.h"
#include "xml/relaxng/src/ovRelaxNgPatternContainer.h"

class ovRelaxNgElement final : public ovRelaxNgPatternContainer,
                               public ovIRelaxNgElement,
                               public nsISchemaElement,
                               public ovIRelaxNgElementAnnotations {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_ELEMENT)
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetName(nsACString& aResult) override;
  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) override { return ovRelaxNgPatternContainer::GetContent(aResult); }

  NS_IMETHOD AddChild(nsISupports* aChild) override;
  NS_IMETHOD Resolve(ovRelaxNgResolveContext* aContext) override;
  NS_IMETHOD GetChildMinOccurs(PRUint32 aMin, PRUint32* aResult) override;
  NS_IMETHOD GetChildMaxOccurs(PRUint32 aMax, PRUint32* aResult) override;

  NS_IMETHOD GetTargetNamespace(nsAString& aTargetNamespace) override;
  NS_IMETHOD Resolve(nsIWebServiceErrorHandler*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Clear() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetName(nsAString& aName) override;
  NS_IMETHOD GetParticleType(PRUint16* aParticleType) override;
  NS_IMETHOD GetMinOccurs(PRUint32* aMinOccurs) override;
  NS_IMETHOD GetMaxOccurs(PRUint32* aMaxOccurs) override;
  NS_IMETHOD GetType(nsISchemaType** aType) override;
  NS_IMETHOD GetDefaultValue(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetFixedValue(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNillable(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetAbstract(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }

  NS_IMETHOD GetAnnotationBag(ovIRelaxNgAnnotationBag** aResult) override;
  NS_IMETHOD GetAnnotationText(const nsACString& aNamespace, const nsACString& aLocalName,
                               nsACString& aResult) override;

  ovRelaxNgElement(const nsACString& aNamespace, const nsACString& aName);

 protected:
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgElement*>(this); }

 private:
  ~ovRelaxNgElement() override = default;

  nsresult ResolveBase(ovRelaxNgResolveContext* aContext);

  const nsCString mNamespace;
  nsCString mName;
  nsCOMPtr<nsISchemaType> mType;
  nsCOMPtr<ovIRelaxNgPattern> mBase;
  bool mMakingType = false;  // a "super" chain that comes back here
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGELEMENT_H_
