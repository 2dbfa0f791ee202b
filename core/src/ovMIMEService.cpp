/*
 * Answers MIME type lookups from two in-memory maps filled from a text table. Observe leads to
 * Load, which opens the stream, and ReadTable stores the rows. The file and URI lookups reduce
 * their argument to an extension and end in GetTypeFromExtension; GetPrimaryExtension goes the
 * other way through the second map and checks each candidate against the first. Both maps and
 * mBuilt are guarded by mLock, taken afresh for each row, so a lookup during a load may see part
 * of the table. The static registration hooks touch no instance.
 */
#include "core/src/ovMIMEService.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/src/ovLocks.h"
#include "core/src/ovFileHelper.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIComponentManager.h"
#include "nsIComponentRegistrar.h"
#include "nsIFile.h"
#include "nsIFileInputStream.h"
#include "nsIServiceManager.h"
#include "nsIURL.h"
#include "nsReadLine.h"
#include "nsString.h"
#include "ovILocation.h"
#include "ovLog.h"

// The service returns its errors rather than logging them; only the
// registration hooks log.
#define OV_LOG_MODULE "mimeservice"

namespace {

// Serves both as the category to register under and as the topic that Observe compares with.
const char kCategory[] = "app-startup";
const char kEntry[] = "ovMIMEService";
const char kEntryValue[] = "service," OV_MIMESERVICE_CONTRACTID;
// ReadTable steps over this with a literal 2, so its length and that number must change together.
const char kSeparator[] = ", ";

nsresult GetCategoryManager(nsIComponentManager* aCompMgr, nsICategoryManager** aResult) {
  NS_ENSURE_ARG_POINTER(aCompMgr);
  nsresult rv;
  nsCOMPtr<nsIServiceManager> services = do_QueryInterface(aCompMgr, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = services->GetServiceByContractID(NS_CATEGORYMANAGER_CONTRACTID, NS_GET_IID(nsICategoryManager),
                                        reinterpret_cast<void**>(aResult));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult AddStartupEntry(nsIComponentManager* aCompMgr) {
  nsCOMPtr<nsICategoryManager> categories;
  nsresult rv = GetCategoryManager(aCompMgr, getter_AddRefs(categories));
  NS_ENSURE_SUCCESS(rv, rv);
  // The two PR_TRUE flags make the entry persist across sessions and replace an earlier one of the
  // same name, so registering again is no error.
  rv = categories->AddCategoryEntry(kCategory, kEntry, kEntryValue, PR_TRUE, PR_TRUE, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult DeleteStartupEntry(nsIComponentManager* aCompMgr) {
  nsCOMPtr<nsICategoryManager> categories;
  nsresult rv = GetCategoryManager(aCompMgr, getter_AddRefs(categories));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = categories->DeleteCategoryEntry(kCategory, kEntry, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The platform's file channel asks "@mozilla.org/mime;1" for the content
// type of a file; that contract then names this row's class too, so both
// contracts reach the one service and its one table.
nsresult AddPlatformContract(nsIComponentManager* aCompMgr, const nsModuleComponentInfo* aInfo) {
  NS_ENSURE_ARG_POINTER(aInfo);
  nsresult rv;
  nsCOMPtr<nsIComponentRegistrar> registrar = do_QueryInterface(aCompMgr, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool taken = PR_FALSE;
  rv = registrar->IsContractIDRegistered(NS_MIMESERVICE_CONTRACTID, &taken);
  NS_ENSURE_SUCCESS(rv, rv);
  // A contract that is already taken counts as success: registration goes on and the present owner
  // is left in place.
  if (taken) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "%s is the host's; file channels keep using it",
                NS_MIMESERVICE_CONTRACTID);
    return NS_OK;
  }
  // With a null factory the registrar only maps the contract to the class ID, which keeps the
  // factory it was registered with.
  rv = registrar->RegisterFactory(aInfo->mCID, aInfo->mDescription, NS_MIMESERVICE_CONTRACTID, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Changes only the bytes A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
void ToLowerASCII(std::string& aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
}

}  // namespace

NS_IMPL_ISUPPORTS(ovMIMEService, nsIMIMEService, nsIObserver)

nsresult ovMIMEService::RegisterSelf(nsIComponentManager* aCompMgr, nsIFile*, const char*, const char*,
                                     const nsModuleComponentInfo* aInfo) {
  nsresult rv = AddStartupEntry(aCompMgr);
  if (NS_FAILED(rv)) return rv;
  return AddPlatformContract(aCompMgr, aInfo);
}

nsresult ovMIMEService::UnregisterSelf(nsIComponentManager* aCompMgr, nsIFile*, const char*,
                                       const nsModuleComponentInfo*) {
  // The platform contract goes with the row's class when the module removes it.
  return DeleteStartupEntry(aCompMgr);
}

NS_IMETHODIMP ovMIMEService::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (aTopic && strcmp(aTopic, kCategory) == 0) return Load();
  return NS_OK;
}

nsresult ovMIMEService::Load() {
  {
    // The inner scope must end before ReadTable runs, since that takes the same non-recursive
    // mutex. mBuilt is set before the file is opened: if the load then fails, lookups answer
    // NS_ERROR_NOT_AVAILABLE, no longer NS_ERROR_NOT_INITIALIZED.
    ovMutexLock lock(mLock);
    if (!mBuilt) {
      mTypes.reserve(500);
      mBuilt = true;
    }
  }
  nsresult rv;
  nsCOMPtr<ovILocation> location = do_CreateInstance(OV_LOCATION_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFile> file;
  rv = location->GetExtensionDirectory(getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  if (!file) return NS_ERROR_FILE_NOT_FOUND;
  rv = file->AppendNative(NS_LITERAL_CSTRING(OV_MIMETYPES_FILE));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFileInputStream> stream = do_CreateInstance(NS_LOCALFILEINPUTSTREAM_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  rv = stream->Init(file, PR_RDONLY, 0664, 0);
  if (NS_FAILED(rv)) return rv;
  rv = ReadTable(stream);
  // Closed whether or not the read succeeded; the caller gets the result of ReadTable, not that of
  // Close.
  stream->Close();
  return rv;
}

nsresult ovMIMEService::ReadTable(nsIInputStream* aStream) {
  if (!aStream) return NS_ERROR_NULL_POINTER;
  // Holds bytes read beyond the current line, so one buffer has to serve the whole stream.
  auto buffer = std::make_unique<nsLineBuffer>();
  nsCString line;
  for (;;) {
    PRBool more = PR_FALSE;
    nsresult rv = NS_ReadLine(aStream, buffer.get(), line, &more);
    if (NS_FAILED(rv)) return rv;
    // The reader hands out a last line without a line break with more
    // still true; only the empty line after the end comes with false. A
    // table whose editor dropped the final newline thus keeps its last row.
    if (!more) return NS_OK;
    PRInt32 split = line.Find(kSeparator);
    // For "jpg, image/jpeg" split is 3 and the length 15, so the type starts at 5. For "jpg, " 3 +
    // 2 reaches the length 5 and the line is skipped.
    if (split < 0 || PRUint32(split) + 2 >= line.Length()) continue;
    std::string extension(line.BeginReading(), PRUint32(split));
    std::string type(line.BeginReading() + split + 2, line.Length() - PRUint32(split) - 2);
    // Lookups fold the extension to lower case; so does the table, or a
    // row written "JPG" could never be found.
    ToLowerASCII(extension);
    // The folded copy is only a key; mTypes keeps the type in the spelling of the table, and
    // lookups return that.
    std::string typeKey = type;
    ToLowerASCII(typeKey);
    try {
      ovMutexLock lock(mLock);
      std::vector<std::string>& extensions = mExtensions[typeKey];
      // A second load reads the same rows again; without this check each extension would be listed
      // once more.
      bool listed = false;
      for (const std::string& known : extensions) listed = listed || known == extension;
      // A row such as ", text/plain" has an empty extension: it is stored in mTypes but never
      // offered as a primary extension.
      if (!listed && !extension.empty()) extensions.push_back(extension);
      // Comes last because it moves from both strings. A later row for the same extension
      // overwrites the type, while the list of the earlier type keeps the extension;
      // GetPrimaryExtension sorts that out.
      mTypes.insert_or_assign(std::move(extension), std::move(type));
    } catch (const std::bad_alloc&) {
      return NS_ERROR_UNEXPECTED;
    }
  }
}

NS_IMETHODIMP ovMIMEService::GetTypeFromExtension(const nsACString& aFileExt, nsACString& aResult) {
  std::string extension(aFileExt.BeginReading(), aFileExt.Length());
  ToLowerASCII(extension);
  ovMutexLock lock(mLock);
  if (!mBuilt) return NS_ERROR_NOT_INITIALIZED;
  auto found = mTypes.find(extension);
  if (found == mTypes.end()) return NS_ERROR_NOT_AVAILABLE;
  // Assigned while the lock is held, because a concurrent refill may overwrite the found string.
  aResult.Assign(found->second);
  return NS_OK;
}

NS_IMETHODIMP ovMIMEService::GetTypeFromFile(nsIFile* aFile, nsACString& aResult) {
  nsRefPtr<ovFileHelper> helper = new ovFileHelper();
  helper->SetFile(aFile);
  nsCString extension;
  nsresult rv = helper->GetExtension(extension);
  if (NS_FAILED(rv)) return rv;

  // Longest extension first: for "x.tar.gz" the row "tar.gz" before "gz".
  nsString leaf16;
  rv = aFile->GetLeafName(leaf16);
  if (NS_FAILED(rv)) return rv;
  NS_ConvertUTF16toUTF8 leaf(leaf16);
  // Start of the last extension: for "x.tar.gz" 8 - 2 = 6. The subtraction is unsigned and relies
  // on the extension being no longer than the leaf name.
  const PRUint32 lastStart = leaf.Length() - extension.Length();
  // Stops short of the last dot, which the final lookup covers. With lastStart 6, i runs from 0 to
  // 4: the dot at 1 tries "tar.gz", the one at 5 is left out. Writing i + 1 on the left avoids the
  // wrap that lastStart - 1 would give at 0.
  for (PRUint32 i = 0; i + 1 < lastStart; ++i) {
    if (leaf[i] != '.') continue;
    rv = GetTypeFromExtension(Substring(leaf, i + 1), aResult);
    // Only an unknown extension moves on to a shorter one; a hit or another error, such as a table
    // not yet built, ends the search.
    if (rv != NS_ERROR_NOT_AVAILABLE) return rv;
  }
  return GetTypeFromExtension(extension, aResult);
}

NS_IMETHODIMP ovMIMEService::GetFromTypeAndExtension(const nsACString&, const nsACString&, nsIMIMEInfo**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// By the extension of the URL's file name; a URI without one has no type.
NS_IMETHODIMP ovMIMEService::GetTypeFromURI(nsIURI* aURI, nsACString& aResult) {
  NS_ENSURE_ARG_POINTER(aURI);
  nsresult rv;
  nsCOMPtr<nsIURL> url = do_QueryInterface(aURI, &rv);
  if (NS_FAILED(rv) || !url) return NS_ERROR_NOT_AVAILABLE;
  nsCString extension;
  rv = url->GetFileExtension(extension);
  if (NS_FAILED(rv)) return rv;
  // Needed because the table can hold a row under the empty extension, which would otherwise give
  // its type to such URLs.
  if (extension.IsEmpty()) return NS_ERROR_NOT_AVAILABLE;
  return GetTypeFromExtension(extension, aResult);
}

NS_IMETHODIMP ovMIMEService::GetPrimaryExtension(const nsACString& aMIMEType, const nsACString&,
                                                 nsACString& aResult) {
  std::string type(aMIMEType.BeginReading(), aMIMEType.Length());
  ToLowerASCII(type);
  ovMutexLock lock(mLock);
  if (!mBuilt) return NS_ERROR_NOT_INITIALIZED;
  auto found = mExtensions.find(type);
  if (found == mExtensions.end()) return NS_ERROR_NOT_AVAILABLE;
  for (const std::string& extension : found->second) {
    auto row = mTypes.find(extension);
    // ReadTable lists an extension before it stores the row, so one whose insertion ran out of
    // memory may have no row here.
    if (row == mTypes.end()) continue;
    std::string rowType = row->second;
    ToLowerASCII(rowType);
    // After "htm, text/html" and a later "htm, text/plain", the list for text/html still names
    // htm, but its row now says text/plain, so it is passed over.
    if (rowType != type) continue;
    aResult.Assign(extension.c_str());
    return NS_OK;
  }
  return NS_ERROR_NOT_AVAILABLE;
}
