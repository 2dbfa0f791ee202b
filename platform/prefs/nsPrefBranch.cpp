/*
 * Gives access to the shared preference table from a root prefix. Apart from GetRoot, the
 * interface methods turn the caller's relative name into a full one with FullName and pass it to
 * mTable, which holds the values, locks and observers; a branch itself stores just its root and
 * the mDefault flag. The flag goes along when a value or type is read or a value is set. Complex
 * values are stored as plain strings and converted here. Branches share ownership of the table, so
 * it lives at least as long as they do.
 */
#include "nsPrefBranch.h"

#include "nsILocalFile.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsString.h"

#define OV_LOG_MODULE "prefs"

NS_IMPL_ISUPPORTS(nsPrefBranch, nsIPrefBranchInternal, nsIPrefBranch2, nsIPrefBranch, nsISupportsWeakReference)

nsPrefBranch::nsPrefBranch(std::shared_ptr<nsPrefTable> aTable, const char* aRoot, bool aDefault)
    : mTable(std::move(aTable)), mRoot(aRoot ? aRoot : ""), mDefault(aDefault) {}

// Plain concatenation with no dot added: root "network." and name "proxy" give "network.proxy", so
// the root must bring its own trailing dot. An empty name yields the bare root, which is how the
// prefix methods address the whole branch. A null name fails before aFull is changed.
nsresult nsPrefBranch::FullName(const char* aName, std::string& aFull) const {
  NS_ENSURE_ARG_POINTER(aName);
  aFull = mRoot + aName;
  return NS_OK;
}

// The caller gets its own copy of the root and frees it with nsMemory.
NS_IMETHODIMP nsPrefBranch::GetRoot(char** aRoot) {
  NS_ENSURE_ARG_POINTER(aRoot);
  *aRoot = ToNewCString(nsCString(mRoot));
  return *aRoot ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// Succeeds for whatever the table answers, so an unknown name is not reported through the return
// code here.
NS_IMETHODIMP nsPrefBranch::GetPrefType(const char* aPrefName, PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = mTable->GetType(name, mDefault);
  return NS_OK;
}

// aResult is written only on success, so a caller can preset it with a fallback and ignore the
// error.
NS_IMETHODIMP nsPrefBranch::GetBoolPref(const char* aPrefName, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsPrefValue v;
  rv = mTable->Get(name, mDefault, nsPrefValue::eBool, v);
  if (NS_FAILED(rv)) return rv;  // missing or mistyped: the caller's default applies
  *aResult = v.b ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsPrefBranch::SetBoolPref(const char* aPrefName, PRBool aValue) {
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  // PRBool is an integer type, so a value other than PR_FALSE counts as true.
  return mTable->Set(name, mDefault, nsPrefValue::Bool(aValue != PR_FALSE));
}

// Unlike the bool and int getters, this clears the result first, so that a caller who frees it
// after a failure does not free a stale pointer. On success the caller owns the copy.
NS_IMETHODIMP nsPrefBranch::GetCharPref(const char* aPrefName, char** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsPrefValue v;
  rv = mTable->Get(name, mDefault, nsPrefValue::eString, v);
  if (NS_FAILED(rv)) return rv;
  *aResult = ToNewCString(nsCString(v.str));
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// Null is refused rather than taken as a wish to clear the preference; ClearUserPref does that.
NS_IMETHODIMP nsPrefBranch::SetCharPref(const char* aPrefName, const char* aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  return mTable->Set(name, mDefault, nsPrefValue::String(aValue));
}

// As in GetBoolPref, aResult keeps its old content when the preference is missing or of another
// type.
NS_IMETHODIMP nsPrefBranch::GetIntPref(const char* aPrefName, PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsPrefValue v;
  rv = mTable->Get(name, mDefault, nsPrefValue::eInt, v);
  if (NS_FAILED(rv)) return rv;
  *aResult = v.i;
  return NS_OK;
}

NS_IMETHODIMP nsPrefBranch::SetIntPref(const char* aPrefName, PRInt32 aValue) {
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  return mTable->Set(name, mDefault, nsPrefValue::Int(aValue));
}

// Reads a string preference as a file or as a Unicode string. The type is checked before the table
// is asked, so an unsupported one gives NS_NOINTERFACE even if the preference does not exist.
NS_IMETHODIMP nsPrefBranch::GetComplexValue(const char* aPrefName, REFNSIID aType, void** aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  *aValue = nullptr;
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  bool file = aType.Equals(NS_GET_IID(nsILocalFile)) || aType.Equals(NS_GET_IID(nsIFile));
  bool text = aType.Equals(NS_GET_IID(nsISupportsString));
  if (!file && !text) return NS_NOINTERFACE;
  nsPrefValue v;
  rv = mTable->Get(name, mDefault, nsPrefValue::eString, v);
  if (NS_FAILED(rv)) return rv;
  if (file) {
    nsCOMPtr<nsILocalFile> local;
    rv = NS_NewNativeLocalFile(nsCString(v.str), PR_TRUE, getter_AddRefs(local));
    if (NS_FAILED(rv)) return rv;  // not an absolute path
    // Hands out exactly the interface asked for, with a reference the caller must release; the one
    // held by local goes away on return.
    return local->QueryInterface(aType, aValue);
  }
  nsCOMPtr<nsISupportsString> boxed;
  // The table holds UTF-8, while nsISupportsString carries UTF-16.
  rv = NS_NewSupportsString(NS_ConvertUTF8toUTF16(nsCString(v.str)), getter_AddRefs(boxed));
  NS_ENSURE_SUCCESS(rv, rv);
  return boxed->QueryInterface(aType, aValue);
}

// Counterpart of GetComplexValue. The result is an ordinary string preference, so GetCharPref
// reads it back as a native path or UTF-8 text. An object that does not match aType gives
// NS_ERROR_INVALID_ARG, and the table is left unchanged.
NS_IMETHODIMP nsPrefBranch::SetComplexValue(const char* aPrefName, REFNSIID aType, nsISupports* aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString stored;
  if (aType.Equals(NS_GET_IID(nsILocalFile)) || aType.Equals(NS_GET_IID(nsIFile))) {
    // nsIFile is enough for both file types, as just the path is stored.
    nsCOMPtr<nsIFile> file = do_QueryInterface(aValue, &rv);
    NS_ENSURE_SUCCESS(rv, NS_ERROR_INVALID_ARG);
    rv = file->GetNativePath(stored);
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (aType.Equals(NS_GET_IID(nsISupportsString))) {
    nsCOMPtr<nsISupportsString> boxed = do_QueryInterface(aValue, &rv);
    NS_ENSURE_SUCCESS(rv, NS_ERROR_INVALID_ARG);
    nsString data;
    rv = boxed->GetData(data);
    NS_ENSURE_SUCCESS(rv, rv);
    CopyUTF16toUTF8(data, stored);
  } else {
    return NS_NOINTERFACE;
  }
  return mTable->Set(name, mDefault, nsPrefValue::String(stored.View()));
}

// mDefault plays no part: a default branch clears the user value too.
NS_IMETHODIMP nsPrefBranch::ClearUserPref(const char* aPrefName) {
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  return mTable->ClearUser(name);
}

// The lock is kept in the shared table under the full name, so it also holds for other branches
// that reach the same preference. UnlockPref makes the same call with false.
NS_IMETHODIMP nsPrefBranch::LockPref(const char* aPrefName) {
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  return mTable->SetLocked(name, true);
}

NS_IMETHODIMP nsPrefBranch::PrefHasUserValue(const char* aPrefName, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = mTable->HasUserValue(name) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsPrefBranch::PrefIsLocked(const char* aPrefName, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = mTable->IsLocked(name) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsPrefBranch::UnlockPref(const char* aPrefName) {
  std::string name;
  nsresult rv = FullName(aPrefName, name);
  NS_ENSURE_SUCCESS(rv, rv);
  return mTable->SetLocked(name, false);
}

// An empty aStartingAt passes the bare root, and thus means the whole branch.
NS_IMETHODIMP nsPrefBranch::DeleteBranch(const char* aStartingAt) {
  std::string name;
  nsresult rv = FullName(aStartingAt, name);
  NS_ENSURE_SUCCESS(rv, rv);
  mTable->DeleteBranch(name);
  return NS_OK;
}

// The names come back without the root but with aStartingAt: for root "a." and start "b.", "a.b.c"
// is returned as "b.c", which this branch's other methods accept as it is. The caller frees the
// strings and the array. The outputs are set at the very end, so a failure leaves 0 and null.
NS_IMETHODIMP nsPrefBranch::GetChildList(const char* aStartingAt, PRUint32* aCount, char*** aChildArray) {
  NS_ENSURE_ARG_POINTER(aCount);
  NS_ENSURE_ARG_POINTER(aChildArray);
  *aCount = 0;
  *aChildArray = nullptr;
  std::string prefix;
  nsresult rv = FullName(aStartingAt, prefix);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<std::string> names = mTable->Names(prefix);
  char** array = static_cast<char**>(nsMemory::Alloc(sizeof(char*) * names.size()));
  if (!array) return NS_ERROR_OUT_OF_MEMORY;
  for (size_t i = 0; i < names.size(); ++i) {
    array[i] = ToNewCString(nsCString(names[i].substr(mRoot.size())));
    if (!array[i]) {
      // Frees the i strings made so far and then the array: a failure at index 2 releases entries
      // 0 and 1.
      NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(i, array);
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  *aCount = PRUint32(names.size());
  *aChildArray = array;
  return NS_OK;
}

NS_IMETHODIMP nsPrefBranch::ResetBranch(const char* aStartingAt) {
  std::string prefix;
  nsresult rv = FullName(aStartingAt, prefix);
  NS_ENSURE_SUCCESS(rv, rv);
  mTable->ResetBranch(prefix);
  return NS_OK;
}

// The table gets this branch along with prefix and observer. RemoveObserver passes the same three,
// so remove an observer through the branch and with the domain used to add it. A null domain is
// refused; an empty one stands for the root.
NS_IMETHODIMP nsPrefBranch::AddObserver(const char* aDomain, nsIObserver* aObserver, PRBool aHoldWeak) {
  NS_ENSURE_ARG_POINTER(aObserver);
  std::string prefix;
  nsresult rv = FullName(aDomain, prefix);
  NS_ENSURE_SUCCESS(rv, rv);
  return mTable->AddObserver(prefix, aObserver, aHoldWeak != PR_FALSE, this);
}

NS_IMETHODIMP nsPrefBranch::RemoveObserver(const char* aDomain, nsIObserver* aObserver) {
  NS_ENSURE_ARG_POINTER(aObserver);
  std::string prefix;
  nsresult rv = FullName(aDomain, prefix);
  NS_ENSURE_SUCCESS(rv, rv);
  return mTable->RemoveObserver(prefix, aObserver, this);
}
