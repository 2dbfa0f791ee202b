/*
 * Supplies enumerators that own the list they walk, so changes to the source after creation do not
 * show. Each one is a vector plus an index that only moves forward; there is no way to rewind. The
 * factory functions at the end hand out a referenced object, and most of them funnel into the one
 * that takes a vector by move. An nsIArray is the exception, since it produces its own enumerator.
 */
#include "nsEnumeratorUtils.h"

#include "nsIArray.h"
#include "nsISupportsPrimitives.h"

#define OV_LOG_MODULE "components"

namespace {

// Walks its own vector of elements.
class nsSimpleArrayEnumerator final : public nsISimpleEnumerator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISIMPLEENUMERATOR

  explicit nsSimpleArrayEnumerator(std::vector<nsCOMPtr<nsISupports>>&& aElements)
      : mElements(std::move(aElements)) {}

 private:
  ~nsSimpleArrayEnumerator() override = default;
  std::vector<nsCOMPtr<nsISupports>> mElements;
  size_t mNext = 0;
};

NS_IMPL_ISUPPORTS(nsSimpleArrayEnumerator, nsISimpleEnumerator)

NS_IMETHODIMP nsSimpleArrayEnumerator::HasMoreElements(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mNext < mElements.size() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsSimpleArrayEnumerator::GetNext(nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Running past the end is an error, not a null result with success, so callers are expected to
  // ask HasMoreElements first.
  if (mNext >= mElements.size()) return NS_ERROR_FAILURE;
  return mElements[mNext++].CopyTo(aResult);
}

// Offers one list of strings through two interfaces, either as plain strings or boxed as
// nsISupportsCString objects.
class nsUTF8StringEnumerator final : public nsIUTF8StringEnumerator, public nsISimpleEnumerator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIUTF8STRINGENUMERATOR
  NS_DECL_NSISIMPLEENUMERATOR

  explicit nsUTF8StringEnumerator(std::vector<nsCString>&& aStrings) : mStrings(std::move(aStrings)) {}

 private:
  ~nsUTF8StringEnumerator() override = default;
  std::vector<nsCString> mStrings;
  // Shared by both interfaces: with "a" and "b", reading "a" as a string makes the next boxed
  // element "b".
  size_t mNext = 0;
};

NS_IMPL_ISUPPORTS(nsUTF8StringEnumerator, nsIUTF8StringEnumerator, nsISimpleEnumerator)

NS_IMETHODIMP nsUTF8StringEnumerator::HasMore(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mNext < mStrings.size() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsUTF8StringEnumerator::GetNext(nsACString& aResult) {
  if (mNext >= mStrings.size()) return NS_ERROR_FAILURE;
  aResult.Assign(mStrings[mNext++]);
  return NS_OK;
}

NS_IMETHODIMP nsUTF8StringEnumerator::HasMoreElements(PRBool* aResult) { return HasMore(aResult); }

NS_IMETHODIMP nsUTF8StringEnumerator::GetNext(nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (mNext >= mStrings.size()) return NS_ERROR_FAILURE;
  nsCOMPtr<nsISupportsCString> box;
  nsresult rv = NS_NewSupportsCString(mStrings[mNext], getter_AddRefs(box));
  NS_ENSURE_SUCCESS(rv, rv);
  // Advances only once the box exists, so a failed call can be repeated and yields the same
  // string. The reference held by box then passes to the caller.
  ++mNext;
  *aResult = box.forget().take();
  return NS_OK;
}

}  // namespace

nsresult NS_NewArrayEnumerator(nsISimpleEnumerator** aResult, std::vector<nsCOMPtr<nsISupports>>&& aElements) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = new nsSimpleArrayEnumerator(std::move(aElements));
  (*aResult)->AddRef();
  return NS_OK;
}

// Copies the vector, adding a reference to its elements, and leaves the caller's own list
// untouched.
nsresult NS_NewArrayEnumerator(nsISimpleEnumerator** aResult, const std::vector<nsCOMPtr<nsISupports>>& aElements) {
  return NS_NewArrayEnumerator(aResult, std::vector<nsCOMPtr<nsISupports>>(aElements));
}

nsresult NS_NewArrayEnumerator(nsISimpleEnumerator** aResult, nsIArray* aArray) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG_POINTER(aArray);
  // The array's own enumerator already walks a snapshot and skips dead
  // weak elements.
  return aArray->Enumerate(aResult);
}

nsresult NS_NewEmptyEnumerator(nsISimpleEnumerator** aResult) {
  return NS_NewArrayEnumerator(aResult, std::vector<nsCOMPtr<nsISupports>>());
}

nsresult NS_NewSingletonEnumerator(nsISimpleEnumerator** aResult, nsISupports* aElement) {
  std::vector<nsCOMPtr<nsISupports>> one;
  one.emplace_back(aElement);
  return NS_NewArrayEnumerator(aResult, std::move(one));
}

// Takes the strings by value: a caller that passes a temporary or moves its vector in pays for no
// copy.
nsresult NS_NewUTF8StringEnumerator(nsIUTF8StringEnumerator** aResult, std::vector<nsCString> aStrings) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = new nsUTF8StringEnumerator(std::move(aStrings));
  (*aResult)->AddRef();
  return NS_OK;
}
