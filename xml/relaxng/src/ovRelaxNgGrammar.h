// A grammar file's grammar: its start (the content), its definitions by
// name, its top-level annotations, and every pattern made while the file
// was read (kept alive here, since model groups hold children weakly).
// Definitions can be looked up once the loader has set the resolving flag.
// Built and resolved on the loader's thread.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGGRAMMAR_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGGRAMMAR_H_

#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ovIRelaxNgGrammar.h"
#include "xml/relaxng/src/ovRelaxNgPatternContainer.h"

// {f3a1ec0e-3c2b-4d0a-9a8e-5b1b1e4f7c21}: the object itself, for the merge
// of included grammars.
#define OV_RELAXNGGRAMMAR_IMPL_IID \
  { 0xf3a1ec0e, 0x3c2b, 0x4d0a, { 0x9a, 0x8e, 0x5b, 0x1b, 0x1e, 0x4f, 0x7c, 0x21 } }

class ovRelaxNgGrammar final : public ovRelaxNgPatternContainer, public ovIRelaxNgGrammar {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_GRAMMAR)
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetStart(ovIRelaxNgStart** aResult) override;
  NS_IMETHOD GetSchema(nsISchema** aResult) override;
  NS_IMETHOD GetDefinition(const nsACString& aName, ovIRelaxNgDefine** aResult) override;
  NS_IMETHOD RegisterElement(nsISchemaElement* aElement) override;
  NS_IMETHOD GetUnregisteredElements(nsISimpleEnumerator** aResult) override;

  NS_IMETHOD AddChild(nsISupports* aChild) override;
  NS_IMETHOD Resolve(ovRelaxNgResolveContext* aContext) override;

  explicit ovRelaxNgGrammar(const nsACString& aNamespace);

  // Keeps a finished pattern alive as long as the grammar.
  nsresult KeepPattern(nsISupports* aPattern);
  // From now on the definitions can be looked up.
  void SetResolving() { mResolving = true; }
  void ForEachDefinition(const std::function<void(const nsCString&, ovIRelaxNgDefine*)>& aFunction);
  // Holds an element for the shared schema until the loader registers the
  // grammar; an element held already is held once.
  void HoldElement(nsISchemaElement* aElement);
  // Hands the held elements out and registers whatever comes later at
  // once; false when the grammar has registered before.
  bool TakeHeldElements(std::vector<nsCOMPtr<nsISchemaElement>>& aElements);

 protected:
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgGrammar*>(this); }

 private:
  ~ovRelaxNgGrammar() override;

  const nsCString mNamespace;
  std::unordered_map<std::string, nsCOMPtr<ovIRelaxNgDefine>> mDefinitions;
  std::vector<nsCOMPtr<ovIRelaxNgAnnotation>> mTopAnnotations;
  std::atomic<bool> mResolving{false};
  std::vector<nsCOMPtr<nsISupports>> mKept;
  std::vector<nsCOMPtr<nsISchemaElement>> mHeld;
  bool mRegistered = false;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGGRAMMAR_H_
