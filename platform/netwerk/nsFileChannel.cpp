/*
 * Opens a local file as a channel's content stream. Init must succeed first, as it takes the
 * nsIFile out of the URL; OpenContentStream then checks that file, opens it and fills in the
 * length and type that the base channel holds.
 */
#include "nsFileChannel.h"

#include "nsIFileInputStream.h"
#include "nsIFileURL.h"
#include "nsIMIMEService.h"
#include "nsServiceManagerUtils.h"

#define OV_LOG_MODULE "netwerk"

NS_IMETHODIMP nsFileChannel::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  NS_ENSURE_ARG_POINTER(aInstancePtr);
  nsISupports* found = FindBaseInterface(aIID);
  if (!found && aIID.Equals(NS_GET_IID(nsIFileChannel))) found = static_cast<nsIFileChannel*>(this);
  return ns_impl::FinishQuery(found, aInstancePtr);
}

nsresult nsFileChannel::Init(nsIURI* aURI) {
  NS_ENSURE_ARG_POINTER(aURI);
  nsresult rv;
  nsCOMPtr<nsIFileURL> url = do_QueryInterface(aURI, &rv);
  // A URI that is not an nsIFileURL is reported as malformed, not as a missing interface.
  if (NS_FAILED(rv)) return NS_ERROR_MALFORMED_URI;
  rv = url->GetFile(getter_AddRefs(mFile));
  if (NS_FAILED(rv)) return rv;
  mURI = aURI;
  mOriginalURI = aURI;
  return NS_OK;
}

NS_IMETHODIMP nsFileChannel::GetFile(nsIFile** aFile) {
  NS_ENSURE_ARG_POINTER(aFile);
  return mFile.CopyTo(aFile);
}

nsresult nsFileChannel::OpenContentStream(nsIInputStream** aStream) {
  NS_ENSURE_STATE(mFile);
  PRBool exists = PR_FALSE;
  if (NS_FAILED(mFile->Exists(&exists)) || !exists) return NS_ERROR_FILE_NOT_FOUND;
  PRBool isDirectory = PR_FALSE;
  if (NS_SUCCEEDED(mFile->IsDirectory(&isDirectory)) && isDirectory) return NS_ERROR_FILE_IS_DIRECTORY;
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv = NS_NewLocalFileInputStream(getter_AddRefs(stream), mFile);
  if (NS_FAILED(rv)) return rv;
  PRInt64 size = -1;
  // mContentLength is a PRInt32, so a file above 2147483647 bytes, or one whose size can't be
  // read, leaves it as it was; the stream still opens.
  if (NS_SUCCEEDED(mFile->GetFileSize(&size)) && size >= 0 && size <= 0x7fffffff)
    mContentLength = PRInt32(size);
  // A type that is already set wins over the lookup.
  if (mContentType.IsEmpty()) FindContentType();
  *aStream = stream.forget().take();
  return NS_OK;
}

// Asks the MIME service by file. A missing service, a failed lookup or an empty answer all end in
// the generic binary type, so the type isn't left empty.
void nsFileChannel::FindContentType() {
  if (mFile) {
    nsCOMPtr<nsIMIMEService> mime = do_GetService(NS_MIMESERVICE_CONTRACTID);
    nsCString type;
    if (mime && NS_SUCCEEDED(mime->GetTypeFromFile(mFile, type)) && !type.IsEmpty()) {
      SetContentType(type);
      return;
    }
  }
  mContentType.AssignLiteral("application/octet-stream");
}
