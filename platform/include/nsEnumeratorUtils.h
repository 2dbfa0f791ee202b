// Small enumerators for platform code. Each walks its own copy of what it
// was given, so later changes of the source do not reach it; none is
// locked (one thread at a time).
#ifndef OV_PLATFORM_NSENUMERATORUTILS_H_
#define OV_PLATFORM_NSENUMERATORUTILS_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "nsIUTF8StringEnumerator.h"

class nsIArray;

// Enumerates nothing.
nsresult NS_NewEmptyEnumerator(nsISimpleEnumerator** aResult);
// Enumerates aElement once (a null element is enumerated as null).
nsresult NS_NewSingletonEnumerator(nsISimpleEnumerator** aResult, nsISupports* aElement);
// Over the elements of aArray as they are now.
nsresult NS_NewArrayEnumerator(nsISimpleEnumerator** aResult, nsIArray* aArray);
nsresult NS_NewArrayEnumerator(nsISimpleEnumerator** aResult,
                               const std::vector<nsCOMPtr<nsISupports>>& aElements);
nsresult NS_NewArrayEnumerator(nsISimpleEnumerator** aResult,
                               std::vector<nsCOMPtr<nsISupports>>&& aElements);
// Over copies of the strings; also answers nsISimpleEnumerator, whose
// elements are nsISupportsCString.
nsresult NS_NewUTF8StringEnumerator(nsIUTF8StringEnumerator** aResult,
                                    std::vector<nsCString> aStrings);

#endif  // OV_PLATFORM_NSENUMERATORUTILS_H_
