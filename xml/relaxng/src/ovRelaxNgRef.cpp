/*
 * Stands in for a named definition. GetTarget looks the name up in the grammar, FinalTarget
 * follows further references until it meets another kind of pattern, and QueryInterface forwards
 * to that pattern. When the target is an element, the reference hands out its own nsISchemaElement
 * instead: name, namespace and type are fetched from the target through TargetElement, while the
 * bounds are its own. The target is looked up afresh on each use, so the grammar must still be
 * alive then.
 */
#include "xml/relaxng/src/ovRelaxNgRef.h"

#include "nsIWeakReferenceUtils.h"
#include "ovIRelaxNgGrammar.h"
#include "ovLog.h"
#include "ovXmlErrors.h"
#include "xml/relaxng/src/ovRelaxNgOneOrMore.h"

#define OV_LOG_MODULE "xml"

ovRelaxNgRef::ovRelaxNgRef(const nsACString& aName, ovIRelaxNgGrammar* aGrammar) : mName(aName) {
  // Held weakly because a strong pointer would form an ownership cycle when the reference sits in
  // the grammar's own tree.
  if (aGrammar) NS_GetWeakReference(aGrammar, getter_AddRefs(mGrammar));
}

NS_IMETHODIMP ovRelaxNgRef::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  NS_ENSURE_ARG_POINTER(aInstancePtr);
  *aInstancePtr = nullptr;
  if (OV_QueryRelaxNgOwnInterface<ovIRelaxNgReference>(this, aIID, aInstancePtr)) return NS_OK;
  // Identity stays with the reference. If nsISupports were forwarded, the reference and its target
  // would compare as the same COM object.
  if (aIID.Equals(NS_GET_IID(nsISupports)) || aIID.Equals(NS_GET_IID(nsISupportsWeakReference)))
    return ovWeakReferenceSupport::QueryInterface(aIID, aInstancePtr);
  ovRelaxNgForwardGuard guard;
  if (guard.TooDeep()) return NS_NOINTERFACE;
  nsCOMPtr<ovIRelaxNgPattern> target;
  nsresult rv = FinalTarget(getter_AddRefs(target));
  // While the definitions are not resolved yet, a foreign interface simply counts as unsupported;
  // other lookup failures keep their own error code.
  if (rv == OV_ERROR_RELAXNG_NOT_RESOLVED) return NS_NOINTERFACE;
  NS_ENSURE_SUCCESS(rv, rv);
  if (aIID.Equals(NS_GET_IID(nsISchemaElement)) || aIID.Equals(NS_GET_IID(nsISchemaParticle)) ||
      aIID.Equals(NS_GET_IID(nsISchemaComponent))) {
    PRUint16 kind = 0;
    // The kind decides here, because a query would not tell the cases apart: a oneOrMore around an
    // element forwards nsISchemaElement too. Such a target takes the forwarding path below, so the
    // caller gets the inner element and not this reference.
    if (NS_SUCCEEDED(target->GetKind(&kind)) && kind == OV_RELAXNG_KIND_ELEMENT) {
      nsISchemaElement* element = this;
      nsISupports* found;
      if (aIID.Equals(NS_GET_IID(nsISchemaElement))) found = element;
      else if (aIID.Equals(NS_GET_IID(nsISchemaParticle))) found = static_cast<nsISchemaParticle*>(element);
      else found = static_cast<nsISchemaComponent*>(element);
      found->AddRef();
      *aInstancePtr = found;
      return NS_OK;
    }
  }
  return target->QueryInterface(aIID, aInstancePtr);
}

NS_IMETHODIMP ovRelaxNgRef::GetName(nsACString& aResult) {
  aResult = mName;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgRef::GetGrammar(ovIRelaxNgGrammar** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!mGrammar) return NS_OK;
  // Once the grammar is gone this yields null with NS_OK, whereas GetTarget treats the same state
  // as an error.
  nsCOMPtr<ovIRelaxNgGrammar> grammar = do_QueryReferent(mGrammar);
  *aResult = grammar.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgRef::GetTarget(ovIRelaxNgPattern** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIRelaxNgGrammar> grammar;
  if (mGrammar) grammar = do_QueryReferent(mGrammar);
  NS_ENSURE_TRUE_LOGGED(grammar, "grammar", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIRelaxNgDefine> define;
  nsresult rv = grammar->GetDefinition(mName, getter_AddRefs(define));
  // Returned without logging, since QueryInterface can run into this state while the schema is
  // still being read. Other failures are logged as unresolved references.
  if (rv == OV_ERROR_RELAXNG_NOT_RESOLVED) return rv;
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "Unresolved reference to '%s' in RELAX NG schema", mName.get());
    return rv;
  }
  return define->GetContent(aResult);
}

nsresult ovRelaxNgRef::FinalTarget(ovIRelaxNgPattern** aResult) {
  *aResult = nullptr;
  nsCOMPtr<ovIRelaxNgPattern> target;
  nsresult rv = GetTarget(getter_AddRefs(target));
  if (NS_FAILED(rv)) return rv;
  // For a reference to b, where b is itself a reference to element e, the first lookup gives the
  // inner reference, one hop gives e, and the loop ends. With kMaxDepth at 200, up to 200 hops are
  // followed after the first lookup.
  for (PRUint32 hops = 0;; ++hops) {
    PRUint16 kind = 0;
    rv = target->GetKind(&kind);
    if (NS_FAILED(rv)) return rv;
    if (kind != OV_RELAXNG_KIND_REF) break;
    // Loops are refused when the grammar resolves; this bounds a query
    // made before that.
    if (hops >= ovRelaxNgResolveContext::kMaxDepth) return NS_ERROR_FAILURE;
    nsCOMPtr<ovIRelaxNgReference> next = do_QueryInterface(target, &rv);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<ovIRelaxNgPattern> further;
    // Takes one step at a time through GetTarget, so a long chain costs loop turns and not stack
    // depth.
    rv = next->GetTarget(getter_AddRefs(further));
    if (NS_FAILED(rv)) return rv;
    target = further;
  }
  *aResult = target.forget().take();
  return NS_OK;
}

nsresult ovRelaxNgRef::TargetElement(nsISchemaElement** aResult) {
  *aResult = nullptr;
  nsCOMPtr<ovIRelaxNgPattern> target;
  nsresult rv = FinalTarget(getter_AddRefs(target));
  if (NS_FAILED(rv)) return rv;
  // A target that is not an element may still answer by forwarding, as oneOrMore does. If it does
  // not, the getters built on this method return the query's error.
  return CallQueryInterface(target, aResult);
}

NS_IMETHODIMP ovRelaxNgRef::AddChild(nsISupports* aChild) {
  NS_ENSURE_TRUE_LOGGED(aChild, "aNode", NS_ERROR_UNEXPECTED);
  nsresult rv = NS_OK;
  nsCOMPtr<ovIRelaxNgName> name = do_QueryInterface(aChild);
  if (name) {
    // A name child overwrites the name given to the constructor, so later lookups use the new one.
    rv = name->GetName(mName);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  nsCOMPtr<ovIRelaxNgAnnotation> annotation = do_QueryInterface(aChild);
  if (annotation) {
    // Resolve walks this list, so an annotation left out of it would not be resolved with the
    // reference.
    mAnnotationChildren.push_back(annotation);
    return AddAnnotation(annotation);
  }
  return NS_ERROR_UNEXPECTED;
}

// Resolves the annotations only and stops at the first failure. The target is not followed here,
// so a definition that refers back to itself cannot make this method recurse through it.
NS_IMETHODIMP ovRelaxNgRef::Resolve(ovRelaxNgResolveContext* aContext) {
  for (const nsCOMPtr<ovIRelaxNgAnnotation>& annotation : mAnnotationChildren) {
    nsCOMPtr<ovIRelaxNgNodeContainer> node = do_QueryInterface(annotation);
    NS_ENSURE_TRUE(node, NS_ERROR_UNEXPECTED);
    nsresult rv = node->Resolve(aContext);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// The incoming bound is ignored in both directions: whatever the caller passes, the answer is 1.
NS_IMETHODIMP ovRelaxNgRef::GetChildMinOccurs(PRUint32, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 1;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgRef::GetChildMaxOccurs(PRUint32, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 1;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgRef::SetMinOccurs(PRUint32 aMin) {
  mMinOccurs = aMin;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgRef::SetMaxOccurs(PRUint32 aMax) {
  mMaxOccurs = aMax;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgRef::GetTargetNamespace(nsAString& aTargetNamespace) {
  nsCOMPtr<nsISchemaElement> element;
  nsresult rv = TargetElement(getter_AddRefs(element));
  if (NS_FAILED(rv)) return rv;
  return element->GetTargetNamespace(aTargetNamespace);
}

NS_IMETHODIMP ovRelaxNgRef::GetName(nsAString& aName) {
  nsCOMPtr<nsISchemaElement> element;
  nsresult rv = TargetElement(getter_AddRefs(element));
  if (NS_FAILED(rv)) return rv;
  return element->GetName(aName);
}

NS_IMETHODIMP ovRelaxNgRef::GetParticleType(PRUint16* aParticleType) {
  NS_ENSURE_ARG_POINTER(aParticleType);
  *aParticleType = PARTICLE_TYPE_ELEMENT;
  return NS_OK;
}

// The bounds belong to this position, starting at 1 and changed through the setters; the target
// element's own bounds are not consulted.
NS_IMETHODIMP ovRelaxNgRef::GetMinOccurs(PRUint32* aMinOccurs) {
  NS_ENSURE_ARG_POINTER(aMinOccurs);
  *aMinOccurs = mMinOccurs;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgRef::GetMaxOccurs(PRUint32* aMaxOccurs) {
  NS_ENSURE_ARG_POINTER(aMaxOccurs);
  *aMaxOccurs = mMaxOccurs;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgRef::GetType(nsISchemaType** aType) {
  NS_ENSURE_ARG_POINTER(aType);
  *aType = nullptr;
  nsCOMPtr<nsISchemaElement> element;
  nsresult rv = TargetElement(getter_AddRefs(element));
  if (NS_FAILED(rv)) return rv;
  return element->GetType(aType);
}
