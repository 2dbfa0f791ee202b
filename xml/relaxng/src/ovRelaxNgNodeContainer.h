// Base of every pattern class with children: the weak-reference base, the
// annotation map, and the resolution of one child that every container
// runs over its children. Built and resolved on the loader's thread.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGNODECONTAINER_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGNODECONTAINER_H_

#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "ovIRelaxNgNode.h"
#include "xml/relaxng/src/ovRelaxNgAnnotationMap.h"
#include "xml/relaxng/src/ovRelaxNgResolveContext.h"

// GetKind and GetAnnotation of a class's own interface.
#define OV_RELAXNG_DECL_NODE(_kind)                                                                   \
  NS_IMETHOD GetKind(PRUint16* aKind) override {                                                     \
    if (!aKind) return NS_ERROR_INVALID_POINTER;                                                     \
    *aKind = (_kind);                                                                                \
    return NS_OK;                                                                                    \
  }                                                                                                  \
  NS_IMETHOD GetAnnotation(const nsACString& aNamespace, const nsACString& aLocalName,                \
                           ovIRelaxNgAnnotation** aResult) override {                                \
    return mAnnotations.Get(aNamespace, aLocalName, aResult);                                        \
  }

// The interfaces a pattern with one content answers itself: its own
// interface Primary (which also stands for ovIRelaxNgNode and
// ovIRelaxNgPattern), the container and the occurrence. False, with
// *aInstancePtr untouched, when aIID is none of them.
template <class Primary, class Self>
bool OV_QueryRelaxNgOwnInterface(Self* aSelf, REFNSIID aIID, void** aInstancePtr) {
  nsISupports* found = nullptr;
  if (aIID.Equals(NS_GET_IID(Primary)) || aIID.Equals(NS_GET_IID(ovIRelaxNgNode)) ||
      aIID.Equals(NS_GET_IID(ovIRelaxNgPattern)))
    found = static_cast<Primary*>(aSelf);
  else if (aIID.Equals(NS_GET_IID(ovIRelaxNgNodeContainer)))
    found = static_cast<ovIRelaxNgNodeContainer*>(aSelf);
  else if (aIID.Equals(NS_GET_IID(ovIRelaxNgOccurrence)))
    found = static_cast<ovIRelaxNgOccurrence*>(aSelf);
  if (!found) return false;
  found->AddRef();
  *aInstancePtr = found;
  return true;
}

class ovRelaxNgNodeContainer : public ovIRelaxNgNodeContainer, public ovWeakReferenceSupport {
 public:
  NS_IMETHOD AddAnnotation(ovIRelaxNgAnnotation* aAnnotation) override;
  NS_IMETHOD CopyAnnotations(ovIRelaxNgNodeContainer* aTarget, PRBool aInheritedOnly) override;

  // Resolves aChild, a child of this container, with aContext (see the
  // walk in the .cpp); a pattern that is to stand in its place goes to
  // *aReplacement. OV_SUCCESS_RELAXNG_ANNOTATION_ONLY when the child was an
  // annotation that leaves the content.
  nsresult ResolveChild(ovRelaxNgResolveContext* aContext, ovIRelaxNgPattern* aChild,
                        ovIRelaxNgPattern** aReplacement);

 protected:
  ovRelaxNgNodeContainer() = default;
  ~ovRelaxNgNodeContainer() override = default;

  // This container as the node that carries an annotation.
  virtual ovIRelaxNgNode* AsNode() = 0;

  ovRelaxNgAnnotationMap mAnnotations;
};

// The kind of a node, or the query's failure.
nsresult OV_RelaxNgKindOf(nsISupports* aNode, PRUint16* aKind);

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGNODECONTAINER_H_
