/*
 * Splits the leaf name of one file at its last dot and looks up its MIME type. InitWithPath or
 * SetFile has to come first, since the getters work from mFile and fail with NS_ERROR_UNEXPECTED
 * without it. Nothing is cached, so each call asks the file object anew.
 */
#include "core/src/ovFileHelper.h"

#include "core/src/ovMIMEService.h"
#include "nsComponentManagerUtils.h"
#include "nsEscape.h"
#include "nsILocalFile.h"
#include "nsIMIMEService.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "file"

NS_IMPL_ISUPPORTS(ovFileHelper, ovIFileHelper)

nsresult ovFileHelper::GetLeaf(nsACString& aLeaf, PRInt32* aLastDot) {
  NS_ENSURE_TRUE(mFile, NS_ERROR_UNEXPECTED);
  nsString leaf;
  nsresult rv = mFile->GetLeafName(leaf);
  NS_ENSURE_SUCCESS(rv, rv);
  CopyUTF16toUTF8(leaf, aLeaf);
  *aLastDot = aLeaf.RFindChar('.');
  return NS_OK;
}

NS_IMETHODIMP ovFileHelper::GetParentPath(nsACString& aPath) {
  NS_ENSURE_TRUE(mFile, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIFile> parent;
  nsresult rv = mFile->GetParent(getter_AddRefs(parent));
  NS_ENSURE_SUCCESS(rv, rv);
  // The root directory has no parent.
  NS_ENSURE_TRUE(parent, NS_ERROR_NOT_AVAILABLE);
  nsString path;
  rv = parent->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  CopyUTF16toUTF8(path, aPath);
  return NS_OK;
}

// "archive.tar.gz" gives "archive.tar", and ".profile" gives an empty name. Unescaping comes after
// the split, so "my%20song.mp3" gives "my song", while an escaped dot does not count as the start
// of an extension.
NS_IMETHODIMP ovFileHelper::GetBaseName(nsACString& aName) {
  nsCString leaf;
  PRInt32 dot = -1;
  nsresult rv = GetLeaf(leaf, &dot);
  if (NS_FAILED(rv)) return rv;
  nsCString base = dot < 0 ? leaf : Substring(leaf, 0, PRUint32(dot));
  // Names of downloaded files often keep the escapes of their URL.
  nsCString decoded;
  // False means that there was nothing to unescape, and the text is then taken from base.
  if (NS_UnescapeURL(base.BeginReading(), PRInt32(base.Length()), esc_SkipControl, decoded))
    aName.Assign(decoded);
  else
    aName.Assign(base);
  return NS_OK;
}

// The extension comes without its dot; a name without a dot, or one ending in it, gives an empty
// text and success.
NS_IMETHODIMP ovFileHelper::GetExtension(nsACString& aExtension) {
  nsCString leaf;
  PRInt32 dot = -1;
  nsresult rv = GetLeaf(leaf, &dot);
  if (NS_FAILED(rv)) return rv;
  if (dot < 0)
    aExtension.Truncate();
  else
    aExtension.Assign(Substring(leaf, PRUint32(dot) + 1));
  return NS_OK;
}

NS_IMETHODIMP ovFileHelper::GetMIMEType(nsACString& aType) {
  nsCString extension;
  // Ends the call early when no file is set, so the lookup below has one to work with.
  nsresult rv = GetExtension(extension);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIMIMEService> mime = do_GetService(OV_MIMESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // By file rather than by the last extension alone, so that the table's
  // multi-part extensions (tar.gz) are found.
  nsCString type;
  // A type that cannot be found is an empty text, not an error.
  if (NS_FAILED(mime->GetTypeFromFile(mFile, type))) type.Truncate();
  aType.Assign(type);
  return NS_OK;
}

NS_IMETHODIMP ovFileHelper::InitWithPath(const nsACString& aPath) {
  nsresult rv;
  nsCOMPtr<nsILocalFile> file = do_CreateInstance(NS_LOCAL_FILE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->InitWithPath(NS_ConvertUTF8toUTF16(aPath));
  NS_ENSURE_SUCCESS(rv, rv);
  // Reached only with a valid path, so a refused one leaves the former file in place.
  return SetFile(file);
}

// Keeps a reference, not a copy: later changes to the caller's file object show here. Null clears
// the file.
NS_IMETHODIMP ovFileHelper::SetFile(nsIFile* aFile) {
  mFile = aFile;
  return NS_OK;
}
