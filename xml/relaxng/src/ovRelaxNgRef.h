// A reference to a definition of the root grammar (held weakly). Before
// resolution it answers only its own interfaces; afterwards every other
// query goes to the pattern it names. One that names an element stays in
// the tree and answers nsISchemaElement itself: the element's name, type
// and annotations with the bounds of the reference's own position, so an
// element shared by several positions keeps each position's bounds.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGREF_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGREF_H_

#include <atomic>
#include <vector>

#include "nsISchema.h"
#include "nsIWeakReference.h"
#include "xml/relaxng/src/ovRelaxNgNodeContainer.h"

class ovRelaxNgRef final : public ovRelaxNgNodeContainer,
                           public ovIRelaxNgReference,
                           public ovIRelaxNgOccurrence,
                           public nsISchemaElement {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_REF)
  NS_IMETHOD GetName(nsACString& aResult) override;
  NS_IMETHOD GetGrammar(ovIRelaxNgGrammar** aResult) override;
  NS_IMETHOD GetTarget(ovIRelaxNgPattern** aResult) override;

  NS_IMETHOD AddChild(nsISupports* aChild) override;
  NS_IMETHOD Resolve(ovRelaxNgResolveContext* aContext) override;

  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) override { return GetTarget(aResult); }
  NS_IMETHOD GetChildMinOccurs(PRUint32, PRUint32* aResult) override;
  NS_IMETHOD GetChildMaxOccurs(PRUint32, PRUint32* aResult) override;
  NS_IMETHOD SetMinOccurs(PRUint32 aMin) override;
  NS_IMETHOD SetMaxOccurs(PRUint32 aMax) override;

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

  ovRelaxNgRef(const nsACString& aName, ovIRelaxNgGrammar* aGrammar);

 protected:
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgReference*>(this); }

 private:
  ~ovRelaxNgRef() override = default;

  // The pattern at the end of a chain of references, and its element
  // declaration when it is an element.
  nsresult FinalTarget(ovIRelaxNgPattern** aResult);
  nsresult TargetElement(nsISchemaElement** aResult);

  nsCString mName;
  nsCOMPtr<nsIWeakReference> mGrammar;
  std::vector<nsCOMPtr<ovIRelaxNgAnnotation>> mAnnotationChildren;
  std::atomic<PRUint32> mMinOccurs{1};
  std::atomic<PRUint32> mMaxOccurs{1};
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGREF_H_
