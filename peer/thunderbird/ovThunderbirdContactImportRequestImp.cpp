/*
 * Runs one contact import as small units of work that a background runner asks for. Start wires up
 * the peer type, the factory, the user-interface proxy and the runner; after that GetLoopCondition
 * and ProcessLoop alternate between two queues, found books in mBooks and directories still to
 * list in mSearch. SearchDirectory fills both queues, and ReadBook passes each row of a book
 * through OnRow and TakeRow to ExtractContact, which posts a peer to the request. mRequest,
 * guarded by mLock, doubles as the cancel switch: once it is null, the loop and the row walk end.
 * ProcessFinish turns the book counters into one result code.
 */
#include "peer/thunderbird/ovThunderbirdContactImportRequestImp.h"

#include <string_view>

#include "nsComponentManagerUtils.h"
#include "nsIProxyObjectManager.h"
#include "nsISimpleEnumerator.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIContactSource.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovLog.h"

#define OV_LOG_MODULE "contactimport"

// The mail-client import reaches the user interface through this proxy.
NS_PROXY_INTERFACE(ovIContactImportRequestSink)
  NS_PROXY_METHOD(Init, (ovIContactImportRequestImp* aImp, ovIContactSource* aSource, nsISupports* aDataSource),
                  (aImp, aSource, aDataSource))
  NS_PROXY_METHOD(AddContact, (ovIResource* aPeer), (aPeer))
  NS_PROXY_METHOD(Finish, (nsresult aResult, PRUint32 aCode), (aResult, aCode))
  NS_PROXY_METHOD(SetStep, (PRInt32 aStep), (aStep))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovIContactImportRequestSink);

namespace {

const nsresult kAccessDenied = nsresult(0x80520015);
const nsresult kFileNotFound = nsresult(0x80520006);

bool LeafHas(const nsACString& aLeaf, const char* aTerm) {
  return std::string_view(aLeaf.BeginReading(), aLeaf.Length()).find(aTerm) != std::string_view::npos;
}

bool EndsWith(const nsACString& aText, const char* aSuffix) {
  nsCString text(aText);
  return StringEndsWith(text, nsCString(aSuffix));
}

// Pseudo file systems: nothing of a user's there, and endless to walk.
bool IsSystemTree(nsIFile* aDirectory) {
  // The prefix is compared with a trailing slash, so "/proc" and "/proc/1" match while "/process"
  // does not. A directory whose path cannot be read counts as an ordinary one.
  nsCString path;
  if (NS_FAILED(aDirectory->GetNativePath(path))) return false;
  for (const char* root : {"/proc", "/sys"}) {
    nsCString prefix(root);
    if (path.Equals(prefix) || StringBeginsWith(path, prefix + nsCString("/"))) return true;
  }
  return false;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovThunderbirdContactImportRequestImp, ovIContactImportRequestImp, ovIBackgroundProcess)

ovThunderbirdContactImportRequestImp::Chooser::Chooser(std::vector<std::string> aNames)
    : mNames(std::move(aNames)), mIndex(mNames.size(), -1) {}

// Column positions differ from book to book, so this must run for each parsed reader before Pick
// is used. Names without a column stay at -1: for mEmail and the columns DisplayName, PrimaryEmail
// the result is {-1, 1, -1}. If a column name occurs twice, the first one wins.
void ovThunderbirdContactImportRequestImp::Chooser::Find(const nsMorkReader& aReader) {
  mIndex.assign(mNames.size(), -1);
  for (PRUint32 column = 0; column < aReader.GetColumnCount(); ++column) {
    const std::string& name = aReader.GetColumn(column).mName;
    for (size_t i = 0; i < mNames.size(); ++i) {
      if (mIndex[i] < 0 && mNames[i] == name) {
        mIndex[i] = column;
        break;
      }
    }
  }
}

bool ovThunderbirdContactImportRequestImp::Chooser::Pick(const nsMorkReader& aReader, const nsMorkReader::Row& aRow,
                                                         std::string& aValue) const {
  for (PRInt64 index : mIndex) {
    // A row may hold fewer cells than the book has columns; an index past its end counts as an
    // empty value, and the next preferred name is tried.
    if (index < 0 || size_t(index) >= aRow.size()) continue;
    aReader.ResolveValue(aRow[size_t(index)], aValue);
    if (!aValue.empty()) return true;
  }
  aValue.clear();
  return false;
}

ovThunderbirdContactImportRequestImp::ovThunderbirdContactImportRequestImp(const ovContactSearchList& aSearch,
                                                                           PRUint32 aMaxEntries)
    : mMaxEntries(aMaxEntries),
      mEmail({"DefaultEmail", "PrimaryEmail", "SecondEmail"}),
      mName({"DisplayName", "FirstName", "LastName", "ListName", "NickName"}) {
  // Entries are copied with their own file objects: the source's list
  // lives on for the next import.
  for (const ovContactSearchEntry& entry : aSearch) {
    ovContactSearchEntry copy = entry;
    nsCOMPtr<nsIFile> clone;
    if (entry.mDirectory && NS_SUCCEEDED(entry.mDirectory->Clone(getter_AddRefs(clone)))) {
      copy.mDirectory = clone;
      mSearch.push_back(copy);
    } else {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Clone of dirsToSearch failed with 0x%08x", unsigned(NS_ERROR_FAILURE));
      // One failed clone discards the entries copied so far as well. The run can still be started,
      // but it has nothing to search and ends with the no-book code.
      mSearch.clear();
      break;
    }
  }
}

ovThunderbirdContactImportRequestImp::~ovThunderbirdContactImportRequestImp() = default;

// Hands out a counted reference, so a caller can go on using the request after the lock is
// released even if OnRequestFinished drops the member meanwhile. Callers must check for null each
// time.
nsCOMPtr<ovIContactImportRequestSink> ovThunderbirdContactImportRequestImp::Request() {
  ovMutexLock lock(mLock);
  return mRequest;
}

NS_IMETHODIMP ovThunderbirdContactImportRequestImp::OnRequestFinished(nsresult aStatus, PRUint32 aCode) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Request finished with status 0x%08x, error %u", unsigned(aStatus),
              unsigned(aCode));
  // Declared outside the locked block so that the last reference, if this is one, is released
  // after mLock is free. Releasing can run the request's destructor, which must not happen under
  // the lock.
  nsCOMPtr<ovIContactImportRequestSink> dropped;
  {
    ovMutexLock lock(mLock);
    dropped.swap(mRequest);
  }
  return NS_OK;
}

// Options and hints are accepted but have no effect on the run.
NS_IMETHODIMP ovThunderbirdContactImportRequestImp::SetOption(PRUint32) { return NS_OK; }
NS_IMETHODIMP ovThunderbirdContactImportRequestImp::SetHint(PRUint32) { return NS_OK; }

// Prepares everything that can fail before the runner starts. aBase must implement both
// ovIContactImportRequest, which is asked for the step count, and ovIContactImportRequestSink,
// which receives the results.
NS_IMETHODIMP ovThunderbirdContactImportRequestImp::Start(nsISupports* aBase) {
  NS_ENSURE_TRUE_LOGGED(aBase, "aBase", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mStarted, "!(mLock)", NS_ERROR_ALREADY_INITIALIZED);
    // Set before the remaining setup and not reset on failure: an object gets one attempt, and a
    // second Start returns NS_ERROR_ALREADY_INITIALIZED even if the first one failed.
    mStarted = true;
  }
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> peer;
  rv = descriptions->GetDescription(nsCString("Peer"), getter_AddRefs(peer));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(peer, NS_ERROR_NOT_AVAILABLE);
  mPeerType = peer.get();
  mFactory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIContactImportRequest> request = do_QueryInterface(aBase, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = request->GetStepCount(&mStepCount);
  NS_ENSURE_SUCCESS(rv, rv);
  // A request without steps is not provided for; one step keeps the
  // modulo defined.
  if (mStepCount <= 0) mStepCount = 1;

  nsCOMPtr<ovIContactImportRequestSink> sink = do_QueryInterface(aBase, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIContactImportRequestSink> proxy;
  // PROXY_ASYNC posts each call without waiting for it, so the results seen on the background
  // thread do not tell how the sink handled the call. PROXY_ALWAYS asks for a proxy even when the
  // caller is already on the target thread.
  rv = NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(ovIContactImportRequestSink), sink,
                            PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = runner->SetProcess(this, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // The request must be in place before the runner starts, because GetLoopCondition takes a null
    // mRequest as cancelled and would end the run at once.
    ovMutexLock lock(mLock);
    mRequest = proxy;
  }
  rv = runner->Start(OV_BACKGROUND_THREAD_EVENTQ);
  // Without a running process no ProcessFinish would let the request go, so it is dropped here.
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    mRequest = nullptr;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovThunderbirdContactImportRequestImp::GetProgress(PRInt64* aTotal) {
  NS_ENSURE_TRUE_LOGGED(aTotal, "aProgressMax", NS_ERROR_NULL_POINTER);
  *aTotal = mStepCount;
  return NS_OK;
}

NS_IMETHODIMP ovThunderbirdContactImportRequestImp::ProcessInit() {
  if (nsCOMPtr<ovIContactImportRequestSink> request = Request()) {
    nsresult rv = request->SetStep(0);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Step 0 has just been reported, so Step() carries on from 1.
  mStep = 1;
  mNarrowed = false;
  mBooksTaken = mCorrupted = mEmpty = 0;
  mEntriesSeen = 0;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Starting retreival of Thunderbird contacts");
  return NS_OK;
}

// Checked between units of work: the run goes on while the request is still held and either queue
// has something in it.
NS_IMETHODIMP ovThunderbirdContactImportRequestImp::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  *aContinue = Request() && (!mBooks.empty() || !mSearch.empty()) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

void ovThunderbirdContactImportRequestImp::Step() {
  nsCOMPtr<ovIContactImportRequestSink> request = Request();
  if (!request) return;
  // The number of steps is not known beforehand, so the display wraps around: with a step count of
  // 4 the reported values run 1, 2, 3, 0, 1.
  nsresult rv = request->SetStep(mStep % mStepCount);
  if (NS_FAILED(rv)) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "SetStep(..) failed with 0x%08x", unsigned(rv));
  ++mStep;
}

// Does one unit per call, either one book or one directory, so that a cancel is noticed in
// between. Found books come before further searching, which lets a good book narrow the search
// early. Failures are logged and counted but NS_OK is returned, so one bad book or directory does
// not end the run.
NS_IMETHODIMP ovThunderbirdContactImportRequestImp::ProcessLoop(nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  if (!mBooks.empty()) {
    nsCOMPtr<nsIFile> book = mBooks.front();
    mBooks.pop_front();
    ++mBooksTaken;
    // Counts for this book alone; zero after a successful read is what marks the book as empty.
    mContacts = 0;
    nsresult rv = ReadBook(book);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Processing of address book failed with 0x%08x", unsigned(rv));
      ++mCorrupted;
      return NS_OK;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Number of extracted contacts from adderssbook: %u", unsigned(mContacts));
    if (!mContacts) {
      ++mEmpty;
      return NS_OK;
    }
    // Only the first book that yields contacts narrows the search; empty or unreadable ones leave
    // it as wide as it was.
    if (!mNarrowed) {
      mNarrowed = true;
      Narrow(book);
    }
    Step();
    return NS_OK;
  }
  if (!mSearch.empty()) {
    // Copied before pop_front, which destroys the queue's element; SearchDirectory also inserts
    // into mSearch while it still uses the entry.
    ovContactSearchEntry entry = mSearch.front();
    mSearch.pop_front();
    nsresult rv = SearchDirectory(entry);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "SearchDirectory(..) failed with 0x%08x", unsigned(rv));
    Step();
  }
  return NS_OK;
}

// Limits the pending search to the area where a good book was found. For
// /home/u/.thunderbird/x.default/abook.mab, profiles is /home/u/.thunderbird, and only pending
// directories inside it are kept. Books already queued in mBooks are not touched.
void ovThunderbirdContactImportRequestImp::Narrow(nsIFile* aBook) {
  // The book's profile directory, and the directory of the profiles.
  nsCOMPtr<nsIFile> profile, profiles;
  if (NS_SUCCEEDED(aBook->GetParent(getter_AddRefs(profile))) && profile)
    profile->GetParent(getter_AddRefs(profiles));
  if (!profiles) {
    // Without a grandparent directory there is no area to compare with, so the search ends here
    // and only the books already found are still read.
    mSearch.clear();
    return;
  }
  ovContactSearchList kept;
  for (ovContactSearchEntry& entry : mSearch) {
    PRBool inside = PR_FALSE;
    if (NS_SUCCEEDED(profiles->Contains(entry.mDirectory, PR_TRUE, &inside)) && inside) kept.push_back(entry);
  }
  mSearch.swap(kept);
}

NS_IMETHODIMP ovThunderbirdContactImportRequestImp::ProcessFinish(nsresult aCondition, nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Finished with 0x%08x", unsigned(aCondition));
  PRUint32 code = OV_CONTACTIMPORT_CODE_OK;
  if (NS_SUCCEEDED(aCondition)) {
    // The zero check has to come first, since with no books the comparisons below would also hold
    // (0 == 0). Three books with one corrupted and two empty give UNREADABLE, three empty ones
    // give EMPTY, and a single book with contacts gives OK. When aCondition is a failure the code
    // stays OK and aCondition carries the news.
    if (!mBooksTaken)
      code = OV_CONTACTIMPORT_CODE_NO_BOOK;
    else if (mCorrupted == mBooksTaken)
      code = OV_CONTACTIMPORT_CODE_UNREADABLE;
    else if (mEmpty == mBooksTaken)
      code = OV_CONTACTIMPORT_CODE_EMPTY;
    else if (mCorrupted + mEmpty == mBooksTaken)
      code = OV_CONTACTIMPORT_CODE_UNREADABLE;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Error code is %u, total addressbooks %u, empty %u, corrupted %u",
                unsigned(code), unsigned(mBooksTaken), unsigned(mEmpty), unsigned(mCorrupted));
  }
  mReader = nullptr;
  // Nothing follows Finish: the request is let go (it holds us too).
  nsCOMPtr<ovIContactImportRequestSink> request;
  {
    ovMutexLock lock(mLock);
    // Taken out under the lock but called after it. Whichever of this and OnRequestFinished swaps
    // first gets the reference, so a request that was already dropped gets no Finish.
    request.swap(mRequest);
  }
  if (request) {
    nsresult rv = request->Finish(aCondition, code);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Lists one directory without recursing: address books go to mBooks and subdirectories to mSearch
// for later calls. Promising subdirectories go to the front of the queue, the others to its end.
nsresult ovThunderbirdContactImportRequestImp::SearchDirectory(const ovContactSearchEntry& aEntry) {
  nsIFile* directory = aEntry.mDirectory;
  nsCString leaf;
  nsresult rv = directory->GetNativeLeafName(leaf);
  NS_ENSURE_SUCCESS(rv, rv);
  if (IsSystemTree(directory)) return NS_OK;
  nsCOMPtr<nsISimpleEnumerator> entries;
  rv = directory->GetDirectoryEntries(getter_AddRefs(entries));
  // A directory closed to this user is expected during a wide search, so it is skipped and not
  // reported as a failure.
  if (rv == kAccessDenied) {
    nsCString path;
    directory->GetNativePath(path);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Access denied to %s", path.get());
    return NS_OK;
  }
  if (NS_FAILED(rv)) {
    nsCString path;
    directory->GetNativePath(path);
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot list %s (0x%08x)", path.get(), unsigned(rv));
    return rv;
  }
  // The first letter is left out of each term because the search is case-sensitive: "hunderbird"
  // matches both "Thunderbird" and ".thunderbird".
  const bool lower = LeafHas(leaf, "hunderbird") || LeafHas(leaf, "rofile");
  const bool keep = LeafHas(leaf, "ozilla");
  bool bookHere = false;
  // Entries that go to the front keep their listed order there, also
  // when a failing entry ends the listing.
  ovContactSearchList front;
  // The destructor does the insertion so that the early returns of NS_ENSURE_SUCCESS below keep
  // what was collected. The guard must be declared after front, as it is destroyed first and still
  // reads it.
  struct FrontFirst {
    ovContactSearchList& mFront;
    ovContactSearchList& mSearch;
    ~FrontFirst() { mSearch.insert(mSearch.begin(), mFront.begin(), mFront.end()); }
  } frontFirst{front, mSearch};
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    // The count covers the whole run, not this directory, and includes links and files that are
    // skipped below. Past the limit both lists are emptied; if front were left filled, the guard
    // would put its entries back into mSearch. Books already found are still read.
    if (++mEntriesSeen > mMaxEntries) {
      if (mEntriesSeen == mMaxEntries + 1)
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Search stopped after %u entries", unsigned(mMaxEntries));
      mSearch.clear();
      front.clear();
      break;
    }
    nsCOMPtr<nsISupports> next;
    rv = entries->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIFile> file = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool link = PR_FALSE, isDirectory = PR_FALSE, isFile = PR_FALSE;
    rv = file->IsSymlink(&link);
    NS_ENSURE_SUCCESS(rv, rv);
    // Links are not followed, as one could lead back to a directory already searched or out of the
    // tree. A linked address book is skipped too.
    if (link) continue;
    rv = file->IsDirectory(&isDirectory);
    NS_ENSURE_SUCCESS(rv, rv);
    if (isDirectory) {
      // Subdirectories listed after a book are skipped, while those listed before it stay queued.
      // At depth 0 a directory's own files are still examined but nothing below it: a start depth
      // of 3 reaches three levels down.
      if (bookHere || aEntry.mDepth == 0) continue;
      ovContactSearchEntry child;
      child.mDirectory = file;
      if (keep) {
        // These children do not use up depth, so mKept is what bounds the chain: entries with
        // mKept 0 to 3 pass on children with 1 to 4, and at 4 the descent ends.
        if (aEntry.mKept >= kMaxKeptDepth) continue;
        child.mDepth = aEntry.mDepth;
        child.mKept = aEntry.mKept + 1;
        front.push_back(child);
      } else {
        // The child's mKept stays at its default of 0, so the count of levels in a row starts
        // afresh.
        child.mDepth = aEntry.mDepth - 1;
        if (lower)
          front.push_back(child);
        else
          mSearch.push_back(child);
      }
      continue;
    }
    rv = file->IsFile(&isFile);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!isFile) continue;
    nsCString name;
    rv = file->GetNativeLeafName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    // The newer SQLite books are no Mork files.
    if (!LeafHas(name, "abook") || EndsWith(name, ".sqlite")) continue;
    mBooks.push_back(file);
    bookHere = true;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Found addressbook %s in %s", name.get(), leaf.get());
  }
  return NS_OK;
}

nsresult ovThunderbirdContactImportRequestImp::ReadBook(nsIFile* aBook) {
  nsCString path;
  aBook->GetNativePath(path);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Starting extracting contacts from address book %s", path.get());
  PRBool exists = PR_FALSE;
  if (NS_FAILED(aBook->Exists(&exists)) || !exists) return kFileNotFound;
  // Kept in a member because ExtractContact needs it to resolve cells while ForEachRow is calling
  // back. It is released as soon as the book is done.
  mReader = std::make_unique<nsMorkReader>();
  nsresult rv = mReader->Init();
  if (NS_SUCCEEDED(rv)) rv = mReader->ParseFile(aBook);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Parsing of address book %s failed with 0x%08x", path.get(), unsigned(rv));
    mReader = nullptr;
    return rv;
  }
  // The columns are known only after parsing, and both choosers must be set to this book before
  // the first row arrives.
  mEmail.Find(*mReader);
  mName.Find(*mReader);
  mReader->ForEachRow(OnRow, this);
  mReader = nullptr;
  return NS_OK;
}

// Plain callback for the reader; aClosure is the object ReadBook passed along.
bool ovThunderbirdContactImportRequestImp::OnRow(const std::string&, const nsMorkReader::Row& aCells, void* aClosure) {
  return static_cast<ovThunderbirdContactImportRequestImp*>(aClosure)->TakeRow(aCells);
}

bool ovThunderbirdContactImportRequestImp::TakeRow(const nsMorkReader::Row& aCells) {
  nsresult rv = ExtractContact(aCells);
  // NS_ERROR_ABORT ends the walk through the book. Other failures cost just this row, and the next
  // one is still tried.
  if (rv == NS_ERROR_ABORT) return false;
  if (NS_FAILED(rv)) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "ExtractContact(..) failed with 0x%08x", unsigned(rv));
  return true;
}

nsresult ovThunderbirdContactImportRequestImp::ExtractContact(const nsMorkReader::Row& aRow) {
  nsCOMPtr<ovIContactImportRequestSink> request = Request();
  // Fetched anew for each row, so a cancel takes effect in the middle of a large book.
  if (!request) return NS_ERROR_ABORT;
  std::string email, name;
  // A row without an address is no error; it is passed over and not counted.
  if (!mEmail.Pick(*mReader, aRow, email)) return NS_OK;
  // The first filled column is used alone, not joined with others: a row with only FirstName "Ann"
  // and LastName "Lee" gives "Ann". Without any name the peer is still created, just without a
  // Name property.
  bool named = mName.Pick(*mReader, aRow, name);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Extracted thunderbird contact : %s %s", name.c_str(), email.c_str());
  nsCOMPtr<ovIResource> peer;
  nsresult rv = mFactory->CreateResource(mPeerType, getter_AddRefs(peer));
  NS_ENSURE_SUCCESS(rv, rv);
  if (named) {
    rv = peer->SetProperty(nsCString("Name"), nsCString(name.c_str(), PRUint32(name.size())));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = peer->SetProperty(nsCString("Email"), nsCString(email.c_str(), PRUint32(email.size())));
  NS_ENSURE_SUCCESS(rv, rv);
  // The call is only posted to the user-interface thread, so the peer must be complete before this
  // point.
  rv = request->AddContact(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  ++mContacts;
  return NS_OK;
}
