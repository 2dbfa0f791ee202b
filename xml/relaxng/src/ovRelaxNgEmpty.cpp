/*
 * Answers with constants, so an element with this content takes the model-group branch of
 * ovRelaxNgElement::GetType and this object becomes the model group of its complex type.
 */
#include "xml/relaxng/src/ovRelaxNgEmpty.h"

#define OV_LOG_MODULE "xml"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovRelaxNgEmpty, ovIRelaxNgEmpty, ovIRelaxNgNode, ovIRelaxNgPattern,
                                      nsISchemaModelGroup, nsISchemaParticle, nsISchemaComponent)

NS_IMETHODIMP ovRelaxNgEmpty::GetParticleType(PRUint16* aParticleType) {
  NS_ENSURE_ARG_POINTER(aParticleType);
  *aParticleType = PARTICLE_TYPE_MODEL_GROUP;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgEmpty::GetMinOccurs(PRUint32* aMinOccurs) {
  NS_ENSURE_ARG_POINTER(aMinOccurs);
  *aMinOccurs = 0;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgEmpty::GetMaxOccurs(PRUint32* aMaxOccurs) {
  NS_ENSURE_ARG_POINTER(aMaxOccurs);
  *aMaxOccurs = 0;
  return NS_OK;
}

// With no particles to order the compositor has no effect, but a caller that switches on it still
// gets a valid value.
NS_IMETHODIMP ovRelaxNgEmpty::GetCompositor(PRUint16* aCompositor) {
  NS_ENSURE_ARG_POINTER(aCompositor);
  *aCompositor = COMPOSITOR_SEQUENCE;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgEmpty::GetParticleCount(PRUint32* aParticleCount) {
  NS_ENSURE_ARG_POINTER(aParticleCount);
  *aParticleCount = 0;
  return NS_OK;
}
