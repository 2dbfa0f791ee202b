// A node of an RDF graph: a resource (nsIRDFResource) or a literal
// (nsIRDFLiteral). EqualsNode compares by value: two resources with the
// same URI, two literals with the same text.
#ifndef OV_PLATFORM_NSIRDFNODE_H_
#define OV_PLATFORM_NSIRDFNODE_H_

#include "nsISupports.h"

#define NS_IRDFNODE_IID \
  { 0x3ab27eeb, 0xa90f, 0x4c5a, { 0xa5, 0xa5, 0x2c, 0xaa, 0xd8, 0xdc, 0xfb, 0x0a } }

class nsIRDFNode : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFNODE_IID)
  NS_IMETHOD EqualsNode(nsIRDFNode* aNode, PRBool* aResult) = 0;
};

#define NS_DECL_NSIRDFNODE NS_IMETHOD EqualsNode(nsIRDFNode* aNode, PRBool* aResult) override;

#endif  // OV_PLATFORM_NSIRDFNODE_H_
