// A mutable property bag checked against a complex type (see
// ovISchemaPropertyBag.h). The values live in an inner mutable property
// bag, which does the locking; the binding (type, utilities) changes only
// in InitFromSchema, before the owner shares the bag.
#ifndef OV_XML_BASE_SRC_OVSCHEMAPROPERTYBAG_H_
#define OV_XML_BASE_SRC_OVSCHEMAPROPERTYBAG_H_

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/src/ovMutablePropertyBag.h"
#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "ovISchemaPropertyBag.h"
#include "ovIVariantUtils.h"
#include "ovIXmlSchemaUtils.h"

class ovSchemaTypeIndex;
class ovISchemaChildListener;

class ovSchemaPropertyBag final : public ovISchemaPropertyBag {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROPERTYBAG
  OV_DECL_OVIMUTABLEPROPERTYBAG
  OV_DECL_OVISCHEMAPROPERTYBAG

  ovSchemaPropertyBag() = default;

  // What the declaration of a name in a type says, kept by a caller that
  // stores many values into bags of few types (a parse).
  struct DeclarationInfo {
    nsCOMPtr<nsISchemaComplexType> mType;  // keeps the key's object alive
    PRUint16 mDataType;
    PRUint32 mMaxOccurs;
  };
  // Looked up by a key built on the stack: no allocation per value stored.
  struct MemoHash {
    using is_transparent = void;
    size_t operator()(std::string_view aKey) const noexcept { return std::hash<std::string_view>()(aKey); }
  };
  using DeclarationMemo = std::unordered_map<std::string, DeclarationInfo, MemoHash, std::equal_to<>>;

  // SetProperty or AppendValue of a value the caller already converted to
  // aHeldType: the conversion is skipped when the declaration asks for it.
  // Declarations found are kept in and taken from *aMemo.
  nsresult StoreConverted(const nsACString& aName, nsIVariant* aValue, PRUint16 aHeldType, bool aAppend,
                          DeclarationMemo* aMemo);
  // AppendValue of each value in turn, held as aHeldType (kUnconverted:
  // not known), with the declaration looked up once. All values are
  // converted before the first is stored: a refused one stores none.
  static constexpr PRUint16 kUnconverted = 0xFFFF;
  nsresult AppendValues(const nsACString& aName, const std::vector<nsCOMPtr<nsIVariant>>& aValues,
                        PRUint16 aHeldType);

  // The defaults InitFromSchema stored, in order: a parse binds many bags
  // to one type and repeats what the first one did.
  struct Default {
    nsCString mName;
    bool mBool;
  };
  using Defaults = std::vector<Default>;
  // InitFromSchema, telling the defaults to *aRecord.
  nsresult InitRecording(const nsACString& aTypeName, nsISchemaComplexType* aType,
                         ovISchemaChildListener* aListener, Defaults* aRecord);
  // What InitRecording did for aType (without its listener calls), again,
  // but for the defaults: FillDefaults stores those whose names are still
  // unset. A parse fills them when the element ends, so a value read
  // never replaces a default made for nothing. Which order the names were
  // stored in shows nowhere for a typed bag: its names come from the type.
  // aIndex is what BoundIndex gave for the first bag of aType.
  nsresult InitLike(const nsACString& aTypeName, nsISchemaComplexType* aType,
                    const std::shared_ptr<const ovSchemaTypeIndex>& aIndex);
  // The index the bag was bound with, or null.
  const std::shared_ptr<const ovSchemaTypeIndex>& BoundIndex() const { return mIndex; }
  nsresult FillDefaults(const Defaults& aDefaults);

  // An untyped value read: stored when aName holds nothing yet, else the
  // value it holds goes to *aExisting and nothing changes.
  // The value is taken as ovMutablePropertyBag::SetIfAbsent takes it.
  nsresult StoreIfAbsent(const nsACString& aName, nsCOMPtr<nsIVariant>& aValue, nsIVariant** aExisting);

  // CopyFrom another bag of this kind. An untyped one's names are those
  // of its table, which is copied as ovMutablePropertyBag::CopyFromBag
  // copies; a typed one is read through its enumerator as CopyFrom reads.
  nsresult CopyFromBag(ovSchemaPropertyBag& aSource);

  // ovMutablePropertyBag::Snapshot of an untyped bag's table;
  // NS_ERROR_NOT_AVAILABLE for a typed bag, whose names come from its type.
  nsresult SnapshotUntyped(ovMutablePropertyBag::Entries& aEntries);

  // The type the bag is bound to, null when untyped; no reference.
  nsISchemaComplexType* BoundType() const { return mComplexType; }

 private:
  ~ovSchemaPropertyBag() = default;

  // The declaration of aName and its data type and occurrence bounds.
  nsresult Declaration(const nsACString& aName, bool aLogMissing, PRUint16* aDataType, PRUint32* aMaxOccurs,
                       DeclarationMemo* aMemo = nullptr);
  void LogMissing(const nsACString& aName);
  nsresult Convert(nsIVariant* aValue, PRUint16 aDataType, PRUint16 aHeldType, nsIVariant** aResult);
  nsresult Set(const nsACString& aName, nsIVariant* aValue, PRUint16 aHeldType, DeclarationMemo* aMemo);
  nsresult Append(const nsACString& aName, nsIVariant* aValue, PRUint16 aHeldType, DeclarationMemo* aMemo);
  // aKnown: the type's index when the caller has it, else asked for.
  nsresult Rebind(const nsACString& aTypeName, nsISchemaComplexType* aType,
                  const std::shared_ptr<const ovSchemaTypeIndex>* aKnown = nullptr);
  nsresult Replay(const ovSchemaTypeIndex& aIndex, ovISchemaChildListener* aListener, Defaults* aRecord);
  // The bound type's index as the model is now, or null.
  std::shared_ptr<const ovSchemaTypeIndex> Index() const;

  nsCString mTypeName;
  nsRefPtr<ovMutablePropertyBag> mInner;
  // The shared ones, kept to the end of the process: no reference each.
  ovIVariantUtils* mVariantUtils = nullptr;
  ovIXmlSchemaUtils* mSchemaUtils = nullptr;
  nsCOMPtr<nsISchemaComplexType> mComplexType;
  // The type's index when it was bound: asked again only after a model
  // changed, so a value stored looks nothing up but its name.
  std::shared_ptr<const ovSchemaTypeIndex> mIndex;
};

#endif  // OV_XML_BASE_SRC_OVSCHEMAPROPERTYBAG_H_
