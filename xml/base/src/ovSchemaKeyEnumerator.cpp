/*
 * Turns an enumerator of schema elements into one of their names, leaving position and end to the
 * wrapped enumerator.
 */
#include "xml/base/src/ovSchemaKeyEnumerator.h"

#include "nsISchema.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovSchemaKeyEnumerator, nsIUTF8StringEnumerator)

NS_IMETHODIMP ovSchemaKeyEnumerator::HasMore(PRBool* aResult) { return mElements->HasMoreElements(aResult); }

NS_IMETHODIMP ovSchemaKeyEnumerator::GetNext(nsACString& aResult) {
  nsCOMPtr<nsISupports> next;
  nsresult rv = mElements->GetNext(getter_AddRefs(next));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISchemaElement> element = do_QueryInterface(next, &rv);
  if (NS_FAILED(rv)) return rv;
  nsString name;
  rv = element->GetName(name);
  if (NS_FAILED(rv)) return rv;
  // Reached only when every step succeeded, so a failed call leaves aResult as it was.
  CopyUTF16toUTF8(name, aResult);
  return NS_OK;
}
