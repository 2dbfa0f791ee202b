/*
 * Holds named values in an inner ovMutablePropertyBag and, when bound to a schema complex type,
 * checks and converts what is set or appended against that type's element declarations. Rebind,
 * which the init methods go through, sets the type and creates the inner bag; a typed bag may then
 * get default values. Set and Append ask Declaration for an element's data type and bounds, pass
 * the value through Convert and store the result. Lookups by name go straight to the inner bag,
 * while the enumerators of a typed bag list what the type declares, not what is stored. Without a
 * type the bag just forwards.
 */
#include "xml/base/src/ovSchemaPropertyBag.h"

#include <cstring>
#include <new>

#include "nsComponentManagerUtils.h"
#include "nsIArray.h"
#include "nsIVariant.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIThreadsafeVariant.h"
#include "ovLog.h"
#include "core/src/ovMutablePropertyBag.h"
#include "core/src/ovThreadsafeVariant.h"
#include "core/src/ovVariantUtils.h"
#include "security/src/ovNSSUtils.h"
#include "xml/base/src/ovXmlSchemaUtils.h"
#include "xml/base/src/ovSchemaIndexEnumerator.h"
#include "xml/base/src/ovSchemaPropertyEnumerator.h"
#include "xml/base/src/ovSchemaTypeIndex.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovSchemaPropertyBag, ovISchemaPropertyBag, ovIMutablePropertyBag, ovIPropertyBag)

namespace {

// The types ovIVariantUtils::ConvertToType makes UTF-8 text of.
bool IsTextType(PRUint16 aType) {
  using DT = nsIDataType;
  switch (aType) {
    case DT::VTYPE_DOMSTRING:
    case DT::VTYPE_STRING_SIZE_IS:
    case DT::VTYPE_WSTRING_SIZE_IS:
    case DT::VTYPE_UTF8STRING:
    case DT::VTYPE_CSTRING:
    case DT::VTYPE_ASTRING:
      return true;
    default:
      return false;
  }
}

// True only for a UTF-8 variant that says itself it can no longer be written. One that does not
// offer nsIWritableVariant cannot be asked and counts as changeable.
bool IsFixedUtf8(nsIVariant* aValue) {
  PRUint16 type = 0;
  if (NS_FAILED(aValue->GetDataType(&type)) || type != nsIDataType::VTYPE_UTF8STRING) return false;
  nsCOMPtr<nsIWritableVariant> writable = do_QueryInterface(aValue);
  PRBool canChange = PR_TRUE;
  return writable && NS_SUCCEEDED(writable->GetWritable(&canChange)) && !canChange;
}

}  // namespace

// mInner exists only after Rebind, so an untyped bag too must be initialised (with a null type)
// before use.
#define OV_BAG_BOUND() NS_ENSURE_TRUE(mInner, NS_ERROR_NOT_INITIALIZED)

void ovSchemaPropertyBag::LogMissing(const nsACString& aName) {
  // Names come from peers' documents too: length and a short prefix.
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Element \"%s\" not found",
               OV_DescribeBytes(reinterpret_cast<const unsigned char*>(aName.BeginReading()), aName.Length()).c_str());
}

// Looks up an element of the bound type in up to three places: the type's index, the caller's
// memo, then a search of the schema itself. A null aDataType means that only the bounds are
// wanted.
nsresult ovSchemaPropertyBag::Declaration(const nsACString& aName, bool aLogMissing, PRUint16* aDataType,
                                          PRUint32* aMaxOccurs, DeclarationMemo* aMemo) {
  NS_ENSURE_TRUE(mSchemaUtils, NS_ERROR_UNEXPECTED);
  // A type that keeps an index has the search and the element's data
  // type and bounds worked out already.
  // The bound index needs no reference of its own: the bag holds it.
  std::shared_ptr<const ovSchemaTypeIndex> held;
  const ovSchemaTypeIndex* index = nullptr;
  // The index stands in for the shared helper's answers only. A bag with another helper in
  // mSchemaUtils always asks that helper.
  if (mSchemaUtils == ovXmlSchemaUtils::Shared()) {
    if (mIndex && mIndex->IsCurrent()) {
      index = mIndex.get();
    } else {
      // index is a bare pointer, so held must keep a freshly fetched index alive until the method
      // returns.
      held = ovSchemaTypeIndex::Of(mComplexType);
      index = held.get();
    }
  }
  // A name the index has no entry for is not an error yet: it goes on to the memo and the search.
  // An entry with a failed mRv is a known miss and ends here.
  if (const ovSchemaTypeIndex::Named* named = index ? index->FindNamed(aName) : nullptr) {
    if (NS_FAILED(named->mRv)) {
      if (aLogMissing) LogMissing(aName);
      return named->mRv;
    }
    // The two results are kept apart, so a caller that wants only the bounds is not failed by the
    // data type's result.
    nsresult rv = aDataType ? named->mInfoRv : named->mBoundsRv;
    if (NS_FAILED(rv)) return rv;
    if (aDataType) *aDataType = named->mDataType;
    if (aMaxOccurs) *aMaxOccurs = named->mMaxOccurs;
    return NS_OK;
  }
  // The type's address and the name: most names fit the buffer.
  char buffer[96];
  std::string longKey;
  std::string_view key;
  // A memo entry holds both the data type and the bound, so the memo serves only callers that want
  // both. For others it is set to null, which also keeps the store at the end from reading through
  // a null output.
  if (aMemo && aDataType && aMaxOccurs) {
    nsISchemaComplexType* type = mComplexType.get();
    // With 8-byte pointers a name of up to 88 bytes fits the 96-byte buffer and needs no
    // allocation; a longer one goes to longKey. The key is only a view, so both stores are
    // declared outside this block.
    if (sizeof(type) + aName.Length() <= sizeof(buffer)) {
      // The address comes first and has a fixed width, so equal names in different types get
      // different keys without a separator.
      memcpy(buffer, &type, sizeof(type));
      memcpy(buffer + sizeof(type), aName.BeginReading(), aName.Length());
      key = std::string_view(buffer, sizeof(type) + aName.Length());
    } else {
      longKey.assign(reinterpret_cast<const char*>(&type), sizeof(type));
      longKey.append(aName.BeginReading(), aName.Length());
      key = longKey;
    }
    auto found = aMemo->find(key);
    if (found != aMemo->end()) {
      *aDataType = found->second.mDataType;
      *aMaxOccurs = found->second.mMaxOccurs;
      return NS_OK;
    }
  } else {
    aMemo = nullptr;
  }
  nsCOMPtr<nsISchemaElement> element;
  nsresult rv = mSchemaUtils->FindElement(mComplexType, NS_ConvertUTF8toUTF16(aName), nullptr,
                                          getter_AddRefs(element));
  if (NS_FAILED(rv)) {
    if (aLogMissing) LogMissing(aName);
    return rv;
  }
  rv = mSchemaUtils->GetElementInfo(element, aDataType, nullptr, aMaxOccurs);
  // Only successes are remembered; a missing element is searched for again each time. The key is
  // copied because its view ends with this call.
  if (NS_SUCCEEDED(rv) && aMemo) aMemo->emplace(std::string(key), DeclarationInfo{mComplexType, *aDataType, *aMaxOccurs});
  return rv;
}

// The index for the bound type: the one taken at binding while it is current, otherwise whatever
// Of gives now. The result may be null, and the newer index is not kept in mIndex. Callers make
// sure first that there is a type.
std::shared_ptr<const ovSchemaTypeIndex> ovSchemaPropertyBag::Index() const {
  if (mIndex && mIndex->IsCurrent()) return mIndex;
  return ovSchemaTypeIndex::Of(mComplexType);
}

// For a typed bag this yields the type's element declarations, set or not; for an untyped one,
// what the inner bag enumerates. The index is used when it lists the properties, otherwise the
// schema is walked.
NS_IMETHODIMP ovSchemaPropertyBag::GetEnumerator(nsISimpleEnumerator** aResult) {
  OV_BAG_BOUND();
  if (!mComplexType) return mInner->GetEnumerator(aResult);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  std::shared_ptr<const ovSchemaTypeIndex> index = Index();
  if (index && index->HasProperties()) {
    if (NS_FAILED(index->PropertiesSetup())) return index->PropertiesSetup();
    // The move empties index, so nothing after this line may use it.
    nsCOMPtr<nsISimpleEnumerator> listed = new (std::nothrow) ovSchemaIndexEnumerator(std::move(index));
    NS_ENSURE_TRUE(listed, NS_ERROR_OUT_OF_MEMORY);
    *aResult = listed.forget().take();
    return NS_OK;
  }
  nsRefPtr<ovSchemaPropertyEnumerator> walk = new (std::nothrow) ovSchemaPropertyEnumerator();
  NS_ENSURE_TRUE(walk, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = walk->SetComplexType(mComplexType);
  if (NS_FAILED(rv)) return rv;
  *aResult = static_cast<nsISimpleEnumerator*>(walk.forget().take());
  return NS_OK;
}

// Takes the same two routes as GetEnumerator, so keys and declarations come from the same source.
NS_IMETHODIMP ovSchemaPropertyBag::GetKeyEnumerator(nsIUTF8StringEnumerator** aResult) {
  OV_BAG_BOUND();
  if (!mComplexType) return mInner->GetKeyEnumerator(aResult);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  std::shared_ptr<const ovSchemaTypeIndex> index = Index();
  if (index && index->HasProperties()) {
    // A setup failure recorded in the index is returned at once, as a failing SetComplexType is on
    // the walk below.
    if (NS_FAILED(index->PropertiesSetup())) return index->PropertiesSetup();
    nsCOMPtr<nsIUTF8StringEnumerator> listed = new (std::nothrow) ovSchemaIndexEnumerator(std::move(index));
    NS_ENSURE_TRUE(listed, NS_ERROR_OUT_OF_MEMORY);
    *aResult = listed.forget().take();
    return NS_OK;
  }
  nsRefPtr<ovSchemaPropertyEnumerator> walk = new (std::nothrow) ovSchemaPropertyEnumerator();
  NS_ENSURE_TRUE(walk, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = walk->SetComplexType(mComplexType);
  if (NS_FAILED(rv)) return rv;
  return walk->GetKeyEnumerator(aResult);
}

nsresult ovSchemaPropertyBag::SnapshotUntyped(ovMutablePropertyBag::Entries& aEntries) {
  OV_BAG_BOUND();
  // A typed bag refuses, because enumerating it gives declarations and not the stored entries a
  // snapshot would hold.
  if (mComplexType) return NS_ERROR_NOT_AVAILABLE;
  return mInner->Snapshot(aEntries);
}

NS_IMETHODIMP ovSchemaPropertyBag::GetProperty(const nsACString& aName, nsIVariant** aResult) {
  OV_BAG_BOUND();
  // No check against the type here: a name the type does not declare gets the same answer from the
  // inner bag as any name that is not set.
  return mInner->GetProperty(aName, aResult);
}

NS_IMETHODIMP ovSchemaPropertyBag::PropertyEquals(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) {
  OV_BAG_BOUND();
  return mInner->PropertyEquals(aName, aValue, aResult);
}

NS_IMETHODIMP ovSchemaPropertyBag::GetValueAt(const nsACString& aName, PRUint32 aIndex, nsIVariant** aResult) {
  OV_BAG_BOUND();
  return mInner->GetValueAt(aName, aIndex, aResult);
}

NS_IMETHODIMP ovSchemaPropertyBag::GetValueCount(const nsACString& aName, PRUint32* aResult) {
  OV_BAG_BOUND();
  return mInner->GetValueCount(aName, aResult);
}

NS_IMETHODIMP ovSchemaPropertyBag::GetValueEnumerator(const nsACString& aName, nsISimpleEnumerator** aResult) {
  OV_BAG_BOUND();
  return mInner->GetValueEnumerator(aName, aResult);
}

NS_IMETHODIMP ovSchemaPropertyBag::GetValueArray(const nsACString& aName, nsIArray** aResult) {
  OV_BAG_BOUND();
  return mInner->GetValueArray(aName, aResult);
}

NS_IMETHODIMP ovSchemaPropertyBag::HasValue(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) {
  OV_BAG_BOUND();
  return mInner->HasValue(aName, aValue, aResult);
}

NS_IMETHODIMP ovSchemaPropertyBag::GetGetter(ovIPropertyGetter** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "result", NS_ERROR_NULL_POINTER);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // The getter is given this bag, not mInner, so it keeps working with whatever the bag is bound
  // to later. The bag need not be initialised yet.
  rv = getter->Init(static_cast<ovISchemaPropertyBag*>(this));
  if (NS_FAILED(rv)) return rv;
  *aResult = getter.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovSchemaPropertyBag::GetSetter(ovIPropertySetter** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "result", NS_ERROR_NULL_POINTER);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // Given the outer bag, the setter's writes pass the type's checks and conversions; handing it
  // mInner would go round them.
  rv = setter->Init(static_cast<ovISchemaPropertyBag*>(this));
  if (NS_FAILED(rv)) return rv;
  *aResult = setter.forget().take();
  return NS_OK;
}

// Gives the value to store for an element of type aDataType. aHeldType is the caller's word that
// aValue was already converted to that type, or kUnconverted. Either way the caller receives a
// reference of its own, even when the result is aValue itself.
nsresult ovSchemaPropertyBag::Convert(nsIVariant* aValue, PRUint16 aDataType, PRUint16 aHeldType,
                                      nsIVariant** aResult) {
  // Converting twice to one type gives what converting once gave.
  if (aHeldType == aDataType) {
    NS_ADDREF(*aResult = aValue);
    return NS_OK;
  }
  // To a text type the conversion copies UTF-8 text into a new value; a
  // UTF-8 value nobody can change any more is that copy already.
  if (aHeldType == kUnconverted && IsTextType(aDataType) && IsFixedUtf8(aValue)) {
    // A value that can still be changed must not take this way: a later write by its holder would
    // alter the stored property.
    NS_ADDREF(*aResult = aValue);
    return NS_OK;
  }
  return mVariantUtils->ConvertToType(aValue, aDataType, aResult);
}

// Stores a value the caller has converted before. aAppend must fit the declaration: appending
// needs a repeated element, setting a single value needs one that is not repeated.
nsresult ovSchemaPropertyBag::StoreConverted(const nsACString& aName, nsIVariant* aValue, PRUint16 aHeldType,
                                             bool aAppend, DeclarationMemo* aMemo) {
  return aAppend ? Append(aName, aValue, aHeldType, aMemo) : Set(aName, aValue, aHeldType, aMemo);
}

// Goes to the inner bag without looking up the declaration or converting, even when a type is
// bound, so name and value must already suit the type. aValue is passed on by non-const reference;
// do not count on it afterwards.
nsresult ovSchemaPropertyBag::StoreIfAbsent(const nsACString& aName, nsCOMPtr<nsIVariant>& aValue,
                                            nsIVariant** aExisting) {
  OV_BAG_BOUND();
  return mInner->SetIfAbsent(aName, aValue, aExisting);
}

NS_IMETHODIMP ovSchemaPropertyBag::SetProperty(const nsACString& aName, nsIVariant* aValue) {
  return Set(aName, aValue, kUnconverted, nullptr);
}

// The common body of SetProperty and StoreConverted. For a typed bag the name must be declared,
// and the bound decides what is accepted: with maxOccurs 1 an integer is converted and stored,
// with maxOccurs 5 it is refused and only an nsIArray is taken.
nsresult ovSchemaPropertyBag::Set(const nsACString& aName, nsIVariant* aValue, PRUint16 aHeldType,
                                  DeclarationMemo* aMemo) {
  OV_BAG_BOUND();
  if (!mComplexType) return mInner->SetProperty(aName, aValue);
  NS_ENSURE_ARG(aValue);
  PRUint16 dataType = 0;
  PRUint32 maxOccurs = 0;
  // A missing name is logged here but not in Append or HasPropertyValue, which pass false.
  nsresult rv = Declaration(aName, true, &dataType, &maxOccurs, aMemo);
  if (NS_FAILED(rv)) return rv;
  NS_ENSURE_TRUE(mVariantUtils, NS_ERROR_UNEXPECTED);
  PRUint16 valueType = 0;
  rv = mVariantUtils->GetExtendedDataType(aValue, &valueType);
  if (NS_FAILED(rv)) return rv;
  // An interface value for an element that is not repeated is no list; it goes through Convert
  // like any other value.
  bool isInterface = valueType == nsIDataType::VTYPE_INTERFACE || valueType == nsIDataType::VTYPE_INTERFACE_IS;
  if (isInterface && maxOccurs >= 2) {
    // A whole list at once.
    nsCOMPtr<nsISupports> content;
    rv = aValue->GetAsISupports(getter_AddRefs(content));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIArray> array = do_QueryInterface(content);
    if (!array) return NS_ERROR_FAILURE;
    // The list is stored as it came: its items are neither checked nor converted to the element's
    // data type.
    return mInner->SetProperty(aName, aValue);
  }
  // A repeated element takes its values one by one or as a whole list.
  if (maxOccurs > 1) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIVariant> converted;
  rv = Convert(aValue, dataType, aHeldType, getter_AddRefs(converted));
  if (NS_FAILED(rv)) return rv;
  return mInner->SetProperty(aName, converted);
}

NS_IMETHODIMP ovSchemaPropertyBag::DeleteProperty(const nsACString& aName) {
  OV_BAG_BOUND();
  return mInner->DeleteProperty(aName);
}

NS_IMETHODIMP ovSchemaPropertyBag::AppendValue(const nsACString& aName, nsIVariant* aValue) {
  return Append(aName, aValue, kUnconverted, nullptr);
}

// The counterpart of Set for repeated elements: one value is converted and added to the element's
// list. An untyped bag leaves the matter to the inner bag.
nsresult ovSchemaPropertyBag::Append(const nsACString& aName, nsIVariant* aValue, PRUint16 aHeldType,
                                     DeclarationMemo* aMemo) {
  OV_BAG_BOUND();
  if (!mComplexType) return mInner->AppendValue(aName, aValue);
  NS_ENSURE_ARG(aValue);
  PRUint16 dataType = 0;
  PRUint32 maxOccurs = 0;
  nsresult rv = Declaration(aName, false, &dataType, &maxOccurs, aMemo);
  if (NS_FAILED(rv)) return rv;
  // An element that may occur only once takes its value through Set.
  if (maxOccurs < 2) return NS_ERROR_FAILURE;
  NS_ENSURE_TRUE(mVariantUtils, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIVariant> converted;
  rv = Convert(aValue, dataType, aHeldType, getter_AddRefs(converted));
  if (NS_FAILED(rv)) return rv;
  return mInner->AppendValue(aName, converted);
}

// Appends a whole list with a single declaration lookup. An empty list succeeds before the name is
// even looked at.
nsresult ovSchemaPropertyBag::AppendValues(const nsACString& aName, const std::vector<nsCOMPtr<nsIVariant>>& aValues,
                                           PRUint16 aHeldType) {
  OV_BAG_BOUND();
  if (aValues.empty()) return NS_OK;
  if (!mComplexType) return mInner->AppendValues(aName, aValues);
  // Every value is checked before any work, so one null refuses the whole list.
  for (const auto& value : aValues) NS_ENSURE_ARG(value);
  PRUint16 dataType = 0;
  PRUint32 maxOccurs = 0;
  nsresult rv = Declaration(aName, false, &dataType, &maxOccurs);
  if (NS_FAILED(rv)) return rv;
  if (maxOccurs < 2) return NS_ERROR_FAILURE;
  NS_ENSURE_TRUE(mVariantUtils, NS_ERROR_UNEXPECTED);
  // Converted into a list of their own first: if the third of five values fails, none of the five
  // has reached the bag.
  std::vector<nsCOMPtr<nsIVariant>> converted;
  // Sizing may throw, and callers expect an nsresult. Afterwards each result is written into its
  // own slot, which keeps the order.
  try {
    converted.resize(aValues.size());
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  for (size_t i = 0; i < aValues.size(); ++i) {
    rv = Convert(aValues[i], dataType, aHeldType, getter_AddRefs(converted[i]));
    if (NS_FAILED(rv)) return rv;
  }
  return mInner->AppendValues(aName, converted);
}

NS_IMETHODIMP ovSchemaPropertyBag::RemoveValue(const nsACString& aName, nsIVariant* aValue) {
  OV_BAG_BOUND();
  return mInner->RemoveValue(aName, aValue);
}

NS_IMETHODIMP ovSchemaPropertyBag::CopyFrom(ovIPropertyBag* aSource) {
  OV_BAG_BOUND();
  // The inner bag does the copying, so copied names and values do not pass through Declaration or
  // Convert.
  return mInner->CopyFrom(aSource);
}

nsresult ovSchemaPropertyBag::CopyFromBag(ovSchemaPropertyBag& aSource) {
  OV_BAG_BOUND();
  // An untyped source's enumerators only forward to its inner bag, so the inner bags can be joined
  // directly. A typed or uninitialised source, or this bag itself, takes the interface route
  // instead.
  if (&aSource != this && !aSource.mComplexType && aSource.mInner) return mInner->CopyFromBag(*aSource.mInner);
  return CopyFrom(&aSource);
}

NS_IMETHODIMP ovSchemaPropertyBag::AddListener(ovIPropertyBagListener* aListener) {
  OV_BAG_BOUND();
  return mInner->AddListener(aListener);
}

NS_IMETHODIMP ovSchemaPropertyBag::RemoveListener(ovIPropertyBagListener* aListener) {
  OV_BAG_BOUND();
  return mInner->RemoveListener(aListener);
}

NS_IMETHODIMP ovSchemaPropertyBag::Clear() {
  OV_BAG_BOUND();
  // A typed bag is not left empty: it is initialised anew and gets its defaults back. No listener
  // is passed, so child elements are not reported again.
  if (!mComplexType) return mInner->Clear();
  // Held in locals because Rebind writes mTypeName and mComplexType while it still reads its
  // arguments.
  nsCString typeName(mTypeName);
  nsCOMPtr<nsISchemaComplexType> type = mComplexType;
  return InitFromSchema(typeName, type, nullptr);
}

NS_IMETHODIMP ovSchemaPropertyBag::GetComplexType(nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // An untyped bag has no type to give, and reports that as an error with a null result.
  NS_ENSURE_TRUE(mComplexType, NS_ERROR_NOT_AVAILABLE);
  *aResult = nsCOMPtr<nsISchemaComplexType>(mComplexType).forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovSchemaPropertyBag::InitFromSchema(const nsACString& aTypeName, nsISchemaComplexType* aType,
                                                  ovISchemaChildListener* aListener) {
  return InitRecording(aTypeName, aType, aListener, nullptr);
}

// The step shared by all initialisation: binds the type with its index and empties the stored
// values, but sets no defaults. aKnown spares the index lookup and must then belong to aType; null
// means look it up.
nsresult ovSchemaPropertyBag::Rebind(const nsACString& aTypeName, nsISchemaComplexType* aType,
                                     const std::shared_ptr<const ovSchemaTypeIndex>* aKnown) {
  // Only Clear of a typed bag reads the name again: an untyped bag (most
  // documents) keeps no copy of it.
  if (!aType) mTypeName.Truncate();
  else if (!mTypeName.Equals(aTypeName)) mTypeName.Assign(aTypeName);
  mComplexType = aType;
  if (!aType) mIndex = nullptr;
  else mIndex = aKnown ? *aKnown : ovSchemaTypeIndex::Of(aType);
  // A bag that is bound again keeps its inner bag object and only clears it.
  if (mInner) {
    nsresult rv = mInner->Clear();
    if (NS_FAILED(rv)) return rv;
  } else {
    mInner = new (std::nothrow) ovMutablePropertyBag();
    NS_ENSURE_TRUE(mInner, NS_ERROR_OUT_OF_MEMORY);
  }
  // Helpers already present stay through every rebinding; the shared ones only fill the gap.
  if (!mVariantUtils) mVariantUtils = ovVariantUtils::Shared();
  if (!mSchemaUtils) mSchemaUtils = ovXmlSchemaUtils::Shared();
  return NS_OK;
}

// Binds without any defaults. They can follow through FillDefaults, with a record InitRecording
// made for the same type.
nsresult ovSchemaPropertyBag::InitLike(const nsACString& aTypeName, nsISchemaComplexType* aType,
                                       const std::shared_ptr<const ovSchemaTypeIndex>& aIndex) {
  return Rebind(aTypeName, aType, &aIndex);
}

// Adds recorded defaults straight to the inner bag, without declaration lookups. The record must
// come from the type now bound, since nothing here compares them.
nsresult ovSchemaPropertyBag::FillDefaults(const Defaults& aDefaults) {
  OV_BAG_BOUND();
  nsresult rv;
  // The same names passed the checks of SetProperty for this type before.
  for (const Default& entry : aDefaults) {
    nsCOMPtr<nsIVariant> set;
    // A successful read means the name has a value, which is kept. The bag may therefore be filled
    // with real values first and with defaults after.
    if (NS_SUCCEEDED(mInner->GetProperty(entry.mName, getter_AddRefs(set)))) continue;
    nsCOMPtr<nsIWritableVariant> value = new (std::nothrow) ovThreadsafeVariant();
    NS_ENSURE_TRUE(value, NS_ERROR_OUT_OF_MEMORY);
    if (entry.mBool) {
      rv = value->SetAsBool(PR_FALSE);
      if (NS_FAILED(rv)) return rv;
    }
    rv = mInner->SetProperty(entry.mName, value);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

// Binds the type and sets its defaults, noting each in aRecord, if given, for FillDefaults on
// other bags. A null type leaves an empty untyped bag. An index with recorded steps is replayed;
// otherwise the schema is walked here.
nsresult ovSchemaPropertyBag::InitRecording(const nsACString& aTypeName, nsISchemaComplexType* aType,
                                            ovISchemaChildListener* aListener, Defaults* aRecord) {
  nsresult rv = Rebind(aTypeName, aType);
  if (NS_FAILED(rv)) return rv;
  if (!aType) return NS_OK;
  std::shared_ptr<const ovSchemaTypeIndex> index = Index();
  if (index && index->HasSteps()) return Replay(*index, aListener, aRecord);

  nsRefPtr<ovSchemaPropertyEnumerator> walk = new (std::nothrow) ovSchemaPropertyEnumerator();
  NS_ENSURE_TRUE(walk, NS_ERROR_OUT_OF_MEMORY);
  // Added before the walk gets its type, so that the listener is in place for anything the walk
  // reports.
  if (aListener) walk->AddListener(aListener);
  rv = walk->SetComplexType(aType);
  if (NS_FAILED(rv)) return rv;
  for (;;) {
    PRBool more = PR_FALSE;
    // The walk's own end or failure ends the defaults.
    if (NS_FAILED(walk->HasMoreElements(&more)) || !more) return NS_OK;
    nsCOMPtr<nsISupports> next;
    rv = walk->GetNext(getter_AddRefs(next));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(next, &rv);
    if (NS_FAILED(rv)) return rv;
    nsCString name;
    rv = mSchemaUtils->GetName(element, name);
    if (NS_FAILED(rv)) return rv;
    PRUint16 dataType = 0;
    PRUint32 minOccurs = 0, maxOccurs = 0;
    rv = mSchemaUtils->GetElementInfo(element, &dataType, &minOccurs, &maxOccurs);
    if (NS_FAILED(rv)) return rv;
    // Only an element that occurs exactly once gets a default. An optional one (0 to 1) stays
    // unset, and a repeated one (1 to 5) could not take a single value from SetProperty anyway.
    if (minOccurs != 1 || maxOccurs != 1) continue;
    nsCOMPtr<nsIWritableVariant> value = new (std::nothrow) ovThreadsafeVariant();
    NS_ENSURE_TRUE(value, NS_ERROR_OUT_OF_MEMORY);
    // A boolean starts as false; other types get a new variant with nothing assigned.
    if (dataType == nsIDataType::VTYPE_BOOL) {
      rv = value->SetAsBool(PR_FALSE);
      if (NS_FAILED(rv)) return rv;
    }
    rv = SetProperty(name, value);
    if (NS_FAILED(rv)) return rv;
    // Recorded only after SetProperty took it, which is why FillDefaults can leave out the checks.
    if (aRecord) aRecord->push_back(Default{name, dataType == nsIDataType::VTYPE_BOOL});
  }
}

// The walk below, taken from the type's index: the same defaults and
// listener calls in the same order, and the same end.
nsresult ovSchemaPropertyBag::Replay(const ovSchemaTypeIndex& aIndex, ovISchemaChildListener* aListener,
                                     Defaults* aRecord) {
  // Stands for the failure that SetComplexType would give on the walk.
  if (NS_FAILED(aIndex.StepsSetup())) return aIndex.StepsSetup();
  nsresult rv;
  for (const ovSchemaTypeIndex::Step& step : aIndex.Steps()) {
    // A step is either a child for the listener or a default to set. Children are passed over when
    // there is no listener, and the result of AppendChild does not stop the replay.
    if (step.mChild) {
      if (aListener) aListener->AppendChild(step.mChild);
      continue;
    }
    nsCOMPtr<nsIWritableVariant> value = new (std::nothrow) ovThreadsafeVariant();
    NS_ENSURE_TRUE(value, NS_ERROR_OUT_OF_MEMORY);
    if (step.mBool) {
      rv = value->SetAsBool(PR_FALSE);
      if (NS_FAILED(rv)) return rv;
    }
    rv = SetProperty(step.mName, value);
    if (NS_FAILED(rv)) return rv;
    if (aRecord) aRecord->push_back(Default{step.mName, step.mBool});
  }
  // The recorded end of the walk, reached only when each default was stored.
  return aIndex.StepsEnd();
}

// Asks whether the element has this value: for a repeated element whether its list contains it,
// for a single one whether it equals it. In a typed bag an undeclared name is an error, not a
// plain "no".
NS_IMETHODIMP ovSchemaPropertyBag::HasPropertyValue(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) {
  OV_BAG_BOUND();
  if (!mComplexType) return mInner->PropertyEquals(aName, aValue, aResult);
  PRUint32 maxOccurs = 0;
  // Only the bound matters here, so no data type is asked for and no memo is used.
  nsresult rv = Declaration(aName, false, nullptr, &maxOccurs);
  if (NS_FAILED(rv)) return rv;
  if (maxOccurs > 1) return mInner->HasValue(aName, aValue, aResult);
  return mInner->PropertyEquals(aName, aValue, aResult);
}
