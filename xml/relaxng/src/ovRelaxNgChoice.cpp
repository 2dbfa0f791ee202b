/*
 * Answers interface queries for a choice in order: the implementation IID, the interface list,
 * then the weak reference support.
 */
#include "xml/relaxng/src/ovRelaxNgChoice.h"

NS_IMETHODIMP ovRelaxNgChoice::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  static const nsIID kImplIID = OV_RELAXNGMODELGROUP_IMPL_IID;
  if (aInstancePtr && aIID.Equals(kImplIID)) {
    // This IID yields the concrete base class rather than an interface; the caller owns the added
    // reference.
    AddRef();
    *aInstancePtr = static_cast<ovRelaxNgModelGroup*>(this);
    return NS_OK;
  }
  return QueryOwn(aIID, aInstancePtr);
}

nsresult ovRelaxNgChoice::QueryOwn(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  // nsISupports skips the list and is left to ovWeakReferenceSupport, so the object's identity
  // pointer comes from one place.
  if (!aIID.Equals(NS_GET_IID(nsISupports)))
    found = ns_impl::FindInterface<ovRelaxNgChoice, ovIRelaxNgChoice, ovIRelaxNgNode, ovIRelaxNgPattern, ovIRelaxNgNodeContainer,
                                   ovIRelaxNgOccurrence, ovIRelaxNgGroupNode, nsISchemaModelGroup, nsISchemaParticle,
                                   nsISchemaComponent>(this, aIID);
  if (found) return ns_impl::FinishQuery(found, aInstancePtr);
  return ovWeakReferenceSupport::QueryInterface(aIID, aInstancePtr);
}
