/*
 * Resolves one child of a container and tells the container what should stand in the child's
 * place. ResolveChild simplifies groups, follows references to what they name, passes occurrence
 * bounds and inherited annotations down, and then calls the child's own Resolve, which for a model
 * group comes back here for each of its children. Depth and reference names travel in a context
 * copied per level, while the visited patterns and resolved elements are shared by the whole walk.
 */
#include "xml/relaxng/src/ovRelaxNgNodeContainer.h"

#include <algorithm>
#include <new>

#include "ovLog.h"
#include "ovXmlErrors.h"
#include "xml/relaxng/src/ovRelaxNgLoader.h"
#include "xml/relaxng/src/ovRelaxNgName.h"

#define OV_LOG_MODULE "relaxng"

// A null node fails in the query, so callers get an error code and aKind stays unset.
nsresult OV_RelaxNgKindOf(nsISupports* aNode, PRUint16* aKind) {
  nsresult rv = NS_OK;
  nsCOMPtr<ovIRelaxNgNode> node = do_QueryInterface(aNode, &rv);
  if (NS_FAILED(rv)) return rv;
  return node->GetKind(aKind);
}

NS_IMETHODIMP ovRelaxNgNodeContainer::AddAnnotation(ovIRelaxNgAnnotation* aAnnotation) {
  return mAnnotations.Add(aAnnotation);
}

NS_IMETHODIMP ovRelaxNgNodeContainer::CopyAnnotations(ovIRelaxNgNodeContainer* aTarget, PRBool aInheritedOnly) {
  return mAnnotations.CopyTo(aTarget, aInheritedOnly);
}

namespace {

// The kinds that are asked for a replacement before they are resolved.
bool IsGroupKind(PRUint16 aKind) {
  return aKind == OV_RELAXNG_KIND_GROUP || aKind == OV_RELAXNG_KIND_INTERLEAVE || aKind == OV_RELAXNG_KIND_CHOICE ||
         aKind == OV_RELAXNG_KIND_ANNOTATION;
}

}  // namespace

// The walk over one child. Kinds, not queries, pick the steps: a oneOrMore
// and a ref hand unknown queries to their content, and an answer taken
// through them would skip the oneOrMore's bounds or follow a reference
// twice.
nsresult ovRelaxNgNodeContainer::ResolveChild(ovRelaxNgResolveContext* aContext, ovIRelaxNgPattern* aChild,
                                              ovIRelaxNgPattern** aReplacement) {
  NS_ENSURE_ARG_POINTER(aReplacement);
  *aReplacement = nullptr;
  NS_ENSURE_ARG(aContext);
  NS_ENSURE_TRUE_LOGGED(aChild, "aPattern", NS_ERROR_UNEXPECTED);
  ovRelaxNgResolveShared& shared = *aContext->shared;
  // Each level passes on its depth plus one, so this bounds the recursion.
  if (aContext->depth >= ovRelaxNgResolveContext::kMaxDepth) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "RELAX NG schema nests deeper than %u patterns",
                 ovRelaxNgResolveContext::kMaxDepth);
    return NS_ERROR_FAILURE;
  }
  // A pattern seen before returns success without a replacement, and the caller leaves it where it
  // is. This also ends cycles in the pattern graph.
  if (!shared.visited.insert(aChild).second) return NS_OK;

  PRUint16 kind = 0;
  nsresult rv = aChild->GetKind(&kind);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIRelaxNgPattern> working = aChild;
  nsCOMPtr<ovIRelaxNgPattern> replacement;

  // A group that simplifies to one pattern stands for it.
  if (IsGroupKind(kind)) {
    nsCOMPtr<ovIRelaxNgGroupNode> group = do_QueryInterface(working);
    if (group) {
      nsCOMPtr<ovIRelaxNgPattern> simpler;
      rv = group->GetReplacement(getter_AddRefs(simpler));
      NS_ENSURE_SUCCESS(rv, rv);
      if (simpler) {
        replacement = simpler;
        working = simpler;
        rv = working->GetKind(&kind);
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
  }

  // A reference, also one a group collapsed to, is followed through
  // definitions that are references themselves. It stays in the tree when
  // it names an element, and answers for that element with the bounds of
  // its own position; otherwise what it names takes its place.
  std::vector<nsCString> references = aContext->references;
  nsCOMPtr<ovIRelaxNgPattern> keptReference;
  nsCString referenceName;
  bool throughReference = false;
  if (kind == OV_RELAXNG_KIND_REF) {
    nsCOMPtr<ovIRelaxNgReference> reference = do_QueryInterface(working, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIRelaxNgNodeContainer> referenceNode = do_QueryInterface(working, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = referenceNode->Resolve(aContext);
    NS_ENSURE_SUCCESS(rv, rv);
    // The name of the first reference is kept apart because the loop moves on: if a names b and b
    // is a data type, the data type is later named a.
    rv = reference->GetName(referenceName);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIRelaxNgPattern> first = working;
    nsCOMPtr<ovIRelaxNgPattern> target;
    for (;;) {
      nsCString name;
      rv = reference->GetName(name);
      NS_ENSURE_SUCCESS(rv, rv);
      // The list holds the names on the path to this position, in a copy of its own, so two
      // siblings may both refer to a. If a leads to b and b back to a, the list is a, b when a
      // turns up again, and the load fails.
      if (std::find(references.begin(), references.end(), name) != references.end()) {
        OV_LOG_ERROR("xml", OV_LOG_FLESH, "Reference loop through '%s' in RELAX NG schema", name.get());
        return NS_ERROR_FAILURE;
      }
      // Counts the references of the enclosing levels too, not just this chain.
      if (references.size() >= ovRelaxNgResolveContext::kMaxDepth) {
        OV_LOG_ERROR("xml", OV_LOG_FLESH, "References in RELAX NG schema nest deeper than %u definitions",
                     ovRelaxNgResolveContext::kMaxDepth);
        return NS_ERROR_FAILURE;
      }
      references.push_back(name);
      rv = reference->GetTarget(getter_AddRefs(target));
      NS_ENSURE_SUCCESS(rv, rv);
      NS_ENSURE_TRUE(target, NS_ERROR_FAILURE);
      rv = target->GetKind(&kind);
      NS_ENSURE_SUCCESS(rv, rv);
      if (kind != OV_RELAXNG_KIND_REF) break;
      reference = do_QueryInterface(target, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    throughReference = true;
    if (kind == OV_RELAXNG_KIND_ELEMENT) {
      keptReference = first;
      replacement = first;
    } else {
      replacement = target;
    }
    working = target;
    // The target may itself be a group that simplifies.
    if (IsGroupKind(kind)) {
      nsCOMPtr<ovIRelaxNgGroupNode> group = do_QueryInterface(working);
      nsCOMPtr<ovIRelaxNgPattern> simpler;
      if (group) {
        rv = group->GetReplacement(getter_AddRefs(simpler));
        NS_ENSURE_SUCCESS(rv, rv);
      }
      if (simpler && simpler != working) {
        PRUint16 simplerKind = 0;
        rv = simpler->GetKind(&simplerKind);
        NS_ENSURE_SUCCESS(rv, rv);
        // A definition that collapses to a reference is followed when the
        // walk reaches that reference as a child of the group.
        if (simplerKind != OV_RELAXNG_KIND_REF) {
          replacement = simpler;
          working = simpler;
          kind = simplerKind;
        }
      }
    }
  }

  ovRelaxNgResolveContext inner = *aContext;
  // The copy would otherwise carry a replacement meant for the outer level, and the test after
  // Resolve would take it for this child's.
  inner.replacement = nullptr;
  inner.depth = aContext->depth + 1;
  inner.references = std::move(references);
  // RELAX NG allows a definition to refer to itself from inside an element, so the loop check
  // starts afresh there; such recursion ends because an element is resolved only once.
  if (kind == OV_RELAXNG_KIND_ELEMENT) inner.references.clear();

  // With a kept reference the bounds go on the reference and not on the element, which other
  // positions may share: one optional and one required reference to the same element each keep
  // their own.
  nsCOMPtr<ovIRelaxNgOccurrence> position = do_QueryInterface(keptReference ? keptReference : working);
  if (position) {
    rv = position->SetMinOccurs(aContext->minOccurs);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = position->SetMaxOccurs(aContext->maxOccurs);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The target translates its own bounds into those of its children. A pattern without occurrence
  // passes the outer bounds on unchanged, from the copied context.
  nsCOMPtr<ovIRelaxNgOccurrence> occurrence = do_QueryInterface(working);
  if (occurrence) {
    rv = occurrence->GetChildMinOccurs(aContext->minOccurs, &inner.minOccurs);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = occurrence->GetChildMaxOccurs(aContext->maxOccurs, &inner.maxOccurs);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  // An element resolves once, however many references reach it.
  bool resolve = kind != OV_RELAXNG_KIND_ELEMENT || shared.resolvedElements.insert(working.get()).second;
  nsCOMPtr<ovIRelaxNgNodeContainer> container = do_QueryInterface(working);
  if (container && resolve) {
    // The name is added before Resolve runs, so the data type has it by then.
    if (throughReference && kind == OV_RELAXNG_KIND_DATA) {
      nsRefPtr<ovRelaxNgName> name = new (std::nothrow) ovRelaxNgName(referenceName);
      NS_ENSURE_TRUE(name, NS_ERROR_OUT_OF_MEMORY);
      rv = container->AddChild(static_cast<ovIRelaxNgName*>(name.get()));
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // Inherited annotations must arrive before Resolve, which hands them on to the next level in
    // the same way.
    rv = CopyAnnotations(container, PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = container->Resolve(&inner);
    NS_ENSURE_SUCCESS(rv, rv);
    // The child may have come down to one pattern only while resolving, for example when its
    // annotations were removed; that result overrides the earlier choice.
    if (inner.replacement) replacement = inner.replacement;
  }

  nsresult result = NS_OK;
  if (kind == OV_RELAXNG_KIND_ANNOTATION) {
    nsCOMPtr<ovIRelaxNgAnnotation> annotation = do_QueryInterface(working);
    if (annotation) {
      PRBool handled = PR_FALSE;
      // The loader's handler gets the first chance, with this container as the annotated node.
      // Without a loader, or if it declines, the annotation is stored here.
      if (aContext->loader) {
        rv = aContext->loader->HandleAnnotation(annotation, AsNode(), &handled);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      if (!handled) {
        rv = AddAnnotation(annotation);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      // Set whether or not a handler took it. This is a success code, so a caller must compare the
      // result to learn that the child leaves its children.
      result = OV_SUCCESS_RELAXNG_ANNOTATION_ONLY;
    }
  }

  if (replacement) {
    nsCOMPtr<ovIRelaxNgNodeContainer> replaced = do_QueryInterface(aChild);
    // The replaced child may leave the tree, so all its annotations, not just the inherited ones,
    // are copied up to this container. The second test avoids copying a container onto itself.
    if (replaced && replaced != static_cast<ovIRelaxNgNodeContainer*>(this)) {
      rv = replaced->CopyAnnotations(this, PR_FALSE);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    *aReplacement = replacement.forget().take();
  }
  return result;
}
