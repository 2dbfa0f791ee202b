/*
 * Implements a resource as a light handle: it holds its id, type and metadata, while values and
 * children stay in a data source that is called with this object as the subject. ValueSource picks
 * that source, the object's own when detached and the shared one otherwise. Create registers the
 * object with the database service and CreateDetached does not; the destructor undoes whichever
 * applies. Values are stored as text, so typed getters read text and convert it, and typed setters
 * convert first and then use SetProperty.
 */
#include "resource/src/ovResource.h"

#include <vector>

#include "nsComponentManagerUtils.h"
#include "nsIStorageStream.h"
#include "nsISimpleEnumerator.h"
#include "nsMemory.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIBinaryStorage.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceList.h"
#include "ovIResourceListEnumerator.h"
#include "ovLog.h"
#include "resource/src/ovListResource.h"
#include "resource/src/ovResourceListEnumerator.h"
#include "resource/src/ovResourceServices.h"
#include "resource/src/ovResourceValueEditor.h"
#include "resource/src/ovResourceValueList.h"

#define OV_LOG_MODULE "resource"

namespace {

// Depth-first over nested lists: each list, then its items, then the next
// value of the level above.
class ovNestedResourceEnumerator final : public nsISimpleEnumerator {
 public:
  NS_DECL_ISUPPORTS
  explicit ovNestedResourceEnumerator(nsISimpleEnumerator* aTop) { mLevels.emplace_back(aTop); }

  // Looks for a level that still has something, dropping finished levels on the way. On a true
  // answer the last level is the one to read next, and GetNext relies on this. Calling it again
  // without GetNext does not skip an element.
  NS_IMETHOD HasMoreElements(PRBool* aResult) override {
    NS_ENSURE_ARG_POINTER(aResult);
    while (!mLevels.empty()) {
      nsresult rv = mLevels.back()->HasMoreElements(aResult);
      NS_ENSURE_SUCCESS(rv, rv);
      if (*aResult) return NS_OK;
      mLevels.pop_back();
    }
    *aResult = PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD GetNext(nsISupports** aResult) override {
    NS_ENSURE_ARG_POINTER(aResult);
    PRBool more = PR_FALSE;
    nsresult rv = HasMoreElements(&more);
    NS_ENSURE_SUCCESS(rv, rv);
    // Asking past the end is an error, so mLevels is never read while empty.
    NS_ENSURE_TRUE(more, NS_ERROR_FAILURE);
    nsCOMPtr<nsISupports> next;
    rv = mLevels.back()->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    // A list is returned itself and also opened, so its items follow it: for A, L, B with L
    // holding x and y, the order is A, L, x, y, B.
    nsCOMPtr<ovIResourceList> list = do_QueryInterface(next);
    if (list) {
      // With 255 levels open a list may still open the 256th; with 256 open, meeting another list
      // fails the call.
      NS_ENSURE_TRUE(mLevels.size() < kMaxLevels, NS_ERROR_FAILURE);
      nsCOMPtr<nsISimpleEnumerator> items;
      rv = list->GetItems(getter_AddRefs(items));
      NS_ENSURE_SUCCESS(rv, rv);
      mLevels.push_back(items);
    }
    *aResult = next.forget().take();
    return NS_OK;
  }

 private:
  // A list that holds itself, directly or not, would nest for ever.
  static constexpr size_t kMaxLevels = 256;
  ~ovNestedResourceEnumerator() = default;
  // Works as a stack: the first entry is the enumerator given at construction, the last the
  // deepest list now open.
  std::vector<nsCOMPtr<nsISimpleEnumerator>> mLevels;
};

NS_IMPL_ISUPPORTS1(ovNestedResourceEnumerator, nsISimpleEnumerator)

}  // namespace

NS_IMPL_ADDREF(ovResource)
NS_IMPL_RELEASE(ovResource)

NS_IMETHODIMP ovResource::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  // Lets code that holds an interface pointer get back to the class itself. The result is an
  // ovResource pointer, not an interface pointer, and carries a reference like any other answer.
  if (aIID.Equals(NS_GET_IID(ovResource))) {
    AddRef();
    *aInstancePtr = this;
    return NS_OK;
  }
  return ns_impl::FinishQuery(ns_impl::FindInterface<ovResource, ovIResource, nsISupportsWeakReference>(this, aIID),
                              aInstancePtr);
}

namespace {

// Registers the object and then moves the caller's reference into aResult. On failure the
// reference stays in aResource, whose owner releases it, and aResult is not written.
nsresult RegisterMade(nsCOMPtr<ovIResource>& aResource, ovIResource** aResult) {
  nsCOMPtr<ovIDatabaseService> service = ovResourceServices::DatabaseService();
  NS_ENSURE_TRUE_LOGGED(service, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsresult rv = service->RegisterResource(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = aResource.forget().take();
  return NS_OK;
}

}  // namespace

ovResource::ovResource(const nsACString& aId, nsISchemaComplexType* aType, ovIResource* aMetadata,
                       ovIDatabaseDataSource* aDetachedSource)
    : mId(aId), mType(aType), mMetadata(aMetadata), mDetachedSource(aDetachedSource) {}

// Tells the keeper of this object that it is going. The count is already zero, so the callee must
// not keep a reference to it. The members still exist while this body runs, so the id can be read.
ovResource::~ovResource() {
  if (mDetachedSource) {
    // Never registered: the live object of the id, if any, keeps its entry.
    mDetachedSource->ForgetResource(this);
  } else if (nsCOMPtr<ovIDatabaseService> service = ovResourceServices::DatabaseService()) {
    // Skipped when the service can no longer be had, since there is then nothing to unregister
    // from.
    service->UnregisterResource(this);
  }
  OV_LOG_DISPOSE(OV_LOG_MODULE, 0);
}

// Chooses the class from the type: a type whose description names an item description makes an
// ovListResource, and any other makes a plain ovResource. A null type, or one that is not an
// ovIResourceDesc, also makes a plain one. The object is returned already held.
nsCOMPtr<ovIResource> ovResource::MakeObject(const nsACString& aId, nsISchemaComplexType* aType,
                                             ovIResource* aMetadata, ovIDatabaseDataSource* aDetachedSource) {
  bool isList = false;
  if (nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(aType)) {
    nsCOMPtr<ovIResourceDesc> item;
    isList = NS_SUCCEEDED(desc->GetItemDesc(getter_AddRefs(item))) && item;
  }
  return isList ? static_cast<ovIResource*>(new ovListResource(aId, aType, aMetadata, aDetachedSource))
                : static_cast<ovIResource*>(new ovResource(aId, aType, aMetadata, aDetachedSource));
}

// Unlike CreateDetached, this accepts a null type; such an object works by id, but GetComplexType
// fails on it.
nsresult ovResource::Create(const nsACString& aId, nsISchemaComplexType* aType, ovIResource* aMetadata,
                            ovIResource** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsCOMPtr<ovIResource> resource = MakeObject(aId, aType, aMetadata, nullptr);
  // Registered once it is held, so that the service's weak entry never
  // sees a count of zero.
  return RegisterMade(resource, aResult);
}

nsresult ovResource::CreateDetached(const nsACString& aId, nsISchemaComplexType* aType, ovIResource* aMetadata,
                                    ovIDatabaseDataSource* aSource, ovIResource** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  // A null source must be refused: it is what marks an object as registered, so the destructor
  // would unregister an object that never was.
  if (!aSource || !aType) return NS_ERROR_INVALID_ARG;
  *aResult = MakeObject(aId, aType, aMetadata, aSource).forget().take();
  return NS_OK;
}

// Asked again on each call instead of being kept, so a registered object follows the shared
// source. The result may be null, and callers must check it before use.
nsCOMPtr<ovIDatabaseDataSource> ovResource::ValueSource() const {
  if (mDetachedSource) return mDetachedSource;
  return ovResourceServices::DataSource();
}

bool ovResource::IsDetached() const { return mDetachedSource != nullptr; }

NS_IMETHODIMP ovResource::GetId(nsACString& aResult) {
  aResult.Assign(mId);
  return NS_OK;
}

// The text is copied under the lock, so a SetSubjectId on another thread cannot change it halfway
// through.
NS_IMETHODIMP ovResource::GetSubjectId(nsACString& aResult) {
  ovMutexLock lock(mSubjectLock);
  aResult.Assign(mSubjectId);
  return NS_OK;
}

// The subject id is kept in this object alone and is not written to the data source, so it goes
// when the object does.
NS_IMETHODIMP ovResource::SetSubjectId(const nsACString& aId) {
  ovMutexLock lock(mSubjectLock);
  mSubjectId.Assign(aId);
  return NS_OK;
}

NS_IMETHODIMP ovResource::GetComplexType(nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(mType, NS_ERROR_UNEXPECTED);
  return mType.CopyTo(aResult);
}

// A type that is not an ovIResourceDesc, or no type at all, gives null with NS_OK; GetComplexType
// treats a missing type as an error.
NS_IMETHODIMP ovResource::GetResourceDesc(ovIResourceDesc** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(mType);
  *aResult = desc.forget().take();
  return NS_OK;
}

// Null metadata is a normal answer and comes with NS_OK.
NS_IMETHODIMP ovResource::GetMetadata(ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return mMetadata.CopyTo(aResult);
}

NS_IMETHODIMP ovResource::IsOfType(const nsACString& aTypeName, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIResourceDescManager> manager = ovResourceServices::DescManager();
  NS_ENSURE_TRUE_LOGGED(manager, "gDescManager", NS_ERROR_UNEXPECTED);
  return manager->IsResourceOfType(this, aTypeName, aResult);
}

// --- values ---

NS_IMETHODIMP ovResource::GetProperty(const nsACString& aName, nsACString& aResult) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->GetValue(this, aName, aResult);
}

namespace {

// The text of the property, with the converter to read it.
nsresult TextFor(ovResource* aResource, const nsACString& aName, nsACString& aText,
                 nsCOMPtr<ovIBasicTypeConverterService>& aConverter) {
  nsCOMPtr<ovIDatabaseDataSource> source = aResource->ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  // Obtained before the value is read, so a missing converter fails the call without touching the
  // data source.
  aConverter = ovResourceServices::Converter();
  NS_ENSURE_TRUE_LOGGED(aConverter, "gConverterService", NS_ERROR_UNEXPECTED);
  // The source's status goes back unchanged, so a typed getter reports a failed read just as
  // GetProperty does.
  nsresult rv = source->GetValue(aResource, aName, aText);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsCOMPtr<ovIBasicTypeConverterService> ConverterOrNull() { return ovResourceServices::Converter(); }

}  // namespace

// Two kinds of failure can come back: the read of the text, from TextFor, and its conversion, from
// the converter. The other typed getters follow the same two steps.
NS_IMETHODIMP ovResource::GetInt64Property(const nsACString& aName, PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIBasicTypeConverterService> converter;
  nsCString text;
  nsresult rv = TextFor(this, aName, text, converter);
  NS_ENSURE_SUCCESS(rv, rv);
  return converter->StringToInt64(text, aResult);
}

NS_IMETHODIMP ovResource::GetDoubleProperty(const nsACString& aName, double* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIBasicTypeConverterService> converter;
  nsCString text;
  nsresult rv = TextFor(this, aName, text, converter);
  NS_ENSURE_SUCCESS(rv, rv);
  return converter->StringToDouble(text, aResult);
}

NS_IMETHODIMP ovResource::GetBoolProperty(const nsACString& aName, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIBasicTypeConverterService> converter;
  nsCString text;
  nsresult rv = TextFor(this, aName, text, converter);
  NS_ENSURE_SUCCESS(rv, rv);
  return converter->StringToBool(text, aResult);
}

NS_IMETHODIMP ovResource::GetDateTimeProperty(const nsACString& aName, ovIDateTime** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIBasicTypeConverterService> converter;
  nsCString text;
  nsresult rv = TextFor(this, aName, text, converter);
  NS_ENSURE_SUCCESS(rv, rv);
  return converter->StringToDateTime(text, aResult);
}

NS_IMETHODIMP ovResource::GetBinaryProperty(const nsACString& aName, ovIBinaryStorage** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIBasicTypeConverterService> converter;
  nsCString text;
  nsresult rv = TextFor(this, aName, text, converter);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> storage;
  rv = converter->StringToBinary(text, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  // The converter gives a storage stream, but callers want ovIBinaryStorage, so the same object is
  // asked for that interface. Passing rv makes a refusal an error instead of a null result.
  nsCOMPtr<ovIBinaryStorage> binary = do_QueryInterface(storage, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = binary.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovResource::HasProperty(const nsACString& aName, PRBool* aResult) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->HasValue(this, aName, aResult);
}

// The values are read in one call and then moved into the list object, which owns them from there
// on.
NS_IMETHODIMP ovResource::GetPropertyValues(const nsACString& aName, ovIResourceValueList** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  std::vector<nsCString> copies;
  nsresult rv = source->GetValueList(this, aName, copies);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceValueList> list = new ovResourceValueList(std::move(copies));
  NS_ENSURE_TRUE(list, NS_ERROR_OUT_OF_MEMORY);
  *aResult = list.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovResource::SetProperty(const nsACString& aName, const nsACString& aValue) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->SetValue(this, aName, aValue);
}

nsresult ovResource::GetProperties(std::vector<std::pair<nsCString, nsCString>>& aResult) {
  // Cleared before anything can fail, so pairs from an earlier use of the vector are not taken for
  // this object's.
  aResult.clear();
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->GetSingleValues(this, aResult);
}

// All pairs go to the source in a single call. If there is no source, the caller's vector is left
// as it was, because std::move by itself moves nothing.
nsresult ovResource::SetProperties(std::vector<std::pair<nsCString, nsCString>>&& aValues) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->SetValues(this, std::move(aValues));
}

// The number is converted before anything is written, so a failed conversion leaves the stored
// value alone. The write goes through SetProperty, which picks the source; the other typed setters
// work the same way.
NS_IMETHODIMP ovResource::SetInt64Property(const nsACString& aName, PRInt64 aValue) {
  nsCOMPtr<ovIBasicTypeConverterService> converter = ConverterOrNull();
  NS_ENSURE_TRUE_LOGGED(converter, "gConverterService", NS_ERROR_UNEXPECTED);
  nsCString text;
  nsresult rv = converter->Int64ToString(aValue, text);
  NS_ENSURE_SUCCESS(rv, rv);
  return SetProperty(aName, text);
}

NS_IMETHODIMP ovResource::SetDoubleProperty(const nsACString& aName, double aValue) {
  nsCOMPtr<ovIBasicTypeConverterService> converter = ConverterOrNull();
  NS_ENSURE_TRUE_LOGGED(converter, "gConverterService", NS_ERROR_UNEXPECTED);
  nsCString text;
  nsresult rv = converter->DoubleToString(aValue, text);
  NS_ENSURE_SUCCESS(rv, rv);
  return SetProperty(aName, text);
}

NS_IMETHODIMP ovResource::SetBoolProperty(const nsACString& aName, PRBool aValue) {
  nsCOMPtr<ovIBasicTypeConverterService> converter = ConverterOrNull();
  NS_ENSURE_TRUE_LOGGED(converter, "gConverterService", NS_ERROR_UNEXPECTED);
  nsCString text;
  nsresult rv = converter->BoolToString(aValue, text);
  NS_ENSURE_SUCCESS(rv, rv);
  return SetProperty(aName, text);
}

NS_IMETHODIMP ovResource::SetDateTimeProperty(const nsACString& aName, ovIDateTime* aValue) {
  nsCOMPtr<ovIBasicTypeConverterService> converter = ConverterOrNull();
  NS_ENSURE_TRUE_LOGGED(converter, "gConverterService", NS_ERROR_UNEXPECTED);
  nsCString text;
  nsresult rv = converter->DateTimeToString(aValue, text);
  NS_ENSURE_SUCCESS(rv, rv);
  return SetProperty(aName, text);
}

// The binary data is stored as text too, in whatever form the converter gives; GetBinaryProperty
// reads it back through the same service.
NS_IMETHODIMP ovResource::SetBinaryProperty(const nsACString& aName, ovIBinaryStorage* aValue) {
  nsCOMPtr<ovIBasicTypeConverterService> converter = ConverterOrNull();
  NS_ENSURE_TRUE_LOGGED(converter, "gConverterService", NS_ERROR_UNEXPECTED);
  nsCString text;
  nsresult rv = converter->BinaryToString(aValue, text);
  NS_ENSURE_SUCCESS(rv, rv);
  return SetProperty(aName, text);
}

NS_IMETHODIMP ovResource::GetPropertyEditor(const nsACString& aName, ovIResourceValueEditor** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Hands over mDetachedSource, not the result of ValueSource, so the editor of a registered
  // resource is given null and that of a detached one gets its private source.
  nsCOMPtr<ovIResourceValueEditor> editor = new ovResourceValueEditor(this, aName, mDetachedSource);
  NS_ENSURE_TRUE(editor, NS_ERROR_OUT_OF_MEMORY);
  *aResult = editor.forget().take();
  return NS_OK;
}

// --- children ---

NS_IMETHODIMP ovResource::AddChild(ovIResource* aChild) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->AddChild(this, aChild);
}

// Makes the child through the shared factory and then links it with AddChild, which uses this
// object's own source. The child is handed out only once linked: if AddChild fails, the local
// reference is released and the caller gets null.
NS_IMETHODIMP ovResource::CreateChild(const nsACString& aNamespace, const nsACString& aName, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIResourceByNameFactory> factory = ovResourceServices::Factory();
  NS_ENSURE_TRUE_LOGGED(factory, "gResourceFactory", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResource> child;
  nsresult rv = factory->CreateResourceByName(aNamespace, aName, getter_AddRefs(child));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AddChild(child);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = child.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovResource::Reserved1(nsISupports* aArgument) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  // Only the argument is passed on; the source is not told which resource the call came through.
  return source->Reserved1(aArgument);
}

NS_IMETHODIMP ovResource::HasChild(ovIResource* aChild, PRBool* aResult) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->HasChild(this, aChild, aResult);
}

NS_IMETHODIMP ovResource::GetChild(const nsACString& aNamespace, const nsACString& aName, ovIResource** aResult) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->GetChild(this, aNamespace, aName, aResult);
}

// The source does the selection by namespace and name, and its status and enumerator go straight
// to the caller.
NS_IMETHODIMP ovResource::GetChildren(const nsACString& aNamespace, const nsACString& aName,
                                      nsISimpleEnumerator** aResult) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->GetChildren(this, aNamespace, aName, aResult);
}

NS_IMETHODIMP ovResource::GetAllChildren(nsISimpleEnumerator** aResult) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->GetAllChildren(this, aResult);
}

NS_IMETHODIMP ovResource::RemoveChild(ovIResource* aChild) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->RemoveChild(this, aChild);
}

NS_IMETHODIMP ovResource::RemoveChildren(const nsACString& aNamespace, const nsACString& aName) {
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->RemoveChildren(this, aNamespace, aName);
}

NS_IMETHODIMP ovResource::Reserved2() { return NS_ERROR_NOT_IMPLEMENTED; }

// Treats the values of a property as resource ids and enumerates the resources they name. With
// values p and L, where L is a list holding q, the flat form gives p, L and the nested form p, L,
// q.
NS_IMETHODIMP ovResource::GetReferencedResources(const nsACString& aName, PRBool aNested,
                                                 nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIDatabaseDataSource> source = ValueSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  PRUint32 count = 0;
  char** values = nullptr;
  nsresult rv = source->GetValues(this, aName, &count, &values);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceListEnumerator> ids = new ovResourceListEnumerator();
  rv = ids->InitWithIds(count, const_cast<const char**>(values));
  // The source's array belongs to this method and is freed on success and failure alike, before rv
  // is checked. The enumerator must not refer to it afterwards.
  if (values) NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(PRInt32(count), values);
  NS_ENSURE_SUCCESS(rv, rv);
  // The flat enumerator is the result itself here; otherwise it becomes the first level of the
  // nested one, which then holds the reference.
  if (!aNested) {
    *aResult = ids.forget().take();
    return NS_OK;
  }
  nsCOMPtr<nsISimpleEnumerator> nested = new ovNestedResourceEnumerator(ids);
  *aResult = nested.forget().take();
  return NS_OK;
}
