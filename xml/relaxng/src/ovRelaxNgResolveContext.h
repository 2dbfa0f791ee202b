// The record the resolution walk hands down the pattern tree, copied at
// every level: who dispatches annotations, the root grammar, the bounds the
// node being resolved gives to the particles below it, and what the whole
// walk shares (the nodes already reached, the elements already resolved,
// the elements that register once the whole load has succeeded).
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGRESOLVECONTEXT_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGRESOLVECONTEXT_H_

#include <memory>
#include <unordered_set>
#include <vector>

#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "nsString.h"
#include "ovIRelaxNgNode.h"

class nsISchemaElement;
class ovIRelaxNgGrammar;
class ovRelaxNgLoader;

struct ovRelaxNgResolveShared {
  std::unordered_set<const void*> visited;
  std::unordered_set<const void*> resolvedElements;
  // Complex-typed elements in the order resolved; the loader registers them
  // only after resolution has succeeded.
  std::vector<nsCOMPtr<nsISchemaElement>> elements;
};

struct ovRelaxNgResolveContext {
  // Nesting of the walk, and of definitions followed since the last element.
  static constexpr PRUint32 kMaxDepth = 200;

  ovRelaxNgLoader* loader = nullptr;  // null: no annotation handlers
  ovIRelaxNgGrammar* grammar = nullptr;
  PRUint32 minOccurs = 1;
  PRUint32 maxOccurs = 1;
  std::shared_ptr<ovRelaxNgResolveShared> shared;
  nsCOMPtr<ovIRelaxNgPattern> replacement;
  PRBool allowEmpty = PR_FALSE;
  PRUint32 depth = 0;
  // Names of the definitions entered since the last element: a name met
  // again is a reference loop that no element breaks.
  std::vector<nsCString> references;

  static ovRelaxNgResolveContext Top(ovRelaxNgLoader* aLoader, ovIRelaxNgGrammar* aGrammar) {
    ovRelaxNgResolveContext context;
    context.loader = aLoader;
    context.grammar = aGrammar;
    context.shared = std::make_shared<ovRelaxNgResolveShared>();
    context.shared->visited.reserve(16);
    return context;
  }
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGRESOLVECONTEXT_H_
