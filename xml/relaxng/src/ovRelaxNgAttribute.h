// An attribute pattern as an attribute declaration: at most one content
// pattern, whose simple type is the attribute's type. Attributes do not
// inherit a namespace.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGATTRIBUTE_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGATTRIBUTE_H_

#include "nsISchema.h"
#include "xml/relaxng/src/ovRelaxNgPatternContainer.h"

// One object with two faces: the content slot and the resolving come from
// ovRelaxNgPatternContainer, while the pattern and schema interfaces each read the same fields.
class ovRelaxNgAttribute final : public ovRelaxNgPatternContainer,
                                 public ovIRelaxNgAttribute,
                                 public nsISchemaAttribute {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_ATTRIBUTE)
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetName(nsACString& aResult) override;
  // Forwarded explicitly, since an implementation in one base class does not override the method
  // inherited through another.
  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) override { return ovRelaxNgPatternContainer::GetContent(aResult); }
  NS_IMETHOD AddChild(nsISupports* aChild) override;

  NS_IMETHOD GetTargetNamespace(nsAString& aTargetNamespace) override;
  NS_IMETHOD Resolve(nsIWebServiceErrorHandler*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Of the two Resolve overloads only this one does work; the one taking an error handler is
  // refused.
  NS_IMETHOD Resolve(ovRelaxNgResolveContext* aContext) override { return ovRelaxNgPatternContainer::Resolve(aContext); }
  NS_IMETHOD Clear() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetName(nsAString& aName) override;
  NS_IMETHOD GetComponentType(PRUint16* aComponentType) override;
  NS_IMETHOD GetType(nsISchemaSimpleType** aType) override;
  NS_IMETHOD GetDefaultValue(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetFixedValue(nsAString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetUse(PRUint16*) override { return NS_ERROR_NOT_IMPLEMENTED; }

  ovRelaxNgAttribute(const nsACString& aNamespace, const nsACString& aName);

 protected:
  // The cast settles which inherited path to ovIRelaxNgNode is used.
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgAttribute*>(this); }

 private:
  ~ovRelaxNgAttribute() override = default;

  const nsCString mNamespace;
  // Not const like mNamespace, because AddChild may replace it with the text of a name child.
  nsCString mName;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGATTRIBUTE_H_
