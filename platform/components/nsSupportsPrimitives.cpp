/*
 * Boxes single values, strings, IDs and interface pointers as reference-counted objects, so they
 * can travel where an interface is expected. The numeric and boolean boxes share one template,
 * instantiated here for each kind, while strings, IDs and interface pointers have classes of their
 * own. Each box reports its kind through GetType and renders itself through ToString, which for
 * all but the wide string goes through ReturnText. Text and IDs handed out are fresh nsMemory
 * blocks that the caller frees. No box takes a lock, so threads that share one must arrange their
 * own.
 */
#include "nsSupportsPrimitives.h"

#include <cinttypes>
#include <cstdio>

#include "nsIGenericFactory.h"
#include "nsMemory.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "components"

namespace {

// aLength leaves out the terminator, which is added here. The copy goes by length, so zero bytes
// inside the text are kept; null means the allocation failed.
char* CloneText(const char* aText, size_t aLength) {
  char* copy = static_cast<char*>(nsMemory::Alloc(aLength + 1));
  if (!copy) return nullptr;
  memcpy(copy, aText, aLength);
  copy[aLength] = '\0';
  return copy;
}

// Turns a failed copy into NS_ERROR_OUT_OF_MEMORY, with *aResult set to null in that case.
nsresult ReturnText(const char* aText, size_t aLength, char** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = CloneText(aText, aLength);
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// The overloads are chosen by the type of mData, so a new scalar kind needs one that matches it
// exactly; an implicit conversion could pick a wrong format without notice.
int FormatValue(char* aBuf, size_t aSize, PRBool aValue) { return snprintf(aBuf, aSize, "%s", aValue ? "true" : "false"); }
int FormatValue(char* aBuf, size_t aSize, PRUint8 aValue) { return snprintf(aBuf, aSize, "%u", unsigned(aValue)); }
int FormatValue(char* aBuf, size_t aSize, PRUint16 aValue) { return snprintf(aBuf, aSize, "%u", unsigned(aValue)); }
int FormatValue(char* aBuf, size_t aSize, PRUint32 aValue) { return snprintf(aBuf, aSize, "%" PRIu32, aValue); }
int FormatValue(char* aBuf, size_t aSize, PRUint64 aValue) { return snprintf(aBuf, aSize, "%" PRIu64, uint64_t(aValue)); }
int FormatValue(char* aBuf, size_t aSize, PRInt16 aValue) { return snprintf(aBuf, aSize, "%d", int(aValue)); }
int FormatValue(char* aBuf, size_t aSize, PRInt64 aValue) { return snprintf(aBuf, aSize, "%" PRId64, int64_t(aValue)); }
int FormatValue(char* aBuf, size_t aSize, double aValue) { return snprintf(aBuf, aSize, "%.17g", aValue); }

}  // namespace

// PRBool and PRInt32 are both int: one overload serves both, telling them
// apart by the boxed kind.
template <class Iface, class T, PRUint16 Type>
NS_IMETHODIMP nsSupportsScalarImpl<Iface, T, Type>::ToString(char** aResult) {
  // Large enough for each kind: a 64-bit integer needs at most 20 characters and a double 24, as
  // in -1.7976931348623157e+308. So snprintf does not truncate, and its result is the true length
  // passed to ReturnText.
  char buf[40];
  int length;
  // Without this branch a PRInt32 would select the PRBool overload, and a boxed 5 would print as
  // "true".
  if constexpr (Type == nsISupportsPrimitive::TYPE_PRINT32)
    length = snprintf(buf, sizeof(buf), "%d", int(mData));
  else
    length = FormatValue(buf, sizeof(buf), mData);
  return ReturnText(buf, size_t(length), aResult);
}

template <class Iface, class T, PRUint16 Type>
NS_IMETHODIMP nsSupportsScalarImpl<Iface, T, Type>::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  // One pointer answers for the box's own interface and both bases, so a query for nsISupports
  // gives the same address each time, as COM identity requires. For another ID found stays null.
  if (aIID.Equals(NS_GET_IID(Iface)) || aIID.Equals(NS_GET_IID(nsISupportsPrimitive)) ||
      aIID.Equals(NS_GET_IID(nsISupports)))
    found = static_cast<Iface*>(this);
  return ns_impl::FinishQuery(found, aInstancePtr);
}

template <class Iface, class T, PRUint16 Type>
NS_IMETHODIMP nsSupportsScalarImpl<Iface, T, Type>::GetType(PRUint16* aType) {
  NS_ENSURE_ARG_POINTER(aType);
  *aType = Type;
  return NS_OK;
}

template <class Iface, class T, PRUint16 Type>
NS_IMETHODIMP nsSupportsScalarImpl<Iface, T, Type>::GetData(T* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  *aData = mData;
  return NS_OK;
}

template <class Iface, class T, PRUint16 Type>
NS_IMETHODIMP nsSupportsScalarImpl<Iface, T, Type>::SetData(T aData) {
  // A boolean box holds exactly true or false.
  if constexpr (Type == nsISupportsPrimitive::TYPE_PRBOOL)
    mData = aData ? PR_TRUE : PR_FALSE;
  else
    mData = aData;
  return NS_OK;
}

// The template's members are defined in this file, so other files can link only against the kinds
// instantiated here. A new kind needs its own line.
template class nsSupportsScalarImpl<nsISupportsPRBool, PRBool, nsISupportsPrimitive::TYPE_PRBOOL>;
template class nsSupportsScalarImpl<nsISupportsPRUint8, PRUint8, nsISupportsPrimitive::TYPE_PRUINT8>;
template class nsSupportsScalarImpl<nsISupportsPRUint16, PRUint16, nsISupportsPrimitive::TYPE_PRUINT16>;
template class nsSupportsScalarImpl<nsISupportsPRUint32, PRUint32, nsISupportsPrimitive::TYPE_PRUINT32>;
template class nsSupportsScalarImpl<nsISupportsPRUint64, PRUint64, nsISupportsPrimitive::TYPE_PRUINT64>;
template class nsSupportsScalarImpl<nsISupportsPRInt16, PRInt16, nsISupportsPrimitive::TYPE_PRINT16>;
// T is the same type as in the PRBool box; the interface and the type constant are what keep the
// two classes apart.
template class nsSupportsScalarImpl<nsISupportsPRInt32, PRInt32, nsISupportsPrimitive::TYPE_PRINT32>;
template class nsSupportsScalarImpl<nsISupportsPRInt64, PRInt64, nsISupportsPrimitive::TYPE_PRINT64>;
template class nsSupportsScalarImpl<nsISupportsDouble, double, nsISupportsPrimitive::TYPE_DOUBLE>;

// ---- strings ----

NS_IMPL_ISUPPORTS(nsSupportsCStringImpl, nsISupportsCString, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsCStringImpl::GetType(PRUint16* aType) {
  NS_ENSURE_ARG_POINTER(aType);
  *aType = TYPE_CSTRING;
  return NS_OK;
}
NS_IMETHODIMP nsSupportsCStringImpl::GetData(nsACString& aData) {
  aData.Assign(mData);
  return NS_OK;
}
NS_IMETHODIMP nsSupportsCStringImpl::SetData(const nsACString& aData) {
  mData.Assign(aData);
  return NS_OK;
}
NS_IMETHODIMP nsSupportsCStringImpl::ToString(char** aResult) {
  // Copies by length, so a zero byte inside the string is kept, though a reader that stops at the
  // first zero sees a shorter text.
  return ReturnText(mData.BeginReading(), mData.Length(), aResult);
}

NS_IMPL_ISUPPORTS(nsSupportsStringImpl, nsISupportsString, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsStringImpl::GetType(PRUint16* aType) {
  NS_ENSURE_ARG_POINTER(aType);
  *aType = TYPE_STRING;
  return NS_OK;
}
NS_IMETHODIMP nsSupportsStringImpl::GetData(nsAString& aData) {
  aData.Assign(mData);
  return NS_OK;
}
NS_IMETHODIMP nsSupportsStringImpl::SetData(const nsAString& aData) {
  mData.Assign(aData);
  return NS_OK;
}
NS_IMETHODIMP nsSupportsStringImpl::ToString(PRUnichar** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Counts the terminator, which memcpy below takes from the string itself: "abc" needs (3 + 1) *
  // 2 = 8 bytes with 16-bit characters. Widening to size_t before the addition keeps it from
  // wrapping in 32 bits.
  size_t bytes = (size_t(mData.Length()) + 1) * sizeof(PRUnichar);
  auto* copy = static_cast<PRUnichar*>(nsMemory::Alloc(bytes));
  // Unlike ReturnText, this failure leaves *aResult as the caller had it.
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  memcpy(copy, mData.get(), bytes);
  *aResult = copy;
  return NS_OK;
}

// ---- IDs and interface pointers ----

NS_IMPL_ISUPPORTS(nsSupportsIDImpl, nsISupportsID, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsIDImpl::GetType(PRUint16* aType) {
  NS_ENSURE_ARG_POINTER(aType);
  *aType = TYPE_ID;
  return NS_OK;
}
NS_IMETHODIMP nsSupportsIDImpl::GetData(nsID** aData) {
  NS_ENSURE_ARG_POINTER(aData);
  *aData = nullptr;
  // An unset ID is a valid state, reported as a null pointer with NS_OK, so callers must check the
  // pointer as well as the result.
  if (!mHasData) return NS_OK;
  *aData = static_cast<nsID*>(nsMemory::Clone(&mData, sizeof(nsID)));
  return *aData ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}
NS_IMETHODIMP nsSupportsIDImpl::SetData(const nsID* aData) {
  // Null clears the box. The old bytes stay in mData, but GetData and ToString test mHasData
  // before reading them.
  mHasData = aData != nullptr;
  if (aData) mData = *aData;
  return NS_OK;
}
NS_IMETHODIMP nsSupportsIDImpl::ToString(char** aResult) {
  if (!mHasData) return ReturnText("null", 4, aResult);
  std::string text = mData.ToString();
  return ReturnText(text.data(), text.size(), aResult);
}

NS_IMPL_ISUPPORTS(nsSupportsInterfacePointerImpl, nsISupportsInterfacePointer, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsInterfacePointerImpl::GetType(PRUint16* aType) {
  NS_ENSURE_ARG_POINTER(aType);
  *aType = TYPE_INTERFACE_POINTER;
  return NS_OK;
}
NS_IMETHODIMP nsSupportsInterfacePointerImpl::GetData(nsISupports** aData) {
  NS_ENSURE_ARG_POINTER(aData);
  // The caller receives its own reference and must release it; the box keeps its own.
  return mData.CopyTo(aData);
}
NS_IMETHODIMP nsSupportsInterfacePointerImpl::SetData(nsISupports* aData) {
  // Takes a reference to the new object and drops the one to the old. The stored IID is left
  // alone, so a caller that changes the kind of pointer must also call SetDataIID.
  mData = aData;
  return NS_OK;
}
NS_IMETHODIMP nsSupportsInterfacePointerImpl::GetDataIID(nsID** aIID) {
  NS_ENSURE_ARG_POINTER(aIID);
  *aIID = nullptr;
  // As with nsSupportsIDImpl, no IID means null with NS_OK. It does not depend on whether a
  // pointer is stored.
  if (!mHasIID) return NS_OK;
  *aIID = static_cast<nsID*>(nsMemory::Clone(&mIID, sizeof(nsID)));
  return *aIID ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}
NS_IMETHODIMP nsSupportsInterfacePointerImpl::SetDataIID(const nsID* aIID) {
  // The IID is copied, so the caller keeps its own. It is not checked against the object in mData.
  mHasIID = aIID != nullptr;
  if (aIID) mIID = *aIID;
  return NS_OK;
}
NS_IMETHODIMP nsSupportsInterfacePointerImpl::ToString(char** aResult) {
  // Tells only whether a pointer is held, not which one. The lengths 19 and 4 are counted by hand
  // and must change with the texts.
  return mData ? ReturnText("[interface pointer]", 19, aResult) : ReturnText("null", 4, aResult);
}

nsresult NS_NewSupportsCString(const nsACString& aData, nsISupportsCString** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  auto* box = new nsSupportsCStringImpl();
  // This reference is the one the caller ends up owning; it is taken before the box is used, so
  // that nothing done in between can bring the count back to zero and delete it.
  box->AddRef();
  box->SetData(aData);
  *aResult = box;
  return NS_OK;
}

nsresult NS_NewSupportsString(const nsAString& aData, nsISupportsString** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  auto* box = new nsSupportsStringImpl();
  box->AddRef();
  box->SetData(aData);
  *aResult = box;
  return NS_OK;
}

// ---- components ----

NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsIDImpl)
NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsCStringImpl)
NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsStringImpl)
NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsPRBoolImpl)
NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsPRUint8Impl)
NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsPRUint16Impl)
NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsPRUint32Impl)
NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsPRUint64Impl)
NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsPRInt16Impl)
NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsPRInt32Impl)
NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsPRInt64Impl)
NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsDoubleImpl)
NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsInterfacePointerImpl)

NS_PLATFORM_COMPONENT(SupportsID, "Supports ID", NS_SUPPORTS_ID_CID, NS_SUPPORTS_ID_CONTRACTID,
                      nsSupportsIDImplConstructor);
// The first argument of each entry here matches a row in nsPlatformComponentList.h, so a rename
// has to be made in both places.
NS_PLATFORM_COMPONENT(SupportsCString, "Supports CString", NS_SUPPORTS_CSTRING_CID,
                      NS_SUPPORTS_CSTRING_CONTRACTID, nsSupportsCStringImplConstructor);
NS_PLATFORM_COMPONENT(SupportsString, "Supports String", NS_SUPPORTS_STRING_CID, NS_SUPPORTS_STRING_CONTRACTID,
                      nsSupportsStringImplConstructor);
// The last argument is the function that NS_GENERIC_FACTORY_CONSTRUCTOR defines above, named after
// the class with Constructor added.
NS_PLATFORM_COMPONENT(SupportsPRBool, "Supports PRBool", NS_SUPPORTS_PRBOOL_CID, NS_SUPPORTS_PRBOOL_CONTRACTID,
                      nsSupportsPRBoolImplConstructor);
NS_PLATFORM_COMPONENT(SupportsPRUint8, "Supports PRUint8", NS_SUPPORTS_PRUINT8_CID,
                      NS_SUPPORTS_PRUINT8_CONTRACTID, nsSupportsPRUint8ImplConstructor);
NS_PLATFORM_COMPONENT(SupportsPRUint16, "Supports PRUint16", NS_SUPPORTS_PRUINT16_CID,
                      NS_SUPPORTS_PRUINT16_CONTRACTID, nsSupportsPRUint16ImplConstructor);
NS_PLATFORM_COMPONENT(SupportsPRUint32, "Supports PRUint32", NS_SUPPORTS_PRUINT32_CID,
                      NS_SUPPORTS_PRUINT32_CONTRACTID, nsSupportsPRUint32ImplConstructor);
NS_PLATFORM_COMPONENT(SupportsPRUint64, "Supports PRUint64", NS_SUPPORTS_PRUINT64_CID,
                      NS_SUPPORTS_PRUINT64_CONTRACTID, nsSupportsPRUint64ImplConstructor);
NS_PLATFORM_COMPONENT(SupportsPRInt16, "Supports PRInt16", NS_SUPPORTS_PRINT16_CID,
                      NS_SUPPORTS_PRINT16_CONTRACTID, nsSupportsPRInt16ImplConstructor);
NS_PLATFORM_COMPONENT(SupportsPRInt32, "Supports PRInt32", NS_SUPPORTS_PRINT32_CID,
                      NS_SUPPORTS_PRINT32_CONTRACTID, nsSupportsPRInt32ImplConstructor);
NS_PLATFORM_COMPONENT(SupportsPRInt64, "Supports PRInt64", NS_SUPPORTS_PRINT64_CID,
                      NS_SUPPORTS_PRINT64_CONTRACTID, nsSupportsPRInt64ImplConstructor);
NS_PLATFORM_COMPONENT(SupportsDouble, "Supports double", NS_SUPPORTS_DOUBLE_CID, NS_SUPPORTS_DOUBLE_CONTRACTID,
                      nsSupportsDoubleImplConstructor);
// A box made through its factory starts without a value, so SetData, and SetDataIID if the type
// matters, come after creation.
NS_PLATFORM_COMPONENT(SupportsInterfacePointer, "Supports Interface Pointer", NS_SUPPORTS_INTERFACE_POINTER_CID,
                      NS_SUPPORTS_INTERFACE_POINTER_CONTRACTID, nsSupportsInterfacePointerImplConstructor);
