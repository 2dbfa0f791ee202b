/*
 * Keeps a group's children as an ordered array of weak references, reduces them, and answers
 * schema queries from what is left. AddChild fills the array; ResolveChild first asks
 * GetReplacement, which runs Simplify, and then calls Resolve, which sends each child back through
 * ResolveChild and stores or removes it by the outcome. Edits to the children go with a
 * ContentChanged call, which marks the particle list and the name index stale; the schema getters
 * rebuild them on demand under mLock. A pattern without another owner has to go through Hold, as
 * the array does not keep it alive.
 */
#include "xml/relaxng/src/ovRelaxNgModelGroup.h"

#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsIWeakReferenceUtils.h"
#include "ovIArrayThreadsafe.h"
#include "ovIWeakReferenceEnumerator.h"
#include "ovLog.h"
#include "ovXmlErrors.h"
#include "xml/base/src/ovSchemaTypeIndex.h"

#define OV_LOG_MODULE "xml"

ovRelaxNgModelGroup::~ovRelaxNgModelGroup() = default;

// Entries are only added, so a pattern that is itself replaced later still lives as long as the
// group.
nsresult ovRelaxNgModelGroup::Hold(ovIRelaxNgPattern* aPattern) {
  NS_ENSURE_ARG(aPattern);
  ovMutexLock lock(mLock);
  mHeld.emplace_back(aPattern);
  return NS_OK;
}

// Decides by kind alone: a child whose kind equals SplicedKind() hands out its children, so a
// nested group of A and B adds A and B instead of itself. A negative SplicedKind() turns splicing
// off, which is why it is an int and not a PRUint16. AddChild takes a failure from here to mean
// that the child is added whole.
nsresult ovRelaxNgModelGroup::ExpandChild(ovIRelaxNgPattern* aChild, nsISimpleEnumerator** aResult) {
  *aResult = nullptr;
  int spliced = SplicedKind();
  if (spliced < 0) return NS_ERROR_NOT_AVAILABLE;
  PRUint16 kind = 0;
  nsresult rv = aChild->GetKind(&kind);
  if (NS_FAILED(rv)) return rv;
  if (kind != spliced) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIRelaxNgGroupNode> group = do_QueryInterface(aChild, &rv);
  if (NS_FAILED(rv)) return NS_ERROR_NOT_AVAILABLE;
  return group->GetChildren(aResult);
}

void ovRelaxNgModelGroup::ContentChanged() {
  {
    // Callers come here without mLock; it is taken for the two flags and released before
    // NoteModelChanged runs.
    ovMutexLock lock(mLock);
    mParticlesBuilt = false;
    mIndexBuilt = false;
  }
  // Indexes over the groups that nest this one are stale too.
  ovSchemaTypeIndex::NoteModelChanged();
}

NS_IMETHODIMP ovRelaxNgModelGroup::AddChild(nsISupports* aChild) {
  NS_ENSURE_TRUE_LOGGED(aChild, "aNode", NS_ERROR_UNEXPECTED);
  ContentChanged();
  nsresult rv = NS_OK;
  // The array is made on the first add; until then ChildCount reads the null pointer as zero
  // children.
  if (!mChildren) {
    mChildren = do_CreateInstance(OV_ARRAYTHREADSAFE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  PRUint16 kind = 0;
  rv = OV_RelaxNgKindOf(aChild, &kind);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIRelaxNgPattern> pattern = do_QueryInterface(aChild, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> inner;
  // A spliced child is not added itself, only the children it has now, in their order. One without
  // children adds nothing but still leaves mChildren created with length 0, which Simplify treats
  // differently from a null array.
  if (NS_SUCCEEDED(ExpandChild(pattern, getter_AddRefs(inner))) && inner) {
    for (;;) {
      PRBool more = PR_FALSE;
      rv = inner->HasMoreElements(&more);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!more) return NS_OK;
      nsCOMPtr<nsISupports> next;
      rv = inner->GetNext(getter_AddRefs(next));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mChildren->AppendElement(next, PR_TRUE);
      NS_ENSURE_SUCCESS(rv, rv);
      // A spliced group's children may have been held by it alone.
      nsCOMPtr<ovIRelaxNgPattern> child = do_QueryInterface(next);
      if (child) Hold(child);
    }
  }
  // PR_TRUE stores a weak reference and no Hold is made here, so something else must own the
  // pattern or ChildAt fails once it is gone.
  return mChildren->AppendElement(pattern, PR_TRUE);
}

nsresult ovRelaxNgModelGroup::ChildCount(PRUint32* aCount) {
  *aCount = 0;
  if (!mChildren) return NS_OK;
  return mChildren->GetLength(aCount);
}

// Turns the stored weak reference into a strong one that the caller must release. A child that has
// died gives a failure, never success with null. Needs a non-null mChildren, which callers
// establish by a count above aIndex.
nsresult ovRelaxNgModelGroup::ChildAt(PRUint32 aIndex, ovIRelaxNgPattern** aResult) {
  *aResult = nullptr;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWeakReference> weak;
  rv = mChildren->QueryElementAt(aIndex, NS_GET_IID(nsIWeakReference), getter_AddRefs(weak));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIRelaxNgPattern> child = do_QueryReferent(weak, &rv);
  if (NS_FAILED(rv)) return rv;
  *aResult = child.forget().take();
  return NS_OK;
}

nsresult ovRelaxNgModelGroup::ReplaceChildAt(PRUint32 aIndex, ovIRelaxNgPattern* aPattern) {
  // Hold comes first because the slot is weak: a pattern made during resolution may have no other
  // owner and would die with the caller's pointer.
  nsresult rv = Hold(aPattern);
  if (NS_FAILED(rv)) return rv;
  ContentChanged();
  return mChildren->ReplaceElementAt(aPattern, aIndex, PR_TRUE);
}

NS_IMETHODIMP ovRelaxNgModelGroup::Resolve(ovRelaxNgResolveContext* aContext) {
  NS_ENSURE_ARG(aContext);
  if (!mChildren) return NS_OK;
  PRUint32 length = 0;
  nsresult rv = NS_OK;
  for (PRUint32 i = 0;; ++i) {
    // The count is read again on each pass because removals below shorten the array.
    rv = ChildCount(&length);
    NS_ENSURE_SUCCESS(rv, rv);
    if (i >= length) break;
    nsCOMPtr<ovIRelaxNgPattern> child;
    rv = ChildAt(i, getter_AddRefs(child));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIRelaxNgPattern> replacement;
    rv = ResolveChild(aContext, child, getter_AddRefs(replacement));
    NS_ENSURE_SUCCESS(rv, rv);
    if (replacement) {
      rv = ReplaceChildAt(i, replacement);
      NS_ENSURE_SUCCESS(rv, rv);
    } else if (rv == OV_SUCCESS_RELAXNG_ANNOTATION_ONLY) {
      // The annotation has been handled or stored on this node by now, so it leaves the children.
      // Stepping back keeps the next child from being skipped; at i = 0 the unsigned index wraps
      // and the loop's ++i returns it to 0.
      ContentChanged();
        rv = mChildren->RemoveElementAt(i);
      NS_ENSURE_SUCCESS(rv, rv);
      --i;
    }
  }
  // The length is that of the last pass, after removals. For an annotation followed by A, the
  // annotation goes, the length is 1, and A is offered through the context as what stands for this
  // group.
  if (length == 1) {
    nsCOMPtr<ovIRelaxNgPattern> only;
    rv = ChildAt(0, getter_AddRefs(only));
    NS_ENSURE_SUCCESS(rv, rv);
    aContext->replacement = only;
  }
  return NS_OK;
}

// Works from the inside out, since asking a nested group for its replacement simplifies that group
// first. A null result with success means the group keeps its form. For empty, A, empty with no
// empty allowed, both empties go and A is returned; with one allowed, empty and A remain and the
// result is null.
nsresult ovRelaxNgModelGroup::Simplify(ovIRelaxNgPattern** aResult) {
  *aResult = nullptr;
  if (!mChildren) return NS_OK;
  PRUint32 childMin = 1;
  nsresult rv = GetChildMinOccurs(1, &childMin);
  NS_ENSURE_SUCCESS(rv, rv);
  // A child minimum of 0 in a group that must occur once means the group can be met without that
  // child. One empty pattern then carries meaning and is kept; otherwise an empty adds nothing.
  const PRUint32 allowed = childMin == 0 ? 1 : 0;
  PRUint32 empties = 0;
  PRUint32 length = 0;
  for (PRUint32 i = 0;; ++i) {
    rv = ChildCount(&length);
    NS_ENSURE_SUCCESS(rv, rv);
    if (i >= length) break;
    nsCOMPtr<ovIRelaxNgPattern> child;
    rv = ChildAt(i, getter_AddRefs(child));
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint16 kind = 0;
    rv = child->GetKind(&kind);
    NS_ENSURE_SUCCESS(rv, rv);
    if (kind == OV_RELAXNG_KIND_EMPTY) {
      if (++empties > allowed) {
        // The counter covers only empties that stay, so the removed one is taken off again.
        --empties;
        ContentChanged();
        rv = mChildren->RemoveElementAt(i);
        NS_ENSURE_SUCCESS(rv, rv);
        --i;
      }
      continue;
    }
    // Only these kinds are asked for a replacement; an annotation child is left for the resolution
    // walk.
    if (kind != OV_RELAXNG_KIND_GROUP && kind != OV_RELAXNG_KIND_INTERLEAVE && kind != OV_RELAXNG_KIND_CHOICE)
      continue;
    nsCOMPtr<ovIRelaxNgGroupNode> group = do_QueryInterface(child, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIRelaxNgPattern> simpler;
    rv = group->GetReplacement(getter_AddRefs(simpler));
    NS_ENSURE_SUCCESS(rv, rv);
    if (!simpler) continue;
    PRUint16 simplerKind = 0;
    rv = simpler->GetKind(&simplerKind);
    NS_ENSURE_SUCCESS(rv, rv);
    // A nested group may have shrunk to empty and then falls under the same allowance. The count
    // goes up only when the kind matches, and an empty within the allowance is stored in the
    // group's place below.
    if (simplerKind == OV_RELAXNG_KIND_EMPTY && ++empties > allowed) {
      --empties;
      ContentChanged();
        rv = mChildren->RemoveElementAt(i);
      NS_ENSURE_SUCCESS(rv, rv);
      --i;
      continue;
    }
    rv = ReplaceChildAt(i, simpler);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Reached only with an array that exists but has no children left; a group that never had a
  // child added returned early with success.
  if (length == 0) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "Model group of RELAX NG schema holds only empty patterns");
    return NS_ERROR_FAILURE;
  }
  // The one child left may itself be an empty pattern, which the enclosing group then counts
  // against its own allowance.
  if (length == 1) return ChildAt(0, aResult);
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgModelGroup::GetReplacement(ovIRelaxNgPattern** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return Simplify(aResult);
}

// An optional group makes its children optional, and a required one asks for each child at least
// once: 0 gives 0, while 1 and 3 both give 1.
NS_IMETHODIMP ovRelaxNgModelGroup::GetChildMinOccurs(PRUint32 aMin, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = aMin ? 1 : 0;
  return NS_OK;
}

// A repeated group lets each child occur as often as the group does, and never less than once: 0
// and 1 give 1, 4 gives 4.
NS_IMETHODIMP ovRelaxNgModelGroup::GetChildMaxOccurs(PRUint32 aMax, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = aMax > 1 ? aMax : 1;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgModelGroup::SetMinOccurs(PRUint32 aMin) {
  mMinOccurs = aMin;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgModelGroup::SetMaxOccurs(PRUint32 aMax) {
  mMaxOccurs = aMax;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgModelGroup::SetName(const nsACString& aName) {
  mName = aName;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgModelGroup::GetChildren(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!mChildren) return NS_NewEmptyEnumerator(aResult);
  nsresult rv = NS_OK;
  nsCOMPtr<ovIWeakReferenceEnumerator> children = do_CreateInstance(OV_WEAKREFERENCEENUMERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = children->Init(mChildren);
  NS_ENSURE_SUCCESS(rv, rv);
  return CallQueryInterface(children, aResult);
}

NS_IMETHODIMP ovRelaxNgModelGroup::GetName(nsAString& aName) {
  aName = NS_ConvertUTF8toUTF16(mName);
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgModelGroup::GetParticleType(PRUint16* aParticleType) {
  NS_ENSURE_ARG_POINTER(aParticleType);
  *aParticleType = PARTICLE_TYPE_MODEL_GROUP;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgModelGroup::GetMinOccurs(PRUint32* aMinOccurs) {
  NS_ENSURE_ARG_POINTER(aMinOccurs);
  *aMinOccurs = mMinOccurs;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgModelGroup::GetMaxOccurs(PRUint32* aMaxOccurs) {
  NS_ENSURE_ARG_POINTER(aMaxOccurs);
  *aMaxOccurs = mMaxOccurs;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgModelGroup::GetCompositor(PRUint16* aCompositor) {
  NS_ENSURE_ARG_POINTER(aCompositor);
  *aCompositor = Compositor();
  return NS_OK;
}

// Works on a local list and swaps it in at the end, so a failure halfway leaves the flag unset and
// the next call tries again.
nsresult ovRelaxNgModelGroup::BuildParticles() {
  if (mParticlesBuilt) return NS_OK;
  std::vector<nsCOMPtr<nsISchemaParticle>> particles;
  PRUint32 length = 0;
  nsresult rv = ChildCount(&length);
  if (NS_FAILED(rv)) return rv;
  for (PRUint32 i = 0; i < length; ++i) {
    nsCOMPtr<ovIRelaxNgPattern> child;
    rv = ChildAt(i, getter_AddRefs(child));
    if (NS_FAILED(rv)) return rv;
    PRUint16 kind = 0;
    rv = child->GetKind(&kind);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsISchemaParticle> particle = do_QueryInterface(child);
    // Children that do not answer as particles are left out, so a particle index need not equal
    // the child index.
    if (particle) particles.push_back(particle);
  }
  mParticles.swap(particles);
  mParticlesBuilt = true;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgModelGroup::GetParticleCount(PRUint32* aParticleCount) {
  NS_ENSURE_ARG_POINTER(aParticleCount);
  ovMutexLock lock(mLock);
  nsresult rv = BuildParticles();
  NS_ENSURE_SUCCESS(rv, rv);
  *aParticleCount = PRUint32(mParticles.size());
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgModelGroup::GetParticle(PRUint32 aIndex, nsISchemaParticle** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovMutexLock lock(mLock);
  nsresult rv = BuildParticles();
  NS_ENSURE_SUCCESS(rv, rv);
  if (aIndex >= mParticles.size()) return NS_ERROR_INVALID_ARG;
  *aResult = mParticles[aIndex];
  // The raw assignment adds no reference, so the caller's is added here while the lock still keeps
  // mParticles in place.
  NS_ADDREF(*aResult);
  return NS_OK;
}

// The query must yield the address of the class itself, not of one of its interfaces, because the
// void pointer is cast straight back. The result is a bare pointer, valid only while aHolder is
// kept.
ovRelaxNgModelGroup* ovRelaxNgModelGroup::FromSupports(nsISupports* aObject, nsCOMPtr<nsISupports>& aHolder) {
  static const nsIID kImplIID = OV_RELAXNGMODELGROUP_IMPL_IID;
  void* impl = nullptr;
  if (!aObject || NS_FAILED(aObject->QueryInterface(kImplIID, &impl)) || !impl) return nullptr;
  auto* group = static_cast<ovRelaxNgModelGroup*>(impl);
  // The holder keeps the object; the query's own reference goes.
  aHolder = static_cast<ovIRelaxNgNodeContainer*>(group);
  static_cast<ovIRelaxNgNodeContainer*>(group)->Release();
  return group;
}

void ovRelaxNgModelGroup::CollectElements(std::unordered_map<std::string, nsCOMPtr<nsIWeakReference>>& aIndex,
                                          PRUint32 aDepth) {
  // Bounds the recursion, also for groups that nest each other in a ring; the test against this
  // below stops only a group that holds itself directly.
  if (aDepth > ovRelaxNgResolveContext::kMaxDepth) return;
  PRUint32 length = 0;
  if (NS_FAILED(ChildCount(&length))) return;
  for (PRUint32 i = 0; i < length; ++i) {
    nsCOMPtr<ovIRelaxNgPattern> child;
    if (NS_FAILED(ChildAt(i, getter_AddRefs(child)))) continue;
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(child);
    if (element) {
      nsString name;
      if (NS_FAILED(element->GetName(name))) continue;
      std::string key = NS_ConvertUTF16toUTF8(name).Storage();
      // The first declaration of a name wins. Keys are the element name in UTF-8 without its
      // namespace.
      if (aIndex.count(key)) continue;
      nsCOMPtr<nsIWeakReference> weak;
      if (NS_SUCCEEDED(NS_GetWeakReference(element, getter_AddRefs(weak)))) aIndex.emplace(key, weak);
      continue;
    }
    nsCOMPtr<nsISchemaModelGroup> nested = do_QueryInterface(child);
    nsCOMPtr<nsISupports> holder;
    ovRelaxNgModelGroup* group = FromSupports(nested, holder);
    // The nested group's mLock is not taken: the walk reads only its children array, so no second
    // group lock is requested under the first.
    if (group && group != this) group->CollectElements(aIndex, aDepth + 1);
  }
}

NS_IMETHODIMP ovRelaxNgModelGroup::GetElementByName(const nsAString& aName, nsISchemaElement** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIWeakReference> weak;
  {
    ovMutexLock lock(mLock);
    // Read before collecting, so a change made while the index is being built leaves it marked
    // with the older generation and the next lookup rebuilds it.
    const std::uint64_t generation = ovSchemaTypeIndex::Generation();
    if (!mIndexBuilt || mIndexGeneration != generation) {
      mIndex.clear();
      CollectElements(mIndex, 0);
      mIndexBuilt = true;
      mIndexGeneration = generation;
    }
    auto found = mIndex.find(NS_ConvertUTF16toUTF8(aName).Storage());
    if (found == mIndex.end()) return NS_ERROR_FAILURE;
    weak = found->second;
  }
  // The lock is already released here. An element that has died since indexing is reported like an
  // unknown name.
  nsresult rv = weak->QueryReferent(NS_GET_IID(nsISchemaElement), reinterpret_cast<void**>(aResult));
  return NS_FAILED(rv) ? NS_ERROR_FAILURE : NS_OK;
}
