/*
 * Fills in a newly created picture resource. The base class deals with the file and hands it back,
 * the picture is loaded from it, and its size and thumbnail are stored on the resource. A picture
 * that does not load is logged and the creation still succeeds.
 */
#include "file/src/ovImageAdapter.h"

#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "ovIImage.h"
#include "ovIResource.h"
#include "ovLog.h"

#define OV_LOG_MODULE "file"

NS_IMETHODIMP ovImageAdapter::OnCreate(ovIResource* aResource, nsISupports* aContext) {
  nsCOMPtr<nsIFile> file;
  nsresult rv = BeginMediaCreate(aResource, aContext, file);
  NS_ENSURE_SUCCESS(rv, rv);
  // Success without a file means there is no picture to load.
  if (!file) return NS_OK;
  nsCOMPtr<ovIImage> image = do_CreateInstance(OV_IMAGE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (NS_FAILED(image->LoadFromFile(file))) {
    LogNotLoaded("image", file);
    return NS_OK;
  }
  PRUint32 height = 0;
  rv = image->GetHeight(&height);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 width = 0;
  rv = image->GetWidth(&width);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->SetInt64Property(NS_LITERAL_CSTRING("Height"), PRInt64(height));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->SetInt64Property(NS_LITERAL_CSTRING("Width"), PRInt64(width));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = StoreThumbnail(aResource, image, 96, 96);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
