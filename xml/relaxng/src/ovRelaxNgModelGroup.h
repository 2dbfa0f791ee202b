// Base of group, interleave, choice and the annotation node: an ordered
// list of children held by weak reference (the grammar keeps every pattern
// alive; patterns made during resolution are held here as well), the
// simplification that splices, collapses and drops empty patterns, and the
// schema model-group view. Built and resolved on the loader's thread; the
// children array is locked and the particle list is built under mLock, so
// the schema view may be read from any thread afterwards.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGMODELGROUP_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGMODELGROUP_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsIMutableArray.h"
#include "nsISchema.h"
#include "nsIWeakReference.h"
#include "xml/relaxng/src/ovRelaxNgNodeContainer.h"

class nsISimpleEnumerator;

// {5d8e2c41-7b0a-4f6e-9c3d-2a1b0e9f8d71}: the object itself, for the name
// index that takes in nested groups.
#define OV_RELAXNGMODELGROUP_IMPL_IID \
  { 0x5d8e2c41, 0x7b0a, 0x4f6e, { 0x9c, 0x3d, 0x2a, 0x1b, 0x0e, 0x9f, 0x8d, 0x71 } }

class ovRelaxNgModelGroup : public ovRelaxNgNodeContainer,
                            public ovIRelaxNgOccurrence,
                            public ovIRelaxNgGroupNode,
                            public nsISchemaModelGroup {
 public:
  NS_IMETHOD AddChild(nsISupports* aChild) override;
  NS_IMETHOD Resolve(ovRelaxNgResolveContext* aContext) override;

  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD GetChildMinOccurs(PRUint32 aMin, PRUint32* aResult) override;
  NS_IMETHOD GetChildMaxOccurs(PRUint32 aMax, PRUint32* aResult) override;
  NS_IMETHOD SetMinOccurs(PRUint32 aMin) override;
  NS_IMETHOD SetMaxOccurs(PRUint32 aMax) override;

  NS_IMETHOD SetName(const nsACString& aName) override;
  NS_IMETHOD GetChildren(nsISimpleEnumerator** aResult) override;
  NS_IMETHOD GetReplacement(ovIRelaxNgPattern** aResult) override;

  NS_IMETHOD GetTargetNamespace(nsAString& aTargetNamespace) override { return NS_OK; }
  NS_IMETHOD Resolve(nsIWebServiceErrorHandler*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Clear() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetName(nsAString& aName) override;
  NS_IMETHOD GetParticleType(PRUint16* aParticleType) override;
  NS_IMETHOD GetMinOccurs(PRUint32* aMinOccurs) override;
  NS_IMETHOD GetMaxOccurs(PRUint32* aMaxOccurs) override;
  NS_IMETHOD GetCompositor(PRUint16* aCompositor) override;
  NS_IMETHOD GetParticleCount(PRUint32* aParticleCount) override;
  NS_IMETHOD GetParticle(PRUint32 aIndex, nsISchemaParticle** aResult) override;
  NS_IMETHOD GetElementByName(const nsAString& aName, nsISchemaElement** aResult) override;

  // Keeps a pattern made outside the grammar's reading alive with the group.
  nsresult Hold(ovIRelaxNgPattern* aPattern);
  // Children of the same compositor are spliced in when added: their
  // enumerator, or NS_ERROR_NOT_AVAILABLE.
  virtual nsresult ExpandChild(ovIRelaxNgPattern* aChild, nsISimpleEnumerator** aResult);

 protected:
  ovRelaxNgModelGroup() = default;
  ~ovRelaxNgModelGroup() override;

  virtual PRUint16 Compositor() const { return COMPOSITOR_SEQUENCE; }
  // The kind whose children ExpandChild splices, or none.
  virtual int SplicedKind() const = 0;
  // The simplification; the annotation node runs it and keeps itself.
  nsresult Simplify(ovIRelaxNgPattern** aResult);
  nsresult ChildCount(PRUint32* aCount);
  nsresult ChildAt(PRUint32 aIndex, ovIRelaxNgPattern** aResult);
  nsresult ReplaceChildAt(PRUint32 aIndex, ovIRelaxNgPattern* aPattern);
  nsresult BuildParticles() OV_REQUIRES(mLock);
  // The children changed: the particle list and name index are made
  // again, and indexes that take this group in know they are stale.
  void ContentChanged();
  // Adds the element declarations of this group and of the model groups
  // nested in it to aIndex, the first of each name in document order.
  void CollectElements(std::unordered_map<std::string, nsCOMPtr<nsIWeakReference>>& aIndex, PRUint32 aDepth);
  // This object when aObject is a model group of this class.
  static ovRelaxNgModelGroup* FromSupports(nsISupports* aObject, nsCOMPtr<nsISupports>& aHolder);

  nsCOMPtr<nsIMutableArray> mChildren;
  nsCString mName;
  std::atomic<PRUint32> mMinOccurs{1};
  std::atomic<PRUint32> mMaxOccurs{1};
  ovMutex mLock;
  std::vector<nsCOMPtr<ovIRelaxNgPattern>> mHeld OV_GUARDED_BY(mLock);
  bool mParticlesBuilt OV_GUARDED_BY(mLock) = false;
  // Held strongly: the children are the grammar's, and a query through a
  // weak reference per particle costs typed documents dearly.
  std::vector<nsCOMPtr<nsISchemaParticle>> mParticles OV_GUARDED_BY(mLock);
  // Built on the first GetElementByName, after resolution: typed documents
  // look elements up by name for every property they hold.
  bool mIndexBuilt OV_GUARDED_BY(mLock) = false;
  // Nested groups may change too: the index holds for one generation.
  std::uint64_t mIndexGeneration OV_GUARDED_BY(mLock) = 0;
  std::unordered_map<std::string, nsCOMPtr<nsIWeakReference>> mIndex OV_GUARDED_BY(mLock);
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGMODELGROUP_H_
