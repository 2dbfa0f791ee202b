// A loaded RELAX NG grammar (see ovIRelaxNgNode.h for the model and its
// threads). The loader answers the top-level grammar of a file.
#ifndef OV_INCLUDE_OVIRELAXNGGRAMMAR_H_
#define OV_INCLUDE_OVIRELAXNGGRAMMAR_H_

#include "ovIRelaxNgNode.h"

class nsISchema;
class nsISchemaElement;
class nsISimpleEnumerator;

#define OV_IRELAXNGGRAMMAR_IID \
  { 0xe1345c8b, 0x47c9, 0x41fa, { 0xb8, 0x9a, 0x33, 0x3c, 0xca, 0xfb, 0x7a, 0xfc } }

class ovIRelaxNgGrammar : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGGRAMMAR_IID)

  NS_IMETHOD GetNamespace(nsACString& aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE when the grammar has none.
  NS_IMETHOD GetStart(ovIRelaxNgStart** aResult) = 0;
  // The proxy schema of the grammar's namespace.
  NS_IMETHOD GetSchema(nsISchema** aResult) = 0;
  // OV_ERROR_RELAXNG_NOT_RESOLVED before resolution has begun;
  // NS_ERROR_NOT_AVAILABLE for a name not defined.
  NS_IMETHOD GetDefinition(const nsACString& aName, ovIRelaxNgDefine** aResult) = 0;
  // Registers an element of another namespace with the proxy schema
  // service; one of the grammar's own namespace: NS_ERROR_NOT_IMPLEMENTED.
  // Until the loader has registered the grammar the element is only held,
  // and registers with the grammar's own elements.
  NS_IMETHOD RegisterElement(nsISchemaElement* aElement) = 0;
  // The elements (nsISchemaElement) the grammar hands to the shared schema
  // when the loader registers it, in order; empty once registered.
  NS_IMETHOD GetUnregisteredElements(nsISimpleEnumerator** aResult) = 0;
};

#endif  // OV_INCLUDE_OVIRELAXNGGRAMMAR_H_
