// The empty pattern: no children, and as a schema model group one without
// particles, minOccurs 0 and maxOccurs 0.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGEMPTY_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGEMPTY_H_

#include "core/static/ovWeakReferenceSupport.h"
#include "nsISchema.h"
#include "xml/relaxng/src/ovRelaxNgNodeContainer.h"

// Derives from the weak-reference base directly and not from a container, so it has no AddChild
// and cannot gain content.
class ovRelaxNgEmpty final : public ovIRelaxNgEmpty, public nsISchemaModelGroup, public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_EMPTY)

  NS_IMETHOD GetTargetNamespace(nsAString&) override { return NS_OK; }
  NS_IMETHOD Resolve(nsIWebServiceErrorHandler*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Clear() override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Returns success and leaves the string as the caller passed it, as GetTargetNamespace does.
  NS_IMETHOD GetName(nsAString&) override { return NS_OK; }
  NS_IMETHOD GetParticleType(PRUint16* aParticleType) override;
  NS_IMETHOD GetMinOccurs(PRUint32* aMinOccurs) override;
  NS_IMETHOD GetMaxOccurs(PRUint32* aMaxOccurs) override;
  NS_IMETHOD GetCompositor(PRUint16* aCompositor) override;
  NS_IMETHOD GetParticleCount(PRUint32* aParticleCount) override;
  // The particle count is 0, so no index is in range. The out pointer is not written here, nor by
  // GetElementByName.
  NS_IMETHOD GetParticle(PRUint32, nsISchemaParticle**) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD GetElementByName(const nsAString&, nsISchemaElement**) override { return NS_ERROR_FAILURE; }

  ovRelaxNgEmpty() = default;

 private:
  ~ovRelaxNgEmpty() override = default;

  // Kept here because there is no container base to supply the annotation map.
  ovRelaxNgAnnotationMap mAnnotations;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGEMPTY_H_
