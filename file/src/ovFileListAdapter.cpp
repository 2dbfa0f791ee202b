/*
 * Fills in a new folder list from the folder named by its creation context, and hands its deletion
 * to a separately created List adapter. Both methods stop at the first failure and return it.
 */
#include "file/src/ovFileListAdapter.h"

#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "ovIResource.h"

NS_IMETHODIMP ovFileListAdapter::OnCreate(ovIResource* aResource, nsISupports* aContext) {
  if (!aResource) return NS_ERROR_INVALID_ARG;  // this adapter logs nothing
  nsresult rv;
  // The base adapter runs first, so the values written below replace what it may have set under
  // the same names.
  if (mBaseAdapter) {
    rv = mBaseAdapter->OnCreate(aResource, aContext);
    if (NS_FAILED(rv)) return rv;
  }
  nsCOMPtr<ovIFileCreationContext> context = do_QueryInterface(aContext);
  // A list made without a file context has no folder to describe and keeps just what the base
  // adapter did.
  if (!context) return NS_OK;
  nsCOMPtr<nsIFile> folder;
  rv = context->GetFile(getter_AddRefs(folder));
  if (NS_FAILED(rv)) return rv;
  nsString leaf;
  rv = folder->GetLeafName(leaf);
  if (NS_FAILED(rv)) return rv;
  rv = aResource->SetProperty(NS_LITERAL_CSTRING("Name"), NS_ConvertUTF16toUTF8(leaf));
  if (NS_FAILED(rv)) return rv;
  nsString path;
  rv = folder->GetPath(path);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIResource> metadata;
  rv = aResource->GetMetadata(getter_AddRefs(metadata));
  if (NS_FAILED(rv)) return rv;
  if (!metadata) return NS_ERROR_UNEXPECTED;
  return metadata->SetProperty(NS_LITERAL_CSTRING("SourceDirectory"), NS_ConvertUTF16toUTF8(path));
}

NS_IMETHODIMP ovFileListAdapter::Unpersist(ovIResource* aResource, PRBool aFlag) {
  nsresult rv;
  // A new adapter is made for each call, in place of the deletion inherited from ovFileAdapter.
  nsCOMPtr<ovIResourceAdapter> list = do_CreateInstance(OV_RESOURCEADAPTER_CONTRACTID_PREFIX "List", &rv);
  if (NS_FAILED(rv)) return rv;
  return list->Unpersist(aResource, aFlag);
}
