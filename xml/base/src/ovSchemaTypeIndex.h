// What the element search and the schema bag's binding find in one complex
// type, worked out once: the declarations of its base chain and model
// group by qualified name (the answers of
// ovXmlSchemaUtils::FindElementInType) and the steps InitFromSchema takes
// for it (defaults and complex children, in schema order). Built from the
// schema object model by the same rules, failures included, so an answer
// from the index is the answer the walk would give. Immutable once built:
// any thread may read it while it holds the indexed type. A type keeps its
// index through Slot; any change
// to a model (NoteModelChanged) makes every slot build anew.
#ifndef OV_XML_BASE_SRC_OVSCHEMATYPEINDEX_H_
#define OV_XML_BASE_SRC_OVSCHEMATYPEINDEX_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "nsString.h"

class ovSchemaTypeIndex final {
 public:
  // One step of binding a bag to the type: a default value of a
  // declaration that occurs exactly once, or a complex child declaration
  // told to the listener.
  struct Step {
    nsCOMPtr<nsISchemaElement> mChild;  // set for a child step
    nsCString mName;
    bool mBool = false;
  };

  // The index of aType, built now (never null unless out of memory).
  static std::shared_ptr<const ovSchemaTypeIndex> Build(nsISchemaComplexType* aType);
  // The index aType keeps, or null when it keeps none.
  static std::shared_ptr<const ovSchemaTypeIndex> Of(nsISchemaComplexType* aType);

  // Called by a model whose content changes after it may have been indexed.
  static void NoteModelChanged() { sGeneration.fetch_add(1, std::memory_order_acq_rel); }
  // Grows with every NoteModelChanged: what was worked out under another
  // value may be stale.
  static std::uint64_t Generation() { return sGeneration.load(std::memory_order_acquire); }

  // FindElementInType's answer: NS_OK with the declaration, or the code
  // the search ends with (NS_ERROR_NOT_AVAILABLE when nothing matches).
  nsresult Find(const nsAString& aNamespace, const nsAString& aName, nsISchemaElement** aResult) const;

  // Find's answer for a namespace and name read as UTF-8, given as the
  // namespace, a zero byte and the name, when it is a declaration (no
  // reference); null when the caller must ask Find.
  nsISchemaElement* FindUtf8(std::string_view aQualified) const {
    auto found = mByUtf8Qualified.find(aQualified);
    return found == mByUtf8Qualified.end() ? nullptr : found->second;
  }

  // FindElement's answer for one local name, and GetElementInfo's for
  // what it found (with and without the data type).
  struct Named {
    nsresult mRv = NS_OK;
    // The indexed type or one of its bases, which the indexed type holds:
    // held here it would keep the type alive through its own index.
    nsISchemaComplexType* mDeclaringType = nullptr;
    nsCOMPtr<nsISchemaElement> mElement;
    nsresult mInfoRv = NS_OK;
    PRUint16 mDataType = 0;
    PRUint32 mMaxOccurs = 0;
    nsresult mBoundsRv = NS_OK;  // asked without the data type
  };
  // The answers for aName, or null when the caller must search.
  const Named* FindNamed(const nsAString& aName) const;
  const Named* FindNamed(const nsACString& aName) const;

  // FindElement's answer by local name, when the index holds one for
  // aName (true, with *aRv its code); false when the caller must search.
  bool FindByName(const nsAString& aName, nsISchemaComplexType** aDeclaringType, nsISchemaElement** aResult,
                  nsresult* aRv) const;

  // Whether the binding steps were worked out (a model too large to list
  // is walked by the bag itself).
  bool HasSteps() const { return mHasSteps; }
  // A failure before the first step (the base chain cannot be walked).
  nsresult StepsSetup() const { return mStepsSetup; }
  const std::vector<Step>& Steps() const { return mSteps; }
  // What binding returns after the last step.
  nsresult StepsEnd() const { return mStepsEnd; }

  // The property walk over the type (ovSchemaPropertyEnumerator without
  // flags or listeners), worked out once: its simple declarations in
  // schema order with the names its key enumerator gives, and its end.
  struct Property {
    nsCOMPtr<nsISchemaElement> mElement;
    nsCString mName;
    nsresult mNameRv = NS_OK;  // the key enumerator's failure for this one
    // What the declaration answers for its bound and its built-in type.
    PRUint32 mMaxOccurs = 0;
    nsresult mMaxOccursRv = NS_OK;
    PRUint16 mBuiltinType = 0;
    nsresult mBuiltinRv = NS_OK;  // not a built-in type, or no type
  };
  // Whether the walk was listed (not when the model is too large).
  bool HasProperties() const { return mHasProperties; }
  // SetComplexType's failure: the walk never starts.
  nsresult PropertiesSetup() const { return mPropertiesSetup; }
  const std::vector<Property>& Properties() const { return mProperties; }
  // HasMoreElements's answer after the last one: NS_OK (no more) or the
  // failure that ended the walk.
  nsresult PropertiesEnd() const { return mPropertiesEnd; }

  // Whether the index still answers for the model as it is now.
  bool IsCurrent() const { return mGeneration == Generation(); }

  // Kept by a type: the index, built on first use and after a change.
  class Slot {
   public:
    std::shared_ptr<const ovSchemaTypeIndex> Get(nsISchemaComplexType* aOwner);

   private:
    ovMutex mLock;
    std::shared_ptr<const ovSchemaTypeIndex> mIndex OV_GUARDED_BY(mLock);
  };

 private:
  struct Declaration {
    std::u16string mNamespace;
    nsCOMPtr<nsISchemaElement> mElement;
  };
  struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view aText) const { return std::hash<std::u16string_view>()(aText); }
  };
  using ByName = std::unordered_map<std::u16string, std::vector<Declaration>, ViewHash, std::equal_to<>>;
  using ByLocalName = std::unordered_map<std::u16string, Named, ViewHash, std::equal_to<>>;
  struct Utf8Hash {
    using is_transparent = void;
    size_t operator()(std::string_view aText) const { return std::hash<std::string_view>()(aText); }
  };
  using ByUtf8Name = std::unordered_map<std::string, const Named*, Utf8Hash, std::equal_to<>>;
  using Visited = std::vector<nsISupports*>;

  ovSchemaTypeIndex() = default;

  void AddDeclaration(nsISchemaElement* aElement);
  nsresult CollectTypeChain(nsISchemaComplexType* aType, Visited& aPath, Visited& aVisited);
  nsresult CollectGroup(nsISchemaModelGroup* aGroup, Visited& aVisited);
  void BuildSteps(nsISchemaComplexType* aType);
  void BuildProperties(nsISchemaComplexType* aType);

  static std::atomic<std::uint64_t> sGeneration;

  std::uint64_t mGeneration = 0;
  ByName mByName;
  ByLocalName mByLocalName;
  ByUtf8Name mByUtf8Name;  // the same answers, for names read as UTF-8
  // Find's declarations by UTF-8 namespace, zero byte and name; held by mByName.
  std::unordered_map<std::string, nsISchemaElement*, Utf8Hash, std::equal_to<>> mByUtf8Qualified;
  nsresult mFindEnd = NS_ERROR_NOT_AVAILABLE;
  bool mHasSteps = false;
  nsresult mStepsSetup = NS_OK;
  std::vector<Step> mSteps;
  nsresult mStepsEnd = NS_OK;
  bool mHasProperties = false;
  nsresult mPropertiesSetup = NS_OK;
  std::vector<Property> mProperties;
  nsresult mPropertiesEnd = NS_OK;
};

#endif  // OV_XML_BASE_SRC_OVSCHEMATYPEINDEX_H_
