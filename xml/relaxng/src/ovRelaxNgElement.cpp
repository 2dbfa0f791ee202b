/*
 * Turns an element pattern into a schema element declaration with a type. AddChild diverts a child
 * annotated "super" to mBase and leaves other patterns to the container. Resolve settles the base
 * and the annotations that come from it, then the content, then has GetType make the type, and
 * lists the element in the shared context if that type is complex. The order matters because a
 * complex type is cached in mType: made too early, it would keep the unresolved content and base.
 */
#include "xml/relaxng/src/ovRelaxNgElement.h"

#include <new>

#include "nsISimpleEnumerator.h"
#include "nsIVariant.h"
#include "ovDeploymentSettings.h"
#include "ovIMutablePropertyBag.h"
#include "ovLog.h"
#include "xml/base/src/ovQualifiedName.h"
#include "xml/relaxng/src/ovRelaxNgComplexType.h"
#include "xml/relaxng/src/ovRelaxNgGroup.h"

#define OV_LOG_MODULE "xml"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovRelaxNgElement, ovIRelaxNgElement, ovIRelaxNgNode, ovIRelaxNgPattern,
                                      ovIRelaxNgNodeContainer, ovIRelaxNgOccurrence, nsISchemaElement,
                                      nsISchemaParticle, nsISchemaComponent, ovIRelaxNgElementAnnotations)

namespace {

// The kinds whose children FindInBase enumerates as a group; other kinds are treated as holding a
// single content pattern.
bool IsGroupKind(PRUint16 aKind) {
  return aKind == OV_RELAXNG_KIND_GROUP || aKind == OV_RELAXNG_KIND_INTERLEAVE || aKind == OV_RELAXNG_KIND_CHOICE ||
         aKind == OV_RELAXNG_KIND_ANNOTATION;
}

// Namespace and name must both match, and a pattern that is not an element is simply no match.
// aMatch is written only on a match, with a reference the caller must release, so the null set by
// FindInBase survives failed tries.
bool SameElement(ovIRelaxNgPattern* aPattern, const nsACString& aNamespace, const nsACString& aName,
                 ovIRelaxNgElement** aMatch) {
  nsCOMPtr<ovIRelaxNgElement> element = do_QueryInterface(aPattern);
  if (!element) return false;
  nsCString ns, name;
  if (NS_FAILED(element->GetNamespace(ns)) || NS_FAILED(element->GetName(name))) return false;
  if (!ns.Equals(aNamespace) || !name.Equals(aName)) return false;
  *aMatch = element.forget().take();
  return true;
}

// The element of the base that an element written inside "super"
// restates: among the children of a group (not nested groups), or down a
// chain of single-content patterns.
nsresult FindInBase(ovIRelaxNgPattern* aNode, const nsACString& aNamespace, const nsACString& aName,
                    ovIRelaxNgElement** aMatch, PRUint32 aDepth = 0) {
  *aMatch = nullptr;
  // Stops a chain of patterns that leads back to itself. Depth starts at 0, a node at kMaxDepth is
  // still examined, and the next one is reported as not found.
  if (!aNode || aDepth > ovRelaxNgResolveContext::kMaxDepth) return NS_ERROR_NOT_AVAILABLE;
  PRUint16 kind = 0;
  nsresult rv = aNode->GetKind(&kind);
  if (NS_FAILED(rv)) return rv;
  if (IsGroupKind(kind)) {
    nsCOMPtr<ovIRelaxNgGroupNode> group = do_QueryInterface(aNode, &rv);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsISimpleEnumerator> children;
    rv = group->GetChildren(getter_AddRefs(children));
    if (NS_FAILED(rv)) return rv;
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      rv = children->GetNext(getter_AddRefs(next));
      if (NS_FAILED(rv)) return rv;
      nsCOMPtr<ovIRelaxNgPattern> child = do_QueryInterface(next);
      // The first match in enumeration order wins, and a group without one ends the search.
      if (child && SameElement(child, aNamespace, aName, aMatch)) return NS_OK;
    }
    return NS_ERROR_NOT_AVAILABLE;
  }
  nsCOMPtr<ovIRelaxNgOccurrence> single = do_QueryInterface(aNode);
  if (!single) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIRelaxNgPattern> content;
  rv = single->GetContent(getter_AddRefs(content));
  if (NS_FAILED(rv) || !content) return NS_ERROR_NOT_AVAILABLE;
  // The content is compared before the descent because FindInBase does not compare the node it is
  // given. If the base holds a single-content pattern around element "item", depth 0 tests that
  // pattern and fails, and depth 1 tests "item" and succeeds. An element that does not match is
  // itself a single-content pattern, so the search goes on into its content.
  if (SameElement(content, aNamespace, aName, aMatch)) return NS_OK;
  return FindInBase(content, aNamespace, aName, aMatch, aDepth + 1);
}

}  // namespace

ovRelaxNgElement::ovRelaxNgElement(const nsACString& aNamespace, const nsACString& aName)
    : mNamespace(aNamespace), mName(aName) {}

NS_IMETHODIMP ovRelaxNgElement::GetNamespace(nsACString& aResult) {
  aResult = mNamespace;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgElement::GetName(nsACString& aResult) {
  aResult = mName;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgElement::AddChild(nsISupports* aChild) {
  NS_ENSURE_TRUE_LOGGED(aChild, "aNode", NS_ERROR_UNEXPECTED);
  PRUint16 kind = 0;
  nsresult rv = OV_RelaxNgKindOf(aChild, &kind);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIRelaxNgNode> node = do_QueryInterface(aChild, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIRelaxNgAnnotation> super;
  // The "super" test comes before the kind is looked at, so a marked child becomes the base
  // whatever its kind. A failed annotation lookup counts as not marked.
  if (NS_SUCCEEDED(node->GetAnnotation(nsCString(OV_SCHEMA_EXTENSIONS_NS), nsCString("super"),
                                       getter_AddRefs(super))) &&
      super) {
    // An element has one base; a second marked child is an error and does not replace the first.
    if (mBase) {
      OV_LOG_ERROR("xml", OV_LOG_FLESH, "Element \"%s\" already has base type", mName.get());
      return NS_ERROR_FAILURE;
    }
    mBase = do_QueryInterface(aChild, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  if (kind == OV_RELAXNG_KIND_NAME) {
    nsCOMPtr<ovIRelaxNgName> name = do_QueryInterface(aChild, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // A name child replaces the name given to the constructor; the namespace is const and stays.
    return name->GetName(mName);
  }
  return ovRelaxNgPatternContainer::AddChild(aChild);
}

// Annotations travel two ways here: from the elements restated inside "super" to their
// counterparts in the base, and from the base's content to this element. The caller must have
// checked that mBase is set.
nsresult ovRelaxNgElement::ResolveBase(ovRelaxNgResolveContext* aContext) {
  nsCOMPtr<ovIRelaxNgPattern> replacement;
  nsresult rv = ResolveChild(aContext, mBase, getter_AddRefs(replacement));
  NS_ENSURE_SUCCESS(rv, rv);
  // No replacement means the old pattern stays. A new one has to be stored before the kind and
  // annotations of mBase are read below.
  if (replacement) mBase = replacement;

  PRUint16 kind = 0;
  rv = mBase->GetKind(&kind);
  NS_ENSURE_SUCCESS(rv, rv);
  // A separate pointer walks the references, because mBase must stay at the pattern that carries
  // the "super" annotation.
  nsCOMPtr<ovIRelaxNgPattern> target = mBase;
  // Follows references until the target is something else. A reference to a reference to an
  // element takes two rounds; a loop of references fails after kMaxDepth hops instead of running
  // forever.
  for (PRUint32 hops = 0; kind == OV_RELAXNG_KIND_REF; ++hops) {
    NS_ENSURE_TRUE(hops < ovRelaxNgResolveContext::kMaxDepth, NS_ERROR_FAILURE);
    nsCOMPtr<ovIRelaxNgReference> reference = do_QueryInterface(target, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIRelaxNgPattern> next;
    rv = reference->GetTarget(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(next, NS_ERROR_FAILURE);
    target = next;
    rv = target->GetKind(&kind);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIRelaxNgElement> baseElement = do_QueryInterface(target);
  // A target that is not an element has nothing to match or copy here. GetType still asks mBase
  // for the schema element interface and fails if it has none.
  if (!baseElement) return NS_OK;

  nsCOMPtr<ovIRelaxNgAnnotation> super;
  rv = mBase->GetAnnotation(nsCString(OV_SCHEMA_EXTENSIONS_NS), nsCString("super"), getter_AddRefs(super));
  if (NS_SUCCEEDED(rv) && super) {
    nsCOMPtr<nsISimpleEnumerator> children;
    rv = super->GetChildren(getter_AddRefs(children));
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool more = PR_FALSE;
    // The status is assigned inside the condition so that the check after the loop can tell a
    // failed enumeration from its normal end.
    while (NS_SUCCEEDED(rv = children->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      rv = children->GetNext(getter_AddRefs(next));
      NS_ENSURE_SUCCESS(rv, rv);
      // Each child inside "super" must be an element; anything else fails the resolution.
      nsCOMPtr<ovIRelaxNgElement> restated = do_QueryInterface(next, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCString ns, name;
      rv = restated->GetNamespace(ns);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = restated->GetName(name);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIRelaxNgElement> match;
      rv = FindInBase(baseElement, ns, name, getter_AddRefs(match));
      if (NS_FAILED(rv)) {
        OV_LOG_ERROR("xml", OV_LOG_FLESH, "Element \"%s\" of the base of \"%s\" not found in RELAX NG schema",
                     name.get(), mName.get());
        return rv;
      }
      nsCOMPtr<ovIRelaxNgNodeContainer> from = do_QueryInterface(restated, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIRelaxNgNodeContainer> to = do_QueryInterface(match, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      // The annotations go onto the base's own element, not onto a copy, so whatever else reaches
      // that element sees them too.
      rv = from->CopyAnnotations(to, PR_FALSE);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIRelaxNgPattern> baseContent;
  rv = baseElement->GetContent(getter_AddRefs(baseContent));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIRelaxNgNodeContainer> contentNode = do_QueryInterface(baseContent);
  // Content such as ovRelaxNgEmpty is not a node container. It adds no annotations, and that is no
  // error.
  if (contentNode) {
    rv = contentNode->CopyAnnotations(this, PR_FALSE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgElement::Resolve(ovRelaxNgResolveContext* aContext) {
  NS_ENSURE_ARG(aContext);
  nsresult rv = NS_OK;
  if (mBase) {
    rv = ResolveBase(aContext);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Children may be replaced while they resolve, so this has to come before GetType builds a model
  // group from the content.
  rv = ovRelaxNgPatternContainer::Resolve(aContext);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaType> type;
  // Making the type now also brings errors such as a loop of bases to light during resolution.
  rv = GetType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type);
  // Registered by the loader once the whole grammar has resolved.
  if (complex) aContext->shared->elements.emplace_back(static_cast<nsISchemaElement*>(this));
  return NS_OK;
}

// The first argument is ignored: an element holds its content exactly once, so the lower and the
// upper bound are both 1.
NS_IMETHODIMP ovRelaxNgElement::GetChildMinOccurs(PRUint32, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 1;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgElement::GetChildMaxOccurs(PRUint32, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 1;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgElement::GetTargetNamespace(nsAString& aTargetNamespace) {
  aTargetNamespace = NS_ConvertUTF8toUTF16(mNamespace);
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgElement::GetName(nsAString& aName) {
  aName = NS_ConvertUTF8toUTF16(mName);
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgElement::GetParticleType(PRUint16* aParticleType) {
  NS_ENSURE_ARG_POINTER(aParticleType);
  *aParticleType = PARTICLE_TYPE_ELEMENT;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgElement::GetMinOccurs(PRUint32* aMinOccurs) {
  NS_ENSURE_ARG_POINTER(aMinOccurs);
  *aMinOccurs = mMinOccurs;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgElement::GetMaxOccurs(PRUint32* aMaxOccurs) {
  NS_ENSURE_ARG_POINTER(aMaxOccurs);
  *aMaxOccurs = mMaxOccurs;
  return NS_OK;
}

// Simple content is its own type and is returned afresh on each call. Otherwise a complex type is
// built from a model group and the optional base type, and kept in mType.
NS_IMETHODIMP ovRelaxNgElement::GetType(nsISchemaType** aType) {
  NS_ENSURE_ARG_POINTER(aType);
  *aType = nullptr;
  if (mType) return nsCOMPtr<nsISchemaType>(mType).CopyTo(aType);
  // If A has base B and B has base A, A sets its flag and asks B, and B sets its flag and asks A
  // again. A has no type yet but its flag is set, so the loop is reported instead of recursing
  // without end.
  if (mMakingType) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "Base types of element \"%s\" in RELAX NG schema form a loop", mName.get());
    return NS_ERROR_FAILURE;
  }
  nsresult rv = NS_OK;
  nsCOMPtr<nsISchemaModelGroup> modelGroup;
  if (mContent) {
    nsCOMPtr<nsISchemaType> simple = do_QueryInterface(mContent);
    // The content object serves as the type, so mType stays empty and mBase is not consulted.
    if (simple) return CallQueryInterface(simple, aType);
    nsCOMPtr<nsISchemaParticle> particle = do_QueryInterface(mContent, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint16 particleType = 0;
    rv = particle->GetParticleType(&particleType);
    NS_ENSURE_SUCCESS(rv, rv);
    // A complex type needs a model group, so a lone element is wrapped in a new one. Any other
    // particle must already be a model group.
    if (particleType == nsISchemaParticle::PARTICLE_TYPE_ELEMENT) {
      nsRefPtr<ovRelaxNgGroup> group = new (std::nothrow) ovRelaxNgGroup();
      NS_ENSURE_TRUE(group, NS_ERROR_OUT_OF_MEMORY);
      rv = group->AddChild(mContent);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = group->Hold(mContent);
      NS_ENSURE_SUCCESS(rv, rv);
      modelGroup = static_cast<nsISchemaModelGroup*>(group.get());
    } else {
      modelGroup = do_QueryInterface(particle, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  } else {
    // Without content the type gets a group with no children, so its model group is not null.
    nsRefPtr<ovRelaxNgGroup> group = new (std::nothrow) ovRelaxNgGroup();
    NS_ENSURE_TRUE(group, NS_ERROR_OUT_OF_MEMORY);
    modelGroup = static_cast<nsISchemaModelGroup*>(group.get());
  }
  nsCOMPtr<nsISchemaType> baseType;
  if (mBase) {
    nsCOMPtr<nsISchemaElement> baseElement = do_QueryInterface(mBase, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    mMakingType = true;
    rv = baseElement->GetType(getter_AddRefs(baseType));
    // Cleared before the status is checked; otherwise a failed base would make the next call
    // report a loop that is not there.
    mMakingType = false;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsRefPtr<ovRelaxNgComplexType> type =
      new (std::nothrow) ovRelaxNgComplexType(mNamespace, mName, modelGroup, baseType);
  NS_ENSURE_TRUE(type, NS_ERROR_OUT_OF_MEMORY);
  // Stored only after all steps have succeeded, so a failed attempt leaves no half-made type and a
  // later call starts again.
  mType = static_cast<nsISchemaComplexType*>(type.get());
  return nsCOMPtr<nsISchemaType>(mType).CopyTo(aType);
}

NS_IMETHODIMP ovRelaxNgElement::GetAnnotationBag(ovIRelaxNgAnnotationBag** aResult) {
  return mAnnotations.GetBag(aResult);
}

NS_IMETHODIMP ovRelaxNgElement::GetAnnotationText(const nsACString& aNamespace, const nsACString& aLocalName,
                                                  nsACString& aResult) {
  // Emptied first, so a caller that meets one of the early returns does not read old text. A
  // missing annotation gives NS_ERROR_NOT_AVAILABLE.
  aResult.Truncate();
  nsCOMPtr<ovIRelaxNgAnnotationBag> bag;
  nsresult rv = mAnnotations.GetBag(getter_AddRefs(bag));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIMutablePropertyBag> properties;
  rv = bag->GetProperties(getter_AddRefs(properties));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIVariant> text;
  rv = properties->GetProperty(ovQualifiedName(aNamespace, aLocalName).Key(), getter_AddRefs(text));
  if (NS_FAILED(rv) || !text) return NS_ERROR_NOT_AVAILABLE;
  return text->GetAsAUTF8String(aResult);
}
