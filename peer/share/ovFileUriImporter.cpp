/*
 * Imports the file or folder behind a file URI as a background process. Import picks the worker:
 * the file importer itself for a folder, or a runner that steps this object's own one-item process
 * for a single file. Start, Pause, Resume and Cancel are handed to that worker, so Import must
 * succeed before them. The worker reports back here, and each report goes on to the registered
 * sinks with this object as its subject.
 */
#include "peer/share/ovFileUriImporter.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "nsIFileURL.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIResource.h"
#include "ovLog.h"

#define OV_LOG_MODULE "urishare"

NS_IMPL_ISUPPORTS(ovFileUriImporter, ovIUriImporter, ovIBackgroundProcessControl, ovIBackgroundProcessProgressSink,
                  ovIBackgroundProcess)

NS_IMETHODIMP ovFileUriImporter::Cancel(nsresult aResult) {
  if (!mImporter) return NS_ERROR_INVALID_POINTER;
  return mImporter->Cancel(aResult);
}

NS_IMETHODIMP ovFileUriImporter::Pause() {
  if (!mImporter) return NS_ERROR_INVALID_POINTER;
  return mImporter->Pause();
}

NS_IMETHODIMP ovFileUriImporter::Resume() {
  if (!mImporter) return NS_ERROR_INVALID_POINTER;
  return mImporter->Resume();
}

NS_IMETHODIMP ovFileUriImporter::Start(nsIEventQueue* aQueue) {
  NS_ENSURE_TRUE(mImporter, NS_ERROR_INVALID_POINTER);
  return mImporter->Start(aQueue);
}

NS_IMETHODIMP ovFileUriImporter::AddProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  NS_ENSURE_ARG_POINTER(aSink);
  try {
    // A sink added twice is held and told twice; RemoveProgressSink takes out one entry per call.
    mSinks.emplace_back(aSink);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovFileUriImporter::RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  for (auto it = mSinks.begin(); it != mSinks.end(); ++it) {
    if (*it == aSink) {
      mSinks.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}

// Answers null with NS_OK until an Import has succeeded.
NS_IMETHODIMP ovFileUriImporter::GetUri(nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mURI;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

NS_IMETHODIMP ovFileUriImporter::Import(nsIURI* uri) {
  NS_ENSURE_TRUE(uri, NS_ERROR_INVALID_POINTER);
  nsresult rv;
  // A URI that is not an nsIFileURL fails here. Members are set only after the last step that can
  // fail, so a failed Import leaves the earlier worker and URI in place.
  nsCOMPtr<nsIFileURL> url = do_QueryInterface(uri, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> file;
  rv = url->GetFile(getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString path;
  rv = file->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool folder = PR_FALSE;
  rv = file->IsDirectory(&folder);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileImporter> importer = do_CreateInstance("@ovelandi/database/file-importer;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (folder) {
    rv = importer->ImportAsync(path, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = importer->AddProgressSink(this);
    NS_ENSURE_SUCCESS(rv, rv);
    mImporter = importer;
  } else {
    // The file importer makes a single file at once on its caller's
    // thread: a runner of our own gives it the same steps as a folder.
    nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = runner->SetProcess(this, PR_FALSE);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = runner->AddProgressSink(this);
    NS_ENSURE_SUCCESS(rv, rv);
    mFileImporter = importer;
    mFilePath = path;
    mImporter = runner;
    mSingleFile = true;
  }
  mURI = uri;
  return NS_OK;
}

NS_IMETHODIMP ovFileUriImporter::OnBegin(nsISupports*, PRInt64 aTotal) {
  // The loop runs over a copy, so a sink may add or remove sinks while it is told. A failing sink
  // does not stop the others. The results are ORed: one failure makes the whole a failure, but two
  // can mix into a code neither gave, as 0x80004005 and 0x8007000E give 0x8007400F.
  std::vector<nsCOMPtr<ovIBackgroundProcessProgressSink>> sinks(mSinks);
  nsresult result = NS_OK;
  for (auto& sink : sinks) result = static_cast<nsresult>(result | sink->OnBegin(static_cast<ovIUriImporter*>(this), aTotal));
  return result;
}

NS_IMETHODIMP ovFileUriImporter::OnProgress(nsISupports*, nsISupports* aItem, PRInt64 aCurrent, PRInt64 aTotal) {
  std::vector<nsCOMPtr<ovIBackgroundProcessProgressSink>> sinks(mSinks);
  nsresult result = NS_OK;
  for (auto& sink : sinks)
    result = static_cast<nsresult>(result | sink->OnProgress(static_cast<ovIUriImporter*>(this), aItem, aCurrent, aTotal));
  return result;
}

NS_IMETHODIMP ovFileUriImporter::OnFinish(nsISupports*, nsISupports* aItem, nsresult aCondition) {
  // Held: a sink may drop its last reference to us while told.
  nsCOMPtr<ovIUriImporter> kungFuDeathGrip(this);
  std::vector<nsCOMPtr<ovIBackgroundProcessProgressSink>> sinks(mSinks);
  nsresult result = NS_OK;
  for (auto& sink : sinks)
    result = static_cast<nsresult>(result | sink->OnFinish(static_cast<ovIUriImporter*>(this), aItem, aCondition));
  // A folder's importer stays in mImporter after the end, while after a single file the control
  // calls answer NS_ERROR_INVALID_POINTER.
  if (mImporter) mImporter->RemoveProgressSink(this);
  // The single file's runner holds us as its process: let it go.
  if (mSingleFile) mImporter = nullptr;
  return result;
}

NS_IMETHODIMP ovFileUriImporter::GetProgress(PRInt64* aTotal) {
  NS_ENSURE_ARG_POINTER(aTotal);
  *aTotal = 1;
  return NS_OK;
}

// The whole import happens in this call; the loop afterwards only reports its result. On failure
// mFileResource stays null, which keeps the loop condition false.
NS_IMETHODIMP ovFileUriImporter::ProcessInit() {
  NS_ENSURE_TRUE(mFileImporter, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISupports> made;
  nsresult rv = mFileImporter->Import(mFilePath, nullptr, getter_AddRefs(made));
  NS_ENSURE_SUCCESS(rv, rv);
  mFileResource = do_QueryInterface(made);
  NS_ENSURE_TRUE(mFileResource, NS_ERROR_FAILURE);
  return NS_OK;
}

// True for one pass: ProcessInit sets the resource, then ProcessLoop sets mFileReported.
NS_IMETHODIMP ovFileUriImporter::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  *aContinue = mFileResource && !mFileReported;
  return NS_OK;
}

NS_IMETHODIMP ovFileUriImporter::ProcessLoop(nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  mFileReported = true;
  *aItem = mFileResource;
  NS_IF_ADDREF(*aItem);
  return NS_OK;
}

// The item is null when the import made nothing. With the file importer released, another
// ProcessInit fails with NS_ERROR_UNEXPECTED until a new Import.
NS_IMETHODIMP ovFileUriImporter::ProcessFinish(nsresult, nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = mFileResource;
  NS_IF_ADDREF(*aItem);
  mFileImporter = nullptr;
  return NS_OK;
}
