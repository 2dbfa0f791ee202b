/*
 * Turns a path on disk into resources, either at once for a single file or step by step for a
 * folder. ImportAsync only prepares a folder import; a runner then calls ProcessInit, alternates
 * GetLoopCondition with ProcessLoop, and ends with ProcessFinish. The walk keeps its place in a
 * stack of levels, the deepest folder last: ProcessLoop takes one entry from the top level and
 * pushes a level for a folder, while GetLoopCondition fills the lists of finished levels and pops
 * them. Both ways share the optional target, which is asked for a known resource before a new one
 * is made and is told when the import ends.
 */
#include "file/src/ovFileImporter.h"

#include <sys/stat.h>

#include <new>
#include <string>

#include "core/src/ovMIMEService.h"
#include "file/src/ovFileCreationContext.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsEnumeratorUtils.h"
#include "nsILocalFile.h"
#include "nsIStringBundle.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseDataSource.h"
#include "ovIFileCounter.h"
#include "ovILogService.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceList.h"
#include "ovModuleServices.h"

#define OV_LOG_MODULE "file"
#include "ovLog.h"

namespace {

// Counting stops past this many files: the total only caps the progress.
constexpr PRUint32 kCountLimit = 300;

// The walk enters kFolder, skips kSpecial and treats kFile and kUnknown as files. kUnknown is
// looked at a second time in CreateFileResource, because ProcessLoop passes aKnownFile as true for
// kFile alone.
enum class EntryKind { kFolder, kFile, kSpecial, kUnknown };

// What stat (following links) says the path is; a path that cannot be
// read is left to the file's creation, which reports it.
EntryKind KindOf(nsIFile* aFile, dev_t& aDevice, ino_t& aInode) {
  nsCString path;
  if (NS_FAILED(aFile->GetNativePath(path))) return EntryKind::kUnknown;
  struct stat info;
  // For a link, device and inode are those of what it points to, which is what lets OnTheWalk
  // recognise a link back up. A dangling link fails here and becomes kUnknown. The two out values
  // are set only on success, so callers start them at 0.
  if (stat(path.get(), &info) != 0) return EntryKind::kUnknown;
  aDevice = info.st_dev;
  aInode = info.st_ino;
  if (S_ISDIR(info.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(info.st_mode)) return EntryKind::kFile;
  return EntryKind::kSpecial;
}

std::string PathOf(nsIFile* aFile) {
  nsCString path;
  if (aFile) aFile->GetNativePath(path);
  return std::string(path.get(), path.Length());
}

}  // namespace

NS_IMPL_ISUPPORTS(ovFileImporter, ovIFileImporter, ovIBackgroundProcessControl, ovIBackgroundProcess)

ovFileImporter::ovFileImporter() = default;
ovFileImporter::~ovFileImporter() = default;

// Both Import and ImportAsync call this, so the services are fetched anew for each import. The
// creation methods and AddItemOnce rely on it having succeeded.
nsresult ovFileImporter::Init() {
  nsresult rv;
  mDataSource = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mDescManager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mFactory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mMIMEService = do_GetService(OV_MIMESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovFileImporter::TypeForMIMEType(const nsACString& aMIMEType, nsACString& aType) {
  const nsCString type(aMIMEType);
  // Five bytes tell the types apart, compared with case. "image/png" gives "image", and
  // "text/plain" gives "text/" with its slash, as "text" has only four letters. A bare "text"
  // therefore ends as "File", as does "application/pdf", whose head is "appli".
  const std::string head(type.get(), type.Length() < 5 ? type.Length() : 5);
  if (head == "image") {
    aType.AssignLiteral("Image");
  } else if (head == "video") {
    aType.AssignLiteral("Video");
  } else if (head == "audio") {
    aType.AssignLiteral("Audio");
  } else if (head == "text/") {
    aType.AssignLiteral("Text");
  } else {
    aType.AssignLiteral("File");
  }
  return NS_OK;
}

// ---- control, forwarded to the runner of the current folder import ----

OV_IMPL_OVIBACKGROUNDPROCESSCONTROL_FORWARD(ovFileImporter, mRunner, NS_ERROR_NULL_POINTER)

NS_IMETHODIMP ovFileImporter::GetTarget(ovIFileImportTarget** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  mTarget.CopyTo(aResult);
  return NS_OK;
}

// Null is allowed: nothing is then looked up or handed over. The target is read again at each
// step, so it must be set before an import starts and left alone until it ends.
NS_IMETHODIMP ovFileImporter::SetTarget(ovIFileImportTarget* aTarget) {
  mTarget = aTarget;
  return NS_OK;
}

NS_IMETHODIMP ovFileImporter::ImportAsync(const nsACString& aPath, nsISupports* aParentList) {
  nsresult rv;
  nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mRunner = runner;
  // Levels a cancelled import left behind belong to no list of this one.
  mLevels.clear();
  // Dropped before the new path is checked, so a refused path does not leave an earlier root
  // waiting to be walked.
  mPendingRoot = nullptr;
  nsCOMPtr<nsILocalFile> root;
  rv = NS_NewLocalFile(NS_ConvertUTF8toUTF16(aPath), PR_TRUE, getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool isDirectory = PR_FALSE;
  // A path that cannot be examined, such as a missing one, counts as no folder and is refused
  // below.
  if (NS_FAILED(root->IsDirectory(&isDirectory))) isDirectory = PR_FALSE;
  NS_ENSURE_TRUE_LOGGED(isDirectory, "isDirectory", NS_ERROR_FILE_NOT_DIRECTORY);
  // The runner holds its process until the run finishes: a runner left
  // with nothing to walk must not keep this importer alive.
  rv = runner->SetProcess(this, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  mPendingRoot = root;
  if (aParentList) {
    nsCOMPtr<ovIResource> parent = do_QueryInterface(aParentList, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // The caller's list becomes the bottom level, without entries of its own. The root folder's
    // list is collected in it by AddToParent, and it is filled last, when the walk has unwound.
    Level level;
    level.mList = parent;
    mLevels.push_back(std::move(level));
  }
  // ProcessLoop takes the first resource it gets as the result, so one from an earlier import must
  // be gone by then.
  mResult = nullptr;
  rv = Init();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovFileImporter::Import(const nsACString& aPath, nsISupports* aParentList, nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv = Init();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  if (mTarget) {
    rv = mTarget->FindResource(aPath, getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!resource) {
    nsCOMPtr<nsILocalFile> file;
    rv = NS_NewLocalFile(NS_ConvertUTF8toUTF16(aPath), PR_TRUE, getter_AddRefs(file));
    NS_ENSURE_SUCCESS(rv, rv);
    // Success can come with a null resource: a file that could not be made has been reported
    // already. Import then returns NS_OK with a null result, and callers have to test for it.
    rv = CreateFileResource(file, getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
    if (resource && mTarget) {
      rv = mTarget->AddResource(resource);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  if (resource && aParentList) {
    nsCOMPtr<ovIResource> parent = do_QueryInterface(aParentList, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = AddItemOnce(parent, resource);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (resource) {
    *aResult = nsCOMPtr<nsISupports>(resource.get()).forget().take();
  }
  if (mTarget) {
    // Reached also when the resource was found rather than made, or when none was made, so the
    // target still learns that the import is over.
    rv = mTarget->Finish(NS_OK);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// ---- the process ----

NS_IMETHODIMP ovFileImporter::GetProgress(PRInt64* aTotal) {
  NS_ENSURE_ARG_POINTER(aTotal);
  *aTotal = mTotal;
  // Stays at its initial -1 until a first ProcessInit has set a total.
  return NS_OK;
}

NS_IMETHODIMP ovFileImporter::ProcessInit() {
  nsresult rv;
  PRBool isDirectory = PR_FALSE;
  if (mPendingRoot && NS_FAILED(mPendingRoot->IsDirectory(&isDirectory))) isDirectory = PR_FALSE;
  if (mPendingRoot && isDirectory) {
    nsCOMPtr<ovIFileCounter> counter = do_CreateInstance(OV_FILECOUNTER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool hasSubdirectory = PR_FALSE;
    PRUint32 count = 0;
    rv = counter->CountFiles(mPendingRoot, kCountLimit, PR_TRUE, &hasSubdirectory, &count);
    NS_ENSURE_SUCCESS(rv, rv);
    // mPendingRoot stays set here: the first ProcessLoop step takes the root folder itself as its
    // item.
    mTotal = PRInt64(count);
    return NS_OK;
  }
  // The root stopped being a folder since ImportAsync: it is imported as a
  // single file, into the caller's list when there is one, else into a
  // holder that keeps it as the result only.
  NS_ENSURE_TRUE_LOGGED(mPendingRoot, "mPendingRoot", NS_ERROR_UNEXPECTED);
  if (mLevels.empty()) mLevels.emplace_back();
  // Wrapping the file in an enumerator lets ProcessLoop take it like any folder entry. With a
  // caller's list, that level gains its entries here and the file is collected for that list.
  rv = NS_NewSingletonEnumerator(getter_AddRefs(mLevels.back().mEntries), mPendingRoot);
  NS_ENSURE_SUCCESS(rv, rv);
  // The enumerator now holds the file; left pending as well, it would be imported twice.
  mPendingRoot = nullptr;
  mTotal = 1;
  return NS_OK;
}

nsresult ovFileImporter::AddItemOnce(ovIResource* aList, ovIResource* aItem) {
  nsresult rv;
  nsCOMPtr<ovIResourceList> list = do_QueryInterface(aList, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A list found stored on a re-import holds most of its items already;
  // a list made by this import holds none.
  PRBool stored = PR_FALSE;
  rv = mDataSource->IsPersisted(aList, &stored);
  NS_ENSURE_SUCCESS(rv, rv);
  // A list not yet stored skips the lookup, so a duplicate given to such a list is not caught
  // here.
  if (stored) {
    nsCString id;
    rv = aItem->GetId(id);
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool held = PR_FALSE;
    rv = mDataSource->ContainsValue(aList, NS_LITERAL_CSTRING("Item"), id, &held);
    NS_ENSURE_SUCCESS(rv, rv);
    if (held) return NS_OK;
  }
  rv = list->AddItem(aItem);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Runs once the level's entries are used up. Folders below it are complete by then, since the
// stack unwinds from the deepest. Within each group the walk's order is kept: entries a.txt, sub,
// b.txt are added as sub, a.txt, b.txt.
nsresult ovFileImporter::CompleteLevel(Level& aLevel) {
  if (!aLevel.mList) return NS_OK;  // a lone file's holder
  nsresult rv;
  nsCOMPtr<ovIResourceList> list = do_QueryInterface(aLevel.mList, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (auto* group : {&aLevel.mLists, &aLevel.mFiles}) {
    for (const nsCOMPtr<ovIResource>& item : *group) {
      rv = AddItemOnce(aLevel.mList, item);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}

// More than a test: it also closes finished levels, so it must run before each ProcessLoop, which
// expects the top level to have an entry left. One call can close several levels: when the last
// subfolder of the root is done and the root has no more entries, the subfolder, the root and the
// caller's list are completed in turn, and the answer is false.
NS_IMETHODIMP ovFileImporter::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  *aContinue = PR_FALSE;
  // Has to come before the loop over the levels: the caller's level has no entries, so it would be
  // completed and popped empty before the root was walked.
  if (mPendingRoot) {
    *aContinue = PR_TRUE;
    return NS_OK;
  }
  while (!mLevels.empty()) {
    Level& level = mLevels.back();
    if (level.mEntries) {
      PRBool more = PR_FALSE;
      nsresult rv = level.mEntries->HasMoreElements(&more);
      NS_ENSURE_SUCCESS(rv, rv);
      if (more) {
        *aContinue = PR_TRUE;
        return NS_OK;
      }
    }
    // Completed before the pop, because level refers to the element that pop_back destroys.
    nsresult rv = CompleteLevel(level);
    NS_ENSURE_SUCCESS(rv, rv);
    mLevels.pop_back();
  }
  return NS_OK;
}

// Compares with the folders still open, not with those already finished. In /a/b, a link to /a
// matches the open level of /a and is skipped. Two links in /a to the same outside folder are both
// walked, as the first one's level is popped before the second is reached. Levels that are no
// folder have 0 for device and inode and are passed over.
bool ovFileImporter::OnTheWalk(dev_t aDevice, ino_t aInode) const {
  for (const Level& level : mLevels) {
    if (level.mIsFolder && level.mDevice == aDevice && level.mInode == aInode) return true;
  }
  return false;
}

// Collects the resource in the top level; CompleteLevel adds it to the list later. With no level
// open, as for a root folder imported without a caller's list, there is no parent and nothing
// happens.
void ovFileImporter::AddToParent(ovIResource* aResource) {
  if (mLevels.empty() || !aResource) return;
  Level& level = mLevels.back();
  nsCOMPtr<ovIResourceList> list = do_QueryInterface(aResource);
  if (list) {
    level.mLists.emplace_back(aResource);
  } else {
    level.mFiles.emplace_back(aResource);
  }
}

// Handles one entry per call. NS_OK with a null item means the entry was skipped and the walk goes
// on.
NS_IMETHODIMP ovFileImporter::ProcessLoop(nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = nullptr;
  nsresult rv;
  nsCOMPtr<nsIFile> file;
  if (mPendingRoot) {
    // The swap also leaves mPendingRoot null, so the next step reads from the levels.
    file.swap(mPendingRoot);
  } else {
    NS_ENSURE_TRUE_LOGGED(!mLevels.empty(), "!mLevels.IsEmpty()", NS_ERROR_UNEXPECTED);
    Level& level = mLevels.back();
    NS_ENSURE_TRUE_LOGGED(level.mEntries, "entries", NS_ERROR_UNEXPECTED);
    nsCOMPtr<nsISupports> next;
    rv = level.mEntries->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    file = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  dev_t device = 0;
  ino_t inode = 0;
  const EntryKind kind = KindOf(file, device, inode);
  if (kind == EntryKind::kSpecial) {
    // Opening a FIFO would block the walk; devices and sockets hold no file.
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Skipping %s: neither a file nor a folder", PathOf(file).c_str());
    return NS_OK;
  }
  if (kind == EntryKind::kFolder && OnTheWalk(device, inode)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Skipping %s: it leads back into a folder being imported",
                   PathOf(file).c_str());
    return NS_OK;
  }
  nsString path;
  rv = file->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  if (mTarget) {
    // A folder found here is still walked below, so entries new since the last import reach its
    // list.
    rv = mTarget->FindResource(NS_ConvertUTF16toUTF8(path), getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (kind == EntryKind::kFolder) {
    if (!resource) {
      rv = CreateListResource(file, getter_AddRefs(resource));
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // Must come before the folder's own level is pushed, or the list would be collected as an item
    // of itself.
    AddToParent(resource);
    Level level;
    level.mList = resource;
    rv = file->GetDirectoryEntries(getter_AddRefs(level.mEntries));
    NS_ENSURE_SUCCESS(rv, rv);
    level.mIsFolder = true;
    level.mDevice = device;
    level.mInode = inode;
    // Pushing can move the stack's elements, so no reference to a level may be held across this
    // line; the one taken above ends with its block.
    mLevels.push_back(std::move(level));
  } else {
    if (!resource) {
      // Looked at above: a regular file needs no second look.
      rv = CreateFileResource(file, getter_AddRefs(resource), kind == EntryKind::kFile);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!resource) return NS_OK;  // reported and skipped
    }
    AddToParent(resource);
  }
  if (mTarget) {
    // Found resources are handed over too, whereas Import hands over only those it has made.
    rv = mTarget->AddResource(resource);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The root is the first step, so for a folder import this is the root's list.
  if (!mResult) mResult = resource;
  *aItem = nsCOMPtr<nsISupports>(resource.get()).forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovFileImporter::ProcessFinish(nsresult aCondition, nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = nullptr;
  if (mTarget) {
    // With a target, the run's outcome goes to it and its answer decides; without one, a failed
    // run returns its own error.
    nsresult rv = mTarget->Finish(aCondition);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    NS_ENSURE_SUCCESS(aCondition, aCondition);
  }
  // Empty when no step gave a resource, for example when a lone file was reported and skipped.
  NS_ENSURE_TRUE_LOGGED(mResult, "mResult", NS_ERROR_UNEXPECTED);
  *aItem = nsCOMPtr<nsISupports>(mResult.get()).forget().take();
  return NS_OK;
}

// ---- making resources ----

nsresult ovFileImporter::CreateFileResource(nsIFile* aFile, ovIResource** aResult, bool aKnownFile) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE_LOGGED(mFactory, "mFactory", NS_ERROR_FAILURE);
  NS_ENSURE_TRUE_LOGGED(mMIMEService, "mMIMEService", NS_ERROR_FAILURE);
  NS_ENSURE_TRUE_LOGGED(mDescManager, "mDescManager", NS_ERROR_FAILURE);
  const std::string path = PathOf(aFile);
  nsresult rv = NS_OK;
  dev_t device = 0;
  ino_t inode = 0;
  // Comes before the MIME lookup and the creation, since either may read the file.
  if (!aKnownFile && KindOf(aFile, device, inode) == EntryKind::kSpecial) {
    // Reading a FIFO would block the caller; nothing to share in a device.
    rv = NS_ERROR_FILE_NOT_FOUND;
    return ReportNotCreated(path, rv);
  }
  nsCString mimeType;
  nsCString type;
  rv = mMIMEService->GetTypeFromFile(aFile, mimeType);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to get MIME type for file %s, result 0x%08x", path.c_str(),
                   unsigned(rv));
    // An unknown MIME type does not stop the import: the file goes on as a plain "File" with an
    // empty MIME type.
    mimeType.Truncate();
    type.AssignLiteral("File");
  } else {
    TypeForMIMEType(mimeType, type);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Using \"%s\" resource type for file %s", type.get(), path.c_str());
  nsCOMPtr<ovIResourceDesc> desc;
  rv = mDescManager->GetDescription(type, getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  // A target that stores the whole import takes the caches' local
  // information too: written in the import's transaction, not one each.
  nsCOMPtr<ovIFileImportStore> store = do_QueryInterface(mTarget);
  nsRefPtr<ovFileCreationContext> context = new (std::nothrow) ovFileCreationContext(desc, aFile, mimeType, store != nullptr);
  NS_ENSURE_TRUE_LOGGED(context, "context", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<ovIResource> resource;
  rv = mFactory->CreateResourceInContext(static_cast<ovIFileCreationContext*>(context.get()),
                                         getter_AddRefs(resource));
  if (NS_SUCCEEDED(rv) && resource) {
    // A file that could not be made leaves no record behind.
    for (const nsCOMPtr<ovIResource>& record : context->TakeLocalInfo()) {
      // A context that does not collect keeps nothing, so this body runs only when store is set.
      // The records reach the store before the callers hand the file's resource to the target.
      rv = store->AddRecord(record);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    *aResult = resource.forget().take();
    return NS_OK;
  }
  // Also reached when the factory succeeded but gave no resource; the log then shows a success
  // code.
  return ReportNotCreated(path, rv);
}

// aResult goes to the log alone. Returning NS_OK is what lets ProcessLoop carry on with the next
// entry.
nsresult ovFileImporter::ReportNotCreated(const std::string& aPath, nsresult aResult) {
  const std::string& path = aPath;
  const nsresult rv = aResult;
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to create a resource for file %s, result 0x%08x", path.c_str(),
                 unsigned(rv));
  // The user hears of it; the walk goes on without the file.
  nsresult rv2;
  nsCOMPtr<ovILogService> log = do_GetService(OV_LOGSERVICE_CONTRACTID, &rv2);
  NS_ENSURE_SUCCESS(rv2, rv2);
  nsString message;
  nsIStringBundle* bundle = OV_GetFileBundle();
  const NS_ConvertUTF8toUTF16 widePath(path.c_str());
  const PRUnichar* params[] = {widePath.get()};
  PRUnichar* text = nullptr;
  if (bundle && NS_SUCCEEDED(bundle->FormatStringFromName(u"ImportFailed", params, 1, &text)) && text) {
    // Adopt takes over the buffer the bundle allocated, so it is not freed here.
    message.Adopt(text);
  } else {
    // Without a bundle or its text, the user is shown the bare path.
    message = widePath;
  }
  rv2 = log->Broadcast(2, message, __FILE__, __LINE__);
  NS_ENSURE_SUCCESS(rv2, rv2);
  return NS_OK;
}

nsresult ovFileImporter::CreateListResource(nsIFile* aFolder, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE_LOGGED(mFactory, "mFactory", NS_ERROR_FAILURE);
  NS_ENSURE_TRUE_LOGGED(mDescManager, "mDescManager", NS_ERROR_FAILURE);
  nsCOMPtr<ovIResourceDesc> desc;
  nsresult rv = mDescManager->GetDescription(NS_LITERAL_CSTRING("FileList"), getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceCreationContext> context =
      new (std::nothrow) ovFileCreationContext(desc, aFolder, EmptyCString());
  NS_ENSURE_TRUE_LOGGED(context, "context", NS_ERROR_OUT_OF_MEMORY);
  // Unlike a file's, a folder's failure is returned to the walk: without a list, the folder's
  // entries would have nowhere to go. The context is left at its default of not collecting.
  rv = mFactory->CreateResourceInContext(context, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
